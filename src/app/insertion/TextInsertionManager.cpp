#include "app/insertion/TextInsertionManager.h"

#include "app/insertion/InsertionLog.h"
#include "app/insertion/InsertionTexts.h"
#include "core/Graphemes.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/input/TypingRuns.h"
#include "platform/permissions/InsertionAccess.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace murmo {

using insertion::log;

namespace {

bool isLineBreak(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029 || c == 0x0B || c == 0x0C || c == 0x85;
}

// The text as keys may type it: line breaks become one '\n' (typed as Return) in a field known
// to be multi-line and a space anywhere else, where Return would submit a form or a dialog;
// tabs become a space, and every other control character is dropped so no key with a control
// meaning is ever sent.
QString keystrokeText(const QString& text, bool multiLine)
{
    const QList<uint> codePoints = text.toUcs4();
    std::u32string out;
    out.reserve(static_cast<std::size_t>(codePoints.size()));
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        const auto c = static_cast<char32_t>(codePoints[i]);
        if (isLineBreak(c)) {
            if (c == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n')
                continue;
            out.push_back(multiLine ? U'\n' : U' ');
        } else if (c == U'\t') {
            out.push_back(U' ');
        } else if (QChar::category(c) == QChar::Other_Control) {
            continue;
        } else {
            out.push_back(c);
        }
    }
    return QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size()));
}

bool isOpeningMark(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Punctuation_Open || category == QChar::Punctuation_InitialQuote || c == U'"' || c == U'\''
           || c == U'`';
}

bool hasLineBreak(const QString& text)
{
    for (const uint c : text.toUcs4())
        if (isLineBreak(static_cast<char32_t>(c)))
            return true;
    return false;
}

bool startsWithWord(const QString& text)
{
    return !text.isEmpty() && QChar::isLetterOrNumber(text.toUcs4().constFirst());
}

// Whether the character before the field's caret ends a word (the dictation would join it).
bool caretFollowsWord(AccessibleElement& element, const std::optional<QString>& value)
{
    if (!value)
        return false;
    const auto range = element.selectedRange();
    if (!range || range->location <= 0)
        return false;
    const QList<uint> codePoints = value->toUcs4();
    if (range->location > codePoints.size())
        return false;
    const auto before = static_cast<char32_t>(codePoints.at(range->location - 1));
    return !QChar::isSpace(before) && !isOpeningMark(before);
}

// Puts the text in place of the field's selection (or at its caret) over the accessibility bus.
bool insertIntoField(AccessibleElement& element, const QString& text)
{
    if (element.canReplaceSelection() && element.replaceSelection(text))
        return true;
    const auto value = element.stringValue();
    if (!value)
        return false;
    const auto range = element.selectedRange();
    if (!range || range->location < 0 || range->length < 0)
        return false;
    // Offsets count characters (code points), as the accessibility bus does.
    QList<uint> codePoints = value->toUcs4();
    if (codePoints.size() < range->location + range->length)
        return false;
    if (!element.isValueSettable())
        return false;
    const QList<uint> inserted = text.toUcs4();
    codePoints.remove(range->location, range->length);
    for (qsizetype i = 0; i < inserted.size(); ++i)
        codePoints.insert(range->location + i, inserted[i]);
    if (!element.setValue(QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size())))
        return false;
    element.setSelectedRange(TextRange{range->location + inserted.size(), 0});
    return true;
}

// What one visit to a field on the bus found and did.
struct FieldVisit {
    std::optional<QString> valueBefore;  // the field's text before this insertion, when readable
    QString text;          // the dictation, with a space in front where it joins a word
    bool spaced = false;
    bool multiLine = false;
    bool inserted = false;  // the text went in over the bus
};

// Reads what precedes the caret and, when `edit`, puts the text in. Runs where the bus is served.
FieldVisit visitField(AccessibleElement& element, const QString& dictated, bool edit)
{
    FieldVisit visit;
    visit.valueBefore = element.stringValue();
    visit.spaced = startsWithWord(dictated) && caretFollowsWord(element, visit.valueBefore);
    visit.text = visit.spaced ? QLatin1Char(' ') + dictated : dictated;
    visit.multiLine = element.isMultiLine();
    visit.inserted = edit && insertIntoField(element, visit.text);
    return visit;
}

// Whether a focused element's process is not the front window's: focus is learnt from events, and
// an application that lost the focus without saying so leaves its element behind.
bool isStale(const WindowSystem& windows, const RunningApplication& front, std::optional<qint32> elementProcessId)
{
    return elementProcessId && *elementProcessId > 0 && front.processId > 0 &&
           !windows.matchesProcess(front.processId, *elementProcessId);
}

void logSpacing()
{
    log("⌨️", QStringLiteral("Putting a space between the dictation and the word before the caret"));
}

// The focused element as the bus names it, with its process.
struct FocusedField {
    AccessibleElementPtr element;
    std::optional<qint32> processId;
};

}  // namespace

TextInsertionManager::TextInsertionManager(Scheduler& mainScheduler, SettingsStore& settings, Platform platform,
                                           OwnIdentity own)
    : main_(mainScheduler), settings_(settings), platform_(platform), own_(std::move(own)),
      spacing_(platform.accessibility), waitingPaste_(mainScheduler, platform.windows, platform.clipboard),
      look_({mainScheduler, platform.windows, [this] { return frontWindow(); },
             [this](const RunningApplication& application) { return isOwnWindow(application); },
             &TextInsertionManager::applicationDisplayName}),
      turns_(mainScheduler)
{
    if (auto front = frontWindow()) {
        spacing_.windowActivated(*front);
        if (isExternalRegular(*front))
            lastExternalApplication_ = *front;
    }
    activationObserver_ = platform_.windows.activations().subscribe(main_, [this](const RunningApplication& app) {
        spacing_.windowActivated(app);
        if (isExternalRegular(app))
            lastExternalApplication_ = app;
    });
}

