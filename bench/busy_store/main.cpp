// murmo-busy-store-bench: the murmo program's answers over D-Bus (a desktop search question, which
// the main thread answers from the notes it shows) while another program holds the notes store in
// a write transaction, through a dictation made meanwhile (its start, its end and the retries of
// its text), then once the store is free again. Prints:
//   round_trip_store_held_max_ms    the slowest answer while the store was held
//   round_trip_store_held_p99_ms
//   round_trip_store_free_max_ms    the slowest answer afterwards, with a dictation as well
//   round_trip_median_ms            all answers
//   answers_over_50ms_store_held    how many answers took longer than 50 ms while it was held
//   answers_over_50ms_store_free    the same afterwards (a busy machine's own stalls)
// Run through run.sh.

#include "shell/FakeStatusNotifierWatcher.h"
#include "insertion_app/InsertionRig.h"
#include "support/QtTestUtils.h"
#include "bench/support/MainThreadProber.h"
#include "bench/support/ProgramBenchSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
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
#include <csignal>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;
using murmo::test::spinFor;
using murmo::test::spinUntil;

namespace {

long over(const std::vector<double>& values, double limit)
{
    return std::count_if(values.begin(), values.end(), [limit](double value) { return value > limit; });
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * double(values.size() - 1));
    return values[at];
}

}  // namespace

int main(int argc, char** argv)
{
    const QByteArray display = murmo::bench::programBenchDisplay("murmo-busy-store-bench");
    if (display.isEmpty())
        return 1;
    QGuiApplication app(argc, argv);

    murmo::test::FakeStatusNotifierWatcher panel;
    if (!panel.start()) {
        std::fprintf(stderr, "murmo-busy-store-bench: cannot own the StatusNotifierWatcher name\n");
        return 1;
    }
    QTemporaryDir profile;
    const QString speech = murmo::bench::prepareProgramProfile(profile);

    murmo::test::FieldApp field;
    if (const QString problem = field.start(QStringLiteral(MURMO_FIELD_APP), QString::fromLatin1(display)); !problem.isEmpty()) {
        std::fprintf(stderr, "murmo-busy-store-bench: %s\n", qPrintable(problem));
        return 1;
    }

    QProcess murmo;
    murmo::bench::setUpProgram(murmo, profile);
    QString output;
    auto saw = [&](const char* text) {
        output += QString::fromUtf8(murmo.readAll());
        return output.contains(QLatin1String(text));
    };
    murmo.start(QStringLiteral(MURMO_BINARY), {});
    if (!spinUntil([&] { return saw("Status item ready"); }, 30s)) {
        std::fprintf(stderr, "murmo-busy-store-bench: no status item\n%s", qPrintable(output));
        return 1;
    }
    spinFor(3s);  // the key monitor starts a moment after the status item

    field.focus("single");
    Display* x = XOpenDisplay(display.constData());
    const KeyCode dictationKey = XKeysymToKeycode(x, XK_Control_R);
    murmo::bench::MainThreadProber prober(5ms);
    // One dictation while probing: the key down, the sentence, the key up, its text's retries.
    const auto dictate = [&](std::vector<double>* roundTrips) {
        XTestFakeKeyEvent(x, dictationKey, True, CurrentTime);
        XFlush(x);
        QProcess play;
        play.start("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), speech});
        prober.runFor(4s, roundTrips);
        XTestFakeKeyEvent(x, dictationKey, False, CurrentTime);
        XFlush(x);
        play.waitForFinished(10000);
        prober.runFor(12s, roundTrips);
    };

    std::vector<double> held;
    std::vector<double> free;
    {
        SQLite::Database other(QFile::encodeName(profile.filePath("data/Murmo/notes.store")).toStdString(),
                               SQLite::OPEN_READWRITE);
        other.exec("BEGIN IMMEDIATE");
        other.exec("CREATE TABLE held_by_another_program (x)");
        dictate(&held);
        other.exec("ROLLBACK");
    }
    dictate(&free);
    XCloseDisplay(x);
    const bool saved = spinUntil([&] { return saw("Every dictation that waited is saved now"); }, 10s);

    std::vector<double> all = held;
    all.insert(all.end(), free.begin(), free.end());
    std::printf("round_trip_store_held_max_ms: %.1f\n", percentile(held, 1.0));
    std::printf("round_trip_store_held_p99_ms: %.1f\n", percentile(held, 0.99));
    std::printf("round_trip_store_free_max_ms: %.1f\n", percentile(free, 1.0));
    std::printf("round_trip_median_ms: %.1f\n", percentile(all, 0.5));
    std::printf("answers_over_50ms_store_held: %ld of %zu\n", over(held, 50), held.size());
    std::printf("answers_over_50ms_store_free: %ld of %zu\n", over(free, 50), free.size());
    if (!saved)
        std::fprintf(stderr, "murmo-busy-store-bench: the dictation made while the store was held was not saved\n");

    ::kill(static_cast<pid_t>(murmo.processId()), SIGTERM);
    murmo.waitForFinished(10000);
    return saved ? 0 : 1;
}
