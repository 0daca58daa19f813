#include "speech/WhisperEngine.h"

#include "core/Diagnostics.h"
#include "core/Graphemes.h"
#include "core/Outlet.h"
#include "core/ScopedScheduler.h"
#include "core/SettingsStore.h"
#include "speech/RecognitionLanguageCatalog.h"
#include "speech/SpeechTexts.h"
#include "speech/WhisperLanguages.h"
#include "speech/WhisperTexts.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace murmo {

namespace {

// The names this engine logs under (its sentences are in SpeechTexts.h).
namespace texts {
const char* const typeName = "WhisperEngine";
// Prefix of the two system-log lines of every decode.
const char* const decodeLogPrefix = "📱 MurmoLinux: ";
}  // namespace texts

}  // namespace

// One dictation, from start() until its final pass has completed. Belongs to the processing
// queue.
struct WhisperSession {
    std::uint64_t id = 0;
    std::vector<float> samples;
    // stop() was called: no more partial results. From here on every decode of the dictation
    // reads all its samples, so the final pass can run while the audio tail is still open.
    bool stopped = false;
    // The audio tail after stop() is closed: the final transcript goes out as soon as a decode
    // of every sample has completed.
    bool finalDue = false;
    QString latestTranscript;
    float latestConfidence = 0.5f;
    // The outcome of the latest final pass (a decode started after stop()) and how many samples
    // it read: it is the final transcript only if no sample came after it.
    QString finalPassText;
    float finalPassConfidence = 0.5f;
    std::size_t finalPassSamples = 0;
    // Samples that the latest completed decode read from the start of the dictation (0 when it
    // read only the end): a final pass over exactly these samples would decode them again.
    std::size_t decodedFromStart = 0;
    DelayedWork timer;
    DelayedWork tail;
};

struct WhisperEngine::Core : std::enable_shared_from_this<WhisperEngine::Core> {
    Core(std::optional<QString> modelId, WhisperEngineEnvironment environment, Scheduler& mainScheduler,
         Scheduler& processingScheduler)
        : env(std::move(environment)),
          main(mainScheduler),
          processing(processingScheduler),
          mainOutlet(std::make_shared<Outlet>(mainScheduler)),
          processingOutlet(std::make_shared<Outlet>(processing)),
          modelId(std::move(modelId))
    {
    }

    WhisperEngineEnvironment env;
    Scheduler& main;
    // This engine's work on the shared processing queue; closed when the engine goes.
    ScopedScheduler processing;
    std::shared_ptr<Outlet> mainOutlet;
    std::shared_ptr<Outlet> processingOutlet;
    // The decode in flight, so it can be ended early: when the engine goes away, or when it
    // belongs to a stopped dictation and no longer reads all of its samples (a partial of the
    // last 16 s, or a final pass that samples of the tail have overtaken): its text would never
    // be shown, and the final pass of everything would wait for it. Guarded by sharedMutex.
    struct InFlightDecode {
        std::shared_ptr<std::atomic<bool>> cancel;
        std::uint64_t sessionId = 0;
        bool fromStart = false;       // it reads the dictation from its first sample
        std::size_t sampleCount = 0;  // of the dictation when the decode started
    };
    InFlightDecode inFlight;
    bool shutDownStarted = false;

    Subject<TranscriptionResult> transcriptionSubject;
    Subject<Error> errorSubject;

    // Main thread.
    const std::optional<QString> modelId;
    std::atomic<bool> isTranscribing{false};
    std::uint64_t lastSessionId = 0;
    // The dictation stopped last, until its final has reached this thread (0: none).
    std::uint64_t finishingSessionId = 0;
    bool isModelLoaded = false;
    bool isModelLoading = false;
    std::optional<QString> modelLoadErrorMessage;
    // A load cannot be interrupted: after a time-out it runs on, and a new load waits
    // for it to end instead of starting a second one.
    bool loadThreadRunning = false;
    bool reloadWanted = false;
    std::uint64_t loadGeneration = 0;
    Duration loadStartedAt{0};
    DelayedWork loadTimeout;

    // The screen words the manager gave, best first (main thread).
    std::vector<std::string> contextualStrings;

