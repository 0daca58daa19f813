// Time from insertText until the text reads back from a real Qt text field, per method:
// accessibility, verified paste, keystrokes. Needs Xvfb and the accessibility bus; run.sh
// beside this file starts both.
#include "app/insertion/TextInsertionManager.h"
#include "core/Diagnostics.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "insertion_app/InsertionRig.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace murmo;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 15;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv)
{
    QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    if (display.isEmpty() || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "murmo-insertion-bench needs an X display and a session bus with the accessibility bus; "
                             "run bench/insertion_latency/run.sh\n");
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
    if (const QString problem = field.start(QStringLiteral(MURMO_FIELD_APP), QString::fromLocal8Bit(display)); !problem.isEmpty()) {
        std::fprintf(stderr, "cannot start the field app: %s\n", qPrintable(problem));
        return 1;
    }
    auto settings = SettingsStore::inMemory();
    test::ReadOnlyAccessibility readOnly(accessibility);
    test::NoPasteInput noPaste(*input);

    const QString shortText = QStringLiteral("Meeting moved to Thursday at 3 pm, café on Main Street.");
    // A long dictation typed: the pauses between its runs of keys, where the front is looked at.
    const QString longText = QStringLiteral(
        "Please send the quarterly report to the whole team before Friday, and remind everyone that the "
        "meeting moved to Thursday at 3 pm in the café on Main Street; bring the slides, the notes and the budget.");
    struct Method {
        const char* name;
        AccessibilityService* accessibility;
        InputInjector* input;
        const QString& text;
    };
    const Method methods[] = {
        {"accessibility_ms", &accessibility, input.get(), shortText},
        {"paste_ms", &readOnly, input.get(), shortText},
        {"keystrokes_ms", &readOnly, &noPaste, shortText},
        {"keystrokes_200_characters_ms", &readOnly, &noPaste, longText},
    };
    std::printf("text_characters: %lld\nlong_text_characters: %lld\nruns_per_method: %d\n",
                static_cast<long long>(shortText.size()), static_cast<long long>(longText.size()), kRuns);
    for (const Method& method : methods) {
        const QString& text = method.text;
        std::vector<double> times;
        for (int run = 0; run < kRuns; ++run) {
            if (!field.clear() || !field.focus("single")) {
                std::fprintf(stderr, "the field app stopped answering\n");
                return 1;
            }
            const bool ready = test::spinUntil(
                [&] {
                    const auto front = windows->frontmostApplication();
                    const auto element = accessibility.focusedElement();
                    return front && front->processId == field.pid() && element && element->processId() == field.pid();
                },
                5s);
            if (!ready) {
                std::fprintf(stderr, "the field app did not get the focus\n");
                return 1;
            }
            TextInsertionManager manager(MainThreadScheduler::instance(), *settings,
                                         TextInsertionManager::Platform{*windows, *method.accessibility, *method.input,
                                                                        *clipboard, notifier},
                                         TextInsertionManager::OwnIdentity{static_cast<qint32>(getpid()), {}, {}});
            manager.captureInsertionTarget();
            QElapsedTimer timer;
            timer.start();
            manager.insertText(text);
            if (!test::spinUntil([&] { return field.text("single") == text; }, 10s)) {
                std::fprintf(stderr, "%s: the text did not arrive (%s)\n", method.name, qPrintable(field.text("single")));
                return 1;
            }
            times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            // Let the attempt finish (paste watch, clipboard restore) before the next run.
            test::spinUntil([] { return false; }, 1200ms);
        }
        std::printf("%s: %.1f\n", method.name, median(times));
        std::fflush(stdout);
    }
    return 0;
}
