#pragma once

#include "core/Scheduler.h"
#include "platform/accessibility/AccessibilityService.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/input/InputInjector.h"
#include "platform/notifications/UserNotifier.h"
#include "platform/windows/WindowSystem.h"

#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <optional>
#include <utility>
#include <vector>

namespace murmo::test {

// A text field of another application. Offsets are code points, as on the accessibility bus.
class FakeElement final : public AccessibleElement {
public:
    std::optional<qint32> pid = 200;
    bool terminal = false;
    bool password = false;
    bool multiLine = true;
    std::optional<QString> value = QString();
    std::optional<TextRange> selection = TextRange{0, 0};
    bool replaceable = true;
    bool replaceWorks = true;
    bool valueSettable = true;
    bool setValueWorks = true;
    int replaceCalls = 0;
    int setValueCalls = 0;
    std::optional<TextRange> lastSetRange;
    // Runs on every call that would go to the application (a test checks where it is made).
    std::function<void()> onCall;

    std::optional<qint32> processId() override { return pid; }
    bool isTerminal() override { return terminal; }
    bool isPassword() override { return password; }
    bool isMultiLine() override { return called(), multiLine; }
    std::optional<QString> stringValue() override { return called(), password ? std::nullopt : value; }
    std::optional<TextRange> selectedRange() override { return called(), selection; }
    bool canReplaceSelection() override { return called(), replaceable; }
    bool replaceSelection(const QString& text) override
    {
        called();
        ++replaceCalls;
        if (!replaceWorks || !value || !selection)
            return false;
        QList<uint> cps = value->toUcs4();
        cps.remove(selection->location, selection->length);
        const QList<uint> ins = text.toUcs4();
        for (qsizetype i = 0; i < ins.size(); ++i)
            cps.insert(selection->location + i, ins[i]);
        value = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), cps.size());
        selection = TextRange{selection->location + ins.size(), 0};
        return true;
    }
    bool isValueSettable() override { return called(), valueSettable; }
    bool setValue(const QString& text) override
    {
        called();
        ++setValueCalls;
        if (!setValueWorks)
            return false;
        value = text;
        return true;
    }
    bool setSelectedRange(const TextRange& range) override
    {
        called();
        lastSetRange = range;
        selection = range;
        return true;
    }
    // What a successful paste or typing does to the field.
    void typeIn(const QString& text) { value = value.value_or(QString()) + text; }

private:
    void called()
    {
        if (onCall)
            onCall();
    }
};

class FakeWindows final : public WindowSystem {
public:
    std::optional<RunningApplication> front;
    Subject<RunningApplication> subject;

    // Sandboxed processes: the id we see → the id their window carries.
    std::map<qint32, qint32> sandboxIds;

    // An application asked which window is in front leaves the question unanswered (a terminal
    // busy printing, on a desktop that names no windows): none, and it says so.
    bool frontUntold = false;
    std::optional<RunningApplication> frontmostApplication() override { return frontUntold ? std::nullopt : front; }
    bool frontLeftUntold() const override { return frontUntold; }
    bool matchesProcess(qint32 windowProcessId, qint32 processId) const override
    {
        const auto it = sandboxIds.find(processId);
        return windowProcessId == processId || (it != sandboxIds.end() && it->second == windowProcessId);
    }
    // Whether windows are told apart (X11, a Wayland compositor that names its windows).
    bool tellsWindows = false;
    bool namesWindows() const override { return tellsWindows; }
    Publisher<RunningApplication>& activations() override { return subject; }

    // A target that answers pings does so later, when the test says (answerPings), as a client
    // does once it gets to its events; one that does not is never asked.
    bool answersPings = false;
    // Whether the window system has pings at all (X11); a Wayland desktop has none.
    bool hasPings = true;
    bool pingsWindows() const override { return hasPings; }
    std::vector<quint64> pinged;
    std::vector<std::function<void()>> unansweredPings;
    bool ping(quint64 windowId, std::function<void()> answered) override
    {
        if (!answersPings)
            return false;
        pinged.push_back(windowId);
        unansweredPings.push_back(std::move(answered));
        return true;
    }
    // Whether a window is still open, by id; where none is given the fake cannot tell, like a
    // window system without window ids.
    std::map<quint64, bool> windowsOpen;
    std::optional<bool> windowExists(quint64 windowId) override
    {
        const auto it = windowsOpen.find(windowId);
        return it == windowsOpen.end() ? std::nullopt : std::optional(it->second);
    }
    // Whether the front application's process sleeps waiting for input; none: cannot tell.
    std::optional<bool> processWaitsForInput;
    std::optional<bool> isWaitingForInput(qint32) override { return processWaitsForInput; }
    // Whether another client holds the keyboard (an open menu); none: cannot tell.
    std::optional<bool> keyboardHeld;
    std::optional<bool> keyboardHeldElsewhere() override { return keyboardHeld; }
    // Processes that run a terminal (hold a pseudo-terminal's master).
    std::set<qint32> terminalProcesses;
    std::optional<bool> runsTerminal(qint32 processId) override { return terminalProcesses.count(processId) > 0; }
    // Window titles by id.
    std::map<quint64, QString> titles;
    QString windowTitle(quint64 windowId) override
    {
        const auto it = titles.find(windowId);
        return it == titles.end() ? QString() : it->second;
    }
    // Where the window system looks afresh right before each key (a compositor that names its
    // windows): whether that look finds the window `front` was still active; none: no such look.
    std::optional<bool> lastLookFindsFront;
    std::function<bool()> activeWindowCheck(quint64 windowId) override
    {
        if (!lastLookFindsFront)
            return {};
        return [this, windowId] { return *lastLookFindsFront && front && front->windowId == windowId; };
    }
    void answerPings()
    {
        auto pending = std::move(unansweredPings);
        unansweredPings.clear();
        for (auto& answer : pending)
            answer();
    }
};

