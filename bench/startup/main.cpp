// murmo-startup-bench: start-up time, idle memory and dictation latency of the murmo program.
// Prints start_to_ready_ms, idle_rss_mb and release_to_text_ms. Run through run.sh.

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

#include <csignal>
#include <cstdio>

using namespace std::chrono_literals;
using murmo::test::spinUntil;

namespace {

double rssMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const QByteArray display = murmo::bench::programBenchDisplay("murmo-startup-bench");
    if (display.isEmpty())
        return 1;
    QGuiApplication app(argc, argv);

    murmo::test::FakeStatusNotifierWatcher panel;
    if (!panel.start()) {
        std::fprintf(stderr, "murmo-startup-bench: cannot own the StatusNotifierWatcher name\n");
        return 1;
    }
    QTemporaryDir profile;
    const QString speech = murmo::bench::prepareProgramProfile(profile);

    murmo::test::FieldApp field;
    if (const QString problem = field.start(QStringLiteral(MURMO_FIELD_APP), QString::fromLatin1(display)); !problem.isEmpty()) {
        std::fprintf(stderr, "murmo-startup-bench: %s\n", qPrintable(problem));
        return 1;
    }

    QProcess murmo;
    murmo::bench::setUpProgram(murmo, profile);
    QString output;
    auto saw = [&](const char* text) {
        output += QString::fromUtf8(murmo.readAll());
        return output.contains(QLatin1String(text));
    };

    QElapsedTimer clock;
    clock.start();
    murmo.start(QStringLiteral(MURMO_BINARY), {});
    if (!spinUntil([&] { return saw("Status item ready"); }, 30s)) {
        std::fprintf(stderr, "murmo-startup-bench: no status item\n%s", qPrintable(output));
        return 1;
    }
    std::printf("start_to_ready_ms: %.1f\n", clock.nsecsElapsed() / 1e6);
    std::fflush(stdout);

    murmo::test::spinFor(5s);
    std::printf("idle_rss_mb: %.1f\n", rssMegabytes(murmo.processId()));
    std::fflush(stdout);

    field.focus("single");
    Display* x = XOpenDisplay(display.constData());
    const KeyCode dictationKey = XKeysymToKeycode(x, XK_Control_R);
    XTestFakeKeyEvent(x, dictationKey, True, CurrentTime);
    XFlush(x);
    const bool listening = spinUntil([&] { return saw("Starting speech transcription"); }, 10s);
    QProcess::execute("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), speech});
    murmo::test::spinFor(700ms);
    XTestFakeKeyEvent(x, dictationKey, False, CurrentTime);
    XFlush(x);
    QElapsedTimer released;
    released.start();
    // Finals of earlier utterances may already be in the field when the key goes up: the figure
    // is when the field last changed after the release (0 when it held everything already).
    QString seen = field.text("single");
    double lastChangeMs = 0;
    const bool inserted = listening && spinUntil(
        [&] {
            const QString now = field.text("single");
            if (now != seen) {
                seen = now;
                lastChangeMs = released.nsecsElapsed() / 1e6;
            }
            return !seen.trimmed().isEmpty() && released.elapsed() - lastChangeMs > 2000;
        },
        30s);
    if (inserted)
        std::printf("release_to_text_ms: %.1f\n", lastChangeMs);
    else
        std::fprintf(stderr, "murmo-startup-bench: the dictation did not reach the field\n%s", qPrintable(output));
    XCloseDisplay(x);

    ::kill(static_cast<pid_t>(murmo.processId()), SIGTERM);
    murmo.waitForFinished(10000);
    return inserted ? 0 : 1;
}
