#include "app/insertion/TextInsertionManager.h"

#include "app/insertion/FakeInsertionPlatform.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/SettingsStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace murmo {
namespace {

using test::FakeElement;

constexpr qint32 kOwnPid = 100;
constexpr qint32 kEditorPid = 200;

RunningApplication editor()
{
    RunningApplication app;
    app.processId = kEditorPid;
    app.windowId = 0x400001;
    app.desktopId = QStringLiteral("org.gnome.TextEditor");
    app.localizedName = QStringLiteral("Text Editor");
    app.windowClass = QStringLiteral("Gnome-text-editor");
    return app;
}

RunningApplication terminalApp()
{
    RunningApplication app;
    app.processId = 300;
    app.windowId = 0x500001;
    app.windowClass = QStringLiteral("Gnome-terminal");
    return app;
}

class TextInsertionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag::setOutputSink([this](const std::string& line) { lines.push_back(QString::fromStdString(line)); });
        element = std::make_shared<FakeElement>();
        element->value = QStringLiteral("Dear ");
        element->selection = TextRange{5, 0};
        accessibility.focused = element;
        windows.front = editor();
    }
    void TearDown() override { diag::setOutputSink(nullptr); }

    TextInsertionManager& manager()
    {
        if (!manager_) {
            manager_ = std::make_unique<TextInsertionManager>(
                scheduler, *settings, TextInsertionManager::Platform{windows, accessibility, input, clipboard, notifier},
                TextInsertionManager::OwnIdentity{kOwnPid, QStringLiteral("com.murmo.Murmo"), QStringLiteral("Murmo"),
                                                  [this] { return ownWindowFocused; }});
        }
        return *manager_;
    }

    bool logged(const QString& fragment) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(fragment); });
    }

    // A case of a table: the fixture as SetUp leaves it, no manager yet, and nothing sent.
    void startAfresh()
    {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        clipboard = test::FakeClipboard();
        notifier.shown.clear();
    }

    void keepOnClipboard(bool keep) { settings->setBool(QStringLiteral("copyTranscriptionsToClipboard"), keep); }

    // The paste lands in the field when the chord is posted.
    void pasteLandsAtOnce()
    {
        input.onPaste = [this] {
            ++clipboard.fetches;
            element->typeIn(clipboard.contents);
        };
    }

    // A target that fetches its paste some time after the keys, as a real one does, from
    // whatever the selection holds by then; what it got is added to `pasted`.
    void pasteFetchedAfter(double delay, Selection selection = Selection::clipboard)
    {
        input.onPaste = [this, delay, selection] {
            scheduler.postAfter(seconds(delay), [this, selection] {
                auto& state = clipboard.of(selection);
                ++state.fetches;
                pasted << state.contents;
            }).detach();
        };
    }

    ManualScheduler scheduler;
    QStringList pasted;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    test::FakeWindows windows;
    test::FakeAccessibility accessibility;
    test::FakeInput input;
    test::FakeClipboard clipboard;
    test::FakeNotifier notifier;
    std::shared_ptr<FakeElement> element;
    std::vector<QString> lines;
    bool ownWindowFocused = false;  // as the toolkit knows it
    std::unique_ptr<TextInsertionManager> manager_;
};

TEST_F(TextInsertionManagerTest, WhitespaceOnlyTextIsIgnoredAndKeepsTheTarget)
{
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("  \n\t "));
    scheduler.advanceSeconds(3);
    EXPECT_TRUE(logged(QStringLiteral("⚠️ TextInsertionManager: Ignoring empty transcription")));
    EXPECT_TRUE(manager().hasPendingInsertionTarget());
    EXPECT_EQ(element->value, QStringLiteral("Dear "));
    EXPECT_EQ(clipboard.writes, 0);
}

TEST_F(TextInsertionManagerTest, TrimmedTextGoesInByAccessibilityAndTheCountIsOfTrimmedCharacters)
{
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("  Sir 👍🏽\n"));
    EXPECT_EQ(element->value, QStringLiteral("Dear Sir 👍🏽"));
    EXPECT_EQ(element->replaceCalls, 1);
    EXPECT_TRUE(logged(QStringLiteral("Attempting to insert text (5 chars)")));
    EXPECT_TRUE(logged(QStringLiteral("✅ TextInsertionManager: Inserted text via accessibility")));
    EXPECT_TRUE(input.chords.empty());
    EXPECT_FALSE(manager().hasPendingInsertionTarget());
}

TEST_F(TextInsertionManagerTest, ClipboardIsWrittenAfterAccessibilityOnlyWhenTheSettingAllows)
{
    struct Case {
        std::optional<bool> setting;
        int writes;
    };
    for (const Case& c : {Case{std::nullopt, 1}, Case{true, 1}, Case{false, 0}}) {
        SetUp();
        settings = SettingsStore::inMemory();
        manager_.reset();
        clipboard = test::FakeClipboard();
        if (c.setting)
            keepOnClipboard(*c.setting);
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("x"));
        EXPECT_EQ(clipboard.writes, c.writes) << (c.setting ? int(*c.setting) : -1);
    }
}

TEST_F(TextInsertionManagerTest, WithoutTrustTextGoesToClipboardWithNotice)
{
    for (bool withTarget : {true, false}) {
        accessibility.enabled = false;
        notifier.shown.clear();
        if (withTarget)
            manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("hello"));
        EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].first, QStringLiteral("Text Copied"));
        EXPECT_EQ(notifier.shown[0].second, QStringLiteral("Text has been copied to clipboard. Press Ctrl+V to paste."));
        EXPECT_EQ(element->replaceCalls, 0);
        EXPECT_TRUE(input.chords.empty());
    }
}

// A Wayland clipboard without the keyboard focus takes nothing: no paste of the old contents and
// never a "copied" notice.
TEST_F(TextInsertionManagerTest, AClipboardThatRefusesTheTextIsNeverReportedAsCopied)
{
    clipboard.refuses = true;
    struct Case {
        const char* name;
        bool trusted;
        bool typingWorks;
        QStringList typed;
        bool notice;
    };
    const Case cases[] = {
        // The paste is skipped: the keys type the text instead.
        {"typed instead of pasted", true, true, {QStringLiteral("hello")}, false},
        {"typing fails too", true, false, {QStringLiteral("hello")}, true},
        {"nothing may type", false, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.shown.clear();
        input.typed.clear();
        input.chords.clear();
        accessibility.enabled = c.trusted;
        input.typingWorks = c.typingWorks;
        element->replaceWorks = false;
        element->valueSettable = false;
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("hello"));
        scheduler.advanceSeconds(3);
        EXPECT_TRUE(input.chords.empty());
        EXPECT_EQ(input.typed, c.typed);
        EXPECT_EQ(clipboard.contents, QStringLiteral("user's own clipboard"));
        if (c.notice) {
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].first, QStringLiteral("Text Not Copied"));
            EXPECT_EQ(notifier.shown[0].second,
                      QStringLiteral("Murmo could not put the text on the clipboard here. It is saved in your notes."));
        } else {
            EXPECT_TRUE(notifier.shown.empty());
        }
    }
}

// The user went to another window before the text arrived: the keyboard stays theirs. No key and
// no paste is sent, and nothing brings the dictated window back; a field that takes text over the
// accessibility bus without the focus gets it there, anything else waits on the clipboard.
TEST_F(TextInsertionManagerTest, ATargetNoLongerInFrontGetsTheTextOnlyWhereItTakesItWithoutTheFocus)
{
    enum class Field { editable, refusesEdits, terminal, none };
    // The user is in a terminal: the notice names its paste keys too where they differ.
    const QString inEitherWindow = QStringLiteral(
        "Text has been copied to clipboard. Press Ctrl+V to paste it into Text Editor, or Ctrl+Shift+V in Gnome-terminal.");
    struct Case {
        const char* name;
        Field field;
        bool inserted;
        QString notice;
    };
    const Case cases[] = {
        {"an editable field", Field::editable, true, {}},
        {"a field that takes no edits", Field::refusesEdits, false, inEitherWindow},
        {"a terminal (its text goes to the program in it)", Field::terminal, false,
         QStringLiteral("Text has been copied to clipboard. Press Ctrl+Shift+V to paste it into Text Editor.")},
        {"no accessible field", Field::none, false, inEitherWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        windows.tellsWindows = true;
        element->replaceable = element->valueSettable = c.field != Field::refusesEdits;
        element->terminal = c.field == Field::terminal;
        if (c.field == Field::none)
            accessibility.focused.reset();
        manager().captureInsertionTarget();
        windows.front = terminalApp();
        accessibility.focused.reset();  // the user's window has its own focus
        std::optional<TextInsertionManager::Outcome> outcome;
        manager().insertText(QStringLiteral("hello"), [&](auto o) { outcome = o; });
        scheduler.advanceSeconds(5);
        EXPECT_TRUE(input.chords.empty());
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_EQ(windows.front, terminalApp());
        ASSERT_TRUE(outcome.has_value());
        if (c.inserted) {
            EXPECT_EQ(element->value, QStringLiteral("Dear hello"));
            EXPECT_TRUE(notifier.shown.empty());
            EXPECT_EQ(*outcome, TextInsertionManager::Outcome::inserted);
            EXPECT_TRUE(logged(QStringLiteral("Inserted text via accessibility into Text Editor, which is no longer in front")));
        } else {
            EXPECT_EQ(element->value, QStringLiteral("Dear "));
            EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].second, c.notice);
            EXPECT_EQ(*outcome, TextInsertionManager::Outcome::onClipboard);
        }
        if (c.field == Field::terminal) {
            EXPECT_EQ(element->replaceCalls + element->setValueCalls, 0);
        }
    }
}

// The target is a window: another window in front, of the same process or one the desktop knows
// no process of, is not the target. The text waits on the clipboard with the notice.
TEST_F(TextInsertionManagerTest, AnotherWindowInFrontWhenTheTextArrivesIsNotTheTarget)
{
    RunningApplication windowA = terminalApp();
    RunningApplication windowB = windowA;
    windowB.windowId = 0x500002;  // a second window of the one terminal process
    RunningApplication footA;
    footA.windowId = 7;  // a Wayland toplevel whose process nobody knows
    footA.windowClass = QStringLiteral("foot");
    RunningApplication footB = footA;
    footB.windowId = 8;
    struct Case {
        const char* name;
        RunningApplication target;
        RunningApplication other;
    };
    const Case cases[] = {
        {"same process, other window", windowA, windowB},
        {"no process known, other toplevel", footA, footB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        accessibility.focused.reset();
        windows.front = c.target;
        manager().captureInsertionTarget();
        windows.front = c.other;
        std::optional<TextInsertionManager::Outcome> outcome;
        manager().insertText(QStringLiteral("tomorrow"), [&](auto o) { outcome = o; });
        scheduler.advanceSeconds(5);
        EXPECT_TRUE(input.chords.empty());
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(clipboard.contents, QStringLiteral("tomorrow"));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, TextInsertionManager::Outcome::onClipboard);
    }
}

// The last look before the keys: the front window moves after the text's turn began and before
// the paste keys go out 0.08 s later. Keys reach whatever has the keyboard, so they are not sent:
// the text waits on the clipboard with the notice.
TEST_F(TextInsertionManagerTest, PasteKeysGoOutOnlyWhileTheTargetIsStillInFront)
{
    RunningApplication sameProcess = editor();
    sameProcess.windowId = 0x400002;
    RunningApplication unknownProcess;
    unknownProcess.windowId = 9;
    unknownProcess.windowClass = QStringLiteral("foot");
    enum class Moves { sameProcessOtherWindow, unknownProcessOtherToplevel, ownWindow, noWindow, compositorSaysMoved };
    struct Case {
        const char* name;
        Moves moves;
    };
    const Case cases[] = {
        {"same process, other window", Moves::sameProcessOtherWindow},
        {"unknown process, other toplevel", Moves::unknownProcessOtherToplevel},
        {"Murmo's own window", Moves::ownWindow},
        {"no window", Moves::noWindow},
        // The compositor, asked afresh at the very end of the look, names another window active.
        {"the compositor's last word", Moves::compositorSaysMoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        windows.lastLookFindsFront.reset();
        windows.tellsWindows = true;
        ownWindowFocused = false;
        element->replaceable = false;
        element->valueSettable = false;
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("tomorrow"));
        scheduler.advanceSeconds(0.04);
        switch (c.moves) {
        case Moves::sameProcessOtherWindow:
            windows.front = sameProcess;
            break;
        case Moves::unknownProcessOtherToplevel:
            windows.front = unknownProcess;
            break;
        case Moves::ownWindow:
            ownWindowFocused = true;
            break;
        case Moves::noWindow:
            windows.front.reset();
            break;
        case Moves::compositorSaysMoved:
            windows.lastLookFindsFront = false;
            break;
        }
        scheduler.advanceSeconds(5);
        EXPECT_TRUE(input.chords.empty());
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_EQ(element->value, QStringLiteral("Dear "));
        EXPECT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(clipboard.contents, QStringLiteral("tomorrow"));
        EXPECT_TRUE(logged(QStringLiteral("is no longer in front, the keys are not sent")));
    }
}

