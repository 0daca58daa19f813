// A big note created through the intents ("murmoctl new -") while the main window shows the
// notes, and opened there, as it would be in the running program:
//   note_chars            the note's length
//   intent_call_ms        the intent's call (the note stored and handed to the window)
//   create_and_open_ms    from the intent until the window has drawn the opened note, all of it
//                         in the editor
//   main_thread_blocked_ms  the longest stretch the main thread ran no event in that time and
//                         the second after it (every intent, hotkey and window waits that long)
//   type_at_end_ms        a character typed at the end of the note until the window has redrawn
//                         (median of a few)
//   autosave_blocked_ms   a character typed in the note, then the pause until the window has
//                         saved it on its own (after MainWindow::saveDelay): the longest stretch
//                         the main thread ran no event in that time (median of a few); the
//                         user meets it at every pause in typing
//   rss_before_mb, peak_rss_mb, rss_after_mb, rss_after_typing_mb  the process's memory before
//                         the note, at its peak, once the note shows and after typing at its end
//   type_at_end_max_ms    the slowest of those keystrokes
//   copied_exactly        1 when all of the note selected and copied (Ctrl+A, Ctrl+C) is the
//                         note's text as it is, else 0
//   opened_in_pieces      1 when the note, opened again from another one, was not all in the
//                         editor yet when the keys below came (what they measure), else 0
//   end_key_while_opening_ms  Ctrl+End pressed right after that, until the window has redrawn
//                         (the rest of the note put in first)
//   typed_at_end_while_opening, copied_whole_while_opening  1 when a few characters typed
//                         right after it are at the end of the note, and Ctrl+A, Ctrl+C right
//                         after them copied all of the note, else 0
//   restart_first_frame_ms, restart_note_open_ms, restart_main_thread_blocked_ms
//                         the program made again on the same notes, the long note selected: until
//                         the window's first frame, until all of the note is in the editor, and
//                         the longest stretch without an event in that time
// A text longer than a new note may be (longestNewNote) is made in the store, not through the
// intent, and its time is printed as store_create_ms.
// Run under a display: xvfb-run -a build/bench/big_note/murmo-big-note-bench [megabytes] [one-line | no-spaces]
// "one-line" makes the note one paragraph of words (a pasted text without line breaks),
// "no-spaces" one line without a space in it (a pasted base64 blob, a log or a list of links
// joined without spaces).
// (QT_QUICK_BACKEND=software draws without OpenGL, which a virtual X server only emulates).
#include "MainWindowRig.h"

#include "bench/support/BenchSupport.h"
#include "bench/support/WindowBenchSupport.h"
#include "core/Diagnostics.h"
#include "intents/IntentHost.h"
#include "intents/MurmoIntentController.h"
#include "intents/MurmoIntents.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <random>
#include <vector>

using namespace murmo;