    // Read by decodes when they start (processing queue), written on the main thread.
    mutable std::mutex sharedMutex;
    std::shared_ptr<whisper::WhisperPipeline> pipeline;
    QString language = QStringLiteral("en");
    std::vector<int> promptTokens;  // contextualStrings in the loaded model's tokens

    // The audio subscription of the newest dictation; start() replaces it on the main thread,
    // the end of a stop's tail cancels it on the processing queue.
    std::mutex audioMutex;
    Subscription audioSubscription;
    std::uint64_t audioSessionId = 0;

    // Processing queue.
    std::deque<std::unique_ptr<WhisperSession>> sessions;
    bool isProcessing = false;  // a decode is in flight on the pipeline
    // The samples of the previous decode's window: its memory is reused for the next window, so
    // the final pass copies the dictation into memory that is already there.
    std::vector<float> spareWindow;
    static constexpr std::size_t kWindowRoomSamples = 4 * 16000;

    std::weak_ptr<Core> weak() { return weak_from_this(); }

    // ---- main thread ----

    bool modelDownloaded() const
    {
        return modelId && !modelId->isEmpty() && env.isModelDownloaded(*modelId);
    }

    void sendError(int code, const QString& message)
    {
        errorSubject.send(Error{QString::fromLatin1(kErrorDomain), code, message});
    }

    void loadModelIfNeeded()
    {
        if (!modelDownloaded() || isModelLoaded || isModelLoading)
            return;
        isModelLoading = true;
        modelLoadErrorMessage.reset();
        const QString folder = env.modelFolder(*modelId);
        diag::line("🔄", texts::typeName, QStringLiteral("Loading Whisper model from ") + folder);
        if (loadThreadRunning) {
            reloadWanted = true;
            return;
        }
        beginLoad(folder);
    }

    void beginLoad(const QString& folder)
    {
        const std::uint64_t generation = ++loadGeneration;
        loadThreadRunning = true;
        loadStartedAt = main.now();
        loadTimeout = main.postAfter(seconds(kLoadTimeoutSeconds), [weak = weak(), generation] {
            if (auto self = weak.lock())
                self->handleLoadTimeout(generation);
        });
        env.runLoad([make = env.makePipeline, configuration = pipelineConfiguration(folder), outlet = mainOutlet,
                     weak = weak(), generation] {
            // A load still waiting for its turn when the engine has gone is not worth its seconds.
            if (weak.expired())
                return;
            whisper::PipelineLoad load = make(configuration);
            std::shared_ptr<whisper::WhisperPipeline> pipeline(std::move(load.pipeline));
            outlet->post([weak, generation, pipeline, error = std::move(load.error)] {
                if (auto self = weak.lock())
                    self->loadEnded(generation, pipeline, error);
            });
        });
    }

    void handleLoadTimeout(std::uint64_t generation)
    {
        if (generation != loadGeneration || !isModelLoading)
            return;
        ++loadGeneration;  // whatever the running load produces now is discarded
        loadFailed(loadTimedOut, speech_texts::whisperLoadTimedOut());
    }

    void loadEnded(std::uint64_t generation, std::shared_ptr<whisper::WhisperPipeline> loaded,
                   const whisper::WhisperError& error)
    {
        loadThreadRunning = false;
        if (generation == loadGeneration && isModelLoading) {
            loadTimeout.cancel();
            if (loaded) {
                {
                    std::lock_guard lock(sharedMutex);
                    pipeline = std::move(loaded);
                }
                isModelLoaded = true;
                isModelLoading = false;
                modelLoadErrorMessage.reset();
                updatePromptTokens();
                const double elapsed = std::chrono::duration<double>(main.now() - loadStartedAt).count();
                diag::line("✅", texts::typeName,
                           QStringLiteral("Whisper model loaded in %1s").arg(elapsed, 0, 'f', 2));
                // Dictations begun during the load were held: the stopped ones get their final
                // pass now, the running one its partials from the next tick.
                processing.post([weak = weak()] {
                    if (auto self = weak.lock())
                        self->runDueWork();
                });
            } else if (error) {
                loadFailed(runtimeInitializationFailed, whisper_texts::runtimeError(error));
            } else {
                loadFailed(loadEndedWithoutOutcome, speech_texts::whisperFailedToInitialize());
            }
        } else if (loaded || error) {
            diag::line("⚠️", texts::typeName,
                       QStringLiteral("Discarded the outcome of a Whisper model load that had timed out"));
        }
        if (reloadWanted) {
            reloadWanted = false;
            if (isModelLoading && !isModelLoaded && modelDownloaded())
                beginLoad(env.modelFolder(*modelId));
            else
                isModelLoading = false;
        }
    }