// A window the desktop names but knows nothing else of: Murmo types into it (its paste keys are
// unknown), so its text goes out as keys.
RunningApplication scratchPad()
{
    RunningApplication app;
    app.windowId = 0x600001;
    app.windowClass = QStringLiteral("scratchpad");
    app.localizedName = QStringLiteral("Scratch Pad");
    return app;
}

// An open menu (or a window switcher, or a screen locker) holds the keyboard while the window in
// front still looks active: keys sent then would go to the menu. They wait for it to let go, at
// most keyboardHeldLimit, and the front is looked at again once it did.
TEST_F(TextInsertionManagerTest, KeysWaitWhileAnotherProgramHoldsTheKeyboard)
{
    enum class Route { paste, keys };
    struct Case {
        const char* name;
        Route route;
        std::optional<bool> held;  // at the start; none: the desktop cannot tell
        double letsGoAfter;        // seconds after the text arrives
        bool otherWindowAfter;     // what the menu ran came to the front
        bool lands;
    };
    const Case cases[] = {
        {"paste: the menu closes within the bound", Route::paste, true, 1.0, false, true},
        {"paste: the menu stays open past the bound", Route::paste, true, 60, false, false},
        {"paste: the menu ran a window that came to the front", Route::paste, true, 1.0, true, false},
        {"paste: whether anything holds it cannot be told", Route::paste, std::nullopt, 0, false, true},
        {"keys: the switcher lets go within the bound", Route::keys, true, 2.5, false, true},
        {"keys: the screen is locked", Route::keys, true, 60, false, false},
        {"keys: nothing holds it", Route::keys, false, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        lines.clear();
        keepOnClipboard(false);
        windows.tellsWindows = true;
        windows.keyboardHeld = c.held;
        const RunningApplication target = c.route == Route::paste ? editor() : scratchPad();
        windows.front = target;
        if (c.route == Route::paste) {
            element->replaceable = false;
            element->valueSettable = false;
        } else {
            accessibility.focused.reset();
        }
        const auto sentWhileHeld = [this] {
            EXPECT_NE(windows.keyboardHeld, std::optional(true)) << "a key went to the menu";
        };
        input.onPaste = [&] {
            sentWhileHeld();
            element->typeIn(clipboard.contents);
        };
        input.onRun = [&](const QString&) { sentWhileHeld(); };
        scheduler
            .postAfter(seconds(c.letsGoAfter),
                       [&] {
                           if (windows.keyboardHeld == std::optional(true))
                               windows.keyboardHeld = false;
                           if (c.otherWindowAfter)
                               windows.front = terminalApp();
                       })
            .detach();
        manager().captureInsertionTarget();
        std::vector<TextInsertionManager::Outcome> told;
        manager().insertText(QStringLiteral("he weather today"), [&](auto outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(10);
        const bool landed = c.route == Route::paste ? element->value == QStringLiteral("Dear he weather today")
                                                    : input.keysSent == QStringLiteral("he weather today");
        EXPECT_EQ(landed, c.lands);
        EXPECT_EQ(told.size(), 1u);
        if (!c.lands) {
            EXPECT_TRUE(input.keysSent.isEmpty());
            EXPECT_TRUE(input.chords.empty());
            EXPECT_EQ(clipboard.contents, QStringLiteral("he weather today"));
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].first, QStringLiteral("Text Copied"));
        }
        EXPECT_EQ(logged(QStringLiteral("Another program still holds the keyboard")), c.letsGoAfter > 10);
    }
}

// Typed text goes out in short runs with a look between two: a window (or a menu) that takes the
// keyboard part way gets no more of it, and the user is told how much went where.
TEST_F(TextInsertionManagerTest, TypingLooksAtTheFrontBetweenRuns)
{
    const QString text = QStringLiteral("the weather today is fine");  // 25 characters: runs of 8, 8, 8, 1
    enum class AfterFirstRun {
        nothingChanges,
        otherWindow,
        ownWindow,
        menuOpensBriefly,
        menuStaysOpen,
        switchAsKeysGo,
        switchBeforeAKey,
        switchTakesAKey,
        frontUntoldBriefly,
        frontUntoldForGood
    };
    struct Case {
        const char* name;
        AfterFirstRun change;
        bool whole;
    };
    const Case cases[] = {
        {"nothing changes", AfterFirstRun::nothingChanges, true},
        {"another window comes to the front", AfterFirstRun::otherWindow, false},
        {"Murmo's own window comes to the front", AfterFirstRun::ownWindow, false},
        {"a menu opens and closes within the bound", AfterFirstRun::menuOpensBriefly, true},
        {"a menu opens and stays open", AfterFirstRun::menuStaysOpen, false},
        // The route's own look, in one step with the run's keys, finds the window gone.
        {"the keyboard moves as the second run goes out", AfterFirstRun::switchAsKeysGo, false},
        // The compositor, asked afresh right before a key, no longer names the window active
        // (the look between runs came just before the switch).
        {"the keyboard moves right before a key", AfterFirstRun::switchBeforeAKey, false},
        // The compositor handled a switch between the look and the key: the key went to the
        // terminal, which is in front now.
        {"a switch takes the first key of the second run", AfterFirstRun::switchTakesAKey, false},
        // The application in front, busy with the keys, leaves the question of the front window
        // unanswered for a moment (GNOME): the keys wait, then go on.
        {"the front window cannot be told for a moment", AfterFirstRun::frontUntoldBriefly, true},
        {"the front window cannot be told any more", AfterFirstRun::frontUntoldForGood, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        keepOnClipboard(false);
        ownWindowFocused = false;
        windows.tellsWindows = true;
        windows.keyboardHeld = false;
        windows.front = scratchPad();
        accessibility.focused.reset();
        windows.titles[scratchPad().windowId] = QStringLiteral("Shopping list");
        input.windowLeavesBeforeRun.reset();
        input.keyTakenAtRun.reset();
        windows.lastLookFindsFront = true;
        input.typedWindows.clear();
        int runs = 0;
        input.onRun = [&](const QString&) {
            EXPECT_FALSE(windows.keyboardHeld.value_or(false)) << "a key went to the menu";
            EXPECT_TRUE(windows.front && isSameWindow(*windows.front, scratchPad()) && !ownWindowFocused);
            if (++runs != 1)
                return;
            switch (c.change) {
            case AfterFirstRun::nothingChanges:
                break;
            case AfterFirstRun::switchAsKeysGo:
                input.windowLeavesBeforeRun = 1;
                break;
            case AfterFirstRun::switchBeforeAKey:
                windows.lastLookFindsFront = false;
                break;
            case AfterFirstRun::switchTakesAKey:
                input.keyTakenAtRun = 1;
                input.onKeyTaken = [this] { windows.front = terminalApp(); };
                windows.titles[terminalApp().windowId] = QStringLiteral("~/src");
                break;
            case AfterFirstRun::otherWindow:
                windows.front = terminalApp();
                break;
            case AfterFirstRun::frontUntoldBriefly:
            case AfterFirstRun::frontUntoldForGood:
                windows.front.reset();
                if (c.change == AfterFirstRun::frontUntoldBriefly)
                    scheduler.postAfter(seconds(0.3), [this] { windows.front = scratchPad(); }).detach();
                break;
            case AfterFirstRun::ownWindow:
                ownWindowFocused = true;
                break;
            case AfterFirstRun::menuOpensBriefly:
            case AfterFirstRun::menuStaysOpen:
                windows.keyboardHeld = true;
                scheduler
                    .postAfter(seconds(c.change == AfterFirstRun::menuOpensBriefly ? 1.0 : 60.0),
                               [this] { windows.keyboardHeld = false; })
                    .detach();
                break;
            }
        };
        manager().captureInsertionTarget();
        std::vector<TextInsertionManager::Outcome> told;
        manager().insertText(text, [&](auto outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(10);
        EXPECT_EQ(input.typedWindows, std::vector<quint64>{scratchPad().windowId});
        if (c.whole) {
            EXPECT_EQ(input.keysSent, text);
            EXPECT_EQ(runs, 4);
            EXPECT_EQ(told, std::vector{TextInsertionManager::Outcome::inserted});
            EXPECT_TRUE(notifier.shown.empty());
            continue;
        }
        EXPECT_EQ(input.keysSent, QStringLiteral("the weat"));
        EXPECT_EQ(told, std::vector{TextInsertionManager::Outcome::onClipboard});
        EXPECT_EQ(clipboard.contents, text);
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].first, QStringLiteral("Typing Stopped"));
        EXPECT_TRUE(
            notifier.shown[0].second.contains(
                QStringLiteral("after 8 of 25 characters, which went into “Shopping list” (Scratch Pad).")))
            << notifier.shown[0].second.toStdString();
        EXPECT_EQ(notifier.shown[0].second.contains(QStringLiteral("One more character went into “~/src”")),
                  c.change == AfterFirstRun::switchTakesAKey)
            << notifier.shown[0].second.toStdString();
    }
}

// Where the desktop names no windows (GNOME, KDE), the application in front tells which window
// it is, and one busy printing (a terminal) may leave that untold when the text arrives. It is
// asked again for a moment: the text goes into the terminal it then names, whole, rather than
// typed as into an unknown window and stopped by a later look that names the terminal. A front
// that stays untold goes on as unknown after that moment only; none told for certain (a client
// outside the bus in front) is not waited for at all.
TEST_F(TextInsertionManagerTest, AFrontLeftUntoldAsTheTextArrivesIsAskedAgainBeforeTheTextGoes)
{
    const QString text = QStringLiteral("the weather today is fine");  // typed in runs of 8, 8, 8, 1
    struct Case {
        const char* name;
        double untoldFor;  // seconds
        bool terminalInFront;  // else none for certain
        bool pasted;           // into the terminal (else typed where the keyboard is)
        double keysAt;         // when the first and the last key went out
    };
    const Case cases[] = {
        {"untold for a moment, then the terminal", 0.2, true, true, 0.2 + TextInsertionManager::pasteDispatchDelay},
        {"untold for good", 60, true, false,
         LookBeforeKeys::unknownFrontLooks * LookBeforeKeys::unknownFrontInterval},
        {"none for certain", 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        keepOnClipboard(false);
        windows.front = c.terminalInFront ? std::optional(terminalApp()) : std::nullopt;
        windows.frontUntold = c.untoldFor > 0;
        scheduler.postAfter(seconds(c.untoldFor), [this] { windows.frontUntold = false; }).detach();
        // The terminal's own element has the focus; a bus question made off the main thread
        // waits for its answer.
        element->pid = terminalApp().processId;
        element->terminal = true;
        element->value = QStringLiteral("$ ");
        element->selection = TextRange{2, 0};
        const Duration start = scheduler.now();
        std::vector<Duration> keysAt;
        input.onPaste = [&] {
            keysAt.push_back(scheduler.now() - start);
            element->typeIn(clipboard.contents);
        };
        input.onRun = [&](const QString&) { keysAt.push_back(scheduler.now() - start); };
        std::vector<TextInsertionManager::Outcome> told;
        manager().insertText(text, [&](auto outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(0.1);
        EXPECT_EQ(manager().isInserting(), c.untoldFor > 0.1) << "quitting would not wait for the text";
        scheduler.advanceSeconds(10);
        windows.frontUntold = false;
        if (c.pasted) {
            EXPECT_EQ(input.chords, std::vector<PasteChord>{PasteChord::ctrlShiftV});
            EXPECT_TRUE(input.keysSent.isEmpty());
            EXPECT_EQ(element->value, QStringLiteral("$ ") + text);
        } else {
            EXPECT_TRUE(input.chords.empty());
            EXPECT_EQ(input.keysSent, text);
        }
        ASSERT_FALSE(keysAt.empty());
        EXPECT_EQ(keysAt.front(), seconds(c.keysAt));
        EXPECT_EQ(keysAt.back(), seconds(c.keysAt)) << "the runs waited again for a front that stays untold";
        EXPECT_EQ(told, std::vector{TextInsertionManager::Outcome::inserted});
        EXPECT_FALSE(logged(QStringLiteral("before the keys were sent")));
        EXPECT_TRUE(notifier.shown.empty());
    }
}

// Text typed where the window was unknown at its start (a client outside the bus) goes on while
// none is told for certain; a look between runs that the application in front leaves untold
// waits for its answer rather than taking it for none: a window named by then has the keyboard
// that the text was not meant for.
TEST_F(TextInsertionManagerTest, TypingIntoAnUnknownWindowWaitsForAFrontLeftUntoldBetweenRuns)
{
    const QString text = QStringLiteral("the weather today is fine");  // typed in runs of 8, 8, 8, 1
    struct Case {
        const char* name;
        std::optional<RunningApplication> thenInFront;
        QString typed;
    };
    const Case cases[] = {
        {"then none for certain again", std::nullopt, text},
        {"then the editor", editor(), QStringLiteral("the weat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        keepOnClipboard(false);
        windows.front.reset();
        accessibility.focused.reset();
        int runs = 0;
        input.onRun = [&](const QString&) {
            if (++runs != 1)
                return;
            windows.frontUntold = true;
            scheduler
                .postAfter(seconds(0.2),
                           [&] {
                               windows.frontUntold = false;
                               windows.front = c.thenInFront;
                           })
                .detach();
        };
        std::vector<TextInsertionManager::Outcome> told;
        manager().insertText(text, [&](auto outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(10);
        EXPECT_EQ(input.keysSent, c.typed);
        EXPECT_EQ(told, std::vector{c.thenInFront ? TextInsertionManager::Outcome::onClipboard
                                                  : TextInsertionManager::Outcome::inserted});
        EXPECT_EQ(logged(QStringLiteral("The keyboard went to Text Editor before the keys were sent")),
                  c.thenInFront.has_value());
    }
}

// Runs end between characters as the user sees them, never inside one.
TEST(TypingRunEnds, KeepClustersWhole)
{
    EXPECT_EQ(typingRunEnds(QStringLiteral("abcdefghij"), 4), (std::vector<qsizetype>{4, 8, 10}));
    EXPECT_EQ(typingRunEnds(QStringLiteral("abcd"), 4), (std::vector<qsizetype>{4}));
    // "e" with a combining acute is two code points, one character; an emoji outside the BMP is
    // one code point in two UTF-16 units; a family is several code points joined.
    const QString marked = QStringLiteral("ab") + QStringLiteral("e\u0301") + QStringLiteral("cd");
    EXPECT_EQ(typingRunEnds(marked, 3), (std::vector<qsizetype>{4, 6}));
    const QString family = QString::fromUtf8("a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"
                                             "b");  // a👨‍👩b
    EXPECT_EQ(typingRunEnds(family, 2), (std::vector<qsizetype>{4, 5}));
    EXPECT_EQ(typingRunEnds(QString::fromUtf8("\xF0\x9F\x98\x80x"), 1), (std::vector<qsizetype>{1, 2}));
}

TEST_F(TextInsertionManagerTest, TargetWithoutElementIsPastedAndDoneOnceItFetchesTheText)
{
    accessibility.focused.reset();
    manager().captureInsertionTarget();
    accessibility.focused = element;  // appears later: still not used for the captured target
    input.onPaste = [this] { ++clipboard.fetches; };
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(0.079);
    EXPECT_TRUE(input.chords.empty());
    scheduler.advanceSeconds(0.001);
    ASSERT_EQ(input.chords.size(), 1u);
    EXPECT_EQ(input.chords[0], PasteChord::ctrlV);
    scheduler.advanceSeconds(5);
    EXPECT_EQ(element->replaceCalls, 0);
    EXPECT_TRUE(input.typed.isEmpty());
    EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
}

// Finals of two dictations can come out together (a later one decoded first, a busy machine).
// Every insertion borrows the one clipboard and its target fetches the paste only later: each
// waits for the one before to have its outcome, so each paste fetches its own text.
TEST_F(TextInsertionManagerTest, InsertionsTakeTurnsSoEachPasteFetchesItsOwnText)
{
    using Outcome = TextInsertionManager::Outcome;
    struct Case {
        const char* name;
        double gap;  // between the two finals
        bool keepOnClipboard;
    };
    const Case cases[] = {
        {"at once", 0.0, false},
        {"0.05 s apart", 0.05, false},
        {"0.05 s apart, dictations kept on the clipboard", 0.05, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        clipboard = test::FakeClipboard();
        pasted.clear();
        windows.front = terminalApp();
        accessibility.focused.reset();
        keepOnClipboard(c.keepOnClipboard);
        pasteFetchedAfter(0.1);
        manager().captureInsertionTarget();
        const auto first = manager().takeInsertionTarget();
        manager().captureInsertionTarget();
        const auto second = manager().takeInsertionTarget();
        manager().insertTextInto(QStringLiteral("first dictation"), first);
        scheduler.advanceSeconds(c.gap);
        // A saved note pasted from the menu queues behind both.
        std::vector<Outcome> told;
        manager().insertTextInto(QStringLiteral("second dictation"), second);
        manager().insertText(QStringLiteral("a note"), [&](Outcome outcome) { told.push_back(outcome); });
        EXPECT_TRUE(manager().isInserting());
        scheduler.advanceSeconds(5);
        EXPECT_EQ(pasted, (QStringList{QStringLiteral("first dictation"), QStringLiteral(" second dictation"),
                                       QStringLiteral(" a note")}));
        EXPECT_EQ(input.chords.size(), 3u);
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_EQ(told, std::vector<Outcome>{Outcome::inserted});
        // Kept on the clipboard: the last one, as the user would paste it elsewhere (without the
        // space that parted it from the text before it here).
        EXPECT_EQ(clipboard.contents, c.keepOnClipboard ? QStringLiteral("a note") : QStringLiteral("user's own clipboard"));
        EXPECT_FALSE(manager().isInserting());
    }
}

// Reading the user's clipboard runs a nested event loop, where a quit waiting for the insertion
// may look: the insertion counts as under way from its start, not only once its paste is queued.
TEST_F(TextInsertionManagerTest, AnInsertionIsUnderWayFromItsStart)
{
    keepOnClipboard(false);
    accessibility.focused.reset();
    manager().captureInsertionTarget();
    std::optional<bool> seen;
    clipboard.onSnapshot = [&] { seen = manager().isInserting(); };
    EXPECT_FALSE(manager().isInserting());
    manager().insertText(QStringLiteral("hello"));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(*seen);
    EXPECT_TRUE(manager().isInserting());
    // A quit that could wait no longer says the text did not go in.
    EXPECT_EQ(manager().notInsertedAtQuit(), QStringLiteral("Murmo quit before the dictated text went in. It is saved in "
                                                            "your notes."));
}

TEST_F(TextInsertionManagerTest, SpliceReplacesTheSelectionInCodePoints)
{
    struct Case {
        QString value;
        TextRange selection;
        QString text;
        std::optional<QString> expected;  // none: the splice refuses and the paste follows
        qint64 caret;
    };
    const Case cases[] = {
        {QStringLiteral("hello world"), {6, 5}, QStringLiteral("there"), QStringLiteral("hello there"), 11},
        {QStringLiteral("hello world"), {3, 20}, QStringLiteral("there"), std::nullopt, 0},
        {QStringLiteral("a 😀b"), {2, 1}, QStringLiteral("é"), QStringLiteral("a éb"), 3},
        {QStringLiteral("ab"), {1, 0}, QStringLiteral("🎉"), QStringLiteral("a🎉b"), 2},
    };
    for (const Case& c : cases) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        element->value = c.value;
        element->selection = c.selection;
        element->replaceable = false;
        manager().captureInsertionTarget();
        manager().insertText(c.text);
        if (c.expected) {
            EXPECT_EQ(element->value, *c.expected) << c.value.toStdString();
            EXPECT_EQ(element->lastSetRange, (TextRange{c.caret, 0}));
            EXPECT_TRUE(input.chords.empty());
        } else {
            EXPECT_EQ(element->value, c.value);
            EXPECT_EQ(element->setValueCalls, 0);
            scheduler.advanceSeconds(0.08);
            EXPECT_EQ(input.chords.size(), 1u);
        }
    }
}

TEST_F(TextInsertionManagerTest, PasteThatShowsEndsTheAttempt)
{
    element->replaceable = false;
    element->valueSettable = false;
    pasteLandsAtOnce();
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(5);
    EXPECT_EQ(element->value, QStringLiteral("Dear hello"));
    EXPECT_TRUE(input.typed.isEmpty());
    EXPECT_FALSE(logged(QStringLiteral("Paste did not appear")));
}

TEST_F(TextInsertionManagerTest, SlowPasteIsWaitedForAndNeverLandsTwice)
{
    // The field changes 0.5 s after the chord, without the target having been seen fetching.
    element->replaceWorks = false;
    element->valueSettable = false;
    input.onPaste = [this] {
        scheduler.postAfter(seconds(0.5), [this] { element->typeIn(QStringLiteral("hello")); }).detach();
    };
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(5);
    EXPECT_EQ(element->value, QStringLiteral("Dear hello"));
    EXPECT_EQ(element->replaceCalls, 1);  // the first attempt only
    EXPECT_TRUE(input.typed.isEmpty());
}

// A target that fetched the text is under way with its paste, and another method could land the
// text twice. But a field that still reads as before once the target had its chance did not take
// it (a web page that blocks pasting): the text waits on the clipboard with the notice, and the
// caller is not told it was pasted.
TEST_F(TextInsertionManagerTest, FetchedPasteIsNeverInsertedTwiceNorCalledPastedWhenTheFieldDidNotChange)
{
    element->replaceWorks = false;
    element->valueSettable = false;
    input.onPaste = [this] { ++clipboard.fetches; };
    manager().captureInsertionTarget();
    std::optional<TextInsertionManager::Outcome> outcome;
    manager().insertText(QStringLiteral("hello"), [&](auto o) { outcome = o; });
    scheduler.advanceSeconds(0.5);
    EXPECT_FALSE(outcome.has_value());
    scheduler.advanceSeconds(5);
    EXPECT_EQ(element->replaceCalls, 1);
    EXPECT_TRUE(input.typed.isEmpty());
    EXPECT_EQ(outcome, TextInsertionManager::Outcome::onClipboard);
    ASSERT_EQ(notifier.shown.size(), 1u);
    // Its paste keys would not help there.
    EXPECT_EQ(notifier.shown[0].second, QStringLiteral("The field did not take the pasted text (some pages do not "
                                                       "allow pasting). The text is on the clipboard and in your notes."));
    EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));

    // The same, the field showing the text late: pasted.
    SetUp();
    manager_.reset();
    element->replaceWorks = false;
    element->valueSettable = false;
    notifier.shown.clear();
    input.onPaste = [this] {
        ++clipboard.fetches;
        scheduler.postAfter(seconds(0.4), [this] { element->typeIn(QStringLiteral("hello")); }).detach();
    };
    manager().captureInsertionTarget();
    outcome.reset();
    manager().insertText(QStringLiteral("hello"), [&](auto o) { outcome = o; });
    scheduler.advanceSeconds(5);
    EXPECT_EQ(outcome, TextInsertionManager::Outcome::inserted);
    EXPECT_EQ(element->value, QStringLiteral("Dear hello"));
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(TextInsertionManagerTest, PasteThatNeverShowsFallsBackToAccessibilityThenKeystrokes)
{
    // First accessibility attempt fails (replace refused, no settable value), the paste never
    // shows; the second accessibility attempt can splice because the value became settable.
    element->replaceWorks = false;
    element->valueSettable = false;
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(0.08 + 0.12);
    EXPECT_FALSE(logged(QStringLiteral("Paste did not appear")));  // still waiting
    element->valueSettable = true;
    scheduler.advanceSeconds(1.0);
    EXPECT_TRUE(logged(QStringLiteral("Paste did not appear in focused field, falling back to accessibility insertion")));
    EXPECT_TRUE(logged(QStringLiteral("Inserted text via accessibility fallback")));
    EXPECT_EQ(element->value, QStringLiteral("Dear hello"));
    EXPECT_EQ(clipboard.writes, 2);
    EXPECT_TRUE(input.typed.isEmpty());

    // And when accessibility fails again, keystrokes.
    SetUp();
    manager_.reset();
    element->replaceWorks = false;
    element->valueSettable = false;
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("again"));
    scheduler.advanceSeconds(5);
    EXPECT_TRUE(logged(QStringLiteral("Accessibility insertion failed, falling back to keystrokes")));
    EXPECT_EQ(input.typed, QStringList{QStringLiteral("again")});
}

TEST_F(TextInsertionManagerTest, FrontChangeOrMissingValueCountsAsPastedOnceFetched)
{
    for (int variant = 0; variant < 2; ++variant) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        element->replaceWorks = false;
        element->valueSettable = false;
        input.onPaste = [this] { ++clipboard.fetches; };
        if (variant == 1)
            element->password = true;
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("hello"));
        scheduler.advanceSeconds(0.1);
        if (variant == 0)
            windows.front = terminalApp();
        scheduler.advanceSeconds(5);
        EXPECT_TRUE(input.typed.isEmpty()) << variant;
        EXPECT_EQ(element->replaceCalls, 1) << variant;
    }
}

TEST_F(TextInsertionManagerTest, PasteChordThatCannotBePostedFallsToKeystrokes)
{
    element->replaceWorks = false;
    element->valueSettable = false;
    input.pasteWorks = false;
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(0.08);
    EXPECT_TRUE(logged(QStringLiteral("Ctrl+V simulation failed, falling back to keystrokes")));
    EXPECT_EQ(input.typed, QStringList{QStringLiteral("hello")});
}

TEST_F(TextInsertionManagerTest, FailedTypingLeavesTextOnClipboard)
{
    element->replaceWorks = false;
    element->valueSettable = false;
    input.pasteWorks = false;
    input.typingWorks = false;
    keepOnClipboard(false);
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(1);
    EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
    EXPECT_EQ(notifier.shown.size(), 1u);
}

TEST_F(TextInsertionManagerTest, PreviousClipboardComesBackWhenTheSettingIsOff)
{
    element->replaceable = false;
    element->valueSettable = false;
    pasteLandsAtOnce();
    keepOnClipboard(false);
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(0.08);
    EXPECT_EQ(element->value, QStringLiteral("Dear hello"));
    scheduler.advanceSeconds(3);
    EXPECT_EQ(clipboard.contents, QStringLiteral("user's own clipboard"));
    EXPECT_EQ(clipboard.restores, 1);
}

TEST_F(TextInsertionManagerTest, UnreadablePasteKeepsTheTextOnTheClipboardUntilTheTargetFetchesIt)
{
    // A slow target fetches the text 0.5 s after the chord into a field that cannot be read
    // back; the user's clipboard must not be back before that, or the old contents get pasted.
    enum class Unreadable { password, noText, otherWindowInFront };
    for (const Unreadable kind : {Unreadable::password, Unreadable::noText, Unreadable::otherWindowInFront}) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        clipboard = test::FakeClipboard();
        lines.clear();
        SCOPED_TRACE(testing::Message() << "kind " << int(kind));
        element->replaceable = false;
        element->valueSettable = false;
        if (kind == Unreadable::password)
            element->password = true;
        if (kind == Unreadable::noText)
            element->value.reset();
        keepOnClipboard(false);
        input.onPaste = [this] { scheduler.postAfter(seconds(0.5), [this] { ++clipboard.fetches; }).detach(); };
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("hello"));
        scheduler.advanceSeconds(0.08 + 0.05);
        if (kind == Unreadable::otherWindowInFront)
            windows.front = terminalApp();
        scheduler.advanceSeconds(0.5 - 0.05 - 0.01);
        EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
        EXPECT_TRUE(logged(QStringLiteral("Paste could not be read back from the focused field and is not confirmed")));
        scheduler.advanceSeconds(0.1);
        EXPECT_EQ(clipboard.contents, QStringLiteral("user's own clipboard"));
        scheduler.advanceSeconds(PasteAttempt::clipboardRestoreTimeout);
        EXPECT_EQ(clipboard.restores, 1);
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_TRUE(notifier.shown.empty());
    }
}

TEST_F(TextInsertionManagerTest, ClipboardKeepsTheTextWhenTheSettingIsOn)
{
    element->replaceable = false;
    element->valueSettable = false;
    pasteLandsAtOnce();
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(3);
    EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
    EXPECT_EQ(clipboard.restores, 0);
}

TEST_F(TextInsertionManagerTest, RestoreWaitsForTheTargetAndYieldsToANewerCopy)
{
    // No element: the paste is not tested. The clipboard is put back only once the target has
    // fetched the text (or at the time-out), and never over something the user copied since.
    accessibility.focused.reset();
    keepOnClipboard(false);
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    scheduler.advanceSeconds(0.5);
    EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
    ++clipboard.fetches;
    scheduler.advanceSeconds(0.1);
    EXPECT_EQ(clipboard.contents, QStringLiteral("user's own clipboard"));

    clipboard = test::FakeClipboard();
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("second"));
    scheduler.advanceSeconds(0.5);
    clipboard.userCopies(QStringLiteral("newer copy"));
    scheduler.advanceSeconds(5);
    EXPECT_EQ(clipboard.contents, QStringLiteral("newer copy"));
    EXPECT_EQ(clipboard.restores, 0);

    // Never fetched: given back before the text is typed instead.
    clipboard = test::FakeClipboard();
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("third"));
    scheduler.advanceSeconds(0.08 + PasteAttempt::gracePeriod - 0.1);
    EXPECT_EQ(clipboard.contents, QStringLiteral("third"));
    EXPECT_TRUE(input.typed.isEmpty());
    scheduler.advanceSeconds(0.2);
    EXPECT_EQ(clipboard.contents, QStringLiteral("user's own clipboard"));
    EXPECT_EQ(input.typed, QStringList{QStringLiteral("third")});
}

TEST_F(TextInsertionManagerTest, TerminalsGetCtrlShiftV)
{
    struct Case {
        bool elementSaysTerminal;
        RunningApplication app;
    };
    RunningApplication plainWithTerminalRole = editor();
    for (const Case& c : {Case{true, plainWithTerminalRole}, Case{false, terminalApp()}}) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        windows.front = c.app;
        element->pid = c.app.processId;
        element->terminal = c.elementSaysTerminal;
        pasteLandsAtOnce();
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("ls -la"));
        scheduler.advanceSeconds(2);
        ASSERT_EQ(input.chords.size(), 1u);
        EXPECT_EQ(input.chords[0], PasteChord::ctrlShiftV);
        // A terminal's text is never edited through accessibility.
        EXPECT_EQ(element->replaceCalls, 0);
        EXPECT_TRUE(logged(QStringLiteral("Simulating Ctrl+Shift+V paste")));
    }
}