TextInsertionManager::~TextInsertionManager() = default;

void TextInsertionManager::after(double delaySeconds, std::function<void()> fn)
{
    const auto id = nextDelayedId_++;
    delayed_[id] = main_.postAfter(seconds(delaySeconds), [this, id, fn = std::move(fn)] {
        auto handle = delayed_.extract(id);
        fn();
    });
}

template <typename Job, typename Then>
void TextInsertionManager::askBus(Job job, Then then, bool forInsertion)
{
    Scheduler* queue = platform_.accessibility.callQueue();
    if (!queue) {
        then(job());
        return;
    }
    const int counted = forInsertion ? 1 : 0;
    askingCount_ += counted;
    std::weak_ptr<int> alive = lifetime_;
    queue->post([this, alive, counted, main = &main_, job = std::move(job), then = std::move(then)]() mutable {
        auto answer = job();
        main->post([this, alive, counted, answer = std::move(answer), then = std::move(then)]() mutable {
            if (alive.expired())
                return;
            askingCount_ -= counted;
            then(std::move(answer));
        });
    });
}

void TextInsertionManager::afterBus(std::function<void()> fn)
{
    askBus([] { return true; }, [fn = std::move(fn)](bool) { fn(); });
}

bool TextInsertionManager::isExternalRegular(const RunningApplication& application) const
{
    return application.regular && application.processId != own_.processId;
}

bool TextInsertionManager::isOwnWindow(const RunningApplication& application) const
{
    return application.processId > 0 && application.processId == own_.processId;
}

std::optional<RunningApplication> TextInsertionManager::frontWindow()
{
    if (own_.windowFocused && own_.windowFocused()) {
        RunningApplication own;
        own.processId = own_.processId;
        own.desktopId = own_.identifier;
        own.localizedName = own_.displayName;
        return own;
    }
    return platform_.windows.frontmostApplication();
}

bool TextInsertionManager::isInserting() const
{
    return startingCount_ > 0 || askingCount_ > 0 || !delayed_.empty() || look_.isWaiting() || typingCount_ > 0 ||
           turns_.isBusy() ||
           std::any_of(pastes_.begin(), pastes_.end(), [](const auto& paste) { return paste->isWorking(); });
}

QString TextInsertionManager::notInsertedAtQuit()
{
    if (waitingPaste_.holds())
        return insertion_texts::notInsertedAtQuitBody(waitingPaste_.windowName());
    // An insertion holds its turn until it has its outcome: keys not all sent, a paste not yet
    // fetched. (A borrowed clipboard still to be given back is no text left out.)
    if (turns_.isBusy() || startingCount_ > 0 || typingCount_ > 0)
        return insertion_texts::notInsertedAtQuitBody({});
    return {};
}

// MARK: capture

std::optional<TextInsertionManager::InsertionTarget> TextInsertionManager::makeInsertionTarget(TargetOrigin origin)
{
    auto front = frontWindow();
    if (!front || !isExternalRegular(*front))
        return std::nullopt;
    InsertionTarget target;
    target.application = *front;
    target.origin = origin;
    if (origin == TargetOrigin::menu)
        target.expiresAt = main_.now() + seconds(menuTargetLifetime);
    target.field = std::make_shared<CapturedField>();
    askBus(
        [&accessibility = platform_.accessibility, &windows = platform_.windows, front = *front,
         ownProcess = own_.processId] {
            CapturedField found;
            auto element = accessibility.focusedElement();
            if (!element)
                return found;
            const auto pid = element->processId();
            if (pid && *pid > 0 && *pid == ownProcess)
                return found;
            if (isStale(windows, front, pid))
                return found;
            found.element = element;
            return found;
        },
        [field = target.field](CapturedField found) { *field = std::move(found); }, false);
    return target;
}


void TextInsertionManager::captureInsertionTarget(TargetOrigin origin)
{
    pendingInsertionTarget_ = makeInsertionTarget(origin);
    if (!pendingInsertionTarget_) {
        log("⌨️", QStringLiteral("No external insertion target captured at recording start"));
        return;
    }
    lastExternalApplication_ = pendingInsertionTarget_->application;
    log("⌨️", QStringLiteral("Captured external insertion target %1 pid=%2")
                  .arg(applicationDisplayName(pendingInsertionTarget_->application))
                  .arg(pendingInsertionTarget_->application.processId));
}

void TextInsertionManager::menuDidClose()
{
    if (pendingInsertionTarget_ && pendingInsertionTarget_->origin == TargetOrigin::menu)
        pendingInsertionTarget_->expiresAt =
            std::min(pendingInsertionTarget_->expiresAt, main_.now() + seconds(menuTargetGraceAfterClose));
}

bool TextInsertionManager::isUsable(const InsertionTarget& target) const
{
    return target.origin == TargetOrigin::listening || main_.now() <= target.expiresAt;
}

bool TextInsertionManager::hasPendingInsertionTarget() const
{
    return pendingInsertionTarget_ && isUsable(*pendingInsertionTarget_);
}

// MARK: usage source

QString TextInsertionManager::applicationDisplayName(const RunningApplication& application)
{
    if (const QString name = application.localizedName.trimmed(); !name.isEmpty())
        return name;
    if (!application.executablePath.isEmpty()) {
        if (const QString name = QFileInfo(application.executablePath).completeBaseName().trimmed(); !name.isEmpty())
            return name;
    }
    if (!application.desktopId.isEmpty())
        return application.desktopId;
    if (const QString name = application.windowClass.trimmed(); !name.isEmpty())
        return name;
    return QStringLiteral("Unknown App");
}