    void loadFailed(int code, const QString& underlying)
    {
        loadTimeout.cancel();
        isModelLoaded = false;
        isModelLoading = false;
        modelLoadErrorMessage = speech_texts::whisperInitializationFailed();
        {
            std::lock_guard lock(sharedMutex);
            pipeline.reset();
            promptTokens.clear();
        }
        diag::line("❌", texts::typeName,
                   QStringLiteral("Whisper model load failed (code %1): %2").arg(code).arg(underlying));
        dropHeldSessions();
        sendError(runtimeInitializationFailed, speech_texts::whisperInitializationFailed());
    }

    // The dictations held for the load end with its error and no final: no text of theirs can
    // come from this engine. Whoever started them still has their audio (the speech manager
    // recognises it elsewhere).
    void dropHeldSessions()
    {
        if (lastSessionId == 0)
            return;
        isTranscribing = false;
        finishingSessionId = 0;
        {
            std::lock_guard lock(audioMutex);
            audioSubscription.cancel();
        }
        processing.post([weak = weak(), upTo = lastSessionId] {
            if (auto self = weak.lock())
                std::erase_if(self->sessions, [upTo](const auto& s) { return s->id <= upTo; });
        });
    }

    void start(Publisher<AudioBuffer>& audio)
    {
        if (!modelDownloaded()) {
            sendError(modelNotDownloaded, speech_texts::whisperNotDownloaded());
            return;
        }
        // A dictation begun while the model loads (seconds, after every start and model switch)
        // is held, samples and all, and recognised once the model is there; a model that failed
        // to load before is tried again for it.
        if (!isModelLoaded) {
            loadModelIfNeeded();
            diag::line("⏳", texts::typeName,
                       QStringLiteral("Whisper model still loading - holding the dictation until it is ready"));
        }
        if (isTranscribing)
            stop();
        isTranscribing = true;
        const std::uint64_t id = ++lastSessionId;
        // Posted before the subscription exists, so the session is there for the first buffer.
        processing.post([weak = weak(), id] {
            if (auto self = weak.lock())
                self->beginSession(id);
        });
        // Buffers hop to the processing queue through the outlet rather than through a
        // scheduler subscription, so a buffer sent while the engine goes away never reaches a
        // queue that is gone.
        Subscription subscription =
            audio.subscribe([outlet = processingOutlet, weak = weak(), id](const AudioBuffer& buffer) {
                outlet->post([weak, id, buffer] {
                    if (auto self = weak.lock())
                        self->appendSamples(id, buffer);
                });
            });
        std::lock_guard lock(audioMutex);
        audioSubscription = std::move(subscription);  // ends the previous dictation's tail, if any
        audioSessionId = id;
    }

    void stop()
    {
        if (!isTranscribing)
            return;
        isTranscribing = false;
        finishingSessionId = lastSessionId;
        processing.post([weak = weak(), id = lastSessionId] {
            if (auto self = weak.lock())
                self->stopSession(id);
        });
    }

    // The languages this engine's model knows (not every model knows every language Whisper
    // has: Cantonese came with large-v3); read from the model file's header, which is quick.
    std::vector<std::string> modelLanguageCodes() const
    {
        auto source = whisperLanguageSource();
        if (!modelId || modelId->isEmpty())
            return source->languageCodes();
        return source->modelLanguageCodes(*modelId, env.modelFolder(*modelId));
    }

