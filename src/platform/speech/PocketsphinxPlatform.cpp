#include "platform/speech/PocketsphinxPlatform.h"

#include "core/LocaleIdentifier.h"
#include "platform/speech/Pcm16kConverter.h"
#include "platform/speech/PocketsphinxDecoder.h"
#include "platform/speech/PocketsphinxModel.h"
#include "platform/speech/SpeechPlatformTexts.h"

#include <atomic>
#include <thread>

namespace murmo::speechplatform {

QString noModelReason()
{
    return speech_platform_texts::noModelInstalled();
}

namespace {

QString languageOf(const QString& identifier)
{
    return localeKey(identifier).section(QLatin1Char('_'), 0, 0);
}

// Debian's pocketsphinx model packages: US English is the only one it ships.
const ModelPackage kModelPackages[] = {
    {QStringLiteral("pocketsphinx-en-us"), QStringLiteral("en-US")},
};

}  // namespace

std::optional<ModelPackage> modelPackageFor(const QString& localeIdentifier)
{
    for (const auto& package : kModelPackages)
        if (localeKey(package.locale) == localeKey(localeIdentifier))
            return package;
    for (const auto& package : kModelPackages)
        if (!languageOf(localeIdentifier).isEmpty() && languageOf(package.locale) == languageOf(localeIdentifier))
            return package;
    return std::nullopt;
}

namespace {

// What the worker and the task handle share.
struct TaskShared {
    // Running from the start: audio is taken while the decoder loads.
    std::atomic<RecognitionTask::State> state{RecognitionTask::State::running};
    std::atomic<bool> cancelRequested{false};
    std::shared_ptr<AudioBufferRecognitionRequest::Channel> channel;
};

class PocketsphinxTask final : public RecognitionTask {
public:
    explicit PocketsphinxTask(std::shared_ptr<TaskShared> shared) : shared_(std::move(shared)) {}

    State state() const override { return shared_->state.load(); }

    void finish() override
    {
        State expected = State::running;
        if (!shared_->state.compare_exchange_strong(expected, State::finishing))
            return;
        // Stop listening; what was appended is still decoded.
        shared_->channel->end();
    }

    void cancel() override
    {
        const State current = shared_->state.load();
        if (current == State::completed || current == State::canceling)
            return;
        shared_->cancelRequested = true;
        shared_->state = State::canceling;
        shared_->channel->abandon();
    }

private:
    std::shared_ptr<TaskShared> shared_;
};

class PocketsphinxRecognizer;

// Runs one task on its own thread: converts the audio, decodes it utterance by utterance and
// reports the whole transcript of the task in every result.
class TaskWorker {
public:
    TaskWorker(DecoderPool pool, PocketsphinxModel model, std::shared_ptr<TaskShared> shared, bool reportPartials,
               RecognitionHandler handler, std::function<void(const QString& reason)> onLoadFailure)
        : pool_(std::move(pool)),
          model_(std::move(model)),
          shared_(std::move(shared)),
          reportPartials_(reportPartials),
          handler_(std::move(handler)),
          onLoadFailure_(std::move(onLoadFailure))
    {
    }

    void run()
    {
        QString loadError;
        auto decoder = pool_.acquire(model_, &loadError);
        if (!decoder) {
            if (onLoadFailure_)
                onLoadFailure_(loadError);
            finishWith(std::nullopt, Error{errorDomain(), modelLoadFailedCode, loadError});
            return;
        }
        UtteranceStream stream(*decoder, [this](const UtteranceStream::Utterance& utterance) { onUtterance(utterance); },
                               reportPartials_);
        Pcm16kConverter converter;
        std::vector<std::int16_t> samples;
        for (;;) {
            auto batch = shared_->channel->wait();
            if (shared_->cancelRequested || batch.abandoned)
                return cancelled();
            for (const AudioBuffer& buffer : batch.buffers) {
                samples.clear();
                QString conversionError;
                if (!converter.convert(buffer, samples, &conversionError)) {
                    finishWith(std::nullopt, Error{errorDomain(), audioConversionFailedCode, conversionError});
                    return;
                }
                stream.feed(samples);
                if (shared_->cancelRequested)
                    return cancelled();
            }
            if (batch.ended) {
                samples.clear();
                converter.flush(samples);
                stream.feed(samples);
                stream.finish();
                if (shared_->cancelRequested)
                    return cancelled();
                finishWith(RecognitionResult{transcription(), true}, std::nullopt);
                return;
            }
        }
    }

private:
    void onUtterance(const UtteranceStream::Utterance& utterance)
    {
        current_ = utterance.words;
        if (utterance.complete) {
            done_.insert(done_.end(), current_.begin(), current_.end());
            current_.clear();
            return;
        }
        if (reportPartials_ && !shared_->cancelRequested)
            deliver(RecognitionResult{transcription(), false}, std::nullopt);
    }