RunningApplication xterm()
{
    RunningApplication app;
    app.processId = 400;
    app.windowId = 0x600001;
    app.windowClass = QStringLiteral("XTerm");
    return app;
}

TEST_F(TextInsertionManagerTest, XtermLikeTerminalsPasteWithShiftInsertFromPrimary)
{
    for (const QString& windowClass : {QStringLiteral("XTerm"), QStringLiteral("URxvt"), QStringLiteral("st-256color")}) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        clipboard = test::FakeClipboard();
        SCOPED_TRACE(windowClass.toStdString());
        RunningApplication app = xterm();
        app.windowClass = windowClass;
        windows.front = app;
        accessibility.focused.reset();  // no accessibility in these terminals
        keepOnClipboard(false);
        input.onPaste = [this] { ++clipboard.primary.fetches; };
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("ls -la"));
        scheduler.advanceSeconds(0.08);
        ASSERT_EQ(input.chords, std::vector<PasteChord>{PasteChord::shiftInsert});
        EXPECT_TRUE(logged(QStringLiteral("Simulating Shift+Insert paste")));
        EXPECT_EQ(clipboard.primary.contents, QStringLiteral("ls -la"));
        EXPECT_EQ(clipboard.contents, QStringLiteral("ls -la"));
        // Fetched from PRIMARY: done, and both selections are the user's again.
        scheduler.advanceSeconds(3);
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_EQ(clipboard.primary.contents, QStringLiteral("user's own selection"));
        EXPECT_EQ(clipboard.contents, QStringLiteral("user's own clipboard"));
    }
}