    void setLanguage(const QString& identifier)
    {
        // A language the model does not know would make every dictation fail without a text.
        const std::optional<QString> code =
            RecognitionLanguageCatalog::whisperLanguageCode(identifier, modelLanguageCodes());
        if (!code) {
            sendError(unsupportedLanguage, speech_texts::whisperLanguageUnsupported(identifier));
            return;
        }
        {
            std::lock_guard lock(sharedMutex);
            language = *code;
        }
        if (env.settings)
            RecognitionLanguageCatalog::storeSelectedLanguage(identifier, EngineType::whisper, *env.settings);
    }

    void setContextualStrings(const QStringList& strings)
    {
        contextualStrings.clear();
        for (const QString& word : strings)
            contextualStrings.push_back(word.toStdString());
        updatePromptTokens();
    }

    // Encoded here, once per new list, rather than by every decode; a decode takes its own
    // copy when it starts.
    void updatePromptTokens()
    {
        std::shared_ptr<whisper::WhisperPipeline> pipe;
        {
            std::lock_guard lock(sharedMutex);
            pipe = pipeline;
        }
        std::vector<int> tokens;
        if (pipe && !contextualStrings.empty())
            tokens = pipe->promptTokens(contextualStrings);
        std::lock_guard lock(sharedMutex);
        promptTokens = std::move(tokens);
    }

    void shutDown()
    {
        {
            std::lock_guard lock(sharedMutex);
            shutDownStarted = true;
            if (inFlight.cancel)
                inFlight.cancel->store(true);
        }
        mainOutlet->close();
        processingOutlet->close();
        // Waits for this engine's item running on the processing queue (outside the locks it
        // may take); nothing of the engine still queued there runs afterwards.
        processing.close();
        loadTimeout.cancel();
        std::lock_guard lock(audioMutex);
        audioSubscription.cancel();
    }

    // ---- processing queue ----

    WhisperSession* session(std::uint64_t id)
    {
        for (auto& s : sessions)
            if (s->id == id)
                return s.get();
        return nullptr;
    }

    void beginSession(std::uint64_t id)
    {
        auto s = std::make_unique<WhisperSession>();
        s->id = id;
        s->timer = processing.startTimer(seconds(kChunkDurationSeconds), [weak = weak(), id] {
            if (auto self = weak.lock())
                if (WhisperSession* s = self->session(id))
                    self->processAccumulatedAudio(*s, false);
        });
        sessions.push_back(std::move(s));
    }

    void appendSamples(std::uint64_t id, const AudioBuffer& buffer)
    {
        WhisperSession* s = session(id);
        if (!s || s->finalDue)
            return;
        const std::span<const float> data = buffer.floatSamples();
        const AudioFormat& format = buffer.format();
        if (data.empty() || format.channelCount < 1)
            return;
        const std::size_t frames = buffer.frameCount();
        if (format.channelCount == 1 || !format.interleaved) {
            s->samples.insert(s->samples.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(frames));
        } else {
            const auto stride = static_cast<std::size_t>(format.channelCount);
            s->samples.reserve(s->samples.size() + frames);
            for (std::size_t i = 0; i < frames; ++i)
                s->samples.push_back(data[i * stride]);
        }
        if (s->stopped)
            endOutdatedDecode(*s);
    }

    // Ends the decode in flight when it belongs to this stopped dictation but does not read all
    // of its samples; once it has returned, a decode of everything starts.
    void endOutdatedDecode(const WhisperSession& s)
    {
        std::lock_guard lock(sharedMutex);
        if (inFlight.cancel && inFlight.sessionId == s.id &&
            !(inFlight.fromStart && inFlight.sampleCount == s.samples.size()))
            inFlight.cancel->store(true);
    }

    void stopSession(std::uint64_t id)
    {
        WhisperSession* s = session(id);
        if (!s || s->stopped)
            return;
        s->stopped = true;
        s->timer.cancel();
        endOutdatedDecode(*s);
        // Buffers that arrive within the tail still belong to this dictation, and the final
        // transcript waits for the tail's end. The final pass itself starts now, over the
        // samples held: the capture stops together with the engine, so usually no more arrive
        // and the decode has the tail's time for itself; a buffer that does arrive ends it, and
        // the pass starts again over everything.
        s->tail = processing.postAfter(seconds(kStopTailSeconds), [weak = weak(), id] {
            auto self = weak.lock();
            if (!self)
                return;
            {
                std::lock_guard lock(self->audioMutex);
                if (self->audioSessionId == id)
                    self->audioSubscription.cancel();
            }
            if (WhisperSession* s = self->session(id))
                self->processAccumulatedAudio(*s, true);
        });
        processAccumulatedAudio(*s, false);
    }