namespace {

// The running program as the intents see it: the rig's store and window.
class RigHost final : public IntentHost {
public:
    explicit RigHost(MainWindowRig& rig) : rig_(rig) {}
    bool hasMenuBarController() const override { return true; }
    TranscriptionStore& transcriptionStore() override { return rig_.store(); }
    bool isListening() const override { return false; }
    void setListening(bool) override {}
    void toggleListening() override {}
    void pasteMostRecentNote(std::function<void(PasteResult)> done) override { done(PasteResult::notDelivered); }
    bool copyToClipboard(const QString&) override { return false; }
    QString clipboardText() const override { return {}; }
    // As the application opens a note: it becomes the active note, shown on the notes pane.
    void openNote(const QUuid& id) override
    {
        rig_.store().selectNote(id);
        rig_.controller().setMainWindowDestination(MenuBarController::MainWindowDestination::notes);
    }
    void showNotes() override {}
    void showUsageInsights() override {}
    void openPreferences() override {}
    void reportFailure(const QString&) override {}
    void notify(const QString&) override {}

private:
    MainWindowRig& rig_;
};

// A line of /proc/self/status in megabytes (VmRSS now, VmHWM the peak).
double statusMegabytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The longest time between two runs of the event loop while it is watched.
class Heartbeat {
public:
    Heartbeat()
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    }
    void start()
    {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stop()
    {
        beat();
        timer_.stop();
        return longest_ / 1e6;
    }

private:
    void beat()
    {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    bench::drawFramesAtOnce();
    QGuiApplication app(argc, argv);
    const double megabytes = argc > 1 ? QByteArray(argv[1]).toDouble() : 1.0;
    // "one-line": the text as one paragraph (a pasted file without line breaks).
    const QByteArray shape = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const bool oneLine = shape == "one-line";
    const bool noSpaces = shape == "no-spaces";
    if (!shape.isEmpty() && !oneLine && !noSpaces) {
        std::fprintf(stderr, "murmo-big-note-bench: the note's shape is one-line or no-spaces, not %s\n",
                     shape.constData());
        return 2;
    }
    diag::setOutputSink([](const std::string&) {});
    diag::setSystemLogSink([](const std::string&) {});

    // Dictation-like lines, a dozen words each, up to the size asked for; or random bytes in
    // base64, one line.
    std::mt19937 random(7);
    const qsizetype wanted = qsizetype(megabytes * 1024 * 1024);
    QString text;
    text.reserve(wanted + 200);
    if (noSpaces) {
        QByteArray bytes(wanted * 3 / 4 + 3, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random());
        text = QString::fromLatin1(bytes.toBase64());
    }
    while (text.size() < wanted) {
        if (!text.isEmpty())
            text += oneLine ? QLatin1Char(' ') : QLatin1Char('\n');
        text += bench::sampleSentence(random, 12);
    }
    text.truncate(wanted);
    text = text.trimmed();

    QTemporaryDir data;
    auto rigHolder = std::make_unique<MainWindowRig>(data.path());
    MainWindowRig& rig = *rigHolder;
    rig.addSampleNotes();
    RigHost host(rig);
    const MurmoIntentController intents([&host] { return &host; });
    QQuickView& view = rig.createView();
    rig.controller().setMainWindowDestination(MenuBarController::MainWindowDestination::notes);
    view.show();
    if (!bench::waitForFrame(view, 60000)) {
        std::fprintf(stderr, "murmo-big-note-bench: the window drew no frame (is there a display?)\n");
        return 1;
    }
    rig.settle(300);
    const double rssBefore = statusMegabytes("VmRSS:");

    Heartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    // A text longer than a new note may be is refused by the intent; such a note can still be
    // there (typed or pasted, or from an older version), so it is made in the store and opened.
    const bool throughIntent = text.size() <= longestNewNote;
    if (throughIntent) {
        if (!createNoteIntent(intents, text, std::nullopt).ok()) {
            std::fprintf(stderr, "murmo-big-note-bench: the intent failed\n");
            return 1;
        }
    } else {
        host.openNote(rig.store().createNote(std::nullopt, text, 1.0f, std::nullopt, std::nullopt).id);
    }
    const double intentMs = timer.nsecsElapsed() / 1e6;
    QDeadlineTimer deadline(600000);
    while ((rig.window().draftBody().size() != text.size() || !rig.window().bodyEditor()->isComplete())
           && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bench::waitForFrame(view, 60000);
    const double openMs = timer.nsecsElapsed() / 1e6;
    rig.settle(1000);
    const double blockedMs = heartbeat.stop();
    const double rssAfter = statusMegabytes("VmRSS:");

    const auto control = [&view](Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
        QGuiApplication::sendEvent(&view, &press);
        QGuiApplication::sendEvent(&view, &release);
    };
    // Typing at the end of the note: the caret goes there as Ctrl+End takes it.
    if (auto* editor = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("bodyEditor"))) {
        editor->forceActiveFocus();
        control(Qt::Key_End);
    }
    bench::waitForFrame(view, 60000);
    std::vector<double> keystrokes;
    if (view.activeFocusItem()) {
        for (int i = 0; i < 9; ++i) {
            timer.restart();
            bench::typeCharacter(view, QLatin1Char('a' + i));
            bench::waitForFrame(view, 60000);
            keystrokes.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    const double rssTyped = statusMegabytes("VmRSS:");
    if (!rig.window().draftBody().endsWith(QStringLiteral("abcdefghi")))
        std::fprintf(stderr, "murmo-big-note-bench: the typed text did not reach the end of the note\n");

    QGuiApplication::clipboard()->clear();
    control(Qt::Key_A);
    control(Qt::Key_C);
    const bool copiedExactly = QGuiApplication::clipboard()->text() == rig.window().draftBody();
    control(Qt::Key_End);

    // Pauses in typing: each keystroke followed by the autosave it schedules.
    std::vector<double> autosaves;
    for (int i = 0; i < 5 && view.activeFocusItem(); ++i) {
        bench::typeCharacter(view, QLatin1Char('j' + i));
        bench::waitForFrame(view, 60000);
        if (!rig.window().hasDraftChanges())
            break;
        heartbeat.start();
        while (rig.window().hasDraftChanges() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        rig.settle(100);
        autosaves.push_back(heartbeat.stop());
    }
    if (autosaves.empty())
        std::fprintf(stderr, "murmo-big-note-bench: typing scheduled no save\n");

    // The note opened again, and keys pressed at once, as fast as they come: Ctrl+End (the
    // rest of the note goes in first), a few characters typed there, Ctrl+A and Ctrl+C.
    rig.window().commitPendingDraft();
    const QUuid bigNote = rig.window().selectedNoteID().value_or(QUuid());
    const QString typedBody = rig.window().draftBody();
    for (const NoteData& other : rig.store().notes()) {
        if (other.id != bigNote) {
            rig.window().selectNote(other.id);
            break;
        }
    }
    rig.settle(300);
    rig.window().selectNote(bigNote);
    const bool openedInPieces = !rig.window().bodyEditor()->isComplete();
    view.rootObject()->findChild<QQuickItem*>(QStringLiteral("bodyEditor"))->forceActiveFocus();
    timer.restart();
    control(Qt::Key_End);
    bench::waitForFrame(view, 60000);
    const double endWhileOpeningMs = timer.nsecsElapsed() / 1e6;
    for (const QChar c : QStringLiteral("xyz"))
        bench::typeCharacter(view, c);
    QGuiApplication::clipboard()->clear();
    control(Qt::Key_A);
    control(Qt::Key_C);
    const QString whole = typedBody + QStringLiteral("xyz");
    const bool copiedWhileOpening = QGuiApplication::clipboard()->text() == whole;
    control(Qt::Key_End);
    rig.settle(300);
    const bool typedAtEndWhileOpening = rig.window().draftBody() == whole;
    rig.window().commitPendingDraft();

    std::printf("note_chars: %lld\n", static_cast<long long>(text.size()));
    std::printf("%s: %.1f\n", throughIntent ? "intent_call_ms" : "store_create_ms", intentMs);
    std::printf("create_and_open_ms: %.1f\n", openMs);
    std::printf("main_thread_blocked_ms: %.1f\n", blockedMs);
    std::printf("type_at_end_ms: %.1f\n", bench::median(keystrokes));
    std::printf("type_at_end_max_ms: %.1f\n",
                keystrokes.empty() ? 0.0 : *std::max_element(keystrokes.begin(), keystrokes.end()));
    std::printf("autosave_blocked_ms: %.1f\n", bench::median(autosaves));
    std::printf("rss_before_mb: %.1f\n", rssBefore);
    std::printf("peak_rss_mb: %.1f\n", statusMegabytes("VmHWM:"));
    std::printf("rss_after_mb: %.1f\n", rssAfter);
    std::printf("rss_after_typing_mb: %.1f\n", rssTyped);
    std::printf("copied_exactly: %d\n", copiedExactly ? 1 : 0);
    std::printf("opened_in_pieces: %d\n", openedInPieces ? 1 : 0);
    std::printf("end_key_while_opening_ms: %.1f\n", endWhileOpeningMs);
    std::printf("typed_at_end_while_opening: %d\n", typedAtEndWhileOpening ? 1 : 0);
    std::printf("copied_whole_while_opening: %d\n", copiedWhileOpening ? 1 : 0);
    std::fflush(stdout);

    // Murmo started again with the note selected: the store read, the window shown, the note
    // opened in it.
    rig.window().commitPendingDraft();
    rigHolder.reset();
    heartbeat.start();
    timer.restart();
    MainWindowRig again(data.path());
    QQuickView& viewAgain = again.createView();
    again.controller().setMainWindowDestination(MenuBarController::MainWindowDestination::notes);
    viewAgain.show();
    bench::waitForFrame(viewAgain, 60000);
    const double restartFrameMs = timer.nsecsElapsed() / 1e6;
    while (!again.window().bodyEditor()->isComplete() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double restartOpenMs = timer.nsecsElapsed() / 1e6;
    const double restartBlockedMs = heartbeat.stop();
    if (again.window().draftBody().size() < text.size())
        std::fprintf(stderr, "murmo-big-note-bench: the restarted window did not open the note\n");
    std::printf("restart_first_frame_ms: %.1f\n", restartFrameMs);
    std::printf("restart_note_open_ms: %.1f\n", restartOpenMs);
    std::printf("restart_main_thread_blocked_ms: %.1f\n", restartBlockedMs);
    return 0;
}
