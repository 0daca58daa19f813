// The main window over 10,000 notes, each figure from the action until the window has drawn
// its next frame:
//   open_window_ms        showing the window (QML loaded at the first showing) to the first frame
//   search_keystroke_ms   one character typed into the search box until the list has redrawn
//                         (median of the keystrokes of a few words)
//   switch_note_ms        clicking another note in the list until the editor has redrawn (median)
//   open_window_qml_load_ms  the part of open_window_ms spent loading the QML
// Run under a display: xvfb-run -a build/bench/main_window/murmo-main-window-bench
// (QT_QUICK_BACKEND=software draws without OpenGL, which a virtual X server only emulates).
#include "MainWindowRig.h"

#include "bench/support/BenchSupport.h"
#include "bench/support/WindowBenchSupport.h"
#include "core/Diagnostics.h"
#include "ui/main/NoteListModel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QSurfaceFormat>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace murmo;

namespace {

constexpr int noteCount = 10000;

}  // namespace

int main(int argc, char** argv)
{
    bench::drawFramesAtOnce();
    QGuiApplication app(argc, argv);
    // The controller's diagnostics would drown the figures.
    diag::setOutputSink([](const std::string&) {});
    diag::setSystemLogSink([](const std::string&) {});
    QTemporaryDir data;
    MainWindowRig rig(data.path());
    rig.addGeneratedNotes(noteCount);

    QElapsedTimer timer;
    timer.start();
    QQuickView& view = rig.createView();
    const double loadMs = timer.nsecsElapsed() / 1e6;
    view.show();
    if (!bench::waitForFrame(view)) {
        std::fprintf(stderr, "murmo-main-window-bench: the window drew no frame (is there a display?)\n");
        return 1;
    }
    const double openMs = timer.nsecsElapsed() / 1e6;
    rig.settle(300);

    // Typing into the search box: each character narrows (or widens) the list.
    auto* search = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("searchField"));
    if (!search) {
        std::fprintf(stderr, "murmo-main-window-bench: no search field\n");
        return 1;
    }
    std::vector<double> keystrokes;
    for (const char* word : {"garden", "invoice", "note 42"}) {
        search->forceActiveFocus();
        rig.window().clearSearch();
        bench::waitForFrame(view);
        for (const char* c = word; *c; ++c) {
            timer.restart();
            bench::typeCharacter(view, QLatin1Char(*c));
            bench::waitForFrame(view);
            keystrokes.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    rig.window().clearSearch();
    bench::waitForFrame(view);
    // Switching between notes of the list.
    std::vector<double> switches;
    const NoteListModel& rows = *rig.window().notesModel();
    for (int i = 0; i < 30 && i < rows.count(); ++i) {
        const NoteData next = rows.noteAt((i * 7) % rows.count());
        if (rig.window().selectedNoteID() == next.id)
            continue;
        timer.restart();
        rig.window().selectNote(next.id);
        bench::waitForFrame(view);
        switches.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::printf("notes: %d\n", noteCount);
    std::printf("open_window_ms: %.1f\n", openMs);
    std::printf("open_window_qml_load_ms: %.1f\n", loadMs);
    std::printf("search_keystroke_ms: %.1f\n", bench::median(keystrokes));
    std::printf("switch_note_ms: %.1f\n", bench::median(switches));
    return 0;
}