// The user's clipboard is read only once its owner has answered the clipboard's question (asked
// on a thread of its own). An owner that does not (a stopped application the user copied from)
// keeps what it holds: nothing is read from it, nothing replaces it, and the text is typed.
TEST_F(TextInsertionManagerTest, AClipboardOwnerThatDoesNotAnswerKeepsItsContentsAndTheTextIsTyped)
{
    struct Case {
        const char* name;
        std::optional<bool> clipboardOwnerAnswers;  // none: no owner, nothing is asked
        std::optional<bool> primaryOwnerAnswers;
        bool intoXterm;  // pastes PRIMARY with Shift+Insert
        bool pasted;
    };
    const Case cases[] = {
        {"the owner answers", true, std::nullopt, false, true},
        {"the owner does not answer", false, std::nullopt, false, false},
        {"no owner", std::nullopt, std::nullopt, false, true},
        {"xterm, PRIMARY's owner does not answer", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        lines.clear();
        keepOnClipboard(false);
        clipboard.ownerScheduler = &scheduler;
        clipboard.of(Selection::clipboard).ownerAnswers = c.clipboardOwnerAnswers;
        clipboard.of(Selection::primary).ownerAnswers = c.primaryOwnerAnswers;
        if (!c.clipboardOwnerAnswers)
            clipboard.contents.clear();
        const QString before = clipboard.contents;
        const QString primaryBefore = clipboard.primary.contents;
        if (c.intoXterm) {
            windows.front = xterm();
            accessibility.focused.reset();
            input.onPaste = [this] { ++clipboard.primary.fetches; };
        } else {
            element->replaceable = false;
            element->valueSettable = false;
            pasteLandsAtOnce();
        }
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("hello"));
        if (c.clipboardOwnerAnswers) {
            // Asked, not yet answered: nothing is read or taken meanwhile, and the insertion is on.
            EXPECT_EQ(clipboard.snapshots, 0);
            EXPECT_EQ(clipboard.writes, 0);
            EXPECT_TRUE(manager().isInserting());
        }
        scheduler.advanceSeconds(3);
        EXPECT_FALSE(manager().isInserting());
        EXPECT_EQ(clipboard.contents, before);
        EXPECT_EQ(clipboard.primary.contents, primaryBefore);
        EXPECT_TRUE(notifier.shown.empty());
        if (c.pasted) {
            EXPECT_EQ(input.chords.size(), 1u);
            EXPECT_TRUE(input.keysSent.isEmpty());
            EXPECT_EQ(clipboard.snapshots, 1);
            EXPECT_EQ(clipboard.restores, 1);
            EXPECT_EQ(element->value, QStringLiteral("Dear hello"));
        } else {
            EXPECT_TRUE(input.chords.empty());
            EXPECT_EQ(input.keysSent, QStringLiteral("hello"));
            EXPECT_EQ(clipboard.snapshots + clipboard.primary.snapshots, 0);
            EXPECT_EQ(clipboard.writes + clipboard.primary.writes, 0);
            EXPECT_TRUE(logged(QStringLiteral("did not answer; its contents cannot be read or kept")));
            EXPECT_TRUE(logged(QStringLiteral("Typing the text instead of pasting it")));
        }
    }
}

// xterm has no accessible text, so the character before the caret cannot be read: the space
// between dictations comes from what Murmo itself put there last, as long as the user has not
// typed there since (a visit to another window leaves xterm's text as it was).
TEST_F(TextInsertionManagerTest, DictationsIntoAWindowWithoutReadableTextAreOneSpaceApart)
{
    windows.front = xterm();
    accessibility.focused.reset();
    keepOnClipboard(false);
    input.onPaste = [this] {
        ++clipboard.primary.fetches;
        pasted << clipboard.primary.contents;
    };
    const auto dictate = [this](const QString& text) {
        manager().captureInsertionTarget();
        manager().insertText(text);
        scheduler.advanceSeconds(3);
    };
    dictate(QStringLiteral("Hello"));
    dictate(QStringLiteral("nice suit."));
    dictate(QStringLiteral(", thanks"));  // punctuation joins the word before it
    // The focus went to the editor, where the user typed, and came back: xterm's text is as Murmo
    // left it.
    windows.subject.send(editor());
    scheduler.runUntilIdle();
    manager().userTyped();
    windows.subject.send(xterm());
    scheduler.runUntilIdle();
    dictate(QStringLiteral("again"));
    // The user typed in xterm (Enter, say): what is before the caret is theirs now.
    manager().userTyped();
    dictate(QStringLiteral("ls"));
    EXPECT_EQ(pasted, (QStringList{QStringLiteral("Hello"), QStringLiteral(" nice suit."), QStringLiteral(", thanks"),
                                   QStringLiteral(" again"), QStringLiteral("ls")}));

    // Another xterm window is not the one Murmo wrote in.
    RunningApplication other = xterm();
    other.windowId = 0x600002;
    windows.front = other;
    dictate(QStringLiteral("elsewhere"));
    EXPECT_EQ(pasted.back(), QStringLiteral("elsewhere"));

    // The first xterm closed, and a new one was given its window id: nothing of Murmo's is there.
    RunningApplication reused = xterm();
    reused.processId += 1000;
    windows.front = reused;
    dictate(QStringLiteral("fresh"));
    EXPECT_EQ(pasted.back(), QStringLiteral("fresh"));

    // A paste that was never taken, typing that failed: the text was left on the clipboard for
    // the user, and Murmo does not know where it went, so the next dictation adds nothing.
    input.onPaste = nullptr;
    input.typingWorks = false;
    dictate(QStringLiteral("lost"));
    ASSERT_TRUE(logged(QStringLiteral("Keystroke simulation failed, using clipboard fallback")));
    input.typingWorks = true;
    input.onPaste = [this] {
        ++clipboard.primary.fetches;
        pasted << clipboard.primary.contents;
    };
    dictate(QStringLiteral("after"));
    EXPECT_EQ(pasted.back(), QStringLiteral("after"));
}