    std::shared_ptr<whisper::WhisperPipeline> currentPipeline()
    {
        std::lock_guard lock(sharedMutex);
        return pipeline;
    }

    void processAccumulatedAudio(WhisperSession& s, bool final)
    {
        if (final)
            s.finalDue = true;
        if (isProcessing)
            return;  // the decode in flight looks for due work when it completes
        std::shared_ptr<whisper::WhisperPipeline> pipe = currentPipeline();
        const std::size_t n = s.samples.size();
        // The model still loads: the samples wait for it (its end runs the due work, or drops the
        // dictations held for it when it failed).
        if (!pipe) {
            if (s.finalDue)
                diag::line("⏳", texts::typeName,
                           QStringLiteral("Whisper runtime still loading; holding %1 samples").arg(n));
            return;
        }
        std::size_t count = n;
        if (s.stopped) {
            // The final pass: everything, unless the latest decode already read everything.
            if (n == 0 || s.decodedFromStart == n) {
                if (s.finalDue)
                    finish(s);
                return;
            }
        } else {
            if (n < kMinProcessingWindowSamples)
                return;
            count = std::min(n, kMaxRealtimeWindowSamples);
        }
        std::vector<float> window = std::move(spareWindow);
        // Room for the whole dictation and the next seconds: the final pass reads it all.
        if (window.capacity() < n)
            window.reserve(n + kWindowRoomSamples);
        window.assign(s.samples.end() - static_cast<std::ptrdiff_t>(count), s.samples.end());
        const bool fromStart = count == n;
        isProcessing = true;
        transcribeWindow(std::move(window), s.stopped, s.id, fromStart, std::move(pipe));
    }

