#include "speech/AppleSpeechEngine.h"

#include "core/Diagnostics.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "speech/SpeechTexts.h"
#include "speech/TranscriptMerge.h"

#include <algorithm>

namespace murmo {

using speechplatform::AuthorizationStatus;
using speechplatform::RecognitionTask;

AppleSpeechEngine::AppleSpeechEngine(Scheduler& main, SettingsStore& settings,
                                     std::shared_ptr<speechplatform::SpeechPlatform> platform)
    : main_(main),
      settings_(settings),
      platform_(std::move(platform)),
      self_(std::make_shared<AppleSpeechEngine*>(this))
{
    const QString language = RecognitionLanguageCatalog::selectedLanguageIdentifier(EngineType::appleSpeech, settings_);
    const QString locale = RecognitionLanguageCatalog::legacyLocale(language, *platform_).value_or(QStringLiteral("en-US"));
    auto recognizer = platform_->makeRecognizer(locale);
    if (recognizer && !recognizer->isAvailable())
        recognizer = platform_->makeRecognizer(QStringLiteral("en-US"));
    if (recognizer)
        adoptRecognizer(std::move(recognizer));
    checkAuthorization();
}

AppleSpeechEngine::~AppleSpeechEngine()
{
    if (speechRecognizer_)
        speechRecognizer_->setAvailabilityHandler(nullptr);
    audioBufferSubscription_.cancel();
}

void AppleSpeechEngine::adoptRecognizer(std::shared_ptr<speechplatform::Recognizer> recognizer)
{
    if (speechRecognizer_)
        speechRecognizer_->setAvailabilityHandler(nullptr);
    speechRecognizer_ = std::move(recognizer);
    wholeTranscript_ = speechRecognizer_->reportsWholeTranscript();
    auto weak = weakSelf();
    Scheduler* main = &main_;
    speechRecognizer_->setAvailabilityHandler([weak, main](bool available) {
        main->dispatch([weak, available] {
            if (auto self = weak.lock())
                (*self)->availabilityDidChange(available);
        });
    });
    speechRecognizer_->prepare();
}

QString AppleSpeechEngine::recognizerLocale() const
{
    return speechRecognizer_ ? speechRecognizer_->localeIdentifier() : QString();
}

void AppleSpeechEngine::sendError(int code, const QString& message)
{
    errorSubject_.send(Error{QString::fromLatin1(typeName), code, message});
}

void AppleSpeechEngine::checkAuthorization()
{
    const AuthorizationStatus status = platform_->authorizationStatus();
    switch (status) {
    case AuthorizationStatus::notDetermined:
        isAuthorized_ = false;
        break;
    case AuthorizationStatus::authorized:
        isAuthorized_ = true;
        break;
    default:
        isAuthorized_ = false;
        diag::line("⚠️", typeName,
                   QStringLiteral("Speech recognition not authorized (status: %1)").arg(static_cast<int>(status)));
        break;
    }
}

void AppleSpeechEngine::start(Publisher<AudioBuffer>& audio)
{
    if (isTranscribing_)
        return;
    const AuthorizationStatus status = platform_->authorizationStatus();
    if (status != AuthorizationStatus::notDetermined) {
        isAuthorized_ = status == AuthorizationStatus::authorized;
        if (isAuthorized_)
            startRecognition(audio);
        else
            sendError(notAuthorizedCode, speech_texts::notAuthorized());
        return;
    }
    // The caller keeps the audio stream for as long as it wants the session.
    auto weak = weakSelf();
    Scheduler* main = &main_;
    Publisher<AudioBuffer>* stream = &audio;
    platform_->requestAuthorization([weak, main, stream](AuthorizationStatus answer) {
        main->post([weak, stream, answer] {
            auto self = weak.lock();
            if (!self)
                return;
            AppleSpeechEngine* engine = *self;
            engine->isAuthorized_ = answer == AuthorizationStatus::authorized;
            if (engine->isAuthorized_)
                engine->startRecognition(*stream);
            else
                engine->sendError(notAuthorizedCode, speech_texts::notAuthorized());
        });
    });
}

void AppleSpeechEngine::startRecognition(Publisher<AudioBuffer>& audio)
{
    if (!speechRecognizer_ || !speechRecognizer_->isAvailable()) {
        const QString message = !speechRecognizer_ ? speech_texts::recognizerNotCreated()
                                                   : unavailableMessage(speech_texts::recognizerNotAvailable());
        diag::line("❌", typeName, message);
        sendError(recognizerUnavailableCode, message);
        return;
    }
    if (isTranscribing_)
        return;

    auto request = std::make_shared<speechplatform::AudioBufferRecognitionRequest>();
    request->shouldReportPartialResults = true;
    request->requiresOnDeviceRecognition = settings_.hasStoredValue(settings_keys::useOnDeviceOnly) &&
                                           settings_.boolean(settings_keys::useOnDeviceOnly) &&
                                           speechRecognizer_->supportsOnDeviceRecognition();
    request->taskHint = speechplatform::TaskHint::dictation;
    request->setContextualStrings(contextualStrings_);
    request->addsPunctuation = settings_.boolean(settings_keys::enablePunctuation);

    const std::uint64_t session = ++sessionNumber_;
    auto weak = weakSelf();
    Scheduler* main = &main_;
    Session& state = sessions_.emplace_back();
    state.number = session;
    recognitionRequest_ = request;
    state.task = speechRecognizer_->recognitionTask(
        request, [weak, main, session, inFlight = state.answersInFlight](
                     const std::optional<speechplatform::RecognitionResult>& result, const std::optional<Error>& error) {
            ++*inFlight;
            main->post([weak, session, result, error, inFlight] {
                --*inFlight;
                if (auto self = weak.lock())
                    (*self)->handleRecognitionResult(session, result, error);
            });
        });
    isTranscribing_ = true;

    // Appending only queues the buffer for the recognizer's worker, so the capture thread that
    // delivers it never waits for recognition. Cancelling the subscription stops delivery.
    audioBufferSubscription_ = audio.subscribe([request](const AudioBuffer& buffer) { request->append(buffer); });
}

void AppleSpeechEngine::stop()
{
    if (!isTranscribing_)
        return;
    isTranscribing_ = false;
    audioBufferSubscription_.cancel();
    auto request = std::move(recognitionRequest_);
    recognitionRequest_.reset();
    if (request)
        request->endAudio();
    Session& session = sessions_.back();
    session.stopRequested = true;
    auto task = session.task;
    if (!task)
        return releaseFinals();
    // Holds only the task and the request, so it runs even if a new session has begun.
    main_.postAfter(seconds(stopFinalizationTimeout), [task, request] {
            if (task->state() == RecognitionTask::State::running)
                task->finish();
            else
                task->cancel();
        })
        .detach();
}

AppleSpeechEngine::Session* AppleSpeechEngine::sessionNumbered(std::uint64_t number)
{
    for (Session& session : sessions_)
        if (session.number == number)
            return &session;
    return nullptr;
}

void AppleSpeechEngine::handleRecognitionResult(std::uint64_t number,
                                                const std::optional<speechplatform::RecognitionResult>& result,
                                                const std::optional<Error>& error)
{
    Session* session = sessionNumbered(number);
    // A session that ended has had its one final: later answers (a final after the fallback
    // final) are not news.
    if (!session || session->final)
        return;
    if (error) {
        // After an error too the session ends with its final: what was recognised before it.
        if (!speechplatform::isCancellation(*error) && !session->stopRequested)
            errorSubject_.send(*error);
        return endSession(*session, TranscriptionResult{session->text.trimmed(), true, session->confidence,
                                                        EngineType::appleSpeech});
    }
    if (!result)
        return;
    const auto& segments = result->bestTranscription.segments;
    float confidence = 1.0f;
    if (!segments.empty()) {
        float sum = 0.0f;
        for (const auto& segment : segments)
            sum += segment.confidence;
        confidence = sum / static_cast<float>(segments.size());
    }
    const std::optional<double> firstStart =
        segments.empty() ? std::nullopt : std::optional<double>(segments.front().timestamp);
    // Merging exists for recognizers that start a fresh text after a pause. One that always
    // reports the whole session revises its early words freely ("the" becomes "you said");
    // merging those revisions would glue every draft together, so its text is taken as is.
    const QString merged = wholeTranscript_
                               ? result->bestTranscription.formattedString.trimmed()
                               : mergeTranscript(session->text, result->bestTranscription.formattedString,
                                                 session->segmentEndTime, firstStart);
    session->text = merged;
    session->confidence = confidence;
    if (!segments.empty()) {
        double end = session->segmentEndTime.value_or(0.0);
        for (const auto& segment : segments)
            end = std::max(end, segment.timestamp + segment.duration);
        session->segmentEndTime = end;
    }
    const TranscriptionResult published{merged, result->isFinal, confidence, EngineType::appleSpeech};
    if (result->isFinal)
        return endSession(*session, published);
    // Once a newer session has started, the text shown is that one's.
    if (number == sessionNumber_)
        transcriptionSubject_.send(published);
}

void AppleSpeechEngine::endSession(Session& session, TranscriptionResult final)
{
    session.final = std::move(final);
    // A session the recognizer ended on its own (an error, a final while running) is over.
    if (isTranscribing_ && &session == &sessions_.back()) {
        isTranscribing_ = false;
        audioBufferSubscription_.cancel();
        recognitionRequest_.reset();
    }
    releaseFinals();
}

// A stopped session whose task completed with nothing on its way sends nothing more.
bool AppleSpeechEngine::willNotAnswer(const Session& session)
{
    return session.stopRequested && !session.final && session.answersInFlight->load() == 0 &&
           (!session.task || session.task->state() == RecognitionTask::State::completed);
}

// Each task decodes on a thread of its own, so a short session stopped after a long one can be
// done first: its final waits for the older one's, and whoever counts finals in order (the
// speech manager) gives each its own dictation.
void AppleSpeechEngine::releaseFinals()
{
    while (!sessions_.empty()) {
        Session& oldest = sessions_.front();
        if (oldest.final) {
            const TranscriptionResult final = *oldest.final;
            sessions_.pop_front();
            transcriptionSubject_.send(final);
        } else if (willNotAnswer(oldest)) {
            sessions_.pop_front();
        } else {
            break;
        }
    }
}

void AppleSpeechEngine::setLanguage(const QString& languageIdentifier)
{
    if (isTranscribing_)
        stop();
    const auto locale = RecognitionLanguageCatalog::legacyLocale(languageIdentifier, *platform_);
    if (!locale) {
        sendError(languageUnsupportedCode, speech_texts::builtInLanguageUnsupported(languageIdentifier));
        return;
    }
    auto recognizer = platform_->makeRecognizer(*locale);
    if (recognizer && recognizer->isAvailable()) {
        const QString identifier = recognizer->localeIdentifier();
        adoptRecognizer(std::move(recognizer));
        RecognitionLanguageCatalog::storeSelectedLanguage(identifier, EngineType::appleSpeech, settings_);
        checkAuthorization();
        return;
    }
    sendError(languageUnsupportedCode,
              speech_texts::languageNotAvailable(languageIdentifier));
}

void AppleSpeechEngine::setContextualStrings(const QStringList& strings)
{
    contextualStrings_ = strings.mid(0, maxContextualStrings);
    if (recognitionRequest_)
        recognitionRequest_->setContextualStrings(contextualStrings_);
}

bool AppleSpeechEngine::isAvailable()
{
    return isAuthorized_ && speechRecognizer_ && speechRecognizer_->isAvailable();
}

// A task reports itself completed only once it has handed over its last answer, and an answer
// counts as in flight from that moment until it is handled here: between the two, nothing of
// the session can slip through unseen. Sessions stopped before the running one count too: their
// finals are still to come.
bool AppleSpeechEngine::isFinishing() const
{
    return std::any_of(sessions_.begin(), sessions_.end(), [](const Session& session) {
        return session.stopRequested && !willNotAnswer(session);
    });
}

// The recognizer's own reason (a model that failed to load) is what the user can act on; the
// general sentence stands in when it gives none.
QString AppleSpeechEngine::unavailableMessage(const QString& general) const
{
    const QString reason = speechRecognizer_ ? speechRecognizer_->unavailableReason() : QString();
    return reason.isEmpty() ? general : reason;
}

void AppleSpeechEngine::availabilityDidChange(bool available)
{
    if (available)
        return;
    sendError(temporarilyUnavailableCode, unavailableMessage(speech_texts::recognizerTemporarilyUnavailable()));
    if (isTranscribing_)
        stop();
}

}  // namespace murmo