// A desktop that names no window in front (GNOME, KDE) and a terminal outside the accessibility
// bus: the second dictation is spaced only when nothing says the focus moved since the first, as
// far as the accessibility bus tells; anything that may be another field gets no space.
TEST_F(TextInsertionManagerTest, DictationsWhereTheFrontWindowIsUnknownAreSpacedOnlyWhileTheFocusStays)
{
    struct Case {
        const char* between;
        std::function<void()> happen;
        QString second;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, QStringLiteral(" world")},
        {"a focus event", [this] { *accessibility.changes += 1; }, QStringLiteral("world")},
        {"focus events not followed", [this] { accessibility.changes.reset(); }, QStringLiteral("world")},
        {"an application on the bus in front",
         [this] {
             RunningApplication app = editor();
             app.windowId = 0;
             windows.front = app;
         },
         QStringLiteral("world")},
        {"a window the desktop names came and went",
         [this] {
             windows.subject.send(editor());
             scheduler.runUntilIdle();
         },
         QStringLiteral("world")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        manager_.reset();
        input = test::FakeInput();
        accessibility.changes = 0;
        windows.front.reset();
        accessibility.focused.reset();
        keepOnClipboard(false);
        pasted.clear();
        pasteFetchedAfter(0.05);
        manager().insertText(QStringLiteral("Hello"));
        scheduler.advanceSeconds(3);
        c.happen();
        manager().insertText(QStringLiteral("world"));
        scheduler.advanceSeconds(3);
        EXPECT_EQ(input.typed + pasted, (QStringList{QStringLiteral("Hello"), c.second}));
    }
}

TEST_F(TextInsertionManagerTest, PasteTheTargetNeverTakesIsTypedOrLeftOnTheClipboard)
{
    enum class Then { typed, notice, nothing };
    enum class Meanwhile { nothing, anotherWindowInFront, clipboardTakenOver, fetched };
    struct Case {
        const char* name;
        RunningApplication app;
        bool element;  // a password field, which cannot be read back
        QString text;
        Meanwhile meanwhile;  // 0.5 s after the chord
        Then then;
        QString notice;
    };
    const QString shiftInsertNotice = QStringLiteral("Text has been copied to clipboard. Press Shift+Insert to paste.");
    const QString ctrlVNotice = QStringLiteral("Text has been copied to clipboard. Press Ctrl+V to paste.");
    const Case cases[] = {
        {"xterm, one line", xterm(), false, QStringLiteral("echo once"), Meanwhile::nothing, Then::typed, {}},
        {"xterm, two lines", xterm(), false, QStringLiteral("rm -rf build\nmake"), Meanwhile::nothing, Then::notice,
         shiftInsertNotice},
        {"password field", editor(), true, QStringLiteral("secret words"), Meanwhile::nothing, Then::typed, {}},
        {"no element, two lines", editor(), false, QStringLiteral("Dear Sir,\nthanks"), Meanwhile::nothing, Then::notice,
         ctrlVNotice},
        // The user went to a terminal (KWrite to Konsole): the notice names both windows' keys.
        {"another window came to the front", editor(), true, QStringLiteral("hello"), Meanwhile::anotherWindowInFront,
         Then::notice,
         QStringLiteral("Text has been copied to clipboard. Press Ctrl+V to paste it into Text Editor, or Ctrl+Shift+V "
                        "in Gnome-terminal.")},
        {"a clipboard manager took the clipboard over", xterm(), false, QStringLiteral("hello"),
         Meanwhile::clipboardTakenOver, Then::nothing, {}},
        {"fetched late but within the wait", xterm(), false, QStringLiteral("hello"), Meanwhile::fetched, Then::nothing, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        clipboard = test::FakeClipboard();
        notifier.shown.clear();
        lines.clear();
        SCOPED_TRACE(c.name);
        windows.front = c.app;
        element->pid = c.app.processId;
        element->password = true;
        element->replaceable = false;
        element->valueSettable = false;
        if (!c.element)
            accessibility.focused.reset();
        input.onPaste = [this, meanwhile = c.meanwhile] {
            scheduler.postAfter(seconds(0.5), [this, meanwhile] {
                if (meanwhile == Meanwhile::anotherWindowInFront)
                    windows.front = terminalApp();
                else if (meanwhile == Meanwhile::clipboardTakenOver)
                    clipboard.userCopies(clipboard.contents);
                else if (meanwhile == Meanwhile::fetched)
                    ++clipboard.primary.fetches;
            }).detach();
        };
        manager().captureInsertionTarget();
        manager().insertText(c.text);
        scheduler.advanceSeconds(0.08 + PasteAttempt::gracePeriod - 0.01);
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_TRUE(notifier.shown.empty());
        scheduler.advanceSeconds(3);
        switch (c.then) {
        case Then::typed:
            EXPECT_EQ(input.typed, QStringList{c.text});
            EXPECT_TRUE(logged(QStringLiteral("paste was never taken by the target")));
            EXPECT_TRUE(logged(QStringLiteral("Typing the text instead of the unanswered paste")));
            EXPECT_TRUE(notifier.shown.empty());
            break;
        case Then::notice:
            EXPECT_TRUE(input.typed.isEmpty());
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].second, c.notice);
            EXPECT_EQ(clipboard.contents, c.text);
            break;
        case Then::nothing:
            EXPECT_TRUE(input.typed.isEmpty());
            EXPECT_TRUE(notifier.shown.empty());
            break;
        }
        EXPECT_EQ(input.chords.size(), 1u);
    }
}

// The accessibility service asks other applications on a thread of its own (here a scheduler the
// test runs apart from the main one): a field that does not answer holds that thread, and nothing
// here. Every call into the field is made there; meanwhile the main scheduler goes on and a
// second dictation is taken at once; once the bus answers, each text lands once, in its turn,
// whichever way the field takes it.
TEST_F(TextInsertionManagerTest, CallsIntoTheFieldWaitOnTheBusAndTheTextsLandInTurnOnceItAnswers)
{
    enum class Field { takesEdits, takesOnlyThePaste, takesOnlyKeys };
    struct Case {
        const char* name;
        Field field;
        QString fieldAfter;
        QStringList typed;
    };
    const Case cases[] = {
        {"edited over the bus", Field::takesEdits, QStringLiteral("Dear first second"), {}},
        {"pasted and read back over the bus", Field::takesOnlyThePaste, QStringLiteral("Dear first second"), {}},
        {"typed once neither the edit nor the paste took", Field::takesOnlyKeys, QStringLiteral("Dear first second"),
         {QStringLiteral("first"), QStringLiteral(" second")}},
    };
    ManualScheduler bus("accessibility");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        accessibility.queue = &bus;
        bool onBus = false;
        element->onCall = [&onBus] { EXPECT_TRUE(onBus) << "a call into the field was made off the bus"; };
        const auto arrive = [this](const QString& text) {
            element->typeIn(text);
            element->selection = TextRange{element->value->toUcs4().size(), 0};
        };
        if (c.field != Field::takesEdits) {
            element->replaceWorks = false;
            element->valueSettable = false;
        }
        if (c.field == Field::takesOnlyThePaste) {
            input.onPaste = [this, arrive] {
                ++clipboard.fetches;
                arrive(clipboard.contents);
            };
        } else if (c.field == Field::takesOnlyKeys) {
            input.pasteWorks = true;
            input.onRun = [arrive](const QString& run) { arrive(run); };
        }

        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("first"));
        scheduler.advanceSeconds(3);
        EXPECT_EQ(element->value, QStringLiteral("Dear "));
        EXPECT_TRUE(input.chords.empty());
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_TRUE(manager().isInserting());
        // The next dictation, in the same field, while the first still waits for the bus.
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("second"));
        EXPECT_TRUE(input.chords.empty());

        for (int i = 0; i < 400 && (manager().isInserting() || bus.pendingCount() > 0); ++i) {
            onBus = true;
            bus.runUntilIdle();
            onBus = false;
            scheduler.advanceSeconds(0.05);
        }
        EXPECT_FALSE(manager().isInserting());
        EXPECT_EQ(element->value, c.fieldAfter);
        EXPECT_EQ(input.typed, c.typed);
        accessibility.queue = nullptr;
    }
}

// On a loaded machine a terminal or editor gets to the paste keys seconds late. A target that
// answers pings is judged only after it answered the one sent after the chord: one still busy is
// waited for (typing as well would land the text twice), one that handled the keys and took
// nothing gets the text typed. Without pings, the grace. One that never answers still holds the
// keys: nothing is typed after them, and the text waits on the clipboard for its paste.
TEST_F(TextInsertionManagerTest, APasteIsJudgedNotTakenOnlyOnceTheTargetHasAnsweredItsPing)
{
    constexpr double grace = PasteAttempt::gracePeriod;
    constexpr double settle = PasteAttempt::fetchAfterPingAnswer;
    struct Case {
        const char* name;
        bool readableField;           // an editor whose field shows the paste; else a terminal
        bool answersPings;
        std::optional<double> answerAt;  // seconds after the chord; none: never
        std::optional<double> takenAt;   // the paste is fetched (and shows)
        std::optional<double> typedAt;   // none: nothing typed
    };
    const Case cases[] = {
        {"busy terminal answers at 3 s and fetches just after", false, true, 3.0, 3.02, std::nullopt},
        {"busy editor answers at 3 s and the paste shows just after", true, true, 3.0, 3.02, std::nullopt},
        {"busy terminal fetches before it answers", false, true, 4.0, 3.9, std::nullopt},
        {"answers at once and never takes it", false, true, 0.01, std::nullopt, grace},
        {"answers at 3 s and never takes it", false, true, 3.0, std::nullopt, 3.0 + settle},
        {"editor answers at 2 s and the paste never shows", true, true, 2.0, std::nullopt, 2.0 + settle},
        {"never answers", false, true, std::nullopt, std::nullopt, std::nullopt},
        {"editor never answers", true, true, std::nullopt, std::nullopt, std::nullopt},
        {"answers no pings", false, false, std::nullopt, std::nullopt, grace},
    };
    for (const Case& c : cases) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        clipboard = test::FakeClipboard();
        windows.pinged.clear();
        windows.unansweredPings.clear();
        lines.clear();
        SCOPED_TRACE(c.name);
        windows.answersPings = c.answersPings;
        element->replaceWorks = false;
        element->valueSettable = false;
        const RunningApplication target = c.readableField ? editor() : terminalApp();
        windows.front = target;
        if (!c.readableField)
            accessibility.focused.reset();
        input.onPaste = [this, &c] {
            if (c.answerAt)
                scheduler.postAfter(seconds(*c.answerAt), [this] { windows.answerPings(); }).detach();
            if (c.takenAt) {
                scheduler.postAfter(seconds(*c.takenAt), [this] {
                    ++clipboard.fetches;
                    element->typeIn(clipboard.contents);
                }).detach();
            }
        };
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("make test"));
        scheduler.advanceSeconds(0.08);  // the chord
        ASSERT_EQ(input.chords.size(), 1u);
        EXPECT_EQ(windows.pinged, c.answersPings ? std::vector<quint64>{target.windowId} : std::vector<quint64>{});
        scheduler.advanceSeconds(0.5);
        EXPECT_EQ(manager().isWaitingForABusyTarget(), c.answersPings && (!c.answerAt || *c.answerAt > 0.5));
        if (c.typedAt) {
            scheduler.advanceSeconds(*c.typedAt - 0.5 - 0.03);
            EXPECT_TRUE(input.typed.isEmpty()) << "typed too early";
            scheduler.advanceSeconds(0.1);
            EXPECT_EQ(input.typed, QStringList{QStringLiteral("make test")});
        }
        scheduler.advanceSeconds(10);
        if (!c.typedAt) {
            EXPECT_TRUE(input.typed.isEmpty());
        }
        EXPECT_FALSE(manager().isWaitingForABusyTarget());
        EXPECT_FALSE(manager().isInserting());
        // The editor's field is tried once more by accessibility before typing, never after a paste
        // it may still take.
        EXPECT_EQ(element->replaceCalls, !c.readableField ? 0 : c.takenAt || !c.answerAt ? 1 : 2);
        if (c.answersPings && !c.answerAt) {
            EXPECT_EQ(clipboard.contents, QStringLiteral("make test"));
        }
    }
}

