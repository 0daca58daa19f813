#include "bench/dictation/DictationRig.h"

#include "core/QtScheduler.h"
#include "core/SettingsKeys.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace murmo::bench {

namespace {

constexpr double kBufferSeconds = 0.02;

}  // namespace

// MARK: capture

PlaybackCapture::PlaybackCapture(FileAudio audio, Scheduler& main) : audio_(std::move(audio)), main_(main) {}

PlaybackCapture::~PlaybackCapture()
{
    stopCapture();
}

bool PlaybackCapture::startCapture()
{
    if (player_.joinable())
        return true;
    stopRequested_ = false;
    player_ = std::thread([this] { play(); });
    return true;
}

void PlaybackCapture::stopCapture()
{
    stopRequested_ = true;
    if (player_.joinable())
        player_.join();
}

void PlaybackCapture::play()
{
    const double rate = audio_.format.sampleRate;
    const int channels = audio_.format.channelCount;
    const auto framesPerBuffer = static_cast<std::size_t>(std::max(1L, std::lround(rate * kBufferSeconds)));
    const auto silenceFrames = [rate](double s) { return static_cast<std::size_t>(std::lround(rate * s)); };
    const std::size_t leading = silenceFrames(leadingSilenceSeconds);
    const std::size_t recorded = audio_.samples.size() / static_cast<std::size_t>(channels);
    const std::size_t total = leading + recorded + silenceFrames(trailingSilenceSeconds);

    const auto began = std::chrono::steady_clock::now();
    for (std::size_t frame = 0; frame < total && !stopRequested_; frame += framesPerBuffer) {
        const std::size_t count = std::min(framesPerBuffer, total - frame);
        std::vector<float> chunk(count * static_cast<std::size_t>(channels), 0.0f);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t source = frame + i;
            if (source < leading || source >= leading + recorded)
                continue;
            for (int c = 0; c < channels; ++c)
                chunk[i * channels + c] = audio_.samples[(source - leading) * channels + c];
        }
        buffers_.send(AudioBuffer::fromFloat(audio_.format, std::move(chunk)));
        std::this_thread::sleep_until(began + std::chrono::duration<double>((frame + count) / rate));
    }
    if (stopRequested_)
        return;
    std::weak_ptr<int> alive = lifetime_;
    main_.post([this, alive] {
        if (!alive.expired() && onPlayedToEnd)
            onPlayedToEnd();
    });
}

// MARK: rig

DictationRig::DictationRig(const FileAudio& audio, EngineType engine)
{
    Scheduler& main = MainThreadScheduler::instance();
    settings_ = SettingsStore::inMemory();
    settings_->setBool(settings_keys::enableAICleanup, false);
    settings_->setBool(settings_keys::enableAITitleGeneration, false);
    factory_ = std::make_unique<EngineFactory>(EngineEnvironment{&main, engineQueues_.schedulers(), settings_.get(), speechplatform::load(), nullptr, {}, {}});
    speech_ = std::make_unique<SpeechManager>(
        SpeechManager::Dependencies{main, *settings_, notifications_, screen_, factory_->maker(), converter_});
    speech_->switchEngine(engine, std::nullopt);
    store_ = std::make_unique<TranscriptionStore>(
        TranscriptionStore::StoreLocation::url(dir_.filePath(QStringLiteral("notes.store"))), *settings_, std::nullopt,
        QString::fromLatin1(settings_keys::legacyNotesMigrated.name));
    usage_ = std::make_unique<UsageTracker>(*settings_, 730,
                                            UsageTracker::Environment{{}, {}, dir_.path()});
    capture_ = std::make_unique<PlaybackCapture>(audio, main);
    speechPort_ = std::make_unique<SpeechManagerControl>(*speech_);
    controller_ = std::make_unique<MenuBarController>(MenuBarController::Dependencies{
        main, *settings_, notifications_, *store_, *usage_, *capture_, *speechPort_, insertion_, permissions_, cues_,
        tidying_});
    controller_->setUp();
}