    Transcription transcription() const
    {
        Transcription result;
        QStringList words;
        for (const auto* list : {&done_, &current_}) {
            for (const auto& word : *list) {
                words << word.text;
                result.segments.push_back(TranscriptionSegment{word.text, word.confidence, word.start, word.duration});
            }
        }
        result.formattedString = words.join(QLatin1Char(' '));
        return result;
    }

    void cancelled()
    {
        // An abandoned request has nobody left to tell.
        if (shared_->cancelRequested)
            finishWith(std::nullopt, cancellationError());
        else
            complete();
    }

    // The last answer goes out before the task reports itself completed, so whoever sees it
    // completed knows that nothing more is coming.
    void finishWith(const std::optional<RecognitionResult>& result, const std::optional<Error>& error)
    {
        deliver(result, error);
        complete();
    }

    void complete() { shared_->state = RecognitionTask::State::completed; }

    void deliver(const std::optional<RecognitionResult>& result, const std::optional<Error>& error)
    {
        if (handler_)
            handler_(result, error);
    }

    DecoderPool pool_;
    PocketsphinxModel model_;
    std::shared_ptr<TaskShared> shared_;
    bool reportPartials_;
    RecognitionHandler handler_;
    std::function<void(const QString&)> onLoadFailure_;
    std::vector<UtteranceStream::Word> done_;
    std::vector<UtteranceStream::Word> current_;
};

class PocketsphinxRecognizer final : public Recognizer, public std::enable_shared_from_this<PocketsphinxRecognizer> {
public:
    PocketsphinxRecognizer(DecoderPool pool, PocketsphinxModel model) : pool_(std::move(pool)), model_(std::move(model)) {}

    QString localeIdentifier() const override { return model_.localeIdentifier; }
    bool isAvailable() const override { return available_.load(); }
    bool supportsOnDeviceRecognition() const override { return true; }
    bool reportsWholeTranscript() const override { return true; }

    void setAvailabilityHandler(std::function<void(bool)> handler) override
    {
        std::lock_guard lock(mutex_);
        availabilityHandler_ = std::move(handler);
    }

    void prepare() override { pool_.prewarm(model_); }

    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<AudioBufferRecognitionRequest> request,
                                                     RecognitionHandler handler) override
    {
        auto shared = std::make_shared<TaskShared>();
        shared->channel = request->channel();
        std::weak_ptr<PocketsphinxRecognizer> weak = weak_from_this();
        auto worker = std::make_shared<TaskWorker>(pool_, model_, shared, request->shouldReportPartialResults,
                                                   std::move(handler), [weak](const QString& reason) {
                                                       if (auto self = weak.lock())
                                                           self->markUnavailable(reason);
                                                   });
        // The worker owns what it needs; dropping the task handle does not stop it, dropping
        // a request whose audio was never ended does.
        std::thread([worker] { worker->run(); }).detach();
        return std::make_shared<PocketsphinxTask>(shared);
    }

    QString unavailableReason() const override
    {
        std::lock_guard lock(mutex_);
        return unavailableReason_;
    }

private:
    void markUnavailable(const QString& reason)
    {
        {
            // Set before the flag, so whoever hears of the change can ask why.
            std::lock_guard lock(mutex_);
            if (unavailableReason_.isEmpty())
                unavailableReason_ = reason;
        }
        if (!available_.exchange(false))
            return;
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = availabilityHandler_;
        }
        if (handler)
            handler(false);
    }

    DecoderPool pool_;
    PocketsphinxModel model_;
    std::atomic<bool> available_{true};
    mutable std::mutex mutex_;
    std::function<void(bool)> availabilityHandler_;
    QString unavailableReason_;
};

// The analyzer: the same decoder, one result per utterance as it grows, ranges in samples.
class PocketsphinxAnalyzer final : public SpeechAnalyzer {
public:
    PocketsphinxAnalyzer(DecoderPool pool, PocketsphinxModel model)
        : pool_(std::move(pool)), model_(std::move(model)), channel_(std::make_shared<AudioBufferRecognitionRequest::Channel>())
    {
    }
    ~PocketsphinxAnalyzer() override
    {
        if (!channel_->isEnded())
            channel_->abandon();
    }

    void setContext(const QStringList&) override {}

    std::optional<Error> prepareToAnalyze(const AudioFormat&, const std::function<bool()>& abandoned) override
    {
        QString problem;
        if (!decoder_)
            decoder_ = pool_.acquire(model_, &problem, abandoned);
        if (!decoder_)
            return Error{errorDomain(), modelLoadFailedCode, problem};
        return std::nullopt;
    }