TextInsertionManager::UsageSource TextInsertionManager::ownUsageSource() const
{
    const QString name = own_.displayName.isEmpty() ? QStringLiteral("Murmo") : own_.displayName;
    return {QStringLiteral("macos_app:") + (own_.identifier.isEmpty() ? name : own_.identifier), name};
}

TextInsertionManager::UsageSource TextInsertionManager::currentUsageSource() const
{
    if (!hasPendingInsertionTarget())
        return ownUsageSource();
    return usageSource(pendingInsertionTarget_);
}

TextInsertionManager::UsageSource TextInsertionManager::usageSource(const std::optional<InsertionTarget>& target) const
{
    if (!target)
        return ownUsageSource();
    const auto& app = target->application;
    const QString name = applicationDisplayName(app);
    return {QStringLiteral("macos_app:") + (app.desktopId.isEmpty() ? name : app.desktopId), name};
}

std::optional<TextInsertionManager::InsertionTarget> TextInsertionManager::takeInsertionTarget()
{
    auto target = std::exchange(pendingInsertionTarget_, std::nullopt);
    if (target && !isUsable(*target))
        target.reset();
    return target;
}

// MARK: insertion

namespace {
// Counts an insertion being started, however it leaves.
struct StartingInsertion {
    explicit StartingInsertion(int& count) : count_(count) { ++count_; }
    ~StartingInsertion() { --count_; }
    StartingInsertion(const StartingInsertion&) = delete;
    StartingInsertion& operator=(const StartingInsertion&) = delete;
    int& count_;
};
}  // namespace

void TextInsertionManager::report(const OutcomeHandler& done, Outcome outcome)
{
    log("🏁", QStringLiteral("Insertion ended"));
    if (done)
        done(outcome);
}

void TextInsertionManager::insertText(const QString& text, OutcomeHandler done)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        log("⚠️", QStringLiteral("Ignoring empty transcription"));
        return;
    }
    log("⌨️", QStringLiteral("Attempting to insert text (%1 chars)").arg(graphemeCount(trimmed)));
    const StartingInsertion starting(startingCount_);
    auto target = std::exchange(pendingInsertionTarget_, std::nullopt);
    if (target && !isUsable(*target)) {
        log("⏭️", QStringLiteral("Ignoring insertion target captured by an earlier menu opening"));
        target.reset();
    }
    const bool now = turns_.take([this, trimmed, target = std::move(target), done = std::move(done)](auto endTurn) {
        const StartingInsertion starting(startingCount_);
        performInsertion(trimmed, target, [done, endTurn](Outcome outcome) {
            if (done)
                done(outcome);
            endTurn();
        });
    });
    if (!now)
        log("⏳", QStringLiteral("Another insertion is under way, this one follows it"));
}

void TextInsertionManager::insertTextInto(const QString& text, const std::optional<InsertionTarget>& target)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        log("⚠️", QStringLiteral("Ignoring empty transcription"));
        return;
    }
    log("⌨️", QStringLiteral("Attempting to insert text (%1 chars)").arg(graphemeCount(trimmed)));
    const StartingInsertion starting(startingCount_);
    const bool now = turns_.take([this, trimmed, target](auto endTurn) {
        const StartingInsertion starting(startingCount_);
        // An earlier text, of this dictation or another, may have changed the field since it was
        // captured: the insertion reads it afresh before it judges a paste.
        performInsertion(trimmed, target, [endTurn](Outcome) { endTurn(); });
    });
    if (!now)
        log("⏳", QStringLiteral("Another insertion is under way, this one follows it"));
}

void TextInsertionManager::performInsertion(const QString& text, std::optional<InsertionTarget> target,
                                            OutcomeHandler done)
{
    if (!isTrusted()) {
        log("⚠️", QStringLiteral("Accessibility permissions not granted, using clipboard fallback (no auto-prompt)"));
        if (!platform_.input.isAvailable() && !platform_.input.unavailableReason().isEmpty()) {
            InsertionContext context;
            context.application = frontWindow();
            context.done = std::move(done);
            leaveWithoutKeys(text, context);
            return;
        }
        report(done, clipboardFallback(text, insertion_texts::clipboardNoticeBody(frontPasteChord())));
        return;
    }

    if (target) {
        // What the capture read of the field has come back once every earlier call has.
        afterBus([this, text, target = std::move(*target), done = std::move(done)]() mutable {
            insertIntoTarget(text, target, std::move(done));
        });
        return;
    }

    insertIntoFront(text, std::move(done));
}

void TextInsertionManager::insertIntoFront(const QString& text, OutcomeHandler done)
{
    askBus(
        [&accessibility = platform_.accessibility] {
            FocusedField focused;
            focused.element = accessibility.focusedElement();
            if (focused.element)
                focused.processId = focused.element->processId();
            return focused;
        },
        [this, text, done = std::move(done)](FocusedField focused) mutable {
            const auto pid = focused.processId;
            if (focused.element && pid && *pid >= 1 && *pid == own_.processId) {
                log("⏭️", QStringLiteral("Skipping insertion because focused element belongs to Murmo"));
                log("📋", QStringLiteral("No captured external insertion target, copying text to clipboard"));
                report(done, clipboardFallback(text, insertion_texts::clipboardNoticeBody()));
                return;
            }
            // The application in front, busy (a terminal printing without pause), may leave the
            // question of the window in front unanswered: it is asked again for a moment rather
            // than taken for a window nobody can name, whose text a later look that names it
            // would stop part way.
            look_.whenFrontTold([this, text, focused = std::move(focused), done = std::move(done)](
                                    const std::optional<RunningApplication>& front) mutable {
                insertIntoFrontField(text, front, focused.element, focused.processId, std::move(done));
            });
        });
}

