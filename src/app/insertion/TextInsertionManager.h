#pragma once

#include "app/insertion/InsertionTurns.h"
#include "app/insertion/LookBeforeKeys.h"
#include "app/insertion/PasteAttempt.h"
#include "app/insertion/SpacingMemory.h"
#include "app/insertion/WaitingPaste.h"
#include "core/Scheduler.h"
#include "core/Subject.h"
#include "platform/accessibility/AccessibilityService.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/input/InputInjector.h"
#include "platform/notifications/UserNotifier.h"
#include "platform/windows/WindowSystem.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace murmo {

class SettingsStore;

// Delivers a finished dictation (or a saved note) into the text field of the application that
// was in front when the dictation began: accessibility insertion, a verified paste, accessibility
// again, keystrokes, and at worst the clipboard with a notice. It never fails towards its caller.
// Main thread only.
class TextInsertionManager {
public:
    static constexpr double pasteDispatchDelay = 0.08;
    static constexpr double pasteVerificationDelay = PasteAttempt::verificationDelay;
    // A target captured by opening the menu serves only the insertion chosen from that menu.
    static constexpr double menuTargetLifetime = 10.0;
    static constexpr double menuTargetGraceAfterClose = 1.0;
    // How long keys wait while another program holds the keyboard (LookBeforeKeys).
    static constexpr double keyboardHeldPollInterval = LookBeforeKeys::keyboardHeldPollInterval;
    static constexpr double keyboardHeldLimit = LookBeforeKeys::keyboardHeldLimit;
    enum class TargetOrigin { listening, menu };

    // How an insertion ended, for a caller that reports it (`murmoctl paste`).
    enum class Outcome {
        inserted,      // in the field: by accessibility, a paste the target took, or typed keys
        unconfirmed,   // the paste keys were sent, but whether the text arrived cannot be told
        onClipboard,   // not inserted; the text waits on the clipboard
        notDelivered,  // neither inserted nor copied: the text is only in the notes
        partlyTyped,   // typed without the characters the keyboard layout has no keys for
    };
    using OutcomeHandler = std::function<void(Outcome)>;

    struct Platform {
        WindowSystem& windows;
        AccessibilityService& accessibility;
        InputInjector& input;
        Clipboard& clipboard;
        UserNotifier& notifier;
    };

    struct UsageSource {
        QString key;
        QString name;
        bool operator==(const UsageSource&) const = default;
    };

    // How this application names itself in usage records, and knows its own window has the
    // keyboard (the toolkit knows it on every desktop, where the window system may not name it).
    struct OwnIdentity {
        qint32 processId = 0;
        QString identifier;   // the desktop id ("com.murmo.Murmo"), may be empty
        QString displayName;  // may be empty
        std::function<bool()> windowFocused = {};
    };

    TextInsertionManager(Scheduler& mainScheduler, SettingsStore& settings, Platform platform, OwnIdentity own);
    virtual ~TextInsertionManager();
    TextInsertionManager(const TextInsertionManager&) = delete;
    TextInsertionManager& operator=(const TextInsertionManager&) = delete;

    // The focused field of the front application when the target was captured.
    struct CapturedField {
        AccessibleElementPtr element;
    };

    // The front application and its focused element when a dictation began (or the menu opened).
    struct InsertionTarget {
        RunningApplication application;
        // Read on the accessibility service's own thread, so a window that stopped answering
        // never holds up the dictation: filled in once the bus answers, which is before any later
        // step of an insertion runs (those wait for every call asked before theirs).
        std::shared_ptr<CapturedField> field;
        TargetOrigin origin = TargetOrigin::listening;
        Duration expiresAt{0};  // menu targets only
    };

    // Remembers the front application and its focused element for the next insertion.
    virtual void captureInsertionTarget(TargetOrigin origin = TargetOrigin::listening);
    // Hands the remembered target to a caller that keeps it (none when nothing usable was
    // captured); the next insertText without a target then uses the focused field.
    std::optional<InsertionTarget> takeInsertionTarget();
    // Inserts the trimmed text into a target the caller kept; the target stays usable for the
    // caller's next text. Returns at once like insertText, and takes its turn like it.
    virtual void insertTextInto(const QString& text, const std::optional<InsertionTarget>& target);
    // The usage source of a kept target (this application itself without one).
    UsageSource usageSource(const std::optional<InsertionTarget>& target) const;
    // Whether text can be typed into other applications (otherwise it is copied).
    bool isTrusted();
    // The status menu closed: a target it captured is kept only briefly for the chosen action.
    void menuDidClose();
    // Inserts the trimmed text; returns at once, later steps run on the main scheduler.
    // `done`, when given, hears how it ended (once, on the main thread; never for empty text).
    // Insertions take turns in the order they were asked for: each starts once the one before
    // has its outcome, since all of them borrow the one clipboard and a target fetches its paste
    // only some time after the keys.
    virtual void insertText(const QString& text, OutcomeHandler done = {});