    void start(ResultHandler onResult, FinishHandler onFinish) override
    {
        auto channel = channel_;
        auto decoder = std::move(decoder_);
        std::thread([channel, decoder, onResult = std::move(onResult), onFinish = std::move(onFinish)] {
            if (!decoder) {
                onFinish(Error{errorDomain(), modelLoadFailedCode, speech_platform_texts::analyzerNotPrepared()},
                         std::nullopt);
                return;
            }
            UtteranceStream stream(*decoder, [&](const UtteranceStream::Utterance& utterance) {
                onResult(AnalyzerResult{utterance.text(),
                                        AnalyzerTimeRange{utterance.startSample,
                                                          utterance.endSample - utterance.startSample,
                                                          PocketsphinxDecoder::sampleRate}});
            });
            Pcm16kConverter converter;
            std::vector<std::int16_t> samples;
            for (;;) {
                auto batch = channel->wait();
                if (batch.abandoned)
                    return;
                for (const AudioBuffer& buffer : batch.buffers) {
                    samples.clear();
                    QString problem;
                    if (!converter.convert(buffer, samples, &problem)) {
                        onFinish(Error{errorDomain(), audioConversionFailedCode, problem}, std::nullopt);
                        return;
                    }
                    stream.feed(samples);
                }
                if (batch.ended) {
                    samples.clear();
                    converter.flush(samples);
                    stream.feed(samples);
                    stream.finish();
                    const std::int64_t fed = stream.samplesFed();
                    onFinish(std::nullopt, fed > 0 ? std::optional<double>(static_cast<double>(fed) /
                                                                           PocketsphinxDecoder::sampleRate)
                                                   : std::nullopt);
                    return;
                }
            }
        }).detach();
    }

    void append(const AudioBuffer& buffer) override { channel_->push(buffer); }
    void finishInput() override { channel_->end(); }

private:
    DecoderPool pool_;
    PocketsphinxModel model_;
    std::shared_ptr<PocketsphinxDecoder> decoder_;
    std::shared_ptr<AudioBufferRecognitionRequest::Channel> channel_;
};

class PocketsphinxPlatform final : public SpeechPlatform {
public:
    explicit PocketsphinxPlatform(const QString& learningFolder) : pool_(learningFolder) {}

    QString name() const override { return QStringLiteral("pocketsphinx"); }

    QString unavailableReason() const override
    {
        return discoverModels(defaultModelRoots()).empty() ? noModelReason() : QString();
    }

    AuthorizationStatus authorizationStatus() override
    {
        // Recognition runs on this machine; nothing leaves it, so there is nothing to grant.
        return AuthorizationStatus::authorized;
    }

    void requestAuthorization(std::function<void(AuthorizationStatus)> handler) override
    {
        if (handler)
            handler(AuthorizationStatus::authorized);
    }

    QStringList supportedLocales() override
    {
        QStringList locales;
        for (const auto& model : discoverModels(defaultModelRoots()))
            locales << model.localeIdentifier;
        return locales;
    }

    std::shared_ptr<Recognizer> makeRecognizer(const QString& localeIdentifier) override
    {
        const QString key = localeKey(localeIdentifier);
        for (const auto& model : discoverModels(defaultModelRoots()))
            if (localeKey(model.localeIdentifier) == key)
                return std::make_shared<PocketsphinxRecognizer>(pool_, model);
        return nullptr;
    }

    bool isTranscriberAvailable() override { return !discoverModels(defaultModelRoots()).empty(); }
    QStringList transcriberSupportedLocales() override { return supportedLocales(); }
    QStringList transcriberInstalledLocales() override { return supportedLocales(); }

    std::optional<QString> transcriberSupportedLocale(const QString& equivalentTo) override
    {
        const QString wanted = maximizedLocale(equivalentTo);
        if (wanted.isEmpty())
            return std::nullopt;
        for (const QString& locale : supportedLocales())
            if (maximizedLocale(locale) == wanted)
                return locale;
        return std::nullopt;
    }

    QString transcriberAssetStatus(const QString& locale) override
    {
        return findModel(locale) ? QStringLiteral("installed") : QStringLiteral("unsupported");
    }

    std::optional<AudioFormat> analyzerAudioFormat(const QString& locale) override
    {
        if (!findModel(locale))
            return std::nullopt;
        return AudioFormat::int16Mono(PocketsphinxDecoder::sampleRate);
    }

    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(const QString& locale) override
    {
        auto model = findModel(locale);
        if (!model)
            return nullptr;
        pool_.prewarm(*model);
        return std::make_shared<PocketsphinxAnalyzer>(pool_, *model);
    }

    void setMicrophone(const QString& uid) override { pool_.setMicrophone(uid); }

    void prepareAnalyzer(const QString& locale, std::function<void(bool ready)> done) override
    {
        if (auto model = findModel(locale))
            pool_.prewarm(*model, std::move(done));
        else if (done)
            done(false);
    }

private:
    // Loaded decoders outlive one recognizer: the next dictation reuses them.
    DecoderPool pool_;

    static std::optional<PocketsphinxModel> findModel(const QString& locale)
    {
        const QString key = localeKey(locale);
        for (const auto& model : discoverModels(defaultModelRoots()))
            if (localeKey(model.localeIdentifier) == key)
                return model;
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<SpeechPlatform> makePocketsphinxPlatform(const QString& learningFolder)
{
    PocketsphinxDecoder::silenceLibraryLog();
    return std::make_shared<PocketsphinxPlatform>(learningFolder);
}

}  // namespace murmo::speechplatform