void TextInsertionManager::insertIntoFrontField(const QString& text, const std::optional<RunningApplication>& front,
                                                const AccessibleElementPtr& element, std::optional<qint32> pid,
                                                OutcomeHandler done)
{
    if (front && isOwnWindow(*front)) {
        // Paste or keys sent here would land in our own window: typed spaces press its
        // buttons, and the note there already holds the dictation.
        log("⏭️", QStringLiteral("Skipping insertion because Murmo's own window is in front"));
        log("📋", QStringLiteral("No captured external insertion target, copying text to clipboard"));
        report(done, clipboardFallback(text, insertion_texts::clipboardNoticeBody()));
        return;
    }
    if (!front && platform_.windows.namesWindows()) {
        // Keys sent now would reach no window (an empty workspace): nothing would land,
        // and calling it inserted would be untrue.
        log("📋", QStringLiteral("No window has the keyboard, copying text to clipboard"));
        report(done, clipboardFallback(text, insertion_texts::clipboardNoticeBody(std::nullopt)));
        return;
    }
    InsertionContext context;
    context.done = std::move(done);
    if (front) {
        context.application = *front;
        if (element && !isStale(platform_.windows, *front, pid)) {
            context.processId = front->processId;
            context.element = element;
        }
    }
    if (joinWaitingPaste(text, context))
        return;
    insertViaAccessibilityFirst(text, context);
}

void TextInsertionManager::insertIntoTarget(const QString& text, const InsertionTarget& target, OutcomeHandler done)
{
    InsertionContext context;
    context.application = target.application;
    context.done = std::move(done);
    if (target.field && target.field->element) {
        context.processId = target.application.processId;
        context.element = target.field->element;
    }
    if (joinWaitingPaste(text, context))
        return;
    const auto front = frontWindow();
    if (front && isSameWindow(*front, target.application))
        insertViaAccessibilityFirst(text, context);
    else
        insertOutOfFront(text, context);
}

bool TextInsertionManager::joinWaitingPaste(const QString& text, const InsertionContext& context)
{
    if (!context.application || !waitingPaste_.holdsFor(*context.application))
        return false;
    // Another paste chord would make it paste twice once it runs; it holds one already.
    log("📋", QStringLiteral("%1 has not pasted the text waiting for it yet, adding this one after it on the clipboard")
                  .arg(waitingPaste_.windowName()));
    // Once it runs, its caret follows this text as it follows the one before.
    rememberInsertion(text, context);
    if (!waitingPaste_.add(text, [this](const QString& joined, PasteChord chord) { return copyToClipboard(joined, chord); })) {
        showClipboardNotification(insertion_texts::clipboardFailedTitle(), insertion_texts::clipboardFailedBody());
        report(context.done, Outcome::notDelivered);
        return true;
    }
    showClipboardNotification(insertion_texts::clipboardNoticeTitle(),
                              insertion_texts::addedAfterWaitingTextBody(waitingPaste_.windowName(), waitingPaste_.chord()));
    report(context.done, Outcome::onClipboard);
    return true;
}

// The user went to another window before the text arrived: the keyboard is theirs, and the window
// they chose keeps it. Keys or a paste would reach their window, and bringing the dictated one
// back would send what they type next into it. A field that takes text over the accessibility bus
// without the focus gets it there; anything else waits on the clipboard with the notice.
void TextInsertionManager::insertOutOfFront(const QString& dictated, const InsertionContext& context)
{
    const QString name = applicationDisplayName(*context.application);
    const auto toClipboard = [this, name, dictated, context] {
        log("📋", QStringLiteral("%1 is no longer in front and takes no text without the focus, copying text to clipboard")
                      .arg(name));
        leaveOnClipboard(dictated, context);
    };
    if (!context.element || isTerminal(context)) {
        toClipboard();
        return;
    }
    askBus([element = context.element, dictated] { return visitField(*element, dictated, true); },
           [this, name, dictated, context, toClipboard](FieldVisit visit) {
               if (!visit.inserted) {
                   toClipboard();
                   return;
               }
               if (visit.spaced)
                   logSpacing();
               rememberInsertion(visit.text, context);
               if (shouldKeepOnClipboard() && !waitingPaste_.holds())
                   copyToClipboard(dictated);
               log("✅", QStringLiteral("Inserted text via accessibility into %1, which is no longer in front").arg(name));
               report(context.done, Outcome::inserted);
           });
}

void TextInsertionManager::rememberInsertion(const QString& text, const InsertionContext& context)
{
    spacing_.remember(text, context.application, context.element != nullptr);
}

void TextInsertionManager::userTyped()
{
    spacing_.userTyped();
}

QString TextInsertionManager::spacedAfterOwnWord(const QString& text, const InsertionContext& context)
{
    // A window without readable text (xterm): what Murmo itself put there last, when the user
    // has not been elsewhere since. A password field is never guessed at.
    if (!startsWithWord(text) || !spacing_.followsOwnWord(context.application, context.element != nullptr))
        return text;
    logSpacing();
    return QLatin1Char(' ') + text;
}