DictationRig::~DictationRig()
{
    // Capture first: its thread sends into the speech manager's subscription.
    capture_->stopCapture();
    controller_.reset();
}

QString DictationRig::unavailableReason() const
{
    if (!dir_.isValid())
        return QStringLiteral("no temporary folder");
    if (!speech_->currentEngine().isAvailable())
        return QStringLiteral("the built-in recognizer is not available here");
    return {};
}

int DictationRig::savedNoteCount() const
{
    int count = 0;
    for (const NoteData& note : store_->notes())
        count += note.body.trimmed().isEmpty() ? 0 : 1;
    return count;
}

DictationRig::Dictation DictationRig::dictate(double finalTimeoutSeconds)
{
    Dictation result;
    QEventLoop loop;
    QElapsedTimer wall;
    QElapsedTimer sinceStop;
    const int savedBefore = savedNoteCount();
    const auto finishIfDone = [&] {
        if (result.stopToInsertMs >= 0 && result.stopToNoteSavedMs >= 0) {
            result.finished = true;
            loop.quit();
        }
    };
    const auto elapsedMs = [&] { return static_cast<double>(sinceStop.nsecsElapsed()) / 1e6; };

    insertion_.onInsert = [&](const QString& text) {
        result.insertedText = text;
        if (sinceStop.isValid() && result.stopToInsertMs < 0)
            result.stopToInsertMs = elapsedMs();
    };
    const QMetaObject::Connection saved = QObject::connect(store_.get(), &TranscriptionStore::notesChanged, [&] {
        // The text kept in the note while the dictation goes is not its save: the final text is
        // inserted first, then saved.
        if (sinceStop.isValid() && result.stopToInsertMs >= 0 && result.stopToNoteSavedMs < 0 &&
            savedNoteCount() > savedBefore) {
            result.stopToNoteSavedMs = elapsedMs();
            finishIfDone();
        }
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    capture_->onPlayedToEnd = [&] {
        sinceStop.start();
        controller_->setListening(false);
        giveUp.start(static_cast<int>(finalTimeoutSeconds * 1000));
    };

    wall.start();
    controller_->setListening(true);
    if (controller_->isListening())
        loop.exec();
    result.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;

    QObject::disconnect(saved);
    insertion_.onInsert = nullptr;
    capture_->onPlayedToEnd = nullptr;
    if (controller_->isListening())
        controller_->setListening(false);
    return result;
}

DictationRig::Run DictationRig::dictateBackToBack(int count, double finalTimeoutSeconds)
{
    Run run;
    run.dictations = count;
    const int savedBefore = savedNoteCount();
    const std::size_t insertedBefore = insertion_.insertions.size();
    QEventLoop loop;
    QElapsedTimer wall;
    int played = 0;
    bool gaveUp = false;
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] {
        gaveUp = true;
        loop.quit();
    });
    const QMetaObject::Connection saved = QObject::connect(store_.get(), &TranscriptionStore::notesChanged, [&] {
        if (savedNoteCount() - savedBefore >= count &&
            insertion_.insertions.size() - insertedBefore >= static_cast<std::size_t>(count))
            loop.quit();
    });
    capture_->onPlayedToEnd = [&] {
        ++played;
        controller_->setListening(false);
        if (played < count)
            controller_->setListening(true);
        else
            giveUp.start(static_cast<int>(finalTimeoutSeconds * 1000));
    };

    wall.start();
    controller_->setListening(true);
    if (controller_->isListening())
        loop.exec();
    run.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    (void)gaveUp;

    QObject::disconnect(saved);
    capture_->onPlayedToEnd = nullptr;
    if (controller_->isListening())
        controller_->setListening(false);
    run.saved = savedNoteCount() - savedBefore;
    run.inserted = static_cast<int>(insertion_.insertions.size() - insertedBefore);
    return run;
}

}  // namespace murmo::bench
