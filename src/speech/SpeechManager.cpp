#include "speech/SpeechManager.h"

#include "core/AudioHold.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/QtScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/speech/PocketsphinxPlatform.h"
#include "speech/AppleSpeechEngine.h"
#include "speech/AudioConverter.h"
#include "speech/ModelVariant.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "speech/ScreenTextContextProvider.h"
#include "speech/SpeechTexts.h"

#include <QLocale>
#include <QMetaType>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace murmo {

namespace {

constexpr std::string_view kType = "SpeechManager";

QString name(EngineType type)
{
    return engine_type::displayName(type);
}

// Whisper models are downloaded in Murmo; the built-in recognizer's come with the system's
// packages, so its text names the package that brings the chosen language, when one does.
QString notReadyText(EngineType type, const QString& language)
{
    if (type != EngineType::appleSpeechAnalyzer)
        return speech_texts::modelNotReady(name(type));
    const auto displayName = [](const QString& locale) {
        return RecognitionLanguageCatalog::localeDisplayName(locale).value_or(locale);
    };
    if (const auto package = speechplatform::modelPackageFor(language))
        return speech_texts::modelNotReadyInstallPackage(name(type), package->name, displayName(package->locale));
    return speech_texts::modelNotReadyNoPackage(name(type), displayName(language));
}

// Why the built-in recognizer takes the dictations of `chosen`, for the user: where the Whisper
// model is chosen and downloaded, or (on the Models pane itself) that it is there.
QString standInText(EngineType chosen, const std::optional<QString>& modelId, const QString& language,
                    bool onModelsPane)
{
    const QString builtIn = name(EngineType::appleSpeech);
    if (chosen != EngineType::whisper)
        return speech_texts::standIn(builtIn, notReadyText(chosen, language));
    if (!modelId || modelId->isEmpty())
        return onModelsPane ? speech_texts::standInWithoutWhisperModelHere(builtIn)
                            : speech_texts::standInWithoutWhisperModel(builtIn);
    const auto variant = ModelVariant::variant(*modelId);
    const QString model = variant ? variant->displayName : *modelId;
    return onModelsPane ? speech_texts::standInForWhisperModelHere(builtIn, model)
                        : speech_texts::standInForWhisperModel(builtIn, model);
}

// Why the built-in recognizer took over from `chosen`, which could not get ready.
QString failedPreparationStandInText(EngineType chosen, const std::optional<QString>& modelId, const QString& failure,
                                     bool onModelsPane)
{
    const QString builtIn = name(EngineType::appleSpeech);
    if (chosen != EngineType::whisper || !modelId)
        return speech_texts::standIn(builtIn, failure);
    const auto variant = ModelVariant::variant(*modelId);
    const QString model = variant ? variant->displayName : *modelId;
    return onModelsPane ? speech_texts::standInForUnloadableWhisperModelHere(builtIn, model)
                        : speech_texts::standInForUnloadableWhisperModel(builtIn, model);
}

QString modelLabel(const std::optional<QString>& modelId)
{
    return modelId ? *modelId : QStringLiteral("none");
}

// A user-info value that is really a string (not a number or list that happens to convert).
std::optional<QString> stringValue(const QVariantMap& userInfo, const QString& key)
{
    const auto it = userInfo.constFind(key);
    if (it == userInfo.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

}  // namespace

struct SpeechManager::ConversionState {
    std::mutex mutex;  // uncontended: conversion runs on one queue
    std::unique_ptr<AudioConverter> converter;
    std::uint64_t generation = 0;

    std::optional<AudioBuffer> convert(const AudioBuffer& buffer, const AudioFormat& target,
                                       std::optional<std::uint64_t> newGeneration)
    {
        std::lock_guard lock(mutex);
        // A new dictation must not inherit the filter state (the tail) of the last one.
        if (newGeneration && *newGeneration != generation) {
            generation = *newGeneration;
            if (converter)
                converter->reset();
        }
        if (!converter || !(converter->inputFormat() == buffer.format()) || !(converter->outputFormat() == target)) {
            converter = AudioConverter::create(buffer.format(), target);
            if (!converter)
                return std::nullopt;
        }
        QString error;
        auto converted = converter->convert(buffer, &error);
        if (!converted) {
            diag::plainWarning(QStringLiteral("Audio conversion error: ") + error);
            return std::nullopt;
        }
        return converted;
    }

    std::optional<AudioBuffer> drain(std::uint64_t forGeneration)
    {
        std::lock_guard lock(mutex);
        if (!converter || generation != forGeneration)
            return std::nullopt;
        QString error;
        auto tail = converter->drain(&error);
        if (!tail)
            diag::plainWarning(QStringLiteral("Audio conversion error: ") + error);
        // The stream has ended; the next buffer starts a fresh one.
        converter->reset();
        return tail;
    }
};

struct SpeechManager::HeldAudio {
    std::mutex mutex;
    bool keeping = true;
    std::deque<AudioBuffer> buffers;
};

// The converted audio of one dictation: capture buffers go in on the converter queue, the
// engine's buffers come out of `output`. Cancelling `token` (from the main thread) waits for a
// conversion in progress and stops everything after it.
struct SpeechManager::AudioFeed {
    std::shared_ptr<ConversionState> conversion;
    AudioFormat target;
    std::uint64_t generation = 0;
    Subject<AudioBuffer> output;
    // What went out, while the engine may yet need it given again (it is getting ready).
    std::shared_ptr<HeldAudio> held = std::make_shared<HeldAudio>();
    CancelToken token;
    bool ended = false;  // converter queue only

    // Kept and sent in one step: a dictation taken over mid-way gets the kept buffers and then
    // the later ones, none twice and none missing.
    void send(const AudioBuffer& buffer)
    {
        std::lock_guard lock(held->mutex);
        if (held->keeping)
            held->buffers.push_back(buffer);
        output.send(buffer);
    }
};

SpeechManager::SpeechManager(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      main_(dependencies.mainScheduler),
      settings_(dependencies.settings),
      notifications_(dependencies.notifications),
      visualContext_(dependencies.visualContext),
      makeEngine_(std::move(dependencies.makeEngine)),
      converterQueue_(&dependencies.converterScheduler),
      conversion_(std::make_shared<ConversionState>())
{

    auto type = engine_type::fromRawValue(settings_.string(settings_keys::selectedEngine))
                    .value_or(EngineType::appleSpeechAnalyzer);
    if (!engine_type::isSelectable(type))
        type = EngineType::appleSpeechAnalyzer;
    std::optional<QString> modelId;
    // No model at all only while nothing stored or registered a model id (launch stores "").
    if (settings_.value(settings_keys::selectedModelId.key()).isValid())
        modelId = settings_.string(settings_keys::selectedModelId);

    auto engine = makeEngine_(type, modelId);
    if (engine && engine->isAvailable()) {
        currentEngine_ = std::move(engine);
        activeEngineType_ = type;
    } else {
        // The built-in recognizer runs until the chosen engine is ready; the menu and the Models
        // pane say so, and so does the first dictation it takes.
        engine.reset();
        currentEngine_ = makeEngine_(EngineType::appleSpeech, std::nullopt);
        activeEngineType_ = EngineType::appleSpeech;
        setStandInReason(type, modelId, RecognitionLanguageCatalog::selectedLanguageIdentifier(type, settings_));
        diag::line("⚠️", kType, name(type) + QStringLiteral(" not ready at start, using built-in fallback"));
    }

    bindEngine();
    bindVisualContext();
    applySelectedLanguage();

    notifications_.addObserver(this, QString::fromLatin1(notification_names::languageChanged),
                               [this](const QVariantMap& info) { handleLanguageChange(info); });
    notifications_.addObserver(this, QString::fromLatin1(notification_names::engineChanged),
                               [this](const QVariantMap& info) { handleEngineChange(info); });
    notifications_.addObserver(this, QString::fromLatin1(notification_names::modelDownloadCompleted),
                               [this](const QVariantMap& info) { handleModelDownloadCompleted(info); });
    connect(&settings_, &SettingsStore::changed, this, [this] { handleUserDefaultsChanged(); });
}

SpeechManager::~SpeechManager()
{
    notifications_.removeObserver(this);
    disconnect(&settings_, nullptr, this, nullptr);
    if (session_)
        session_->flush.cancel();
    for (Session& previous : previousSessions_)
        previous.flush.cancel();
    initialVisualContextDelivery_.cancel();
    engineSubscriptions_.clear();
    visualContextSubscriptions_.clear();
    endAudioFeed();
}

// --- Engine choice ---

void SpeechManager::installEngine(std::unique_ptr<SpeechRecognitionEngine> engine, EngineType type)
{
    // The replaced engine's streams are no longer taken and its audio path is closed before
    // it goes away; a dictation it held keeps its path, for the next engine to hear the rest.
    engineSubscriptions_.clear();
    if (!session_ || !session_->held)
        endAudioFeed();
    endSessionsWithoutTheirEngine();
    currentEngine_ = std::move(engine);
    setActiveEngineType(type);
}

void SpeechManager::switchEngine(EngineType type, const std::optional<QString>& modelId)
{
    diag::line("🔀", kType,
               QStringLiteral("Requested engine switch to %1 (modelId: %2)").arg(name(type), modelLabel(modelId)));
    if (isTranscribing_)
        stopTranscription();

    auto engine = makeEngine_(type, modelId);
    if (type == EngineType::appleSpeech || (engine && engine->isAvailable())) {
        installEngine(std::move(engine), type);
        setLastError(std::nullopt);
        setStandInReason(std::nullopt);
        diag::line("✅", kType, QStringLiteral("Active engine is now ") + name(activeEngineType_));
    } else {
        engine.reset();
        const QString language = RecognitionLanguageCatalog::selectedLanguageIdentifier(type, settings_);
        setLastError(notReadyText(type, language));
        installEngine(makeEngine_(EngineType::appleSpeech, std::nullopt), EngineType::appleSpeech);
        setStandInReason(type, modelId, language);
        diag::line("⚠️", kType, name(type) + QStringLiteral(" not ready, using built-in fallback"));
    }

    settings_.setString(settings_keys::selectedEngine, engine_type::rawValue(type));
    settings_.setString(settings_keys::selectedModelId, modelId.value_or(QString()));

    engineSubscriptions_.clear();
    bindEngine();
    applySelectedLanguage();
    refreshVisualContext();
    replayHeldSessions();
}

void SpeechManager::bindEngine()
{
    engineSubscriptions_.push_back(currentEngine_->transcriptionPublisher().subscribe(
        main_, [this](const TranscriptionResult& result) { handleTranscriptionResult(result); }));
    engineSubscriptions_.push_back(
        currentEngine_->errorPublisher().subscribe(main_, [this](const Error& error) { handleEngineError(error); }));
    currentEngine_->setContextualStrings(visualContext_.currentContextWords());
}

void SpeechManager::bindVisualContext()
{
    auto onWords = [this](const QStringList& words) { currentEngine_->setContextualStrings(words); };
    auto onPermission = [this](PermissionState) { refreshVisualContext(); };
    visualContextSubscriptions_.push_back(visualContext_.currentContextWordsPublisher().subscribe(main_, onWords));
    visualContextSubscriptions_.push_back(visualContext_.permissionStatePublisher().subscribe(main_, onPermission));
    // Like a published value, both streams start with the current value.
    initialVisualContextDelivery_ = main_.postAfter(Duration(0), [this, onWords, onPermission] {
        onWords(visualContext_.currentContextWords());
        onPermission(visualContext_.permissionState());
    });
}

// --- Dictation ---

void SpeechManager::startTranscription(Publisher<AudioBuffer>& captureBuffers, FinalTextCallback onFinalText)
{
    if (isTranscribing_)
        return;
    // Dictations an engine held are taken care of first: they are older than this one.
    takeOverHeldDictationsIfPreparationFailed();
    forgetHeldAudioOnceReady();

    // The dictation stopped last may still be waiting for its final text. It keeps its own
    // callback and pending text (and its flush timer), so that text can never become this
    // dictation's; an older one whose final no longer comes hands over what it still holds now.
    retirePreviousSessions();
    if (session_ && (session_->awaitingFinal || session_->flush.isPending())) {
        session_->pendingText = transcribedText_;
        previousSessions_.push_back(std::move(*session_));
    }
    session_.reset();
    setTranscribedText(QString());

    diag::line("🎙️", kType, QStringLiteral("Starting transcription with ") + name(activeEngineType_));

    if (!currentEngine_->isAvailable() && activeEngineType_ != EngineType::appleSpeech) {
        diag::line("⚠️", kType,
                   name(activeEngineType_) + QStringLiteral(" model not ready, falling back to built-in recognition"));
        setLastError(speech_texts::modelNotAvailableYet(name(activeEngineType_)));
        const EngineType chosen = activeEngineType_;
        setStandInReason(chosen, settings_.string(settings_keys::selectedModelId),
                         RecognitionLanguageCatalog::selectedLanguageIdentifier(chosen, settings_));
        installEngine(makeEngine_(EngineType::appleSpeech, std::nullopt), EngineType::appleSpeech);
        bindEngine();
        applySelectedLanguage();
        refreshVisualContext();
        replayHeldSessions();
    }

    session_.emplace();
    session_->id = nextSessionId_++;
    session_->callback = std::move(onFinalText);
    session_->engine = activeEngineType_;
    session_->model = modelOfActiveEngine();

    currentEngine_->setContextualStrings(visualContext_.currentContextWords());

    const auto preferred = currentEngine_->preferredAudioFormat();
    if (preferred) {
        endAudioFeed();
        auto feed = std::make_shared<AudioFeed>();
        feed->conversion = conversion_;
        feed->target = *preferred;
        feed->generation = session_->id;
        feed_ = feed;
        // Holds the feed, not the manager: a conversion in flight never touches the manager.
        captureSubscription_ = captureBuffers.subscribe(*converterQueue_, [feed](const AudioBuffer& buffer) {
            feed->token.runIfActive([&] {
                if (feed->ended)
                    return;
                auto converted = feed->conversion->convert(buffer, feed->target, feed->generation);
                if (converted && !converted->isEmpty())
                    feed->send(*converted);
            });
        });
        currentEngine_->start(feed->output);
    } else {
        endAudioFeed();
        currentEngine_->start(captureBuffers);
    }

    // An engine still getting ready holds the dictation; its audio is kept here too, in case the
    // engine never gets there. Only a converted feed is kept: the engines that prepare want one.
    if (feed_) {
        if (currentEngine_->isTranscribing() && currentEngine_->isPreparing()) {
            session_->held = feed_->held;
        } else {
            std::lock_guard lock(feed_->held->mutex);
            feed_->held->keeping = false;
            feed_->held->buffers.clear();
        }
    }

    if (currentEngine_->isTranscribing()) {
        setIsTranscribing(true);
        setLastError(std::nullopt);
        refreshVisualContext();
    } else {
        // The caller sees the failure in isTranscribing(); no final will come for it.
        session_->ended = true;
        diag::line("❌", kType, std::string_view("Engine failed to start transcription"));
    }
}

void SpeechManager::stopTranscription()
{
    takeOverHeldDictationsIfPreparationFailed();
    if (!isTranscribing_)
        return;
    setIsTranscribing(false);
    refreshVisualContext();

    // An older dictation whose final still comes gets it first; one whose final no longer comes
    // hands over what it holds, so the next final is not taken for it.
    retirePreviousSessions();
    if (session_) {
        session_->flush.cancel();
        session_->awaitingFinal = true;
    }

    currentEngine_->stop();
    drainAudioFeed();

    // The other engines end every session with a final result (empty when nothing was
    // recognised): no time limit here, which would take a slow recognizer's text for silence.
    // The built-in recognizer gets as long as its engine gives it to finish; after that the
    // manager hands over the latest partial text itself.
    if (activeEngineType_ == EngineType::appleSpeech) {
        if (session_)
            scheduleStopFlush(session_->id, AppleSpeechEngine::stopFinalizationTimeout);
    } else {
        diag::line("⏳", kType, QStringLiteral("Waiting for %1 final transcription result").arg(name(activeEngineType_)));
    }
}

void SpeechManager::scheduleStopFlush(std::uint64_t id, double delaySeconds)
{
    Session* session = sessionWithId(id);
    if (!session)
        return;
    session->flush = main_.postAfter(seconds(delaySeconds), [this, id, delaySeconds] {
        Session* session = sessionWithId(id);
        if (!session)
            return;
        // A recognizer still working through the audio of this dictation or of one before it (a
        // busy machine, a long dictation, the next dictation started meanwhile) delivers the whole
        // text itself; a partial handed over now would cut it short and make the text depend on
        // the machine's load.
        if (currentEngine_->isFinishing())
            return scheduleStopFlush(id, delaySeconds);
        // The engine may have sent its final just now: it reaches this manager through the
        // main queue, possibly behind this timer. Handed over behind it, the partial never
        // stands in for a final that came in time (its arrival cancels this).
        session->flush = flushSoon(id);
    });
}

bool SpeechManager::isFinishing() const
{
    return session_ && session_->awaitingFinal && !session_->ended && currentEngine_->isFinishing();
}

SpeechManager::Session* SpeechManager::sessionWithId(std::uint64_t id)
{
    if (session_ && session_->id == id)
        return &*session_;
    for (Session& previous : previousSessions_)
        if (previous.id == id)
            return &previous;
    return nullptr;
}

// Runs after everything already posted to the main queue, the engine's results among them.
DelayedWork SpeechManager::flushSoon(std::uint64_t sessionId)
{
    return main_.postAfter(Duration(0), [this, sessionId] {
        if (Session* session = sessionWithId(sessionId))
            flushPendingTranscription(*session);
    });
}

QString SpeechManager::pendingTextOf(const Session& session) const
{
    return session_ && &session == &*session_ ? transcribedText_ : session.pendingText;
}

void SpeechManager::flushPendingTranscription(Session& session)
{
    const bool isCurrent = session_ && &session == &*session_;
    const QString text = pendingTextOf(session);
    session.flush.cancel();
    // Handed over once the engine had nothing left to send: no final of this dictation comes, so
    // the next one that does belongs to a later dictation.
    session.awaitingFinal = false;
    // Without a text too, once: the dictation has ended, and whoever waits for its final (the
    // controller, to finish the dictation) must not wait in vain. A text that still comes goes on
    // afterwards.
    FinalTextCallback callback = session.ended && text.isEmpty() ? FinalTextCallback() : session.callback;
    if (callback && text.isEmpty())
        diag::line("🧩", kType, std::string_view("Ending a dictation that recognised nothing"));
    session.ended = true;
    if (!text.isEmpty()) {
        diag::line("🧩", kType, std::string_view("Flushing pending transcription after stop"));
        // A final result of this dictation that still comes would deliver the text twice.
        session.handedOver = true;
        session.pendingText.clear();
        if (isCurrent)
            setTranscribedText(QString());
    }
    setLastError(std::nullopt);
    if (callback)
        callback(finalOf(session, text));
}

FinalText SpeechManager::finalOf(const Session& session, const QString& text)
{
    return FinalText{text, session.engine, session.model};
}

SpeechManager::FinalTextCallback SpeechManager::takeFinal(Session& session, const QString& text)
{
    session.flush.cancel();
    session.awaitingFinal = false;
    if (session.handedOver || (session.ended && text.isEmpty()))
        return {};
    session.ended = true;
    return session.callback;
}

void SpeechManager::endSessionsWithoutTheirEngine()
{
    std::vector<Session*> sessions;
    for (Session& previous : previousSessions_)
        sessions.push_back(&previous);
    if (session_)
        sessions.push_back(&*session_);
    for (Session* session : sessions) {
        // A held dictation is not ended: the next engine recognises it (replayHeldSessions).
        if (!session->awaitingFinal || session->held)
            continue;
        session->awaitingFinal = false;
        if (session->ended)
            continue;
        session->flush = flushSoon(session->id);
    }
}

void SpeechManager::retirePreviousSessions()
{
    std::vector<Session> retired;
    for (auto it = previousSessions_.begin(); it != previousSessions_.end();) {
        if (it->awaitingFinal) {
            ++it;
            continue;
        }
        retired.push_back(std::move(*it));
        it = previousSessions_.erase(it);
    }
    // After the bookkeeping: a callback may start the next dictation.
    for (Session& session : retired)
        if (session.flush.isPending())
            flushPendingTranscription(session);
}

void SpeechManager::drainAudioFeed()
{
    if (!feed_)
        return;
    // Queued behind the buffers already captured: the resampler's withheld tail reaches the
    // engine, which still takes buffers for a moment after its stop. Later buffers are dropped.
    converterQueue_->post([feed = feed_] {
        feed->token.runIfActive([&] {
            if (feed->ended)
                return;
            feed->ended = true;
            auto tail = feed->conversion->drain(feed->generation);
            if (tail && !tail->isEmpty())
                feed->send(*tail);
        });
    });
}

void SpeechManager::endAudioFeed()
{
    captureSubscription_.cancel();
    if (feed_) {
        feed_->token.cancel();
        feed_.reset();
    }
}

// --- Language ---

QString SpeechManager::selectedLanguage(EngineType type) const
{
    return RecognitionLanguageCatalog::selectedLanguageIdentifier(type, settings_);
}

void SpeechManager::storeSelectedLanguage(const QString& identifier, EngineType type)
{
    RecognitionLanguageCatalog::storeSelectedLanguage(identifier, type, settings_);
}

void SpeechManager::setLanguage(const QString& localeIdentifier)
{
    const QString identifier = localeIdentifier.trimmed();
    if (identifier.isEmpty())
        return;
    if (isTranscribing_)
        stopTranscription();
    storeSelectedLanguage(identifier, activeEngineType_);
    currentEngine_->setLanguage(identifier);
    visualContext_.setLocaleIdentifier(identifier);
}

void SpeechManager::applySelectedLanguage()
{
    const QString language = selectedLanguage(activeEngineType_);
    currentEngine_->setLanguage(language);
    visualContext_.setLocaleIdentifier(language);
}

// --- Notifications ---

void SpeechManager::handleLanguageChange(const QVariantMap& userInfo)
{
    // The locale comes as its identifier; a QLocale is taken too. A name QLocale cannot hold
    // (a Whisper code such as "haw") must arrive as a string.
    QString identifier;
    const auto it = userInfo.constFind(QString::fromLatin1(notification_keys::locale));
    if (it == userInfo.constEnd())
        return;
    if (it->typeId() == QMetaType::QString)
        identifier = it->toString().trimmed();
    else if (it->typeId() == QMetaType::QLocale)
        identifier = it->toLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (identifier.isEmpty())
        return;

    EngineType target = activeEngineType_;
    if (auto raw = stringValue(userInfo, QString::fromLatin1(notification_keys::engineType)))
        target = engine_type::fromRawValue(*raw).value_or(activeEngineType_);

    storeSelectedLanguage(identifier, target);
    if (target == activeEngineType_)
        setLanguage(identifier);
}

void SpeechManager::handleEngineChange(const QVariantMap& userInfo)
{
    const auto raw = stringValue(userInfo, QString::fromLatin1(notification_keys::engineType));
    if (!raw)
        return;
    const auto type = engine_type::fromRawValue(*raw);
    if (!type)
        return;
    const auto modelId = stringValue(userInfo, QString::fromLatin1(notification_keys::modelId));
    diag::line("📨", kType,
               QStringLiteral("Received EngineChanged notification (%1, modelId: %2)")
                   .arg(name(*type), modelLabel(modelId)));
    switchEngine(*type, modelId);
}

void SpeechManager::handleModelDownloadCompleted(const QVariantMap& userInfo)
{
    const QString selectedEngine = settings_.string(settings_keys::selectedEngine);
    const QString selectedModelId = settings_.string(settings_keys::selectedModelId);
    EngineType target;
    if (selectedEngine == QLatin1String("appleSpeechAnalyzer"))
        target = EngineType::appleSpeechAnalyzer;
    else if (selectedEngine == QLatin1String("whisper"))
        target = EngineType::whisper;
    else
        return;
    if (activeEngineType_ != EngineType::appleSpeech)
        return;
    const auto modelId = stringValue(userInfo, QString::fromLatin1(notification_keys::modelId));
    if (!modelId || *modelId != selectedModelId)
        return;
    diag::line("🔄", kType, QStringLiteral("Model %1 ready, switching to %2").arg(*modelId, name(target)));
    switchEngine(target, selectedModelId);
}

void SpeechManager::handleUserDefaultsChanged()
{
    refreshVisualContext();
}

void SpeechManager::refreshVisualContext()
{
    const bool shouldRun = settings_.boolean(settings_keys::enableVisualContext) && isTranscribing_ &&
                           currentEngine_->supportsContextualHints() &&
                           visualContext_.permissionState() == PermissionState::granted;
    visualContext_.setLocaleIdentifier(selectedLanguage(activeEngineType_));
    if (shouldRun) {
        visualContext_.start();
        currentEngine_->setContextualStrings(visualContext_.currentContextWords());
    } else {
        visualContext_.stop();
        currentEngine_->setContextualStrings({});
    }
}

// --- Results and errors ---

void SpeechManager::handleTranscriptionResult(const TranscriptionResult& result)
{
    forgetHeldAudioOnceReady();
    if (result.engineType != activeEngineType_)
        setActiveEngineType(result.engineType);

    // Engines end sessions in the order they started: a final while an older dictation still
    // awaits its own is that one's, and goes to its callback alone.
    const auto oldest = std::find_if(previousSessions_.begin(), previousSessions_.end(),
                                     [](const Session& previous) { return previous.awaitingFinal; });
    if (result.isFinal && oldest != previousSessions_.end()) {
        Session previous = std::move(*oldest);
        previousSessions_.erase(oldest);
        if (const FinalTextCallback callback = takeFinal(previous, result.text)) {
            setConfidence(result.confidence);
            callback(finalOf(previous, result.text));
        }
        return;
    }
    // Nor can a final while the engine still runs the new dictation be that dictation's (an
    // engine sends a session's final only as it ends it): it is a repeat of an older one's.
    if (result.isFinal && isTranscribing_ && currentEngine_->isTranscribing())
        return;

    // The flush already handed this dictation's text over: its late final is a repeat.
    if (result.isFinal && session_ && session_->handedOver && !isTranscribing_) {
        session_->awaitingFinal = false;
        endSessionIfEngineStopped();
        return;
    }

    setTranscribedText(result.text);
    setConfidence(result.confidence);
    transcriptionResultSubject_.send(result);
    if (!result.isFinal)
        return;

    FinalTextCallback callback;
    FinalText final;
    if (session_) {
        callback = takeFinal(*session_, result.text);
        final = finalOf(*session_, result.text);
    }
    setTranscribedText(QString());
    setLastError(std::nullopt);
    endSessionIfEngineStopped();
    // Last, so a callback that starts the next dictation finds this one wound up.
    if (callback)
        callback(final);
}

void SpeechManager::handleEngineError(const Error& error)
{
    takeOverHeldDictationsIfPreparationFailed();
    // A pending flush stays: what was recognised before the error still reaches the dictation.
    setLastError(error.description);
    diag::line("❌", kType, QStringLiteral("Engine error: ") + error.description);
    endSessionIfEngineStopped();
}

void SpeechManager::endSessionIfEngineStopped()
{
    if (currentEngine_->isTranscribing())
        return;
    setIsTranscribing(false);
    refreshVisualContext();
}

// --- Dictations held while the engine gets ready ---

void SpeechManager::forgetHeldAudioOnceReady()
{
    if (currentEngine_->isPreparing() || currentEngine_->preparationFailure())
        return;
    const auto forget = [](Session& session) {
        if (!session.held)
            return;
        {
            std::lock_guard lock(session.held->mutex);
            session.held->keeping = false;
            session.held->buffers.clear();
        }
        session.held.reset();
    };
    for (Session& previous : previousSessions_)
        forget(previous);
    if (session_)
        forget(*session_);
}

void SpeechManager::takeOverHeldDictationsIfPreparationFailed()
{
    const std::optional<QString> failure = currentEngine_->preparationFailure();
    if (!failure || currentEngine_->isPreparing())
        return;
    const bool held = (session_ && session_->held) ||
                      std::any_of(previousSessions_.begin(), previousSessions_.end(),
                                  [](const Session& previous) { return previous.held != nullptr; });
    if (!held)
        return;
    const EngineType chosen = activeEngineType_;
    diag::line("⚠️", kType,
               name(chosen) + QStringLiteral(" could not get ready - the built-in recognizer takes the dictations "
                                             "that waited for it"));
    const std::optional<QString> model = modelOfActiveEngine();
    setStandInReason(StandInReason{failedPreparationStandInText(chosen, model, *failure, false),
                                   failedPreparationStandInText(chosen, model, *failure, true)});
    installEngine(makeEngine_(EngineType::appleSpeech, std::nullopt), EngineType::appleSpeech);
    bindEngine();
    applySelectedLanguage();
    refreshVisualContext();
    replayHeldSessions();
    setLastError(*failure);
}

void SpeechManager::replayHeldSessions()
{
    std::vector<std::uint64_t> held;
    for (const Session& previous : previousSessions_)
        if (previous.held)
            held.push_back(previous.id);
    if (session_ && session_->held)
        held.push_back(session_->id);
    for (const std::uint64_t id : held) {
        Session* session = sessionWithId(id);
        const bool isCurrent = session_ && session == &*session_;
        const bool running = isCurrent && isTranscribing_;
        // The dictation stopped or running last may still have audio on its way through the
        // feed (the resampler's tail, or the microphone while the key is held): it follows what
        // was kept. Every engine takes the kept format: the one engine that gets ready (Whisper)
        // asks for it, and the others convert what they are given themselves.
        Publisher<AudioBuffer>& later = isCurrent && feed_ ? static_cast<Publisher<AudioBuffer>&>(feed_->output)
                                                           : noFurtherAudio_;
        {
            std::lock_guard lock(session->held->mutex);
            session->replay = std::make_shared<AudioHold>(later, session->held->buffers,
                                                          std::numeric_limits<std::size_t>::max());
        }
        session->engine = activeEngineType_;
        session->model = modelOfActiveEngine();
        diag::line("🔁", kType, QStringLiteral("Recognising a dictation that waited with ") + name(activeEngineType_));
        currentEngine_->setContextualStrings(visualContext_.currentContextWords());
        currentEngine_->start(*session->replay);
        if (!currentEngine_->isTranscribing()) {
            diag::line("❌", kType, std::string_view("Engine failed to start transcription"));
            session->held.reset();
            session->replay.reset();
            // Whoever waits for the dictation's end is told it (without text), as on any refused start.
            if (!session->ended) {
                session->awaitingFinal = false;
                session->flush = flushSoon(session->id);
            }
            continue;
        }
        if (!running) {
            currentEngine_->stop();
            session->awaitingFinal = true;
            if (activeEngineType_ == EngineType::appleSpeech)
                scheduleStopFlush(session->id, AppleSpeechEngine::stopFinalizationTimeout);
        }
    }
    forgetHeldAudioOnceReady();
}

std::optional<QString> SpeechManager::modelOfActiveEngine() const
{
    if (activeEngineType_ != EngineType::whisper || !settings_.hasStoredValue(settings_keys::selectedModelId))
        return std::nullopt;
    const QString model = settings_.string(settings_keys::selectedModelId).trimmed();
    return model.isEmpty() ? std::nullopt : std::optional<QString>(model);
}

// --- Conversion ---

std::optional<AudioBuffer> SpeechManager::convertBuffer(const AudioBuffer& buffer, const AudioFormat& target)
{
    return conversion_->convert(buffer, target, std::nullopt);
}

// --- Published state ---

void SpeechManager::setTranscribedText(const QString& text)
{
    if (transcribedText_ == text)
        return;
    transcribedText_ = text;
    emit transcribedTextChanged();
}

void SpeechManager::setIsTranscribing(bool value)
{
    if (isTranscribing_ == value)
        return;
    isTranscribing_ = value;
    emit isTranscribingChanged();
}

void SpeechManager::setConfidence(float value)
{
    if (confidence_ == value)
        return;
    confidence_ = value;
    emit confidenceChanged();
}

void SpeechManager::setLastError(const std::optional<QString>& value)
{
    if (lastError_ == value)
        return;
    lastError_ = value;
    emit lastErrorChanged();
}

void SpeechManager::setStandInReason(std::optional<EngineType> chosen, const std::optional<QString>& modelId,
                                     const QString& language)
{
    StandInReason value;
    if (chosen) {
        value.elsewhere = standInText(*chosen, modelId, language, false);
        value.onModelsPane = standInText(*chosen, modelId, language, true);
    }
    setStandInReason(value);
}

void SpeechManager::setStandInReason(const StandInReason& value)
{
    if (standInReason_ == value)
        return;
    standInReason_ = value;
    emit standInReasonChanged();
}

void SpeechManager::setActiveEngineType(EngineType type)
{
    if (activeEngineType_ == type)
        return;
    activeEngineType_ = type;
    emit activeEngineTypeChanged();
}

}  // namespace murmo