void TextInsertionManager::insertViaAccessibilityFirst(const QString& dictated, const InsertionContext& context)
{
    if (!context.element) {
        const QString text = spacedAfterOwnWord(dictated, context);
        rememberInsertion(text, context);
        insertViaPaste(text, context);
        return;
    }
    // Editing a terminal's text would write to the program running in it; it gets a paste.
    askBus([element = context.element, dictated, edit = !isTerminal(context)] { return visitField(*element, dictated, edit); },
           [this, dictated, known = context](FieldVisit visit) {
               if (visit.spaced)
                   logSpacing();
               InsertionContext context = known;
               context.multiLine = visit.multiLine;
               // What a paste is judged against: the field as it read just now, with any text
               // that arrived since the capture (an earlier dictation's) in it.
               context.valueBefore = visit.valueBefore;
               // A paste, keys or the accessibility edit put it there from here on; only the
               // clipboard fallback (the user pastes it, somewhere) forgets it again.
               rememberInsertion(visit.text, context);
               if (!visit.inserted) {
                   insertViaPaste(visit.text, context);
                   return;
               }
               if (shouldKeepOnClipboard() && !waitingPaste_.holds())
                   copyToClipboard(dictated);
               log("✅", QStringLiteral("Inserted text via accessibility"));
               report(context.done, Outcome::inserted);
           });
}

bool TextInsertionManager::knowsPasteKeys(const InsertionContext& context) const
{
    if (!context.application)
        return false;
    if (context.element || isKnownTerminal(*context.application))
        return true;
    // A terminal of a class Murmo does not know (xterm -class MyTerm) binds Ctrl+V to a control
    // character, which a paste guessed with it would leave before the text.
    return context.application->processId > 0 &&
           platform_.windows.runsTerminal(context.application->processId) != true;
}

void TextInsertionManager::insertViaPaste(const QString& text, const InsertionContext& context)
{
    // Nothing is known of the front application (on Wayland: a client outside the accessibility
    // bus, such as most terminals, and named by the desktop only by an app_id of the user's
    // choosing). Its paste keys are unknown, and Ctrl+V where Ctrl+Shift+V pastes leaves a stray
    // ^V in a terminal; typed keys reach any application.
    if (!knowsPasteKeys(context)) {
        log("⌨️", QStringLiteral("Front application unknown, typing the text instead of guessing its paste keys"));
        if (shouldKeepOnClipboard() && !waitingPaste_.holds())
            copyToClipboard(text.trimmed());
        simulateKeystrokes(text, context);
        return;
    }
    if (waitingPaste_.holds()) {
        // A paste needs the clipboard, which holds a text another window has yet to paste.
        log("⌨️", QStringLiteral("The clipboard holds a text waiting for %1, typing this one instead of pasting it")
                      .arg(waitingPaste_.windowName()));
        simulateKeystrokes(text, context);
        return;
    }
    PasteAttempt::Target target{context.application, context.element, context.valueBefore, isTerminal(context),
                                applicationDisplayName(*context.application)};
    const PasteChord chord = pasteChord(context);
    auto attempt = std::make_shared<PasteAttempt>(
        main_,
        PasteAttempt::Platform{platform_.windows, platform_.clipboard, platform_.input, [this] { return frontWindow(); },
                               platform_.accessibility.callQueue()},
        text, std::move(target), chord);
    std::erase_if(pastes_, [](const auto& paste) { return !paste->isWorking(); });
    pastes_.push_back(attempt);
    if (shouldKeepOnClipboard()) {
        sendPaste(attempt, context);
        return;
    }
    // The paste borrows the clipboard: the user's own contents are put back once the target has
    // taken the text. Where their owner does not answer, they can be neither read nor given back,
    // and a paste would lose them: the text is typed.
    attempt->borrowClipboard([this, weak = std::weak_ptr(attempt), context](bool borrowed) {
        const auto attempt = weak.lock();
        if (!attempt)
            return;
        if (borrowed) {
            sendPaste(attempt, context);
            return;
        }
        log("⌨️", QStringLiteral("Typing the text instead of pasting it, so the clipboard keeps what was copied"));
        simulateKeystrokes(attempt->text(), context);
    });
}

void TextInsertionManager::sendPaste(const std::shared_ptr<PasteAttempt>& attempt, const InsertionContext& context)
{
    if (!copyToClipboard(attempt->text(), attempt->chord())) {
        // Nothing to paste: a paste chord would insert whatever the clipboard held before.
        log("⚠️", QStringLiteral("Clipboard refused the text, falling back to keystrokes"));
        simulateKeystrokes(attempt->text(), context);
        return;
    }
    after(pasteDispatchDelay, [this, attempt, context] {
        look_.whenTargetInFront(
            context.application,
            [this, attempt, context] {
                // The attempt keeps its handler: held weakly there, it dies with this manager.
                attempt->fire([this, weak = std::weak_ptr(attempt), context](PasteAttempt::Verdict verdict) {
                    if (const auto attempt = weak.lock())
                        onPasteJudged(attempt, context, verdict);
                });
            },
            [this, attempt, context] { leaveOnClipboard(attempt->text(), context); });
    });
}

void TextInsertionManager::leaveOnClipboard(const QString& text, const InsertionContext& context)
{
    const auto chord = knowsPasteKeys(context) ? std::optional(pasteChord(context)) : std::nullopt;
    QString body = insertion_texts::clipboardNoticeBody(chord);
    PasteChord copyChord = chord.value_or(PasteChord::ctrlV);
    const auto front = frontWindow();
    // The user is no longer where the text was going: the notice says where that was.
    if (chord && context.application && (!front || !isSameWindow(*front, *context.application)))
        body = insertion_texts::clipboardNoticeBodyFor(*chord, applicationDisplayName(*context.application));
    // The user went to another window, which may paste with other keys (a terminal): the notice
    // names both, and the text is where either reads it.
    if (chord && front && context.application && !isOwnWindow(*front) && !isSameWindow(*front, *context.application)) {
        InsertionContext there;
        there.application = *front;
        if (knowsPasteKeys(there) && pasteChord(there) != *chord) {
            const PasteChord frontChord = pasteChord(there);
            body = insertion_texts::clipboardNoticeBodyForTwo(*chord, applicationDisplayName(*context.application),
                                                              frontChord, applicationDisplayName(*front));
            if (frontChord == PasteChord::shiftInsert)
                copyChord = frontChord;
        }
    }
    report(context.done, clipboardFallback(text, body, copyChord));
}

