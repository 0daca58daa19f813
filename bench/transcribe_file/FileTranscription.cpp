#include "bench/transcribe_file/FileTranscription.h"

#include "core/QtScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace murmo::bench {

double FileAudio::durationSeconds() const
{
    if (!format.isValid())
        return 0.0;
    return static_cast<double>(samples.size() / static_cast<std::size_t>(format.channelCount)) / format.sampleRate;
}

std::optional<FileAudio> readAudioFile(const QString& path, QString* error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, QString::fromUtf8(sf_strerror(nullptr)));
        return std::nullopt;
    }
    if (info.channels < 1 || info.channels > 2 || info.samplerate <= 0) {
        sf_close(file);
        if (error)
            *error = QStringLiteral("%1 has %2 channels; mono or stereo audio is needed.").arg(path).arg(info.channels);
        return std::nullopt;
    }
    FileAudio audio;
    audio.format = AudioFormat{static_cast<double>(info.samplerate), info.channels, SampleType::Float32, true};
    audio.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    audio.samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)) *
                         static_cast<std::size_t>(info.channels));
    return audio;
}

QString describe(const RunEvent& event)
{
    switch (event.kind) {
    case RunEvent::Kind::partial:
        return QStringLiteral("partial: ") + event.text;
    case RunEvent::Kind::final:
        return QStringLiteral("final: ") + event.text;
    case RunEvent::Kind::error:
        return QStringLiteral("error: %1 %2 %3").arg(event.error.domain).arg(event.error.code).arg(event.error.description);
    }
    return {};
}

RunReport transcribe(TranscriptionTarget& target, const FileAudio& audio, const RunOptions& options,
                     const std::function<void(const RunEvent&)>& onEvent)
{
    auto& main = MainThreadScheduler::instance();
    RunReport report;
    report.audioMs = audio.durationSeconds() * 1000.0;

    QEventLoop loop;
    QElapsedTimer clock;
    std::optional<double> stoppedAt;
    bool finished = false;
    auto finish = [&] {
        if (finished)
            return;
        finished = true;
        report.processingMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        loop.quit();
    };
    auto record = [&](RunEvent event) {
        if (onEvent)
            onEvent(event);
        report.events.push_back(event);
    };

    Subscription results = target.results().subscribe(main, [&](const TranscriptionResult& result) {
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (result.isFinal) {
            ++report.finalCount;
            report.finalText = result.text;
            if (stoppedAt && !report.finalAfterStopMs)
                report.finalAfterStopMs = now - *stoppedAt;
            record({RunEvent::Kind::final, result.text, {}});
            finish();
        } else {
            if (!report.firstPartialMs)
                report.firstPartialMs = now;
            record({RunEvent::Kind::partial, result.text, {}});
        }
    });
    Subscription errors = target.errors().subscribe(main, [&](const Error& error) {
        record({RunEvent::Kind::error, {}, error});
        if (!target.isRunning() && !stoppedAt)
            finish();  // the session ended before the audio did
    });

    Subject<AudioBuffer> stream;
    clock.start();
    target.start(stream);

    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] { finish(); });

    std::atomic<bool> cancelled{false};
    std::thread feeder([&] {
        const int channels = audio.format.channelCount;
        const std::size_t framesPerBuffer =
            std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(audio.format.sampleRate * options.bufferSeconds)));
        const std::size_t totalFrames = audio.samples.size() / static_cast<std::size_t>(channels);
        const auto began = std::chrono::steady_clock::now();
        std::mt19937 random(options.irregularSeed.value_or(0));
        std::uniform_int_distribution<std::size_t> irregularFrames(1, 4 * framesPerBuffer);
        std::uniform_real_distribution<double> irregularPause(0.0, options.maxPauseSeconds);
        for (std::size_t frame = 0, count = 0; frame < totalFrames && !cancelled; frame += count) {
            count = std::min(options.irregularSeed ? irregularFrames(random) : framesPerBuffer, totalFrames - frame);
            if (options.irregularSeed)
                std::this_thread::sleep_for(std::chrono::duration<double>(irregularPause(random)));
            std::vector<float> chunk(audio.samples.begin() + static_cast<std::ptrdiff_t>(frame * channels),
                                     audio.samples.begin() + static_cast<std::ptrdiff_t>((frame + count) * channels));
            stream.send(AudioBuffer::fromFloat(audio.format, std::move(chunk)));
            if (options.realtime) {
                const auto due = began + std::chrono::duration<double>((frame + count) / audio.format.sampleRate);
                std::this_thread::sleep_until(due);
            }
        }
        main.post([&] {
            if (finished)
                return;
            stoppedAt = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            target.stop();
            giveUp.start(static_cast<int>(options.finalTimeoutSeconds * 1000));
        });
    });

    loop.exec();
    cancelled = true;
    feeder.join();
    // Work the feeder posted refers to this frame; let it run (it sees `finished`) before leaving.
    QCoreApplication::processEvents();
    if (target.isRunning())
        target.stop();
    return report;
}

}  // namespace murmo::bench
