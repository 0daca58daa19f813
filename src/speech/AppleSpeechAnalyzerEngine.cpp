#include "speech/AppleSpeechAnalyzerEngine.h"

#include "core/Diagnostics.h"
#include "core/SettingsStore.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "speech/SpeechTexts.h"

#include <algorithm>

namespace murmo {

using speechplatform::AnalyzerResult;
using speechplatform::AnalyzerTimeRange;
using speechplatform::SpeechAnalyzer;

// One analysis session. Its segments live here rather than in the engine, so an older session
// still finishing can never write into a newer session's transcript.
struct AppleSpeechAnalyzerEngine::Session {
    std::uint64_t id = 0;
    QString localeIdentifier;
    std::atomic<bool> cancelled{false};
    std::shared_ptr<SpeechAnalyzer> analyzer;  // set once prepared, before the input is queued

    // The input ends on the buffer queue once both the set-up has installed it (feeding what was
    // held) and the stop has cut the audio off there, whichever comes last: then every buffer
    // that arrived before the stop has gone in, however the set-up and the stop interleave.
    // Buffer queue only.
    bool inputInstalled = false;
    bool audioCutOff = false;
    // The session's audio on its way in, buffer queue only: held until the input is installed,
    // then converted (the converter keeps state between buffers) in the format the set-up chose.
    std::deque<AudioBuffer> heldBuffers;
    std::optional<AudioFormat> inputFormat;
    std::unique_ptr<speechplatform::Pcm16kConverter> converter;
    // Several paths may end the input (a stop, a stale installation, the engine going away);
    // the analyzer hears it once.
    void endInput()
    {
        if (analyzer && !inputEnded.exchange(true))
            analyzer->finishInput();
    }
    std::mutex mutex;
    std::vector<TranscriptSegment> segments;
    QString latestTranscriptText;
    std::optional<TranscriptionResult> final;  // main thread only; set once, sent in order

private:
    std::atomic<bool> inputEnded{false};
};

// How work off the main thread reaches the engine: through the outlet, which the engine closes
// before it goes, to the main scheduler, where the engine is looked up (the engine is made and
// destroyed there). Nothing holding a link ever touches the engine on its own thread.
struct AppleSpeechAnalyzerEngine::Link {
    std::shared_ptr<Outlet> outlet;
    std::weak_ptr<AppleSpeechAnalyzerEngine*> engine;