void TextInsertionManager::leaveWithoutKeys(const QString& text, const InsertionContext& context)
{
    const QString why = platform_.input.unavailableReason();
    if (why.isEmpty() || waitingPaste_.holds()) {
        leaveOnClipboard(text, context);
        return;
    }
    // Why no key can be sent is what the user needs (keyboard access refused, and how to allow
    // it); the clipboard is second, and may refuse the text too where only the window in front
    // may change it.
    const auto chord = knowsPasteKeys(context) ? std::optional(pasteChord(context)) : std::nullopt;
    spacing_.forget();
    const bool copied = copyToClipboard(text, chord.value_or(PasteChord::ctrlV));
    showClipboardNotification(insertion_texts::keysUnavailableTitle(),
                              insertion_texts::keysUnavailableBody(
                                  why, copied ? std::optional(insertion_texts::clipboardNoticeBody(chord)) : std::nullopt));
    report(context.done, copied ? Outcome::onClipboard : Outcome::notDelivered);
}

void TextInsertionManager::onPasteJudged(const std::shared_ptr<PasteAttempt>& attempt, const InsertionContext& context,
                                         PasteAttempt::Verdict verdict)
{
    using Verdict = PasteAttempt::Verdict;
    switch (verdict) {
    case Verdict::taken:
        attempt->finish();
        // The copy kept on the clipboard is the dictation as the user would paste it elsewhere,
        // without the space that parted it from the word before this caret.
        if (!attempt->hasBorrowedClipboard() && attempt->text() != attempt->text().trimmed() &&
            attempt->clipboardStillOffered())
            copyToClipboard(attempt->text().trimmed(), attempt->chord());
        report(context.done, Outcome::inserted);
        return;
    case Verdict::notTaken:
        afterPasteFailed(attempt, context);
        return;
    case Verdict::unconfirmed:
        afterUnconfirmedPaste(attempt, context);
        return;
    case Verdict::refused:
        // Typing it as well could land it twice where the target takes it after all; the user
        // is told it did not show and where it is.
        log("📋", QStringLiteral("Target took the text but its field did not change, leaving it on the clipboard"));
        report(context.done, clipboardFallback(attempt->text(), insertion_texts::pasteRefusedBody(), attempt->chord()));
        return;
    case Verdict::stalled: {
        // It still holds the keys: once it runs again it pastes what the clipboard holds, which
        // stays the text until it has (a later text for it is added after it).
        const PasteChord chord = attempt->chord();
        waitingPaste_.forget();
        if (!context.application || !attempt->clipboardStillOffered()) {
            leaveOnClipboard(attempt->text(), context);
            return;
        }
        // The offer it holds the keys for is kept as it is: a new one would be newer than its
        // paste, which would then be turned down. It keeps the space that parts the text from
        // the word before that window's caret, where the paste lands; and what Murmo remembers
        // put there stands, so the next dictation is parted from it in turn.
        log("📋", QStringLiteral("Using clipboard fallback for text insertion"));
        waitingPaste_.hold(attempt->text(), *context.application, applicationDisplayName(*context.application), chord,
                           [this, attempt](bool pasted, const QString& text) { afterWaitingPaste(attempt, pasted, text); });
        showClipboardNotification(insertion_texts::clipboardNoticeTitle(), insertion_texts::clipboardNoticeBody(chord));
        report(context.done, Outcome::onClipboard);
        return;
    }
    case Verdict::keysNotSent:
        log("⚠️", QStringLiteral("%1 simulation failed, falling back to keystrokes")
                      .arg(PasteAttempt::chordName(attempt->chord())));
        attempt->giveBackClipboard();
        simulateKeystrokes(attempt->text(), context);
        return;
    }
}

void TextInsertionManager::afterWaitingPaste(const std::shared_ptr<PasteAttempt>& attempt, bool pasted,
                                             const QString& text)
{
    if (!pasted)
        spacing_.forget();  // it never pasted: its caret follows whatever was there
    if (!platform_.clipboard.ownsOffer(Selection::clipboard))
        return;  // someone copied since: theirs stays
    if (pasted && attempt->hasBorrowedClipboard()) {
        attempt->giveBackClipboard();
        log("📋", QStringLiteral("Restored the previous clipboard contents"));
        return;
    }
    // What stays is for the user to paste, where Murmo's space before it has no word to part from.
    if (text != text.trimmed())
        copyToClipboard(text.trimmed(), attempt->chord());
}

bool TextInsertionManager::isWaitingForABusyTarget() const
{
    return std::any_of(pastes_.begin(), pastes_.end(), [](const auto& paste) { return paste->isAwaitingPing(); });
}

void TextInsertionManager::afterPasteFailed(const std::shared_ptr<PasteAttempt>& attempt, const InsertionContext& context)
{
    log("⚠️", QStringLiteral("Paste did not appear in focused field, falling back to accessibility insertion"));
    const auto toKeys = [this, attempt, context] {
        log("⚠️", QStringLiteral("Accessibility insertion failed, falling back to keystrokes"));
        attempt->giveBackClipboard();
        simulateKeystrokes(attempt->text(), context);
    };
    if (isTerminal(context) || !context.element) {
        toKeys();
        return;
    }
    askBus([element = context.element, text = attempt->text()] { return insertIntoField(*element, text); },
           [this, attempt, context, toKeys](bool inserted) {
               if (!inserted) {
                   toKeys();
                   return;
               }
               if (attempt->hasBorrowedClipboard())
                   attempt->giveBackClipboard();
               else
                   copyToClipboard(attempt->text().trimmed(), attempt->chord());
               log("✅", QStringLiteral("Inserted text via accessibility fallback"));
               report(context.done, Outcome::inserted);
           });
}

