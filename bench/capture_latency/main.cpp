// Capture latency on the default source of the running sound server: how long from
// startCapture() until subscribers get the first buffer, and how evenly buffers follow.
//
//   murmo-capture-latency-bench [--sessions N] [--seconds S]
//
// Prints first_buffer_ms (median over the sessions), first_buffer_ms_max and the buffer
// interval percentiles, all measured where subscribers receive the buffers.

#include "capture/AudioManager.h"
#include "core/Diagnostics.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace murmo;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = p / 100.0 * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(rank);
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int sessions = 10;
    double secondsPerSession = 2.0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--sessions")
            sessions = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--seconds")
            secondsPerSession = std::max(0.2, args[i + 1].toDouble());
    }
    diag::setOutputSink([](const std::string&) {});  // keep the output to the figures

    auto settings = SettingsStore::inMemory();
    SerialQueue queue(AudioManager::captureQueueLabel);
    AudioManager manager(MainThreadScheduler::instance(), queue, *settings, audio::createAudioBackend(), nullptr);
    std::vector<QString> warnings;
    auto warningSub = manager.userWarningPublisher().subscribe([&](const QString& w) { warnings.push_back(w); });

    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    auto sub = manager.audioBufferPublisher().subscribe([&](const AudioBuffer&) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        arrivals.push_back(now);
    });

    std::vector<double> firstBuffer;
    std::vector<double> intervals;
    std::size_t buffers = 0;
    for (int s = 0; s < sessions; ++s) {
        {
            std::lock_guard lock(mutex);
            arrivals.clear();
        }
        const auto start = Clock::now();
        if (!manager.startCapture()) {
            std::fprintf(stderr, "capture did not start: %s\n",
                         warnings.empty() ? "no reason given" : qPrintable(warnings.back()));
            return 1;
        }
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(secondsPerSession * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        manager.stopCapture();
        queue.sync([] {});  // let delivered buffers land

        std::lock_guard lock(mutex);
        if (arrivals.empty()) {
            std::fprintf(stderr, "no buffer arrived in session %d\n", s + 1);
            return 1;
        }
        firstBuffer.push_back(ms(arrivals.front() - start));
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            intervals.push_back(ms(arrivals[i] - arrivals[i - 1]));
        buffers += arrivals.size();
    }

    std::printf("sessions: %d\n", sessions);
    std::printf("buffers: %zu\n", buffers);
    std::printf("first_buffer_ms: %.1f\n", percentile(firstBuffer, 50));
    std::printf("first_buffer_ms_max: %.1f\n", *std::max_element(firstBuffer.begin(), firstBuffer.end()));
    std::printf("buffer_interval_ms_p50: %.1f\n", percentile(intervals, 50));
    std::printf("buffer_interval_ms_p99: %.1f\n", percentile(intervals, 99));
    return 0;
}
