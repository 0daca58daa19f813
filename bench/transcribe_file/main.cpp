// murmo-transcribe-file: feeds an audio file through a recognition engine the way the speech
// manager feeds capture buffers, and prints every result with the timings.
//
//   murmo-transcribe-file [--engine appleSpeech] [--language en-US] [--realtime] speech.wav
//   murmo-transcribe-file --engine whisper (--model-folder <dir> | --model <id>) speech.wav
//
// An engine that wants another audio format (Whisper: 16 kHz float mono) gets the file converted
// to it first, as the speech manager converts capture buffers. The Whisper engine is given time
// to load its model before the audio starts.

#include "bench/transcribe_file/FileTranscription.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "speech/AudioConverter.h"
#include "speech/EngineFactory.h"
#include "speech/WhisperEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <cmath>
#include <cstdio>

using namespace murmo;

namespace {

void print(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString milliseconds(std::optional<double> ms)
{
    return ms ? QString::number(std::llround(*ms)) : QStringLiteral("-1");
}

// The file in the engine's format, or nothing (with the reason) when it cannot be converted.
std::optional<bench::FileAudio> convertedFor(const SpeechRecognitionEngine& engine, const bench::FileAudio& audio,
                                             QString* error)
{
    const std::optional<AudioFormat> wanted = engine.preferredAudioFormat();
    if (!wanted || audio.format == *wanted)
        return audio;
    auto converter = AudioConverter::create(audio.format, *wanted, error);
    if (!converter)
        return std::nullopt;
    auto body = converter->convert(AudioBuffer::fromFloat(audio.format, audio.samples), error);
    if (!body)
        return std::nullopt;
    auto tail = converter->drain(error);
    if (!tail)
        return std::nullopt;
    bench::FileAudio converted;
    converted.format = *wanted;
    converted.samples.assign(body->floatSamples().begin(), body->floatSamples().end());
    converted.samples.insert(converted.samples.end(), tail->floatSamples().begin(), tail->floatSamples().end());
    return converted;
}

// Waits on the event loop until the Whisper model has loaded or failed to; the load time in ms,
// or nothing with the engine's reason.
std::optional<double> waitForModel(WhisperEngine& engine, QString* reason)
{
    QString lastError;
    Subscription errors = engine.errorPublisher().subscribe([&](const Error& e) { lastError = e.description; });
    QElapsedTimer clock;
    clock.start();
    while (engine.isModelLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (engine.isModelLoaded())
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    *reason = lastError.isEmpty() ? engine.modelLoadErrorMessage().value_or(QString()) : lastError;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("murmo-transcribe-file"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Transcribes an audio file through a Murmo recognition engine."));
    parser.addHelpOption();
    QCommandLineOption engineOption(QStringLiteral("engine"), QStringLiteral("Engine raw value (appleSpeech, whisper)."),
                                    QStringLiteral("engine"), QStringLiteral("appleSpeech"));
    QCommandLineOption languageOption(QStringLiteral("language"), QStringLiteral("Recognition language identifier."),
                                      QStringLiteral("id"));
    QCommandLineOption realtimeOption(QStringLiteral("realtime"), QStringLiteral("Feed the audio at real time."));
    QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for the final result after the audio (15)."),
                                     QStringLiteral("seconds"), QStringLiteral("15"));
    QCommandLineOption modelFolderOption(QStringLiteral("model-folder"),
                                         QStringLiteral("Whisper: a folder holding a ggml model file."),
                                         QStringLiteral("dir"));
    QCommandLineOption modelOption(QStringLiteral("model"),
                                   QStringLiteral("Whisper: the identifier of a downloaded model (whisper-base)."),
                                   QStringLiteral("id"));
    parser.addOptions({engineOption, languageOption, realtimeOption, timeoutOption, modelFolderOption, modelOption});
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("WAV file to transcribe."));
    parser.process(app);

    if (parser.positionalArguments().size() != 1) {
        std::fputs("usage: murmo-transcribe-file [--engine appleSpeech|whisper] [--model-folder dir | --model id] "
                   "[--language id] [--realtime] file.wav\n",
                   stderr);
        return 2;
    }
    const auto engineType = engine_type::fromRawValue(parser.value(engineOption));
    if (!engineType) {
        std::fprintf(stderr, "unknown engine \"%s\"\n", qPrintable(parser.value(engineOption)));
        return 2;
    }
    QString readError;
    const auto audio = bench::readAudioFile(parser.positionalArguments().first(), &readError);
    if (!audio) {
        std::fprintf(stderr, "%s\n", qPrintable(readError));
        return 2;
    }

    // The user's settings are left alone: the tool keeps its own in memory.
    auto settings = SettingsStore::inMemory();
    EngineEnvironment environment{&MainThreadScheduler::instance(), settings.get(), nullptr, nullptr};
    std::optional<QString> modelId;
    if (parser.isSet(modelOption))
        modelId = parser.value(modelOption);
    if (parser.isSet(modelFolderOption)) {
        const QFileInfo folder(parser.value(modelFolderOption));
        if (!folder.isDir()) {
            std::fprintf(stderr, "%s is not a folder\n", qPrintable(parser.value(modelFolderOption)));
            return 2;
        }
        const QString path = folder.absoluteFilePath();
        modelId = folder.fileName();
        environment.makeWhisperEngine = [path, settings = settings.get()](const std::optional<QString>& id) {
            WhisperEngineEnvironment whisper;
            whisper.settings = settings;
            whisper.modelFolder = [path](const QString&) { return path; };
            whisper.isModelDownloaded = [path](const QString&) { return QFileInfo(path).isDir(); };
            return std::make_unique<WhisperEngine>(id, std::move(whisper));
        };
    }
    if (*engineType == EngineType::whisper && !modelId) {
        std::fputs("the Whisper engine needs --model-folder or --model\n", stderr);
        return 2;
    }
    EngineFactory factory(std::move(environment));
    auto engine = factory.makeEngine(*engineType, modelId);
    if (parser.isSet(languageOption))
        engine->setLanguage(parser.value(languageOption));
    if (!engine->isAvailable()) {
        std::fprintf(stderr, "%s is not available on this machine\n", qPrintable(engine_type::displayName(*engineType)));
        return 3;
    }

    if (auto* whisper = dynamic_cast<WhisperEngine*>(engine.get())) {
        QString reason;
        const auto loadMs = waitForModel(*whisper, &reason);
        if (!loadMs) {
            std::fprintf(stderr, "the Whisper model could not be loaded: %s\n", qPrintable(reason));
            return 3;
        }
        print(QStringLiteral("timing: model_load_ms=%1").arg(std::llround(*loadMs)));
    }
    QString convertError;
    const auto fed = convertedFor(*engine, *audio, &convertError);
    if (!fed) {
        std::fprintf(stderr, "cannot convert the audio for the engine: %s\n", qPrintable(convertError));
        return 2;
    }

    bench::EngineTarget target(*engine);
    bench::RunOptions options;
    options.realtime = parser.isSet(realtimeOption);
    options.finalTimeoutSeconds = parser.value(timeoutOption).toDouble();
    const bench::RunReport report =
        bench::transcribe(target, *fed, options, [](const bench::RunEvent& event) { print(bench::describe(event)); });

    print(QStringLiteral("timing: first_partial_ms=%1 final_after_stop_ms=%2 audio_ms=%3 processing_ms=%4")
              .arg(milliseconds(report.firstPartialMs), milliseconds(report.finalAfterStopMs),
                   milliseconds(report.audioMs), milliseconds(report.processingMs)));
    return report.finalCount > 0 ? 0 : 1;
}
