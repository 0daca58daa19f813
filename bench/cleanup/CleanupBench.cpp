// Rule-based cleanup of a 1,000-word dictation, and how long a sound cue takes from play()
// until the sound reports that it plays. Run through bench/cleanup/run.sh so the cue plays on
// the test sound server; without a sound output the cue figure is left out.
#include "app/cleanup/TextCleanupManager.h"
#include "app/cues/SoundCueManager.h"
#include "bench/support/BenchSupport.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace murmo;

namespace {

// A dictation as people speak it: fillers, stutters, a restarted phrase, questions run on.
QString thousandWordDictation()
{
    const QStringList sentence = QString::fromLatin1(
                                     "so um I think the the plan for next week is fine but uh we should check "
                                     "the budget first I want to go to the I want to go to the meeting on "
                                     "Tuesday ok Do you want to come with us , and then we can decide")
                                     .split(u' ');
    QStringList words;
    while (words.size() < 1000)
        words += sentence;
    return words.mid(0, 1000).join(u' ');
}

bool spinUntil(const std::function<bool()>& condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void benchFallbackCleanup()
{
    const QString text = thousandWordDictation();
    QString sink;
    for (int i = 0; i < 20; ++i)
        sink = TextCleanupManager::fallbackCleanup(text, QStringLiteral("en-US"));
    std::vector<double> runs;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        sink = TextCleanupManager::fallbackCleanup(text, QStringLiteral("en-US"));
        runs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
    }
    std::printf("fallback_cleanup_us_per_1000_words: %.0f\n", bench::median(runs));
    if (sink.isEmpty())
        std::fprintf(stderr, "cleanup produced nothing\n");
}

void benchCuePlay()
{
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        std::fprintf(stderr, "no sound output device: cue_play_latency_ms not measured\n");
        return;
    }
    SoundCueManager cues;
    const QString name = QStringLiteral("Tink");
    QSoundEffect* sound = cues.cachedSound(name);
    if (!sound || !spinUntil([&] { return sound->isLoaded(); }, 5000)) {
        std::fprintf(stderr, "the cue did not load\n");
        return;
    }
    std::vector<double> runs;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer timer;
        timer.start();
        cues.play(name, 0.12f);
        if (!spinUntil([&] { return sound->isPlaying(); }, 2000)) {
            std::fprintf(stderr, "the cue did not start playing\n");
            return;
        }
        runs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        spinUntil([&] { return !sound->isPlaying(); }, 2000);
    }
    std::printf("cue_play_latency_ms: %.1f\n", bench::median(runs));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchFallbackCleanup();
    benchCuePlay();
    return 0;
}