class FakeAccessibility final : public AccessibilityService {
public:
    bool enabled = true;
    std::shared_ptr<FakeElement> focused;
    // Focus events heard so far; none when they are not followed.
    std::optional<quint64> changes = 0;
    bool isEnabled() override { return enabled; }
    bool enable() override { return enabled = true; }
    AccessibleElementPtr focusedElement() override { return focused; }
    std::optional<quint64> focusChanges() override { return changes; }
    // Where calls into applications are made, as the real service's own thread; none: in place.
    Scheduler* queue = nullptr;
    Scheduler* callQueue() override { return queue; }
};

class FakeInput final : public InputInjector {
public:
    bool available = true;
    bool pasteWorks = true;
    bool typingWorks = true;
    std::vector<PasteChord> chords;
    QStringList typed;
    // Runs when the chord is posted (a test makes the paste land here, later, or never).
    std::function<void()> onPaste;

    bool isAvailable() const override { return available; }
    QString unavailableReason() const override { return available ? QString() : whyUnavailable; }
    QString whyUnavailable = QStringLiteral("no input");
    bool postPasteChord(PasteChord chord) override
    {
        chords.push_back(chord);
        if (pasteWorks && onPaste)
            onPaste();
        return pasteWorks;
    }
    // Typing that finishes later, as it does on the typing thread.
    bool deferTyping = false;
    std::function<void(bool)> pendingDone;

    // Characters the desktop's layout has no keys for.
    QString layoutLacks;
    QString untypable(const QString& text) const override
    {
        QString missing;
        for (const QChar c : text)
            if (layoutLacks.contains(c) && !missing.contains(c))
                missing += c;
        return missing;
    }

    void typeText(const QString& text, std::function<void(bool)> done) override
    {
        typed << text;
        keysSent += text;
        if (deferTyping)
            pendingDone = std::move(done);
        else
            done(typingWorks);
    }

    // What the keys typed so far (every request, run by run).
    QString keysSent;
    // The window each typing request was for, and where its runs ended.
    std::vector<quint64> typedWindows;
    std::vector<std::vector<qsizetype>> runLengths;
    int lookEvery = 8;
    // The run before which the route's own look (made in one step with the keys) finds the
    // window gone; none: never.
    std::optional<std::size_t> windowLeavesBeforeRun;
    // The run whose first key a switch takes to the window it brings to the front (told by the
    // route's look in one step with the key); none: never.
    std::optional<std::size_t> keyTakenAtRun;
    // Runs as that key is taken (the switch that takes it).
    std::function<void()> onKeyTaken;
    int charactersPerLook() const override { return lookEvery; }
    // Runs after each run of typed text went out, with that run.
    std::function<void(const QString& run)> onRun;
    void typeTextInRuns(const QString& text, TypingPlan plan, std::function<void(bool)> done) override
    {
        typed << text;
        typedWindows.push_back(plan.window);
        runLengths.push_back(plan.runEnds);
        windowLeft_ = std::move(plan.windowLeft);
        lastLook_ = std::move(plan.lastLook);
        keyWentElsewhere_ = std::move(plan.keyWentElsewhere);
        typeRun(text.toUcs4(), std::move(plan.runEnds), 0, std::move(plan.check), std::move(done));
    }

private:
    std::function<void(qsizetype)> windowLeft_;
    std::function<bool()> lastLook_;
    std::function<void(qsizetype)> keyWentElsewhere_;
    // Types the run `index`, then asks the check (whose answer comes when the test's scheduler
    // gets to it, as from the typing thread) before the next.
    void typeRun(const QList<uint>& codePoints, std::vector<qsizetype> ends, std::size_t index, TypingCheck check,
                 std::function<void(bool)> done)
    {
        const qsizetype from = index == 0 ? 0 : ends[index - 1];
        if (windowLeavesBeforeRun == index || keyTakenAtRun == index) {
            if (keyTakenAtRun == index && onKeyTaken)
                onKeyTaken();
            if (keyTakenAtRun == index && keyWentElsewhere_)
                keyWentElsewhere_(from);
            if (windowLeft_)
                windowLeft_(from);
            done(false);
            return;
        }
        const auto* characters = reinterpret_cast<const char32_t*>(codePoints.constData());
        for (qsizetype position = from; position < ends[index]; ++position) {
            if (lastLook_ && !lastLook_()) {
                keysSent += QString::fromUcs4(characters + from, position - from);
                if (windowLeft_)
                    windowLeft_(position);
                done(false);
                return;
            }
        }
        const QString run = QString::fromUcs4(characters + from, ends[index] - from);
        keysSent += run;
        if (onRun)
            onRun(run);
        if (index + 1 == ends.size()) {
            if (deferTyping)
                pendingDone = std::move(done);
            else
                done(typingWorks);
            return;
        }
        const qsizetype typedSoFar = ends[index];
        check(typedSoFar, [this, codePoints, ends, index, check, done](bool goOn) {
            if (goOn)
                typeRun(codePoints, ends, index + 1, check, done);
            else
                done(false);
        });
    }

public:
};