void TextInsertionManager::afterUnconfirmedPaste(const std::shared_ptr<PasteAttempt>& attempt,
                                                 const InsertionContext& context)
{
    if (!attempt->clipboardStillOffered()) {
        // Another owner (a clipboard manager, or the user copying) took the selection over and
        // may have served the paste itself: typing as well could insert the text twice.
        log("📋", QStringLiteral("Paste could not be confirmed and the clipboard changed owner; leaving it there"));
        spacing_.forget();  // whether it landed, and where, is unknown
        attempt->finish();
        report(context.done, Outcome::unconfirmed);
        return;
    }
    log("⚠️", QStringLiteral("%1 paste was never taken by the target").arg(PasteAttempt::chordName(attempt->chord())));
    const auto front = frontWindow();
    if (!front || (context.application && !isSameWindow(*front, *context.application))) {
        log("📋", QStringLiteral("Target is no longer in front, leaving the text on the clipboard"));
        // The notice names where the text was going, and the keys of the window the user went to.
        leaveOnClipboard(attempt->text(), context);
        return;
    }
    if (hasLineBreak(attempt->text())) {
        log("📋", QStringLiteral("Multi-line text is not typed where a paste went unanswered, leaving it on the clipboard"));
        report(context.done, clipboardFallback(attempt->text(), insertion_texts::clipboardNoticeBody(attempt->chord()),
                                               attempt->chord()));
        return;
    }
    log("⌨️", QStringLiteral("Typing the text instead of the unanswered paste"));
    attempt->giveBackClipboard();
    simulateKeystrokes(attempt->text(), context);
}

bool TextInsertionManager::isTrusted()
{
    return InsertionAccess::read(platform_.accessibility, platform_.input, &platform_.clipboard).trusted();
}

void TextInsertionManager::simulateKeystrokes(const QString& text, const InsertionContext& context)
{
    // A Return typed into a terminal runs what was typed so far; an unknown application may be one.
    if ((isTerminal(context) || !knowsPasteKeys(context)) && hasLineBreak(text)) {
        log("📋", QStringLiteral("Multi-line text is not typed into a terminal or an unknown application, copying it to the clipboard"));
        leaveOnClipboard(text, context);
        return;
    }
    if (!platform_.input.isAvailable()) {
        log("❌", QStringLiteral("Could not create event source, using clipboard fallback"));
        leaveWithoutKeys(text, context);
        return;
    }
    look_.whenTargetInFront(
        context.application, [this, text, context] { typeKeystrokes(text, context); },
        [this, text, context] {
            if (const auto front = frontWindow(); front && isOwnWindow(*front))
                log("📋", QStringLiteral("Murmo's own window is in front, copying text to clipboard instead of typing it there"));
            leaveOnClipboard(text, context);
        });
}

void TextInsertionManager::typeKeystrokes(const QString& text, const InsertionContext& context)
{
    const PasteChord chord = pasteChord(context);
    const OutcomeHandler& done = context.done;
    const auto noticeChord = knowsPasteKeys(context) ? std::optional(chord) : std::nullopt;
    const bool multiLine = context.element && context.multiLine;
    const QString typed = keystrokeText(text, multiLine);
    log("⌨️", QStringLiteral("Simulating keystrokes for text (%1 characters)").arg(graphemeCount(typed)));
    // A character the desktop's layout has no key for would be dropped on the way without a word
    // (mutter behind the RemoteDesktop portal): the rest is typed, and the notice names what did
    // not arrive.
    const QString missing = platform_.input.untypable(typed);
    QString toType = typed;
    if (!missing.isEmpty()) {
        log("⚠️", QStringLiteral("The desktop's keyboard layout has no keys for %1 characters of the text")
                      .arg(graphemeCount(missing)));
        for (const uint c : missing.toUcs4())
            toType.remove(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1));
        if (toType.trimmed().isEmpty()) {
            report(done, clipboardFallback(text, insertion_texts::clipboardNoticeBody(noticeChord), chord));
            return;
        }
    }
    std::weak_ptr<int> alive = lifetime_;
    auto stoppedAt = std::make_shared<std::optional<qsizetype>>();
    auto strayed = std::make_shared<bool>(false);
    // The typing finishes on another thread, possibly after this manager is gone; only the
    // scheduler (which outlives it) is touched there.
    ++typingCount_;
    const auto finished = [this, scheduler = &main_, alive, text, toType, chord, noticeChord, context, missing,
                           stoppedAt, strayed](bool ok) {
        scheduler->post([this, alive, text, toType, chord, noticeChord, context, missing, stoppedAt, strayed, ok] {
            if (alive.expired())
                return;
            --typingCount_;
            const OutcomeHandler& done = context.done;
            if (!ok && *stoppedAt) {
                report(done, reportStoppedTyping(text, toType, **stoppedAt, *strayed, context, chord));
            } else if (ok && !missing.isEmpty()) {
                log("⚠️", QStringLiteral("Keystroke simulation completed without the characters the layout lacks"));
                reportMissingCharacters(text, missing, chord);
                report(done, Outcome::partlyTyped);
            } else if (ok) {
                log("✅", QStringLiteral("Keystroke simulation completed"));
                report(done, Outcome::inserted);
            } else {
                log("❌", QStringLiteral("Keystroke simulation failed, using clipboard fallback"));
                report(done, clipboardFallback(text, insertion_texts::clipboardNoticeBody(noticeChord), chord));
            }
        });
    };
    const quint64 window = context.application ? context.application->windowId : 0;
    platform_.input.typeTextInRuns(toType,
                                   {typingRunEnds(toType, platform_.input.charactersPerLook()),
                                    look_.checkBetweenRuns(context.application, stoppedAt), window,
                                    [stoppedAt](qsizetype typed) { *stoppedAt = typed; },
                                    window != 0 ? platform_.windows.activeWindowCheck(window) : std::function<bool()>(),
                                    window != 0 ? platform_.windows.lookAndSendKeys(window) : LookAndSendKeys(),
                                    [strayed](qsizetype) { *strayed = true; }},
                                   finished);
}

