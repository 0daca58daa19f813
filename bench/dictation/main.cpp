// murmo-dictation-bench: dictations through the controller, the real speech manager and the
// built-in recognizer, with a capture that plays an espeak-ng sentence in real time and stops
// listening as it ends, back to back.
//
//   murmo-dictation-bench [--dictations 10] [--engine appleSpeechAnalyzer|appleSpeech] [speech.wav]
//
// Prints the median time from the stop until the text is handed to insertion and until the note
// holds it (dictations one at a time), the dictations per minute sustained when each starts the
// moment the one before stops, and how many dictations of both runs were lost.

#include "bench/dictation/DictationRig.h"
#include "core/Diagnostics.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace murmo;

namespace {

void print(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString speak(const QTemporaryDir& dir, QString* error)
{
    const QString path = dir.filePath(QStringLiteral("sentence.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-w"), path, QStringLiteral("Please send the report to our group today.")});
    if (!espeak.waitForFinished(60000) || espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0) {
        *error = QStringLiteral("espeak-ng could not speak the sentence (is it installed?)");
        return {};
    }
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Dictations through the controller and the built-in recognizer"));
    parser.addHelpOption();
    const QCommandLineOption countOption(QStringLiteral("dictations"), QStringLiteral("Back-to-back dictations."),
                                         QStringLiteral("count"), QStringLiteral("10"));
    const QCommandLineOption engineOption(QStringLiteral("engine"), QStringLiteral("appleSpeechAnalyzer or appleSpeech."),
                                          QStringLiteral("engine"), QStringLiteral("appleSpeechAnalyzer"));
    parser.addOption(countOption);
    parser.addOption(engineOption);
    parser.addPositionalArgument(QStringLiteral("speech.wav"), QStringLiteral("Recording to play (default: espeak-ng)."));
    parser.process(app);

    const int count = std::max(1, parser.value(countOption).toInt());
    const auto engine = engine_type::fromRawValue(parser.value(engineOption));
    if (!engine || *engine == EngineType::whisper) {
        std::fprintf(stderr, "Unknown or unsupported engine: %s\n", qPrintable(parser.value(engineOption)));
        return 2;
    }

    QTemporaryDir dir;
    QString error;
    const QString path = parser.positionalArguments().isEmpty() ? speak(dir, &error) : parser.positionalArguments().first();
    if (path.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const auto audio = bench::readAudioFile(path, &error);
    if (!audio) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    diag::setOutputSink([](const std::string&) {});
    bench::DictationRig rig(*audio, *engine);
    if (const QString reason = rig.unavailableReason(); !reason.isEmpty()) {
        diag::setOutputSink(nullptr);
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 1;
    }

    // One at a time: each waits for its note before the next starts.
    std::vector<double> toInsert;
    std::vector<double> toSaved;
    for (int i = 0; i < count; ++i) {
        const auto dictation = rig.dictate();
        if (!dictation.finished || dictation.insertedText.trimmed().isEmpty())
            continue;
        toInsert.push_back(dictation.stopToInsertMs);
        toSaved.push_back(dictation.stopToNoteSavedMs);
    }
    const int sequentialLost = count - static_cast<int>(toInsert.size());
    // Back to back: each starts the moment the one before stops, before its final text is in.
    const auto run = rig.dictateBackToBack(count);
    const int backToBackLost = count - std::min(run.saved, run.inserted);
    diag::setOutputSink(nullptr);

    print(QStringLiteral("audio_seconds: %1").arg(audio->durationSeconds(), 0, 'f', 2));
    print(QStringLiteral("stop_to_insert_ms: %1").arg(median(toInsert), 0, 'f', 1));
    print(QStringLiteral("stop_to_note_saved_ms: %1").arg(median(toSaved), 0, 'f', 1));
    print(QStringLiteral("dictations_per_minute_sustained: %1")
              .arg(run.wallMs > 0 ? count * 60000.0 / run.wallMs : 0, 0, 'f', 1));
    print(QStringLiteral("lost_dictations: %1").arg(sequentialLost + backToBackLost));
    return 0;
}