class FakeClipboard final : public Clipboard {
public:
    struct Saved final : ClipboardSnapshot {
        QString text;
    };
    // One selection: its contents, whether our offer is still there, how often it was fetched.
    struct State {
        QString contents;
        bool ours = false;
        int fetches = 0;  // by the paste's target
        int fetchesByOthers = 0;  // a clipboard manager copying each offer
        int writes = 0;
        int restores = 0;
        mutable int snapshots = 0;
        // Whether the application holding it answers the clipboard's question, after
        // ownerAnswerDelay on ownerScheduler; none: nothing to ask (no owner, or Murmo's own).
        std::optional<bool> ownerAnswers = std::nullopt;
    };
    State selections[2] = {{QStringLiteral("user's own clipboard")}, {QStringLiteral("user's own selection")}};
    // CLIPBOARD, by the names the tests have always used.
    QString& contents = selections[0].contents;
    bool& ours = selections[0].ours;
    int& fetches = selections[0].fetches;
    int& fetchesByOthers = selections[0].fetchesByOthers;
    int& writes = selections[0].writes;
    int& restores = selections[0].restores;
    int& snapshots = selections[0].snapshots;
    State& primary = selections[1];

    FakeClipboard() = default;
    FakeClipboard& operator=(const FakeClipboard& other)
    {
        selections[0] = other.selections[0];
        selections[1] = other.selections[1];
        return *this;
    }

    State& of(Selection s) { return selections[s == Selection::primary ? 1 : 0]; }
    const State& of(Selection s) const { return selections[s == Selection::primary ? 1 : 0]; }

    // A clipboard that refuses every text (a Wayland clipboard without the keyboard focus).
    bool refuses = false;
    // Runs while the user's clipboard is read (a real one runs a nested event loop there).
    std::function<void()> onSnapshot;

    bool setText(const QString& text, Selection s) override
    {
        if (refuses)
            return false;
        State& state = of(s);
        state.contents = text;
        state.ours = true;
        state.fetches = 0;
        state.fetchesByOthers = 0;
        ++state.writes;
        return true;
    }
    QString text(Selection s) const override { return of(s).contents; }
    bool replaceOfferedText(const QString& text, Selection s) override
    {
        if (!of(s).ours)
            return false;
        of(s).contents = text;
        return true;
    }
    int fetchCount(Selection s) const override { return of(s).ours ? of(s).fetches + of(s).fetchesByOthers : 0; }
    // Whether it tells who fetched (X11), as the target's reads alone.
    bool tellsFetchers = false;
    std::optional<int> fetchCountBy(quint64, Selection s) const override
    {
        if (!tellsFetchers)
            return std::nullopt;
        return of(s).ours ? of(s).fetches : 0;
    }
    bool ownsOffer(Selection s) const override { return of(s).ours; }
    Scheduler* ownerScheduler = nullptr;
    double ownerAnswerDelay = 0.05;
    void whenOwnerAnswers(Selection s, std::function<void(bool)> answered) override
    {
        const std::optional<bool> answers = of(s).ownerAnswers;
        if (!answers || !ownerScheduler) {
            answered(true);
            return;
        }
        ownerScheduler->postAfter(seconds(ownerAnswerDelay), [answered, answers] { answered(*answers); }).detach();
    }
    std::shared_ptr<ClipboardSnapshot> snapshot(Selection s) const override
    {
        ++of(s).snapshots;
        if (onSnapshot)
            onSnapshot();
        auto saved = std::make_shared<Saved>();
        saved->text = of(s).contents;
        return saved;
    }
    void restore(const std::shared_ptr<ClipboardSnapshot>& snapshot, Selection s) override
    {
        State& state = of(s);
        state.contents = static_cast<Saved*>(snapshot.get())->text;
        state.ours = false;
        ++state.restores;
    }
    // Another application copies something.
    void userCopies(const QString& text)
    {
        contents = text;
        ours = false;
    }
};

class FakeNotifier final : public UserNotifier {
public:
    std::vector<std::pair<QString, QString>> shown;
    void show(const QString& title, const QString& body) override { shown.emplace_back(title, body); }
};

}  // namespace murmo::test
