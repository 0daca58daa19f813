// murmo-transcribe-file: feeds an audio file through a recognition engine the way the speech
// manager feeds capture buffers, and prints every result with the timings.
//
//   murmo-transcribe-file [--engine appleSpeech] [--language en-US] [--realtime] speech.wav

#include "bench/transcribe_file/FileTranscription.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "speech/EngineFactory.h"

#include <QCommandLineParser>
#include <QCoreApplication>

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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("murmo-transcribe-file"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Transcribes an audio file through a Murmo recognition engine."));
    parser.addHelpOption();
    QCommandLineOption engineOption(QStringLiteral("engine"), QStringLiteral("Engine raw value (appleSpeech)."),
                                    QStringLiteral("engine"), QStringLiteral("appleSpeech"));
    QCommandLineOption languageOption(QStringLiteral("language"), QStringLiteral("Recognition language identifier."),
                                      QStringLiteral("id"));
    QCommandLineOption realtimeOption(QStringLiteral("realtime"), QStringLiteral("Feed the audio at real time."));
    QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds to wait for the final result after the audio (15)."),
                                     QStringLiteral("seconds"), QStringLiteral("15"));
    parser.addOptions({engineOption, languageOption, realtimeOption, timeoutOption});
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("WAV file to transcribe."));
    parser.process(app);

    if (parser.positionalArguments().size() != 1) {
        std::fputs("usage: murmo-transcribe-file [--engine appleSpeech] [--language id] [--realtime] file.wav\n", stderr);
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
    EngineFactory factory({&MainThreadScheduler::instance(), settings.get(), nullptr, nullptr});
    auto engine = factory.makeEngine(*engineType);
    if (parser.isSet(languageOption))
        engine->setLanguage(parser.value(languageOption));
    if (!engine->isAvailable()) {
        std::fprintf(stderr, "%s is not available on this machine\n", qPrintable(engine_type::displayName(*engineType)));
        return 3;
    }

    bench::EngineTarget target(*engine);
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
