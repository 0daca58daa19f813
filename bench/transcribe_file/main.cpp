// murmo-transcribe-file: feeds an audio file through the speech manager and the engine it runs,
// as a dictation is fed from the microphone, and prints every result with the timings.
//
//   murmo-transcribe-file [--engine appleSpeech|appleSpeechAnalyzer|whisper] [--model id]
//                         [--model-folder dir] [--language en-US] [--realtime] speech.wav

#include "bench/transcribe_file/FileTranscription.h"
#include "bench/transcribe_file/SpeechManagerTarget.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/EngineFactory.h"
#include "speech/ModelManager.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "speech/SpeechManager.h"
#include "speech/SpeechTexts.h"
#include "speech/WhisperEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <future>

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

// Waits until the built-in recognizer's model for the language is loaded (the engines start
// loading it when they are made); the wait in ms, or nothing when it cannot be loaded.
std::optional<double> waitForBuiltInModel(speechplatform::SpeechPlatform& platform, EngineType engine,
                                          const QString& languageIdentifier)
{
    const auto locale = engine == EngineType::appleSpeech
        ? RecognitionLanguageCatalog::legacyLocale(languageIdentifier, platform)
        : RecognitionLanguageCatalog::analyzerLocale(languageIdentifier, platform);
    if (!locale)
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    auto outcome = std::make_shared<std::promise<bool>>();
    auto ready = outcome->get_future();
    platform.prepareAnalyzer(*locale, [outcome](bool loaded) { outcome->set_value(loaded); });
    if (!ready.get())
        return std::nullopt;
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("murmo-transcribe-file"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Transcribes an audio file through the Murmo speech manager and a recognition engine."));
    parser.addHelpOption();
    QCommandLineOption engineOption(QStringLiteral("engine"), QStringLiteral("Engine raw value: appleSpeech (default), appleSpeechAnalyzer or whisper."),
                                    QStringLiteral("engine"), QStringLiteral("appleSpeech"));
    QCommandLineOption languageOption(QStringLiteral("language"), QStringLiteral("Recognition language identifier."),
                                      QStringLiteral("id"));
    QCommandLineOption realtimeOption(QStringLiteral("realtime"), QStringLiteral("Feed the audio at real time."));
    QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for the final result after the audio (15)."),
                                     QStringLiteral("seconds"), QStringLiteral("15"));
    QCommandLineOption modelOption(QStringLiteral("model"), QStringLiteral("Whisper model identifier."),
                                   QStringLiteral("id"));
    QCommandLineOption modelFolderOption(QStringLiteral("model-folder"),
                                         QStringLiteral("Folder holding a Whisper model file (instead of the model store)."),
                                         QStringLiteral("dir"));
    parser.addOptions({engineOption, languageOption, realtimeOption, timeoutOption, modelOption, modelFolderOption});
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("WAV file to transcribe."));
    parser.process(app);

    if (parser.positionalArguments().size() != 1) {
        std::fputs("usage: murmo-transcribe-file [--engine raw value] [--model id] [--model-folder dir] [--language id] "
                   "[--realtime] file.wav\n",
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

    // Diagnostics go to standard error, so standard output holds the results alone.
    diag::setOutputSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });

    // The user's settings are left alone: the tool keeps its own in memory.
    auto settings = SettingsStore::inMemory();
    QString modelFolder;
    if (parser.isSet(modelFolderOption)) {
        const QFileInfo folder(parser.value(modelFolderOption));
        if (!folder.isDir()) {
            std::fprintf(stderr, "%s is not a folder\n", qPrintable(parser.value(modelFolderOption)));
            return 2;
        }
        modelFolder = folder.absoluteFilePath();
    }
    NotificationCenter notifications;
    // Without a model folder the models Murmo downloaded are used.
    const auto maintenance = ModelManager::makeMaintenanceQueue();
    ModelManagerOptions modelOptions;
    modelOptions.mainScheduler = &MainThreadScheduler::instance();
    modelOptions.maintenanceScheduler = maintenance.get();
    modelOptions.notifications = &notifications;
    ModelManager models(std::move(modelOptions));
    EngineQueues queues;
    EngineEnvironment environment{&MainThreadScheduler::instance(), queues.schedulers(), settings.get(), speechplatform::load(), nullptr, {}, {}};
    environment.makeWhisperEngine = [base = environment, &models, modelFolder](const std::optional<QString>& modelId) {
        WhisperEngineEnvironment whisperEnvironment = EngineFactory::whisperEnvironment(base);
        if (!modelFolder.isEmpty()) {
            whisperEnvironment.modelFolder = [modelFolder](const QString&) { return modelFolder; };
            whisperEnvironment.isModelDownloaded = [](const QString&) { return true; };
        } else {
            whisperEnvironment.modelFolder = [&models](const QString& id) { return models.modelPath(id); };
            whisperEnvironment.isModelDownloaded = [&models](const QString& id) { return models.isModelDownloaded(id); };
        }
        return std::make_unique<WhisperEngine>(modelId, std::move(whisperEnvironment));
    };
    EngineFactory factory(std::move(environment));
    bench::NoScreenText screen;
    SerialQueue converter("com.murmo.audioconverter");
    SpeechManager manager({MainThreadScheduler::instance(), *settings, notifications, screen, factory.maker(), converter});

    std::optional<QString> modelId;
    if (parser.isSet(modelOption))
        modelId = parser.value(modelOption);
    else if (!modelFolder.isEmpty())
        modelId = QStringLiteral("model-folder");
    manager.switchEngine(*engineType, modelId);
    if (manager.activeEngineType() != *engineType) {
        std::fprintf(stderr, "%s is not available on this machine: %s\n",
                     qPrintable(engine_type::displayName(*engineType)), qPrintable(manager.lastErrorText()));
        return 3;
    }
    if (parser.isSet(languageOption))
        manager.setLanguage(parser.value(languageOption));

    // The application loads a Whisper model when the engine is made, long before a dictation.
    if (auto* whisperEngine = dynamic_cast<WhisperEngine*>(&manager.currentEngine())) {
        QString reason;
        const auto loadMs = waitForModel(*whisperEngine, &reason);
        if (!loadMs) {
            std::fprintf(stderr, "the Whisper model could not be loaded: %s\n", qPrintable(reason));
            return 3;
        }
        print(QStringLiteral("timing: model_load_ms=%1").arg(std::llround(*loadMs)));
    }

    // So does the built-in recognizer's model, which the tool would otherwise race with a file
    // fed faster than real time: a stop while the session is still setting up gives no text.
    if (*engineType != EngineType::whisper) {
        const auto loadMs = waitForBuiltInModel(
            *factory.environment().platform, *engineType, RecognitionLanguageCatalog::selectedLanguageIdentifier(*engineType, *settings));
        if (loadMs)
            print(QStringLiteral("timing: model_load_ms=%1").arg(std::llround(*loadMs)));
    }

    bench::SpeechManagerTarget target(manager);
    bench::RunOptions options;
    options.realtime = parser.isSet(realtimeOption);
    options.finalTimeoutSeconds = parser.value(timeoutOption).toDouble();
    const bench::RunReport report =
        bench::transcribe(target, *audio, options, [](const bench::RunEvent& event) { print(bench::describe(event)); });

    print(QStringLiteral("timing: first_partial_ms=%1 final_after_stop_ms=%2 audio_ms=%3 processing_ms=%4")
              .arg(milliseconds(report.firstPartialMs), milliseconds(report.finalAfterStopMs),
                   milliseconds(report.audioMs), milliseconds(report.processingMs)));
    return report.finalCount > 0 ? 0 : 1;
}