    // The user typed a key (not a modifier, not a hotkey) into the window in front: what is
    // before its caret is no longer what Murmo put there (a command dictated after Enter starts
    // without a space).
    void userTyped();

    bool hasPendingInsertionTarget() const;
    // An insertion is still under way: one is being started (a clipboard call may run a nested
    // event loop meanwhile), the accessibility bus has yet to answer it, a paste waits to be sent
    // or taken, keys are being typed, or a borrowed clipboard waits to be given back.
    bool isInserting() const;
    // A paste was sent to a target that has not yet shown it handled the keys (it has not
    // answered the ping after them), and may still take it.
    bool isWaitingForABusyTarget() const;
    // The process ends now: what to tell the user of a text that has not gone in (still being
    // inserted, or waiting for a stalled window to paste it); empty when nothing is left.
    QString notInsertedAtQuit();
    UsageSource currentUsageSource() const;
    UsageSource ownUsageSource() const;
    static QString applicationDisplayName(const RunningApplication& application);
    std::optional<RunningApplication> lastExternalApplication() const { return lastExternalApplication_; }

protected:

    struct InsertionContext {
        qint32 processId = 0;
        AccessibleElementPtr element;
        std::optional<QString> valueBefore;
        std::optional<RunningApplication> application;  // where the text goes, when known
        OutcomeHandler done;  // the caller's, told once when the insertion ends
        bool multiLine = false;  // the element says a line break may be typed into it
    };

    virtual void performInsertion(const QString& text, std::optional<InsertionTarget> target, OutcomeHandler done);
    virtual void insertViaAccessibilityFirst(const QString& text, const InsertionContext& context);
    virtual void insertViaPaste(const QString& text, const InsertionContext& context);

private:
    // Runs `job` where the accessibility service makes its calls (its own thread, where a window
    // that does not answer holds nothing of this one) and then `then` here with what it returned,
    // unless this manager is gone. Calls asked in turn answer in turn. In place for a service
    // that answers at once. Counts as an insertion under way unless `forInsertion` is off (the
    // capture of a target).
    template <typename Job, typename Then>
    void askBus(Job job, Then then, bool forInsertion = true);
    // Runs `fn` once every call asked of the bus before has answered.
    void afterBus(std::function<void()> fn);

    std::optional<InsertionTarget> makeInsertionTarget(TargetOrigin origin);
    // The text without a captured target: the window in front now and its focused field get it.
    void insertIntoFront(const QString& text, OutcomeHandler done);
    // The same once the window in front is told; `element` is the focused one, of process `pid`.
    void insertIntoFrontField(const QString& text, const std::optional<RunningApplication>& front,
                              const AccessibleElementPtr& element, std::optional<qint32> pid, OutcomeHandler done);
    // The captured window, with the field it had then, gets the text.
    void insertIntoTarget(const QString& text, const InsertionTarget& target, OutcomeHandler done);
    bool isUsable(const InsertionTarget& target) const;
    bool isExternalRegular(const RunningApplication& application) const;
    bool isOwnWindow(const RunningApplication& application) const;
    // The window that has the keyboard: Murmo's own when the toolkit says so, else the one the
    // window system names (none when it names none).
    std::optional<RunningApplication> frontWindow();
    // The captured window is not in front: its field by accessibility where it takes text without
    // the focus, else the clipboard with the notice. The focus is never taken from the user.
    void insertOutOfFront(const QString& text, const InsertionContext& context);
    // The text with one space in front where it would otherwise join the word Murmo put before
    // the caret of a window without readable text.
    QString spacedAfterOwnWord(const QString& text, const InsertionContext& context);
    // A paste, keys or an accessibility edit put `text` where `context` says.
    void rememberInsertion(const QString& text, const InsertionContext& context);