    void transcribeWindow(std::vector<float> window, bool final, std::uint64_t id, bool fromStart,
                          std::shared_ptr<whisper::WhisperPipeline> pipe)
    {
        whisper::DecodingOptions options;
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(sharedMutex);
            options = decodingOptions(language.toStdString());
            options.promptTokens = promptTokens;
            cancel->store(shutDownStarted);
            inFlight = {cancel, id, fromStart, session(id) ? session(id)->samples.size() : 0};
        }
        env.runDecode([window = std::move(window), options = std::move(options), final, id, fromStart,
                       pipe = std::move(pipe), outlet = processingOutlet, cancel, weak = weak()]() mutable {
            diag::systemLog(texts::typeName, diag::Level::Info,
                            std::string(texts::decodeLogPrefix) + "Whisper transcribe starting samples=" +
                                std::to_string(window.size()) + " isFinal=" + (final ? "true" : "false"));
            whisper::TranscribeOutcome outcome = pipe->transcribe(window, options, cancel.get());
            const std::size_t count = window.size();
            // The window's memory goes back with the outcome, for the next window.
            if (!outcome.transcription && cancel->load()) {
                outlet->post([weak, window = std::move(window)]() mutable {
                    if (auto self = weak.lock())
                        self->handleDecodeCancelled(std::move(window));
                });
                return;
            }
            if (!outcome.transcription) {
                outlet->post([weak, id, count, fromStart, final, error = std::move(outcome.error),
                              window = std::move(window)]() mutable {
                    if (auto self = weak.lock())
                        self->handleDecodeFailure(id, count, fromStart, final, error, std::move(window));
                });
                return;
            }
            diag::systemLog(texts::typeName, diag::Level::Info,
                            std::string(texts::decodeLogPrefix) + "Whisper transcribe completed results=1");
            const QString text = QString::fromStdString(outcome.transcription->text).trimmed();
            const float confidence = WhisperEngine::confidence(outcome.transcription->segments);
            outlet->post([weak, id, count, fromStart, final, text, confidence, window = std::move(window)]() mutable {
                if (auto self = weak.lock())
                    self->handleDecodeResult(id, count, fromStart, final, text, confidence, std::move(window));
            });
        });
    }

    void endDecode(std::vector<float>&& window)
    {
        isProcessing = false;
        spareWindow = std::move(window);
        std::lock_guard lock(sharedMutex);
        inFlight = {};
    }

    // A decode ended early for the final pass of its dictation: nothing to show or report.
    void handleDecodeCancelled(std::vector<float>&& window)
    {
        endDecode(std::move(window));
        runDueWork();
    }

    void handleDecodeResult(std::uint64_t id, std::size_t count, bool fromStart, bool final, const QString& text,
                            float confidence, std::vector<float>&& window)
    {
        endDecode(std::move(window));
        if (WhisperSession* s = session(id)) {
            s->decodedFromStart = fromStart ? count : 0;
            if (final) {
                s->finalPassText = text;
                s->finalPassConfidence = confidence;
                s->finalPassSamples = count;
            } else if (!text.isEmpty()) {
                s->latestTranscript = text;
                s->latestConfidence = confidence;
                if (!s->stopped)
                    emitTranscript(*s, false);
            }
        }
        runDueWork();
    }

    void handleDecodeFailure(std::uint64_t id, std::size_t count, bool fromStart, bool final,
                             const whisper::WhisperError& error, std::vector<float>&& window)
    {
        endDecode(std::move(window));
        // The runtime's own reason: the only one that says what went wrong.
        mainOutlet->post([weak = weak(), message = whisper_texts::runtimeError(error)] {
            if (auto self = weak.lock())
                self->errorSubject.send(Error{QStringLiteral("WhisperRuntime"), 1, message});
        });
        if (WhisperSession* s = session(id)) {
            s->decodedFromStart = fromStart ? count : 0;  // not retried: the final falls back on the latest text
            if (final)
                s->finalPassSamples = 0;
        }
        runDueWork();
    }

    // Final passes wait while another dictation's decode runs; the oldest goes first.
    void runDueWork()
    {
        for (std::size_t i = 0; i < sessions.size() && !isProcessing;) {
            WhisperSession& s = *sessions[i];
            const std::size_t before = sessions.size();
            if (s.stopped)
                processAccumulatedAudio(s, s.finalDue);
            if (sessions.size() == before)
                ++i;
        }
    }

    void finish(WhisperSession& s)
    {
        // A final pass that read every sample decides the text; an empty one leaves the latest
        // partial's.
        if (s.finalPassSamples == s.samples.size() && s.finalPassSamples > 0 && !s.finalPassText.isEmpty()) {
            s.latestTranscript = s.finalPassText;
            s.latestConfidence = s.finalPassConfidence;
        }
        emitFinalTranscript(s);
        const std::uint64_t id = s.id;
        std::erase_if(sessions, [id](const auto& p) { return p->id == id; });
    }

    void emitTranscript(const WhisperSession& s, bool final)
    {
        const QString text = s.latestTranscript.trimmed();
        if (text.isEmpty() && !final)
            return;
        TranscriptionResult result{text, final, s.latestConfidence, EngineType::whisper};
        mainOutlet->post([weak = weak(), result, id = s.id] {
            auto self = weak.lock();
            if (!self)
                return;
            if (result.isFinal && self->finishingSessionId == id)
                self->finishingSessionId = 0;
            self->transcriptionSubject.send(result);
        });
    }

    void emitFinalTranscript(const WhisperSession& s)
    {
        // Also without text: the empty final is how a dictation that recognised nothing ends.
        const QString text = s.latestTranscript.trimmed();
        diag::line("✅", texts::typeName,
                   QStringLiteral("Emitting final transcript (%1 chars)").arg(graphemeCount(text)));
        emitTranscript(s, true);
    }
};