    template <typename Fn>
    void onMain(Fn fn) const
    {
        outlet->post([weak = engine, fn = std::move(fn)]() mutable {
            if (auto self = weak.lock())
                fn(**self);
        });
    }
};

namespace {

// As a double with its fraction ("16000.0").
QString sampleRateText(double rate)
{
    return QString::number(rate, 'f', 1);
}

}  // namespace

AppleSpeechAnalyzerEngine::AppleSpeechAnalyzerEngine(Scheduler& main, SettingsStore& settings,
                                                     std::shared_ptr<speechplatform::SpeechPlatform> platform,
                                                     Scheduler& bufferQueue, Scheduler& sessionQueue)
    : main_(main),
      settings_(settings),
      platform_(std::move(platform)),
      bufferQueue_(bufferQueue),
      sessionQueue_(sessionQueue),
      self_(std::make_shared<AppleSpeechAnalyzerEngine*>(this)),
      weakSelf_(self_),
      mainOutlet_(std::make_shared<Outlet>(main))
{
    localeIdentifier_ = RecognitionLanguageCatalog::selectedLanguageIdentifier(EngineType::appleSpeechAnalyzer, settings_);
    prepareModel();
}

AppleSpeechAnalyzerEngine::~AppleSpeechAnalyzerEngine()
{
    // An analyzer thread may be delivering a result right now; once this returns, it can no
    // longer reach this engine.
    mainOutlet_->close();
    audioBufferSubscription_.cancel();
    self_.reset();
    if (session_)
        session_->cancelled = true;
    // The engine's item running on either queue finishes; nothing of the engine still queued
    // there runs afterwards.
    sessionQueue_.close();
    bufferQueue_.close();
    // Work that will not run may have been the end of a session's input; without it the analyzer
    // would wait for audio forever, holding its thread and its model.
    for (const auto& weak : openSessions_)
        if (auto session = weak.lock())
            session->endInput();
}

void AppleSpeechAnalyzerEngine::log(const QString& message)
{
    diag::plain(QStringLiteral("📱 MurmoLinux: ") + QLatin1String(logPrefix) + QStringLiteral(": ") + message);
}

QStringList AppleSpeechAnalyzerEngine::contextualStrings() const
{
    std::lock_guard lock(contextMutex_);
    return contextualStrings_;
}

void AppleSpeechAnalyzerEngine::start(Publisher<AudioBuffer>& audio)
{
    if (isTranscribing_)
        return;
    auto session = std::make_shared<Session>();
    session->id = sessionID_.load() + 1;
    session->localeIdentifier = localeIdentifier_;
    sessionID_ = session->id;
    session_ = session;
    std::erase_if(openSessions_, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
    openSessions_.push_back(session);
    unfinished_.push_back(session);
    isTranscribing_ = true;
    {
        std::lock_guard lock(contextMutex_);
        analyzer_.reset();
    }
    std::weak_ptr<AppleSpeechAnalyzerEngine*> weak = weakSelf_;
    // Delivered on the shared queue itself, which outlives the subscription, and fenced like the
    // rest of this engine's work there. Every buffer goes to the session it was captured for,
    // also once a newer session has started.
    audioBufferSubscription_ =
        audio.subscribe(bufferQueue_.target(), bufferQueue_.guard([weak, session](const AudioBuffer& buffer) {
            if (auto self = weak.lock())
                (*self)->handleIncomingBuffer(buffer, *session);
        }));
    sessionQueue_.post([weak, session] {
        if (auto self = weak.lock())
            (*self)->runSession(session);
    });
}

// Loading the model takes most of a second the first time; a session set up meanwhile waits for
// it, so the model is loaded when the engine is made (or the language changes), not when the
// user starts speaking.
void AppleSpeechAnalyzerEngine::prepareModel()
{
    sessionQueue_.post([platform = platform_, identifier = localeIdentifier_] {
        if (const auto locale = RecognitionLanguageCatalog::analyzerLocale(identifier, *platform))
            platform->prepareAnalyzer(*locale);
    });
}

void AppleSpeechAnalyzerEngine::handleIncomingBuffer(const AudioBuffer& buffer, Session& session)
{
    if (session.inputInstalled) {
        if (auto converted = convertBuffer(buffer, *session.inputFormat, session))
            session.analyzer->append(*converted);
        return;
    }
    // Every held buffer is kept: how long the set-up takes depends on the machine's load (and a
    // file is fed faster than it plays), and dropping what arrived first would make the text
    // depend on it. What is held is the dictation so far, bounded by how long the user speaks.
    session.heldBuffers.push_back(buffer);
}

std::optional<AudioBuffer> AppleSpeechAnalyzerEngine::convertBuffer(const AudioBuffer& buffer,
                                                                    const AudioFormat& target, Session& session)
{
    if (buffer.format() == target)
        return buffer;
    // The built-in analyzer takes 16 kHz mono 16-bit audio; no other target can be made.
    if (target != AudioFormat::int16Mono(16000))
        return std::nullopt;
    if (!session.converter)
        session.converter = std::make_unique<speechplatform::Pcm16kConverter>();
    std::vector<std::int16_t> samples;
    QString problem;
    if (!session.converter->convert(buffer, samples, &problem)) {
        publishError(Link{mainOutlet_, weakSelf_},
                     Error{speechplatform::errorDomain(), speechplatform::audioConversionFailedCode, problem},
                     session.id);
        return std::nullopt;
    }
    return AudioBuffer::fromInt16(target, std::move(samples));
}

void AppleSpeechAnalyzerEngine::runSession(std::shared_ptr<Session> session)
{
    const Link link{mainOutlet_, weakSelf_};
    // Each platform call is a point where a stop during set-up is noticed.
    if (session->cancelled)
        return cancelledSession(link, session);
    const auto locale = RecognitionLanguageCatalog::analyzerLocale(session->localeIdentifier, *platform_);
    if (!locale)
        return failSession(link, session, RecognitionLanguageCatalog::unsupportedLanguageError(
                                        EngineType::appleSpeechAnalyzer, session->localeIdentifier));
    log(QStringLiteral("Starting SpeechAnalyzer session locale=") + *locale);
    if (session->cancelled)
        return cancelledSession(link, session);
    // Models are installed with the system's packages; there is nothing to download here.
    log(QStringLiteral("Asset status=") + platform_->transcriberAssetStatus(*locale));
    const auto format = platform_->analyzerAudioFormat(*locale);
    auto analyzer = format ? platform_->makeAnalyzer(*locale) : nullptr;
    if (!format || !analyzer)
        return failSession(link, session, Error{QLatin1String(logPrefix), assetsUnavailableCode,
                                          speech_texts::builtInModelUnavailable(*locale)});
    log(QStringLiteral("Best audio format sampleRate=") + sampleRateText(format->sampleRate) +
        QStringLiteral(" channels=") + QString::number(format->channelCount));
    log(QStringLiteral("Setting SpeechAnalyzer context"));
    analyzer->setContext(contextualStrings());
    if (session->cancelled)
        return cancelledSession(link, session);
    log(QStringLiteral("Preparing SpeechAnalyzer"));
    // Only the engine going away gives up a model load: a stop meanwhile still wants its text.
    const auto problem = analyzer->prepareToAnalyze(*format, [&session] { return session->cancelled.load(); });
    if (session->cancelled)
        return cancelledSession(link, session);
    if (problem)
        return failSession(link, session, *problem);
    session->analyzer = analyzer;
    {
        std::lock_guard lock(contextMutex_);
        if (sessionID_ == session->id)
            analyzer_ = analyzer;
    }

    analyzer->start([link, session](const AnalyzerResult& result) { consumeResult(link, session, result); },
                    [link, session](const std::optional<Error>& error, std::optional<double> lastSample) {
                        sessionFinished(link, session, error, lastSample);
                    });
    std::weak_ptr<AppleSpeechAnalyzerEngine*> weak = weakSelf_;
    bufferQueue_.post([weak, session, analyzer, format = *format] {
        if (auto self = weak.lock())
            (*self)->installInput(session, analyzer, format);
        else
            session->endInput();
    });
    log(QStringLiteral("Analyzing input sequence"));
}

// Also for a session that is no longer the newest: it was stopped, and what it held is the
// dictation the user expects its text of.
void AppleSpeechAnalyzerEngine::installInput(std::shared_ptr<Session> session, std::shared_ptr<SpeechAnalyzer> analyzer,
                                             AudioFormat format)
{
    session->inputFormat = format;
    std::deque<AudioBuffer> held;
    held.swap(session->heldBuffers);
    for (const AudioBuffer& buffer : held)
        if (auto converted = convertBuffer(buffer, format, *session))
            analyzer->append(*converted);
    session->inputInstalled = true;
    if (session->audioCutOff)
        session->endInput();
}

void AppleSpeechAnalyzerEngine::consumeResult(const Link& link, const std::shared_ptr<Session>& session,
                                              const AnalyzerResult& result)
{
    const QString text = result.text.trimmed();
    if (text.isEmpty())
        return;
    QString joined;
    {
        std::lock_guard lock(session->mutex);
        joined = upsertSegment(session->segments, text, result.range);
        session->latestTranscriptText = joined;
    }
    publishPartial(link, TranscriptionResult{joined, false, 1.0f, EngineType::appleSpeechAnalyzer}, session->id);
}

void AppleSpeechAnalyzerEngine::sessionFinished(const Link& link, const std::shared_ptr<Session>& session,
                                                const std::optional<Error>& error, std::optional<double> lastSample)
{
    if (session->cancelled)
        return cancelledSession(link, session);
    if (error)
        return failSession(link, session, *error);
    if (lastSample)
        log(QStringLiteral("Finalizing SpeechAnalyzer through sampleTime=") + QString::number(*lastSample, 'f', 6));
    else
        log(QStringLiteral("Finalizing SpeechAnalyzer through end of input"));
    link.onMain([session](AppleSpeechAnalyzerEngine& engine) {
        engine.emitSessionFinal(session);
        engine.resetSession(session);
    });
}

void AppleSpeechAnalyzerEngine::failSession(const Link& link, const std::shared_ptr<Session>& session,
                                            const Error& error)
{
    log(QStringLiteral("SpeechAnalyzer session failed: ") + describeError(error));
    publishError(link, error, session->id);
    // The final still ends the session, with what was recognised before the failure: the text
    // the user saw in the preview is kept, and nobody waits for a final that would never come.
    link.onMain([session](AppleSpeechAnalyzerEngine& engine) {
        engine.emitSessionFinal(session);
        engine.resetSession(session);
    });
}

void AppleSpeechAnalyzerEngine::cancelledSession(const Link& link, const std::shared_ptr<Session>& session)
{
    log(QStringLiteral("SpeechAnalyzer session cancelled"));
    link.onMain([session](AppleSpeechAnalyzerEngine& engine) { engine.resetSession(session); });
}

void AppleSpeechAnalyzerEngine::publishPartial(const Link& link, const TranscriptionResult& result,
                                               std::uint64_t session)
{
    link.onMain([result, session](AppleSpeechAnalyzerEngine& engine) {
        if (engine.sessionID_ == session)
            engine.transcriptionSubject_.send(result);
    });
}

void AppleSpeechAnalyzerEngine::publishError(const Link& link, const Error& error, std::uint64_t session)
{
    link.onMain([error, session](AppleSpeechAnalyzerEngine& engine) {
        if (engine.sessionID_ != session)
            return;
        engine.log(QStringLiteral("Publishing SpeechAnalyzer error: ") + describeError(error));
        engine.errorSubject_.send(error);
    });
}

void AppleSpeechAnalyzerEngine::emitSessionFinal(const std::shared_ptr<Session>& session)
{
    if (session->final)
        return;
    QString text;
    {
        std::lock_guard lock(session->mutex);
        text = session->latestTranscriptText.trimmed();
    }
    // Also when nothing was heard: the final is how the session's end is known, and the speech
    // manager, which gives each final to the oldest session awaiting one, must not count one short.
    session->final = TranscriptionResult{text, true, 1.0f, EngineType::appleSpeechAnalyzer};
    releaseFinals();
}

void AppleSpeechAnalyzerEngine::releaseFinals()
{
    while (!unfinished_.empty() && unfinished_.front()->final) {
        const TranscriptionResult final = *unfinished_.front()->final;
        unfinished_.pop_front();
        transcriptionSubject_.send(final);
    }
}

void AppleSpeechAnalyzerEngine::resetSession(const std::shared_ptr<Session>& session)
{
    // A session that never installed its input (it failed or went during its set-up) would keep
    // its held audio as long as anything holds the session.
    bufferQueue_.post([session] {
        session->heldBuffers.clear();
        session->converter.reset();
    });
    if (sessionID_ != session->id)
        return;
    isTranscribing_ = false;
    audioBufferSubscription_.cancel();
    {
        std::lock_guard lock(contextMutex_);
        analyzer_.reset();
    }
}

void AppleSpeechAnalyzerEngine::stop()
{
    if (!isTranscribing_)
        return;
    isTranscribing_ = false;
    auto session = session_;
    if (!session) {
        audioBufferSubscription_.cancel();
        return;
    }
    // Buffers the microphone already handed over wait on the buffer queue; cancelling the
    // subscription here would drop them and cut the end off the dictation. The subscription
    // ends on that queue, after them. A set-up still running (the model can take seconds to load
    // on a busy machine) goes on, and the input it installs receives the audio held meanwhile and
    // then ends, so what the user said is still transcribed.
    auto subscription = std::make_shared<Subscription>(std::move(audioBufferSubscription_));
    bufferQueue_.post([session, subscription] {
        subscription->cancel();
        session->audioCutOff = true;
        if (session->inputInstalled)
            session->endInput();
    });
}

bool AppleSpeechAnalyzerEngine::isFinishing() const
{
    return std::any_of(unfinished_.begin(), unfinished_.end(), [this](const std::shared_ptr<Session>& session) {
        return !(isTranscribing_ && session == session_) && !session->cancelled;
    });
}

void AppleSpeechAnalyzerEngine::setLanguage(const QString& languageIdentifier)
{
    if (isTranscribing_)
        stop();
    localeIdentifier_ = languageIdentifier;
    RecognitionLanguageCatalog::storeSelectedLanguage(languageIdentifier, EngineType::appleSpeechAnalyzer, settings_);
    prepareModel();
}

void AppleSpeechAnalyzerEngine::setContextualStrings(const QStringList& strings)
{
    std::shared_ptr<SpeechAnalyzer> analyzer;
    QStringList kept = strings.mid(0, maxContextualStrings);
    {
        std::lock_guard lock(contextMutex_);
        contextualStrings_ = kept;
        analyzer = analyzer_;
    }
    if (analyzer)
        analyzer->setContext(kept);
}

bool AppleSpeechAnalyzerEngine::isAvailable()
{
    return platform_->isTranscriberAvailable();
}

QString AppleSpeechAnalyzerEngine::mergeTranscriptText(const QString& a, const QString& b)
{
    const QString first = a.trimmed();
    const QString second = b.trimmed();
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    if (QStringLiteral(",.!?:;)]}").contains(second.front()))
        return first + second;
    return first + QLatin1Char(' ') + second;
}

QString AppleSpeechAnalyzerEngine::upsertSegment(std::vector<TranscriptSegment>& segments, const QString& text,
                                                 const AnalyzerTimeRange& range)
{
    auto overlaps = [&](const TranscriptSegment& segment) {
        const double start = std::max(segment.range.startSeconds(), range.startSeconds());
        const double end = std::min(segment.range.endSeconds(), range.endSeconds());
        return end - start > 0.0;
    };
    std::erase_if(segments, overlaps);
    segments.push_back(TranscriptSegment{range, text});
    std::stable_sort(segments.begin(), segments.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
        return a.range.startSeconds() < b.range.startSeconds();
    });
    QString joined;
    for (const TranscriptSegment& segment : segments)
        joined = mergeTranscriptText(joined, segment.text);
    return joined;
}

QString AppleSpeechAnalyzerEngine::describeError(const Error& error)
{
    return QStringLiteral("domain=%1 code=%2 message=%3").arg(error.domain).arg(error.code).arg(error.description);
}

}  // namespace murmo