    // Puts the attempt's text on the clipboard and sends the paste keys once the target is in front.
    void sendPaste(const std::shared_ptr<PasteAttempt>& attempt, const InsertionContext& context);
    void onPasteJudged(const std::shared_ptr<PasteAttempt>& attempt, const InsertionContext& context,
                       PasteAttempt::Verdict verdict);
    // The window a stalled paste waited for has pasted its text, or will not.
    void afterWaitingPaste(const std::shared_ptr<PasteAttempt>& attempt, bool pasted, const QString& text);
    void afterPasteFailed(const std::shared_ptr<PasteAttempt>& attempt, const InsertionContext& context);
    // A paste that could not be read back and was never fetched by the target.
    void afterUnconfirmedPaste(const std::shared_ptr<PasteAttempt>& attempt, const InsertionContext& context);
    void simulateKeystrokes(const QString& text, const InsertionContext& context);
    void typeKeystrokes(const QString& text, const InsertionContext& context);
    // Typing stopped after `typedCodePoints` of `typed` (and, `strayed`, the character after them
    // went into the window switched to): the whole text goes on the clipboard and the notice says
    // how much went where.
    Outcome reportStoppedTyping(const QString& text, const QString& typed, qsizetype typedCodePoints, bool strayed,
                                const InsertionContext& context, PasteChord chord);
    // Typing is done, but `missing` could not be typed: the whole text goes on the clipboard and
    // a notice names what did not arrive.
    void reportMissingCharacters(const QString& text, const QString& missing, PasteChord chord);
    // Writes CLIPBOARD, and PRIMARY too for a chord that pastes it; false when the clipboard
    // refused the text.
    bool copyToClipboard(const QString& text, PasteChord chord = PasteChord::ctrlV);
    void showClipboardNotification(const QString& title, const QString& body);
    // Leaves the text on the clipboard with a notice; onClipboard, or notDelivered when the
    // clipboard refused it.
    Outcome clipboardFallback(const QString& text, const QString& body, PasteChord chord = PasteChord::ctrlV);
    // The clipboard fallback for a text whose keys would have gone to `context`'s application.
    // No key can be sent: the notice says why, then where the text is.
    void leaveWithoutKeys(const QString& text, const InsertionContext& context);
    void leaveOnClipboard(const QString& text, const InsertionContext& context);
    static void report(const OutcomeHandler& done, Outcome outcome);
    bool shouldKeepOnClipboard() const;
    bool isTerminal(const InsertionContext& context) const;
    // Whether the application's paste keys are known: it is on the accessibility bus, its process
    // is known, or it is a terminal recognised by name.
    bool knowsPasteKeys(const InsertionContext& context) const;
    // The keys that paste into the context's application.
    PasteChord pasteChord(const InsertionContext& context) const;
    // The keys that paste into the application in front now; none when it is unknown.
    std::optional<PasteChord> frontPasteChord();

    // A later text for the window that has not pasted yet: added after the waiting one on the
    // clipboard, which the window pastes whole once it runs. True when it took the text.
    bool joinWaitingPaste(const QString& text, const InsertionContext& context);

    // Runs fn after the delay unless the manager is gone; several may be pending at once.
    void after(double delaySeconds, std::function<void()> fn);

    Scheduler& main_;
    SettingsStore& settings_;
    Platform platform_;
    OwnIdentity own_;
    std::optional<RunningApplication> lastExternalApplication_;
    // What Murmo put last in each window, for the space before the next dictation.
    SpacingMemory spacing_;
    std::optional<InsertionTarget> pendingInsertionTarget_;
    // The text a stalled window's paste left on the clipboard, with the notice saying it is there.
    WaitingPaste waitingPaste_;
    Subscription activationObserver_;
    std::map<std::uint64_t, DelayedWork> delayed_;
    // Pastes still sent, judged or giving the user's clipboard back.
    std::vector<std::shared_ptr<PasteAttempt>> pastes_;
    std::uint64_t nextDelayedId_ = 0;
    int typingCount_ = 0;  // keystroke simulations not yet finished
    int startingCount_ = 0;  // insertText or insertTextInto on the stack
    int askingCount_ = 0;    // calls on the accessibility bus not yet answered
    LookBeforeKeys look_;
    InsertionTurns turns_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace murmo
