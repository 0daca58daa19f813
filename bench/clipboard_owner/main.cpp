// murmo-clipboard-owner-bench: what a stopped clipboard owner costs the main thread. The user copied
// in one application (a second field app, then stopped with SIGSTOP as a hung one) and dictates
// into another; the insertion may not borrow a clipboard it cannot read. Prints:
//   insertion_main_thread_longest_stall_ms  the longest gap of a 5 ms timer on the main thread
//                                           while the insertion ran (target <= 50)
//   insertion_ms                            from insertText until the field reads the text
//   owner_question_answer_ms                until the clipboard said whether the owner answers
//   owner_kept_clipboard                    1 when the stopped owner still held the clipboard after
//                                           every run
//   snapshot_on_main_thread_ms              one Clipboard::snapshot read on the main thread, not
//                                           asked first (what an insertion used to wait)
// The first four are medians of the runs; the snapshot is read once, after them. Run by hand:
//   bench/clipboard_owner/run.sh [build dir]
#include "app/insertion/TextInsertionManager.h"
#include "bench/support/BenchSupport.h"
#include "core/Diagnostics.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "insertion_app/InsertionRig.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include <unistd.h>

using namespace murmo;
using murmo::bench::median;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 5;

}  // namespace

int main(int argc, char** argv)
{
    QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    if (display.isEmpty() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "murmo-clipboard-owner-bench needs an X display and a session bus with the accessibility "
                             "bus; run bench/clipboard_owner/run.sh\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    diag::setOutputSink([](const std::string&) {});  // only the figures on standard output

    QString reason;
    auto windows = X11WindowSystem::open(&reason);
    auto input = windows ? XTestInputInjector::open(&reason) : nullptr;
    AtspiAccessibilityService accessibility;
    if (!windows || !input || !accessibility.start()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(reason.isEmpty() ? accessibility.unavailableReason() : reason));
        return 1;
    }
    auto clipboard = createClipboard();
    test::RecordingNotifier notifier;
    test::FieldApp field;
    test::FieldApp owner;
    for (test::FieldApp* started : {&owner, &field}) {
        if (const QString problem = started->start(QStringLiteral(MURMO_FIELD_APP), QString::fromLocal8Bit(display));
            !problem.isEmpty()) {
            std::fprintf(stderr, "cannot start the field app: %s\n", qPrintable(problem));
            return 1;
        }
    }
    if (!owner.copy(QStringLiteral("copied before it hung"))) {
        std::fprintf(stderr, "the owner did not copy\n");
        return 1;
    }
    Display* x = XOpenDisplay(display.constData());
    const Atom clipboardAtom = XInternAtom(x, "CLIPBOARD", False);
    const Window ownerWindow = XGetSelectionOwner(x, clipboardAtom);
    auto settings = SettingsStore::inMemory();
    settings->setBool(QStringLiteral("copyTranscriptionsToClipboard"), false);
    test::ReadOnlyAccessibility readOnly(accessibility);  // the paste path, which borrows the clipboard

    ::kill(static_cast<pid_t>(owner.pid()), SIGSTOP);
    const QString text = QStringLiteral("Meeting moved to Thursday");
    std::vector<double> stalls, insertions, answers;
    bool kept = true;
    for (int run = 0; run < kRuns; ++run) {
        if (!field.clear() || !field.focus("single") ||
            !test::spinUntil(
                [&] {
                    const auto front = windows->frontmostApplication();
                    return front && front->processId == field.pid();
                },
                5s)) {
            std::fprintf(stderr, "the field app did not get the focus\n");
            return 1;
        }
        QElapsedTimer question;
        question.start();
        bool answered = false;
        clipboard->whenOwnerAnswers(Selection::clipboard, [&](bool) { answered = true; });
        test::spinUntil([&] { return answered; }, 5s);
        answers.push_back(static_cast<double>(question.nsecsElapsed()) / 1e6);

        TextInsertionManager manager(MainThreadScheduler::instance(), *settings,
                                     TextInsertionManager::Platform{*windows, readOnly, *input, *clipboard, notifier},
                                     TextInsertionManager::OwnIdentity{static_cast<qint32>(getpid()), {}, {}});
        manager.captureInsertionTarget();
        double longest = 0;
        QElapsedTimer gap;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, static_cast<double>(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        QElapsedTimer timer;
        timer.start();
        gap.start();
        tick.start(5);
        manager.insertText(text);
        if (!test::spinUntil([&] { return field.text("single") == text && !manager.isInserting(); }, 20s)) {
            std::fprintf(stderr, "the text did not arrive (%s)\n", qPrintable(field.text("single")));
            return 1;
        }
        insertions.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        tick.stop();
        stalls.push_back(longest);
        kept = kept && XGetSelectionOwner(x, clipboardAtom) == ownerWindow;
    }
    QElapsedTimer snapshot;
    snapshot.start();
    clipboard->snapshot(Selection::clipboard);
    const double snapshotMs = static_cast<double>(snapshot.nsecsElapsed()) / 1e6;
    ::kill(static_cast<pid_t>(owner.pid()), SIGCONT);
    XCloseDisplay(x);

    std::printf("runs: %d\n", kRuns);
    std::printf("insertion_main_thread_longest_stall_ms: %.1f\n", median(stalls));
    std::printf("insertion_ms: %.1f\n", median(insertions));
    std::printf("owner_question_answer_ms: %.1f\n", median(answers));
    std::printf("owner_kept_clipboard: %d\n", kept ? 1 : 0);
    std::printf("snapshot_on_main_thread_ms: %.1f\n", snapshotMs);
    return 0;
}
