// murmo-key-to-capture-bench: how long after the dictation key (Right Ctrl, as on keyboards
// without an Fn key the program sees) goes down murmo has its first captured audio, on the real
// program with a PulseAudio source and a focused text field whose insertion target it reads.
// The moment is murmo's own line for the first buffer of a capture session, read from its output.
// Prints key_press_to_first_sample_ms (median) and key_press_to_first_sample_ms_max.
//   bench/key_to_capture/run.sh [build dir] [presses]

#include "shell/FakeStatusNotifierWatcher.h"
#include "insertion_app/InsertionRig.h"
#include "support/QtTestUtils.h"
#include "bench/support/ProgramBenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;
using murmo::test::spinUntil;

namespace {

constexpr const char* firstBufferLine = "Capture buffer format";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv)
{
    const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (display.isEmpty() || qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SINK")) {
        std::fprintf(stderr, "murmo-key-to-capture-bench: run it through bench/key_to_capture/run.sh\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 15;

    murmo::test::FakeStatusNotifierWatcher panel;
    if (!panel.start()) {
        std::fprintf(stderr, "murmo-key-to-capture-bench: cannot own the StatusNotifierWatcher name\n");
        return 1;
    }
    QTemporaryDir profile;
    for (const char* sub : {"config/Murmo", "data", "cache", "home"})
        QDir().mkpath(profile.filePath(sub));
    {
        QFile file(profile.filePath("config/Murmo/settings.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"hasCompletedSetup", true}, {"enableAICleanup", false},
                                             {"enableAITitleGeneration", false}, {"soundCuesEnabled", false}})
                       .toJson());
    }
    murmo::test::FieldApp field;
    if (const QString problem = field.start(QStringLiteral(MURMO_FIELD_APP), QString::fromLatin1(display)); !problem.isEmpty()) {
        std::fprintf(stderr, "murmo-key-to-capture-bench: %s\n", qPrintable(problem));
        return 1;
    }

    QProcess murmo;
    murmo::bench::setUpProgram(murmo, profile);
    QString output;
    auto count = [&](const char* text) {
        output += QString::fromUtf8(murmo.readAll());
        return output.count(QLatin1String(text));
    };
    murmo.start(QStringLiteral(MURMO_BINARY), {});
    if (!spinUntil([&] { return count("Status item ready") > 0; }, 30s)) {
        std::fprintf(stderr, "murmo-key-to-capture-bench: no status item\n%s", qPrintable(output));
        return 1;
    }
    field.focus("single");

    Display* x = XOpenDisplay(display.constData());
    const KeyCode rightCtrl = XKeysymToKeycode(x, XK_Control_R);
    auto setKey = [&](bool down) {
        XTestFakeKeyEvent(x, rightCtrl, down ? True : False, CurrentTime);
        XSync(x, False);
    };

    std::vector<double> samples;
    int attempts = 0;
    while (static_cast<int>(samples.size()) < presses && attempts < presses + 10) {
        ++attempts;
        const qsizetype before = count(firstBufferLine);
        const qsizetype stopsBefore = count("Listening stopped");
        QElapsedTimer clock;
        setKey(true);
        clock.start();
        // The key monitor starts a moment after the status item: an unseen first press is made again.
        const bool captured = spinUntil([&] { return count(firstBufferLine) > before; }, 3s);
        const double elapsed = clock.nsecsElapsed() / 1e6;
        murmo::test::spinFor(400ms);
        setKey(false);
        if (!captured)
            continue;
        samples.push_back(elapsed);
        spinUntil([&] { return count("Listening stopped") > stopsBefore; }, 10s);
        murmo::test::spinFor(1s);
    }
    XCloseDisplay(x);
    murmo.terminate();
    murmo.waitForFinished(10000);
    if (samples.empty()) {
        std::fprintf(stderr, "murmo-key-to-capture-bench: murmo never captured\n%s", qPrintable(output));
        return 1;
    }
    std::printf("key_press_to_first_sample_ms: %.1f\n", median(samples));
    std::printf("key_press_to_first_sample_ms_max: %.1f\n", *std::max_element(samples.begin(), samples.end()));
    return 0;
}