TextInsertionManager::Outcome TextInsertionManager::reportStoppedTyping(const QString& text, const QString& typed,
                                                                        qsizetype typedCodePoints, bool strayed,
                                                                        const InsertionContext& context,
                                                                        PasteChord chord)
{
    const QList<uint> codePoints = typed.toUcs4();
    const QString typedPart = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()),
                                                std::min(typedCodePoints, codePoints.size()));
    const int typedCount = graphemeCount(typedPart);
    const int total = graphemeCount(typed);
    const QString window = context.application
                                ? insertion_texts::windowNamed(platform_.windows.windowTitle(context.application->windowId),
                                                               applicationDisplayName(*context.application))
                                : insertion_texts::windowInFront();
    log("📋", QStringLiteral("Typing stopped after %1 of %2 characters, leaving the text on the clipboard")
                 .arg(typedCount)
                 .arg(total));
    // The keyboard went elsewhere as the next character's keys went out: it is there now.
    std::optional<QString> strayWindow;
    if (strayed) {
        const auto front = frontWindow();
        strayWindow = front && !(context.application && isSameWindow(*front, *context.application))
                          ? insertion_texts::windowNamed(platform_.windows.windowTitle(front->windowId),
                                                         applicationDisplayName(*front))
                          : insertion_texts::windowSwitchedTo();
        log("📋", QStringLiteral("One more character went into %1, where the keyboard went as it was typed")
                     .arg(*strayWindow));
    }
    // What went out ends where it ends: the caret there does not follow a whole dictation.
    spacing_.forget();
    const bool copied = copyToClipboard(text.trimmed(), chord);
    showClipboardNotification(insertion_texts::typingStoppedTitle(),
                              insertion_texts::typingStoppedBody(typedCount, total, window, copied, strayWindow));
    return copied ? Outcome::onClipboard : Outcome::notDelivered;
}

void TextInsertionManager::reportMissingCharacters(const QString& text, const QString& missing, PasteChord chord)
{
    QStringList characters;
    for (const uint c : missing.toUcs4())
        characters << QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    const bool copied = !waitingPaste_.holds() && copyToClipboard(text.trimmed(), chord);
    showClipboardNotification(insertion_texts::charactersNotTypedTitle(),
                              insertion_texts::charactersNotTypedBody(characters.join(QLatin1Char(' ')), copied));
}

PasteChord TextInsertionManager::pasteChord(const InsertionContext& context) const
{
    if (context.application && pastesWithShiftInsert(*context.application))
        return PasteChord::shiftInsert;
    return isTerminal(context) ? PasteChord::ctrlShiftV : PasteChord::ctrlV;
}

std::optional<PasteChord> TextInsertionManager::frontPasteChord()
{
    const auto front = frontWindow();
    if (!front)
        return std::nullopt;
    InsertionContext context;
    context.application = *front;
    return pasteChord(context);
}

bool TextInsertionManager::isTerminal(const InsertionContext& context) const
{
    if (context.element && context.element->isTerminal())
        return true;
    return context.application && isKnownTerminal(*context.application);
}

// MARK: clipboard

bool TextInsertionManager::copyToClipboard(const QString& text, PasteChord chord)
{
    bool copied = platform_.clipboard.setText(text, Selection::clipboard);
    // Terminals pasting with Shift+Insert read PRIMARY.
    if (chord == PasteChord::shiftInsert)
        copied = platform_.clipboard.setText(text, Selection::primary) && copied;
    if (!copied) {
        log("❌", QStringLiteral("Clipboard refused the text"));
        return false;
    }
    log("✅", QStringLiteral("Text copied to clipboard"));
    return true;
}

void TextInsertionManager::showClipboardNotification(const QString& title, const QString& body)
{
    platform_.notifier.show(title, body);
}

TextInsertionManager::Outcome TextInsertionManager::clipboardFallback(const QString& text, const QString& body,
                                                                       PasteChord chord)
{
    log("📋", QStringLiteral("Using clipboard fallback for text insertion"));
    spacing_.forget();
    if (waitingPaste_.holds()) {
        // The window that has not pasted yet would paste this text instead of its own.
        const QString waitingFor = waitingPaste_.windowName();
        log("📋", QStringLiteral("The clipboard keeps the text waiting for %1, this one stays in the notes").arg(waitingFor));
        showClipboardNotification(insertion_texts::clipboardFailedTitle(), insertion_texts::keptOffClipboardBody(waitingFor));
        return Outcome::notDelivered;
    }
    // Where the user pastes it, Murmo's space before it has no word to part from.
    if (!copyToClipboard(text.trimmed(), chord)) {
        // Never a "copied" notice for a copy that did not happen.
        showClipboardNotification(insertion_texts::clipboardFailedTitle(), insertion_texts::clipboardFailedBody());
        return Outcome::notDelivered;
    }
    showClipboardNotification(insertion_texts::clipboardNoticeTitle(), body);
    return Outcome::onClipboard;
}

bool TextInsertionManager::shouldKeepOnClipboard() const
{
    return settings_.boolean(settings_keys::copyTranscriptionsToClipboard);
}

}  // namespace murmo