// xterm answers no pings. Stopped or starved right after the paste keys, it serves the paste once
// it runs again, so typing the text as well lands it twice, glued. A terminal Murmo recognised
// (and chose the paste keys for) is waited for while its window is open.
TEST_F(TextInsertionManagerTest, ATerminalThatAnswersNoPingsIsWaitedForWhileItsWindowIsOpen)
{
    using Outcome = TextInsertionManager::Outcome;
    enum class Meanwhile { nothing, windowCloses, userSelectsText };
    struct Case {
        const char* name;
        bool windowSystemTells;           // whether the window is open
        std::optional<bool> idle;         // its process sleeps waiting for input
        std::optional<double> fetchedAt;  // seconds after the chord
        Meanwhile meanwhile;              // 2 s after the chord
        QStringList pasted;
        QStringList typed;
        Outcome outcome;
    };
    const QString text = QStringLiteral("echo once");
    const Case cases[] = {
        {"stopped for 3 s", true, false, 3.0, Meanwhile::nothing, {text}, {}, Outcome::inserted},
        // Not waited for without end (every later dictation waits its turn): the text stays on the
        // clipboard with the notice, and the terminal pastes it from there once it runs again.
        {"stopped for a minute", true, false, 60.0, Meanwhile::nothing, {text}, {}, Outcome::onClipboard},
        {"its process state unknown, stalled for 3 s", true, std::nullopt, 3.0, Meanwhile::nothing, {text}, {},
         Outcome::inserted},
        {"closed while stopped", true, false, std::nullopt, Meanwhile::windowCloses, {}, {}, Outcome::onClipboard},
        {"the user selects other text meanwhile", true, false, std::nullopt, Meanwhile::userSelectsText, {}, {},
         Outcome::unconfirmed},
        // It got to the keys and left the paste alone: typed as before.
        {"idle, never fetched", true, true, std::nullopt, Meanwhile::nothing, {}, {text}, Outcome::inserted},
        {"the window system cannot tell, never fetched", false, std::nullopt, std::nullopt, Meanwhile::nothing, {},
         {text}, Outcome::inserted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        clipboard = test::FakeClipboard();
        notifier.shown.clear();
        pasted.clear();
        windows.windowsOpen.clear();
        keepOnClipboard(false);
        windows.front = xterm();
        accessibility.focused.reset();
        if (c.windowSystemTells)
            windows.windowsOpen[xterm().windowId] = true;
        windows.processWaitsForInput = c.idle;
        if (c.fetchedAt)
            pasteFetchedAfter(*c.fetchedAt, Selection::primary);
        scheduler.postAfter(seconds(TextInsertionManager::pasteDispatchDelay + 2.0), [this, &c] {
            if (c.meanwhile == Meanwhile::windowCloses) {
                windows.windowsOpen[xterm().windowId] = false;
                windows.front = editor();
            } else if (c.meanwhile == Meanwhile::userSelectsText) {
                clipboard.primary.contents = QStringLiteral("the user's selection");
                clipboard.primary.ours = false;
            }
        }).detach();
        std::vector<Outcome> told;
        manager().captureInsertionTarget();
        manager().insertText(text, [&](Outcome outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(90);
        EXPECT_EQ(pasted, c.pasted);
        EXPECT_EQ(input.typed, c.typed);
        EXPECT_EQ(told, std::vector<Outcome>{c.outcome});
        EXPECT_EQ(input.chords.size(), 1u);
        EXPECT_FALSE(manager().isInserting());
    }
}

// Wayland has no pings, and nobody knows the process of foot (off the accessibility bus): stopped
// as the paste keys reach it, it may paste whenever it runs again, so the text is never typed
// behind the paste. The offer keeps the space that parts it from foot's last word, as foot will
// paste it; once foot has, the user's clipboard comes back and the next dictation is parted from
// it in turn. Where foot closes without pasting, the text stays for the user without that space.
TEST_F(TextInsertionManagerTest, OnWaylandAStalledTargetKeepsTheOfferAndTheSpacingUntilItPastes)
{
    using Outcome = TextInsertionManager::Outcome;
    struct Case {
        const char* name;
        bool pastes;  // foot runs again and pastes; otherwise its window closes
        QString clipboardAfter;
        QString next;  // what foot gets of the next dictation
    };
    const Case cases[] = {
        {"it runs again and pastes", true, QStringLiteral("user's own clipboard"), QStringLiteral(" the weather")},
        {"it closes without pasting", false, QStringLiteral("the job"), QStringLiteral("the weather")},
    };
    RunningApplication foot;
    foot.windowId = 0x700001;
    foot.desktopId = QStringLiteral("foot");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        pasted.clear();
        windows.hasPings = false;
        windows.tellsWindows = true;
        windows.front = foot;
        accessibility.focused.reset();
        keepOnClipboard(false);
        clipboard.userCopies(QStringLiteral("user's own clipboard"));
        pasteFetchedAfter(0.1);
        std::vector<Outcome> told;
        const auto dictate = [&](const QString& text) {
            manager().captureInsertionTarget();
            manager().insertText(text, [&](Outcome outcome) { told.push_back(outcome); });
            scheduler.advanceSeconds(PasteAttempt::terminalWaitLimit + 1);
        };
        dictate(QStringLiteral("Hello"));
        input.onPaste = nullptr;  // stopped
        dictate(QStringLiteral("the job"));
        ASSERT_EQ(told, (std::vector<Outcome>{Outcome::inserted, Outcome::onClipboard}));
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_EQ(clipboard.contents, QStringLiteral(" the job")) << "as foot will paste it";
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].second, QStringLiteral("Text has been copied to clipboard. Press Ctrl+Shift+V to paste."));
        // Murmo quitting now takes its offer along (unless a clipboard manager keeps it): said.
        EXPECT_EQ(manager().notInsertedAtQuit(),
                  QStringLiteral("Murmo quit before foot pasted the dictated text. It is saved in your notes."));
        // Murmo quitting now takes its offer along (unless a clipboard manager keeps it): said.
        EXPECT_EQ(manager().notInsertedAtQuit(),
                  QStringLiteral("Murmo quit before foot pasted the dictated text. It is saved in your notes."));

        if (c.pastes) {
            ++clipboard.fetches;
            pasted << clipboard.contents;
        } else {
            windows.windowsOpen[foot.windowId] = false;
        }
        scheduler.advanceSeconds(WaitingPaste::pollInterval * 2);
        EXPECT_EQ(clipboard.contents, c.clipboardAfter);
        EXPECT_EQ(manager().notInsertedAtQuit(), QString());

        if (!c.pastes) {
            foot.windowId += 1;  // the user opens another foot
            windows.front = foot;
        }
        pasteFetchedAfter(0.1);
        dictate(QStringLiteral("the weather"));
        EXPECT_EQ(pasted.back(), c.next);
        EXPECT_TRUE(input.typed.isEmpty());
    }
}