WhisperEngine::WhisperEngine(std::optional<QString> modelId, WhisperEngineEnvironment environment)
{
    Scheduler* main = environment.main;
    if (!main)
        qFatal("WhisperEngine needs the main scheduler");
    Scheduler* processing = environment.processing;
    if (!processing || !environment.runLoad || !environment.runDecode)
        qFatal("WhisperEngine needs the processing queue and where loads and decodes run");
    if (!environment.makePipeline)
        environment.makePipeline = whisper::createWhisperPipeline;
    // Without a model store no model is downloaded: the engine reports that instead of loading.
    if (!environment.isModelDownloaded)
        environment.isModelDownloaded = [](const QString&) { return false; };
    if (!environment.modelFolder)
        environment.modelFolder = [](const QString&) { return QString(); };

    core_ = std::make_shared<Core>(std::move(modelId), std::move(environment), *main, *processing);

    // The language of the previous dictations, as a Whisper code; English when there is none.
    QString code = QStringLiteral("en");
    if (const SettingsStore* settings = core_->env.settings) {
        std::optional<QString> identifier =
            RecognitionLanguageCatalog::storedLanguage(RecognitionLanguageCatalog::languageKey(EngineType::whisper), *settings);
        if (!identifier)
            identifier = RecognitionLanguageCatalog::storedLanguage(RecognitionLanguageCatalog::generalLanguageKey(), *settings);
        if (identifier)
            code = RecognitionLanguageCatalog::whisperLanguageCode(*identifier, core_->modelLanguageCodes()).value_or(code);
    }
    core_->language = code;

    core_->loadModelIfNeeded();
}

WhisperEngine::~WhisperEngine()
{
    core_->shutDown();
    core_.reset();
}

Publisher<TranscriptionResult>& WhisperEngine::transcriptionPublisher()
{
    return core_->transcriptionSubject;
}

Publisher<Error>& WhisperEngine::errorPublisher()
{
    return core_->errorSubject;
}

bool WhisperEngine::isTranscribing() const
{
    return core_->isTranscribing;
}

// Every stopped dictation ends with its final pass (a failed decode included), so from the stop
// until that final arrives the text is still to come, however long the decode takes.
bool WhisperEngine::isFinishing() const
{
    return core_->finishingSessionId != 0;
}

void WhisperEngine::start(Publisher<AudioBuffer>& audio)
{
    core_->start(audio);
}

void WhisperEngine::stop()
{
    core_->stop();
}

void WhisperEngine::setLanguage(const QString& languageIdentifier)
{
    core_->setLanguage(languageIdentifier);
}

void WhisperEngine::setContextualStrings(const QStringList& strings)
{
    core_->setContextualStrings(strings);
}

bool WhisperEngine::isAvailable()
{
    return core_->modelDownloaded();
}

bool WhisperEngine::isModelLoaded() const
{
    return core_->isModelLoaded;
}

bool WhisperEngine::isModelLoading() const
{
    return core_->isModelLoading;
}

std::optional<QString> WhisperEngine::modelLoadErrorMessage() const
{
    return core_->modelLoadErrorMessage;
}

QString WhisperEngine::language() const
{
    std::lock_guard lock(core_->sharedMutex);
    return core_->language;
}

std::vector<int> WhisperEngine::promptTokens() const
{
    std::lock_guard lock(core_->sharedMutex);
    return core_->promptTokens;
}

whisper::DecodingOptions WhisperEngine::decodingOptions(const std::string& language)
{
    whisper::DecodingOptions options;
    options.task = whisper::Task::transcribe;
    options.language = language;
    options.detectLanguage = false;
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 5;
    options.sampleLength = 224;
    options.topK = 1;
    options.skipSpecialTokens = true;
    options.suppressBlank = false;
    options.suppressTokens.clear();
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.6f;
    return options;
}

whisper::PipelineConfiguration WhisperEngine::pipelineConfiguration(const QString& folder)
{
    whisper::PipelineConfiguration configuration;
    configuration.modelFolder = folder.toStdString();
    configuration.prewarm = true;
    configuration.load = true;
    configuration.download = false;
    return configuration;
}

float WhisperEngine::confidence(const std::vector<whisper::Segment>& segments)
{
    if (segments.empty())
        return 0.5f;
    double sum = 0.0;
    for (const auto& segment : segments)
        sum += segment.avgLogprob;
    const double mean = sum / static_cast<double>(segments.size());
    return static_cast<float>(std::clamp(mean / 5.0 + 1.0, 0.0, 1.0));
}

}  // namespace murmo