// A terminal stopped past the wait keeps the paste keys, and pastes whatever the clipboard holds
// once it runs again; the notice told the user its text is there. A later text never replaces it
// while it waits: one for the same terminal is added after it (no second paste chord, which would
// paste it all twice), one for another window goes in without the clipboard or stays in the notes.
TEST_F(TextInsertionManagerTest, TheTextWaitingForAStalledTerminalStaysOnTheClipboardUntilItIsPasted)
{
    using Outcome = TextInsertionManager::Outcome;
    enum class Next { sameTerminal, editableField, fieldWithoutEdits, nothingCanType, terminalWokeMeanwhile };
    struct Case {
        const char* name;
        Next next;
        Outcome outcome;
        QString clipboardAfter;
        QString notice;  // of the second text; empty: none
    };
    const QString first = QStringLiteral("echo one");
    const QString joined = QStringLiteral("echo one echo two");
    const Case cases[] = {
        {"the same terminal, still stopped", Next::sameTerminal, Outcome::onClipboard, joined,
         QStringLiteral("XTerm has not pasted the text before this one yet; this one was added after it. Text has "
                        "been copied to clipboard. Press Shift+Insert to paste.")},
        {"another window, by accessibility", Next::editableField, Outcome::inserted, first, {}},
        {"another window, typed instead of pasted", Next::fieldWithoutEdits, Outcome::inserted, first, {}},
        {"another window, nothing can type", Next::nothingCanType, Outcome::notDelivered, first,
         QStringLiteral("The clipboard keeps the text waiting for XTerm, which has not pasted it yet. This text is "
                        "saved in your notes.")},
        {"the terminal ran again and pasted it", Next::terminalWokeMeanwhile, Outcome::inserted,
         QStringLiteral("echo two"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        pasted.clear();
        windows.windowsOpen.clear();
        windows.tellsWindows = true;
        clipboard.tellsFetchers = true;
        windows.front = xterm();
        windows.windowsOpen[xterm().windowId] = true;
        windows.processWaitsForInput = false;
        accessibility.focused.reset();
        std::vector<Outcome> told;
        manager().captureInsertionTarget();
        manager().insertText(first, [&](Outcome outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(PasteAttempt::terminalWaitLimit + 1);
        ASSERT_EQ(told, std::vector<Outcome>{Outcome::onClipboard});
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(clipboard.primary.contents, first);
        // The offer it holds the keys for stays: a new one would turn its paste down (X11).
        EXPECT_EQ(clipboard.primary.writes, 1);

        switch (c.next) {
        case Next::sameTerminal:
            break;
        case Next::terminalWokeMeanwhile:
            ++clipboard.primary.fetches;
            pasted << clipboard.primary.contents;
            windows.processWaitsForInput = true;
            input.onPaste = [this] { ++clipboard.primary.fetches; };
            break;
        case Next::editableField:
        case Next::fieldWithoutEdits:
        case Next::nothingCanType:
            windows.front = editor();
            accessibility.focused = element;
            element->replaceable = element->valueSettable = c.next == Next::editableField;
            input.typingWorks = c.next != Next::nothingCanType;
            break;
        }
        const QString second = c.next == Next::sameTerminal || c.next == Next::terminalWokeMeanwhile
                                   ? QStringLiteral("echo two")
                                   : QStringLiteral("Sir");
        manager().captureInsertionTarget();
        manager().insertText(second, [&](Outcome outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(PasteAttempt::terminalWaitLimit + 1);
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[1], c.outcome);
        EXPECT_EQ(clipboard.contents, c.clipboardAfter);
        EXPECT_EQ(input.chords.size(), c.next == Next::terminalWokeMeanwhile ? 2u : 1u);
        if (c.notice.isEmpty()) {
            EXPECT_EQ(notifier.shown.size(), 1u);
        } else {
            ASSERT_EQ(notifier.shown.size(), 2u);
            EXPECT_EQ(notifier.shown[1].second, c.notice);
        }
        if (c.next == Next::sameTerminal) {
            // It runs again: the one paste it holds brings both texts, in order.
            EXPECT_EQ(clipboard.primary.contents, joined);
            EXPECT_EQ(clipboard.primary.writes, 1);
            ++clipboard.primary.fetches;
            pasted << clipboard.primary.contents;
            EXPECT_EQ(pasted, QStringList{joined});
        }
        if (c.next == Next::editableField) {
            EXPECT_EQ(element->value, QStringLiteral("Dear Sir"));
        }
        if (c.next == Next::fieldWithoutEdits) {
            EXPECT_EQ(input.typed, QStringList{QStringLiteral("Sir")});
        }
    }
}

// `murmoctl paste` reports what the insertion did: told once, and only when it has ended.
TEST_F(TextInsertionManagerTest, TheCallerHearsHowTheInsertionEnded)
{
    using Outcome = TextInsertionManager::Outcome;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Outcome outcome;
    };
    const Case cases[] = {
        {"accessibility", [] {}, Outcome::inserted},
        {"a paste the target takes",
         [this] {
             element->replaceable = false;
             element->valueSettable = false;
             pasteLandsAtOnce();
         },
         Outcome::inserted},
        {"typed into an application nothing is known of",
         [this] {
             windows.front.reset();
             accessibility.focused.reset();
         },
         Outcome::inserted},
        {"a paste no one takes, and the clipboard changed owner",
         [this] {
             accessibility.focused.reset();
             input.onPaste = [this] { clipboard.userCopies(QStringLiteral("theirs")); };
         },
         Outcome::unconfirmed},
        {"Murmo's own window in front: on the clipboard",
         [this] {
             RunningApplication own = editor();
             own.processId = kOwnPid;
             windows.front = own;
             accessibility.focused.reset();
         },
         Outcome::onClipboard},
        {"typing fails and the clipboard refuses",
         [this] {
             windows.front.reset();
             accessibility.focused.reset();
             input.typingWorks = false;
             clipboard.refuses = true;
         },
         Outcome::notDelivered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        clipboard = test::FakeClipboard();
        keepOnClipboard(false);
        c.arrange();
        std::vector<Outcome> told;
        manager().insertText(QStringLiteral("hello"), [&](Outcome outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(5);
        EXPECT_EQ(told, std::vector<Outcome>{c.outcome});
    }
}

// GNOME types through the RemoteDesktop portal only what its keyboard layout has keys for, and
// drops the rest without a word: the rest is typed, the whole text goes on the clipboard, and the
// notice says what did not arrive.
TEST_F(TextInsertionManagerTest, CharactersTheLayoutLacksAreNamedNeverDroppedSilently)
{
    struct Case {
        const char* name;
        QString text;
        bool clipboardWorks;
        QStringList typed;
        QString notice;
        TextInsertionManager::Outcome outcome;
    };
    const Case cases[] = {
        {"some lacking, clipboard works", QStringLiteral("café Zürich naïve"), true, {QStringLiteral("caf Zrich nave")},
         QStringLiteral("Your keyboard layout has no keys for é ü ï, so they were left out. The whole text is on the "
                        "clipboard and in your notes."),
         TextInsertionManager::Outcome::partlyTyped},
        {"some lacking, clipboard refused", QStringLiteral("über"), false, {QStringLiteral("ber")},
         QStringLiteral("Your keyboard layout has no keys for ü, so they were left out. The whole text is in your "
                        "notes."),
         TextInsertionManager::Outcome::partlyTyped},
        {"every character lacking", QStringLiteral("éü"), true, {},
         QStringLiteral("Text has been copied to clipboard. Paste it with your application's paste keys."),
         TextInsertionManager::Outcome::onClipboard},
        {"none lacking", QStringLiteral("cafe"), true, {QStringLiteral("cafe")}, QString(),
         TextInsertionManager::Outcome::inserted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        input.layoutLacks = QStringLiteral("éüï");
        clipboard = test::FakeClipboard();
        clipboard.refuses = !c.clipboardWorks;
        notifier.shown.clear();
        keepOnClipboard(false);
        windows.front.reset();
        accessibility.focused.reset();
        std::vector<TextInsertionManager::Outcome> told;
        manager().insertText(c.text, [&](TextInsertionManager::Outcome outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(5);
        EXPECT_EQ(input.typed, c.typed);
        EXPECT_EQ(told, std::vector<TextInsertionManager::Outcome>{c.outcome});
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(notifier.shown.empty());
            continue;
        }
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].second, c.notice);
        if (c.clipboardWorks) {
            EXPECT_EQ(clipboard.contents, c.text);
        }
    }
}

TEST_F(TextInsertionManagerTest, KeystrokesNeverCarryControlCharacters)
{
    struct Case {
        QString text;
        bool terminal;
        bool multiLine;
        std::optional<QString> typed;  // none: not typed, clipboard with the terminal notice
    };
    const Case cases[] = {
        {QStringLiteral("one\ntwo\r\nthree"), false, true, QStringLiteral("one\ntwo\nthree")},
        {QStringLiteral("one\ntwo"), false, false, QStringLiteral("one two")},
        {QStringLiteral("a\tb\x1b[2Jc\x7f"), false, true, QStringLiteral("a b[2Jc")},
        {QStringLiteral("echo hi\x03"), true, true, QStringLiteral("echo hi")},
        {QStringLiteral("rm -rf build\nmake"), true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        notifier.shown.clear();
        input.pasteWorks = false;
        element->replaceWorks = false;
        element->valueSettable = false;
        element->terminal = c.terminal;
        element->multiLine = c.multiLine;
        manager().captureInsertionTarget();
        manager().insertText(c.text);
        scheduler.advanceSeconds(1);
        if (c.typed) {
            EXPECT_EQ(input.typed, QStringList{*c.typed}) << c.text.toStdString();
        } else {
            EXPECT_TRUE(input.typed.isEmpty());
            EXPECT_EQ(clipboard.contents, c.text);
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].second, QStringLiteral("Text has been copied to clipboard. Press Ctrl+Shift+V to paste."));
        }
    }
}

TEST_F(TextInsertionManagerTest, MenuTargetServesOnlyTheMenuAction)
{
    // Used at once: the menu's own paste goes to the captured application.
    manager().captureInsertionTarget(TextInsertionManager::TargetOrigin::menu);
    windows.front = terminalApp();
    manager().insertText(QStringLiteral("from menu"));
    scheduler.advanceSeconds(1);
    EXPECT_EQ(element->value, QStringLiteral("Dear from menu"));

    // Menu closed without an action; a later insertion (paste hotkey) uses the live focus, not
    // the old application.
    windows.front = editor();
    manager().captureInsertionTarget(TextInsertionManager::TargetOrigin::menu);
    manager().menuDidClose();
    EXPECT_EQ(manager().currentUsageSource().key, QStringLiteral("macos_app:org.gnome.TextEditor"));
    scheduler.advanceSeconds(30);
    EXPECT_EQ(manager().currentUsageSource().key, QStringLiteral("macos_app:com.murmo.Murmo"));
    windows.front = terminalApp();
    auto other = std::make_shared<FakeElement>();
    other->pid = terminalApp().processId;
    accessibility.focused = other;
    manager().insertText(QStringLiteral("later"));
    scheduler.advanceSeconds(2);
    EXPECT_TRUE(logged(QStringLiteral("Ignoring insertion target captured by an earlier menu opening")));
    EXPECT_EQ(element->value, QStringLiteral("Dear from menu"));
}

// A dictation keeps its own target: every text of it goes to the field captured at its start,
// also after another capture replaced the manager's pending target, and the kept target is not
// used up by the first text.
TEST_F(TextInsertionManagerTest, KeptTargetServesEveryTextOfItsDictation)
{
    manager().captureInsertionTarget();
    const auto kept = manager().takeInsertionTarget();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(manager().hasPendingInsertionTarget());
    EXPECT_EQ(manager().usageSource(kept).key, QStringLiteral("macos_app:org.gnome.TextEditor"));
    EXPECT_EQ(manager().usageSource(std::nullopt).key, QStringLiteral("macos_app:com.murmo.Murmo"));

    // The next dictation starts in the terminal.
    windows.front = terminalApp();
    auto other = std::make_shared<FakeElement>();
    other->pid = terminalApp().processId;
    accessibility.focused = other;
    manager().captureInsertionTarget();

    manager().insertTextInto(QStringLiteral("first"), kept);
    scheduler.advanceSeconds(1);
    EXPECT_EQ(element->value, QStringLiteral("Dear first"));
    windows.front = terminalApp();
    manager().insertTextInto(QStringLiteral("second"), kept);
    scheduler.advanceSeconds(1);
    EXPECT_TRUE(element->value->startsWith(QStringLiteral("Dear first")));
    EXPECT_TRUE(element->value->endsWith(QStringLiteral("second")));
    EXPECT_FALSE(other->value.has_value() && !other->value->isEmpty());
    EXPECT_TRUE(manager().hasPendingInsertionTarget());
}

TEST_F(TextInsertionManagerTest, ListeningTargetDoesNotExpire)
{
    manager().captureInsertionTarget();
    scheduler.advanceSeconds(600);
    EXPECT_TRUE(manager().hasPendingInsertionTarget());
    manager().insertText(QStringLiteral("long dictation"));
    EXPECT_EQ(element->value, QStringLiteral("Dear long dictation"));
}

TEST_F(TextInsertionManagerTest, WithoutTargetOwnFocusGoesToClipboard)
{
    windows.front.reset();
    manager().captureInsertionTarget();
    element->pid = kOwnPid;
    manager().insertText(QStringLiteral("hello"));
    EXPECT_TRUE(logged(QStringLiteral("⏭️ TextInsertionManager: Skipping insertion because focused element belongs to Murmo")));
    EXPECT_TRUE(logged(QStringLiteral("📋 TextInsertionManager: No captured external insertion target, copying text to clipboard")));
    EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
    EXPECT_EQ(element->replaceCalls, 0);
}

// A dictation that follows a word gets one space, where the character before the caret can be
// read; after a space, a line break or an opening mark, and before punctuation, it gets none.
TEST_F(TextInsertionManagerTest, ADictationAfterAWordIsSeparatedByOneSpace)
{
    struct Case {
        const char* value;
        TextRange selection;
        const char* dictated;
        const char* expected;
        bool password = false;
    };
    const Case cases[] = {
        {"Dear", {4, 0}, "John", "Dear John"},
        {"Room", {4, 0}, "42", "Room 42"},
        {"Dear ", {5, 0}, "John", "Dear John"},
        {"Dear\n", {5, 0}, "John", "Dear\nJohn"},
        {"(", {1, 0}, "aside", "(aside"},
        {"\u201c", {1, 0}, "quoted", "\u201cquoted"},
        {"say \"", {5, 0}, "hi", "say \"hi"},
        {"Dear", {4, 0}, ", thanks", "Dear, thanks"},
        {"", {0, 0}, "John", "John"},
        {"Dear John", {0, 0}, "Hello", "HelloDear John"},  // at the start: nothing before
        {"ab", {1, 1}, "X", "a X"},                       // a selection is replaced after its start
        {"Dear", {4, 0}, "John", "DearJohn", true},        // a password field is never read
        {"c\u00e9", {2, 0}, "\u00e9t\u00e9", "c\u00e9 \u00e9t\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + std::string(" + ") + c.dictated);
        element->value = QString::fromUtf8(c.value);
        element->selection = c.selection;
        element->password = c.password;
        manager().captureInsertionTarget();
        manager().insertText(QString::fromUtf8(c.dictated));
        EXPECT_EQ(element->value, QString::fromUtf8(c.expected));
    }
}

TEST_F(TextInsertionManagerTest, ThePasteCarriesTheSpaceAndTheKeptClipboardTheDictationAsSaid)
{
    element->value = QStringLiteral("Dear");
    element->selection = TextRange{4, 0};
    element->replaceable = false;
    element->valueSettable = false;
    pasteLandsAtOnce();
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("John"));
    scheduler.advanceSeconds(3);
    EXPECT_EQ(element->value, QStringLiteral("Dear John"));
    EXPECT_EQ(clipboard.contents, QStringLiteral("John"));

    element->replaceable = true;
    element->value = QStringLiteral("Dear");
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("Sir"));
    EXPECT_EQ(element->value, QStringLiteral("Dear Sir"));
    EXPECT_EQ(clipboard.contents, QStringLiteral("Sir"));
}

// Murmo's own window in front: nothing is pasted or typed there (typed spaces would press its
// buttons); the note holds the dictation and the clipboard a copy. The accessibility focus may
// still name the field of the application that had it before.
// Murmo's own window in front (its note editor, where the dictation is already written): nothing
// is pasted or typed there. The window system may name it, or only the toolkit knows (GNOME names
// no window; X11 without a window manager sends keys to the window under the pointer).
TEST_F(TextInsertionManagerTest, WithOwnWindowInFrontNothingIsPastedOrTyped)
{
    RunningApplication own = editor();
    own.processId = kOwnPid;
    own.windowId = 0x600001;
    struct Case {
        const char* name;
        std::optional<RunningApplication> front;
        bool toolkitSaysFocused;
    };
    const Case cases[] = {
        {"named by the window system", own, false},
        {"known to the toolkit only, another application named", editor(), true},
        {"known to the toolkit only, nothing named", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        windows.front = c.front;
        ownWindowFocused = c.toolkitSaysFocused;
        manager().captureInsertionTarget();
        EXPECT_FALSE(manager().hasPendingInsertionTarget());
        manager().insertText(QStringLiteral("hello there"));
        scheduler.advanceSeconds(5);
        EXPECT_TRUE(logged(QStringLiteral("Skipping insertion because Murmo's own window is in front")));
        EXPECT_TRUE(input.chords.empty());
        EXPECT_TRUE(input.typed.isEmpty());
        EXPECT_EQ(element->replaceCalls, 0);
        EXPECT_EQ(element->value, QStringLiteral("Dear "));
        EXPECT_EQ(clipboard.contents, QStringLiteral("hello there"));
    }
}

// Keys are sent only while our own window is not in front (here it comes to the front while the
// paste is being prepared).
TEST_F(TextInsertionManagerTest, KeysAreNotTypedIntoOwnWindowThatCameToTheFront)
{
    accessibility.focused.reset();
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    RunningApplication own = editor();
    own.processId = kOwnPid;
    own.windowId = 0x600001;
    windows.front = own;
    scheduler.advanceSeconds(5);
    EXPECT_TRUE(input.chords.empty());
    EXPECT_TRUE(input.typed.isEmpty());
    EXPECT_EQ(clipboard.contents, QStringLiteral("hello"));
}

// On Wayland the front application is known only through the accessibility bus: a terminal
// outside it (foot) is no application at all to Murmo. Its paste keys cannot be chosen, so the
// text is typed, and a notice names no keys it cannot know.
// Where no key can be sent (the desktop refused keyboard access), the notice says so and how to
// allow it, before where the text is: on the clipboard, or, where the clipboard refuses it too
// (GNOME lets only the window in front change it), in the notes only.
TEST_F(TextInsertionManagerTest, RefusedKeyboardAccessIsToldWithHowToAllowIt)
{
    const QString refused = QStringLiteral("Keyboard access for Murmo was refused. To allow it, start Murmo again.");
    for (const bool clipboardRefuses : {false, true}) {
        SCOPED_TRACE(clipboardRefuses ? "the clipboard refuses too" : "the clipboard takes it");
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        input.available = false;
        input.whyUnavailable = refused;
        clipboard = test::FakeClipboard();
        clipboard.refuses = clipboardRefuses;
        notifier.shown.clear();
        keepOnClipboard(false);
        windows.front.reset();
        accessibility.focused.reset();
        std::vector<TextInsertionManager::Outcome> told;
        manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("hello there"), [&](auto outcome) { told.push_back(outcome); });
        scheduler.advanceSeconds(5);
        ASSERT_EQ(notifier.shown.size(), 1u);
        EXPECT_EQ(notifier.shown[0].first, QStringLiteral("Text Not Typed"));
        EXPECT_TRUE(notifier.shown[0].second.startsWith(refused)) << notifier.shown[0].second.toStdString();
        EXPECT_EQ(notifier.shown[0].second.contains(QStringLiteral("copied to clipboard")), !clipboardRefuses);
        EXPECT_EQ(told, std::vector{clipboardRefuses ? TextInsertionManager::Outcome::notDelivered
                                                     : TextInsertionManager::Outcome::onClipboard});
    }
}

TEST_F(TextInsertionManagerTest, AnUnknownFrontApplicationIsTypedIntoNeverGivenAGuessedPasteChord)
{
    const QString unknownNotice =
        QStringLiteral("Text has been copied to clipboard. Paste it with your application's paste keys.");
    struct Case {
        const char* name;
        QString text;
        bool typingWorks;
        bool typed;
        QString notice;  // empty: none
        // An X11 window of a class Murmo does not know whose program runs a terminal (xterm
        // -class MyTerm), where Ctrl+V is a control character.
        bool terminalOfUnknownClass = false;
    };
    const Case cases[] = {
        {"one line", QStringLiteral("café Zürich naïve"), true, true, {}},
        {"two lines: Return may run a command", QStringLiteral("rm -rf build\nmake"), true, false, unknownNotice},
        {"typing fails", QStringLiteral("hello"), false, true, unknownNotice},
        {"a terminal of an unknown class", QStringLiteral("café Zürich naïve"), true, true, {}, true},
        {"two lines into a terminal of an unknown class", QStringLiteral("rm -rf build\nmake"), true, false,
         unknownNotice, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        input.typingWorks = c.typingWorks;
        clipboard = test::FakeClipboard();
        notifier.shown.clear();
        keepOnClipboard(false);
        windows.front.reset();
        windows.terminalProcesses.clear();
        if (c.terminalOfUnknownClass) {
            RunningApplication myTerm;
            myTerm.processId = 4321;
            myTerm.windowId = 0x800001;
            myTerm.windowClass = QStringLiteral("MyTerm");
            windows.front = myTerm;
            windows.terminalProcesses = {4321};
        }
        accessibility.focused.reset();
        manager().captureInsertionTarget();
        manager().insertText(c.text);
        scheduler.advanceSeconds(5);
        EXPECT_TRUE(input.chords.empty());
        EXPECT_EQ(input.typed, c.typed ? QStringList{c.text} : QStringList{});
        if (c.notice.isEmpty()) {
            EXPECT_TRUE(notifier.shown.empty());
            EXPECT_EQ(clipboard.contents, QStringLiteral("user's own clipboard"));
        } else {
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].second, c.notice);
            EXPECT_EQ(clipboard.contents, c.text);
        }
    }
}

// What the desktop tells of the window in front decides how the text goes: a toplevel whose
// process nobody knows (off the accessibility bus) is typed into unless it is a terminal known by
// its app_id, never given a guessed Ctrl+V; where the desktop tells windows apart and names none
// in front, the keys would reach no window, and the text waits on the clipboard.
TEST_F(TextInsertionManagerTest, TheFrontWindowAsTheDesktopTellsItDecidesHowTheTextGoes)
{
    const QString unknownNotice =
        QStringLiteral("Text has been copied to clipboard. Paste it with your application's paste keys.");
    RunningApplication customFoot;
    customFoot.windowId = 7;
    customFoot.windowClass = QStringLiteral("notes-terminal");  // foot --app-id=notes-terminal
    RunningApplication foot = customFoot;
    foot.windowClass = QStringLiteral("foot");
    struct Case {
        const char* name;
        std::optional<RunningApplication> front;
        bool tellsWindows;
        std::optional<PasteChord> chord;
        bool typed;
        std::optional<TextInsertionManager::Outcome> outcome;
    };
    const Case cases[] = {
        {"a toplevel off the bus with its own app_id", customFoot, true, std::nullopt, true,
         TextInsertionManager::Outcome::inserted},
        {"foot, known by its app_id", foot, true, PasteChord::ctrlShiftV, false, std::nullopt},
        {"no window in front where windows are named", std::nullopt, true, std::nullopt, false,
         TextInsertionManager::Outcome::onClipboard},
        {"nothing named where windows are not", std::nullopt, false, std::nullopt, true,
         TextInsertionManager::Outcome::inserted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        windows.front = c.front;
        windows.tellsWindows = c.tellsWindows;
        accessibility.focused.reset();
        std::optional<TextInsertionManager::Outcome> outcome;
        manager().insertText(QStringLiteral("tomorrow"), [&](auto o) { outcome = o; });
        scheduler.advanceSeconds(0.5);
        EXPECT_EQ(input.chords, c.chord ? std::vector<PasteChord>{*c.chord} : std::vector<PasteChord>{});
        EXPECT_EQ(input.typed, c.typed ? QStringList{QStringLiteral("tomorrow")} : QStringList{});
        if (c.outcome) {
            EXPECT_EQ(outcome, c.outcome);
        }
        if (c.outcome == TextInsertionManager::Outcome::onClipboard) {
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].second, unknownNotice);
            EXPECT_EQ(clipboard.contents, QStringLiteral("tomorrow"));
        }
    }
}

TEST_F(TextInsertionManagerTest, CaptureSkipsOwnAndIrregularWindowsAndStaleFocus)
{
    RunningApplication own = editor();
    own.processId = kOwnPid;
    RunningApplication panel = editor();
    panel.regular = false;
    for (const auto& front : {own, panel}) {
        windows.front = front;
        manager().captureInsertionTarget();
        EXPECT_FALSE(manager().hasPendingInsertionTarget());
    }
    EXPECT_TRUE(logged(QStringLiteral("No external insertion target captured at recording start")));

    // A focus remembered from another process is not this window's element.
    windows.front = editor();
    element->pid = 999;
    manager().captureInsertionTarget();
    EXPECT_TRUE(logged(QStringLiteral("⌨️ TextInsertionManager: Captured external insertion target Text Editor pid=200")));
    manager().insertText(QStringLiteral("hello"));
    EXPECT_EQ(element->replaceCalls, 0);
    scheduler.advanceSeconds(0.08);
    EXPECT_EQ(input.chords.size(), 1u);
}

TEST_F(TextInsertionManagerTest, SandboxedApplicationsKeepTheirFocusedField)
{
    // A Flatpak editor's window says pid 2 (its own namespace), the accessibility bus says 4242.
    for (const bool captured : {true, false}) {
        SetUp();
        manager_.reset();
        input = test::FakeInput();
        SCOPED_TRACE(captured ? "captured target" : "no target");
        RunningApplication sandboxed = editor();
        sandboxed.processId = 2;
        windows.front = sandboxed;
        windows.sandboxIds = {{4242, 2}};
        element->pid = 4242;
        if (captured)
            manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("hello"));
        EXPECT_EQ(element->value, QStringLiteral("Dear hello"));
        EXPECT_EQ(element->replaceCalls, 1);
        scheduler.advanceSeconds(3);
        EXPECT_TRUE(input.chords.empty());

        // Another sandboxed process's element is still left over focus.
        element->value = QStringLiteral("Dear ");
        element->pid = 4343;
        windows.sandboxIds[4343] = 3;
        if (captured)
            manager().captureInsertionTarget();
        manager().insertText(QStringLiteral("hello"));
        EXPECT_EQ(element->replaceCalls, 1);
        scheduler.advanceSeconds(0.08);
        EXPECT_EQ(input.chords.size(), 1u);
    }
}

TEST_F(TextInsertionManagerTest, UsageSourceAndDisplayNames)
{
    EXPECT_EQ(manager().currentUsageSource(),
              (TextInsertionManager::UsageSource{QStringLiteral("macos_app:com.murmo.Murmo"), QStringLiteral("Murmo")}));
    manager().captureInsertionTarget();
    EXPECT_EQ(manager().currentUsageSource(), (TextInsertionManager::UsageSource{
                                                  QStringLiteral("macos_app:org.gnome.TextEditor"), QStringLiteral("Text Editor")}));

    struct Case {
        QString name, exe, desktopId, windowClass, expected;
    };
    const Case cases[] = {
        {QStringLiteral("  Firefox \n"), QStringLiteral("/usr/lib/firefox/firefox"), QStringLiteral("firefox"), {}, QStringLiteral("Firefox")},
        {{}, QStringLiteral("/usr/bin/gedit"), QStringLiteral("org.gnome.gedit"), {}, QStringLiteral("gedit")},
        {{}, {}, QStringLiteral("org.gnome.gedit"), QStringLiteral("Gedit"), QStringLiteral("org.gnome.gedit")},
        {{}, {}, {}, QStringLiteral("XTerm"), QStringLiteral("XTerm")},
        {{}, {}, {}, {}, QStringLiteral("Unknown App")},
    };
    for (const Case& c : cases) {
        RunningApplication app;
        app.localizedName = c.name;
        app.executablePath = c.exe;
        app.desktopId = c.desktopId;
        app.windowClass = c.windowClass;
        EXPECT_EQ(TextInsertionManager::applicationDisplayName(app), c.expected);
    }

    // Without a desktop id the key carries the display name.
    RunningApplication anonymous;
    anonymous.processId = 400;
    anonymous.executablePath = QStringLiteral("/opt/tool/tool");
    windows.front = anonymous;
    manager().captureInsertionTarget();
    EXPECT_EQ(manager().currentUsageSource().key, QStringLiteral("macos_app:tool"));
}

TEST_F(TextInsertionManagerTest, PendingStepsDoNothingAfterDestruction)
{
    element->replaceWorks = false;
    element->valueSettable = false;
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("hello"));
    manager_.reset();
    scheduler.advanceSeconds(5);
    EXPECT_TRUE(input.chords.empty());
    EXPECT_TRUE(input.typed.isEmpty());

    // Typing that finishes after the manager is gone reports to nobody.
    input.pasteWorks = false;
    input.deferTyping = true;
    input.typingWorks = false;
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("typed late"));
    scheduler.advanceSeconds(0.08);
    ASSERT_TRUE(input.pendingDone);
    manager_.reset();
    input.pendingDone(false);
    scheduler.runUntilIdle();
    EXPECT_EQ(notifier.shown.size(), 0u);

    // A paste still watched when the manager goes: nothing of it runs on.
    input = test::FakeInput();
    accessibility.focused.reset();
    manager().captureInsertionTarget();
    manager().insertText(QStringLiteral("watched"));
    scheduler.advanceSeconds(0.5);
    ASSERT_EQ(input.chords.size(), 1u);
    manager_.reset();
    const std::size_t linesBefore = lines.size();
    scheduler.advanceSeconds(15);
    EXPECT_EQ(lines.size(), linesBefore);
    EXPECT_EQ(notifier.shown.size(), 0u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(TextInsertionManagerTest, ActivationsUpdateTheLastExternalApplication)
{
    manager();
    RunningApplication own = editor();
    own.processId = kOwnPid;
    windows.subject.send(terminalApp());
    windows.subject.send(own);
    scheduler.runUntilIdle();
    ASSERT_TRUE(manager().lastExternalApplication());
    EXPECT_EQ(manager().lastExternalApplication()->processId, terminalApp().processId);
}

}  // namespace
}  // namespace murmo
