#pragma once

// A scripted built-in recognizer: tests decide what it supports, when it is available, and
// deliver results and errors to the tasks the engines start.

#include "platform/speech/SpeechPlatform.h"
#include "speech/RecognitionLanguageCatalog.h"

#include <map>

namespace murmo::testing {

using namespace speechplatform;

class FakeTask final : public RecognitionTask {
public:
    State state() const override { return state_; }
    void finish() override { ++finishCalls; }
    void cancel() override { ++cancelCalls; }

    State state_ = State::running;
    int finishCalls = 0;
    int cancelCalls = 0;
};

class FakeRecognizer final : public Recognizer {
public:
    struct Started {
        std::shared_ptr<AudioBufferRecognitionRequest> request;
        RecognitionHandler handler;
        std::shared_ptr<FakeTask> task;
    };

    FakeRecognizer(QString locale, bool available, bool onDevice)
        : locale_(std::move(locale)), available_(available), onDevice_(onDevice)
    {
    }

    QString localeIdentifier() const override { return locale_; }
    bool isAvailable() const override { return available_; }
    bool supportsOnDeviceRecognition() const override { return onDevice_; }
    bool reportsWholeTranscript() const override { return whole; }
    bool whole = false;
    void setAvailabilityHandler(std::function<void(bool)> handler) override { availabilityHandler = std::move(handler); }
    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<AudioBufferRecognitionRequest> request,
                                                     RecognitionHandler handler) override
    {
        started.push_back({std::move(request), std::move(handler), std::make_shared<FakeTask>()});
        return started.back().task;
    }

    void setAvailable(bool available)
    {
        available_ = available;
        if (availabilityHandler)
            availabilityHandler(available);
    }

    Started& last() { return started.back(); }

    // Delivers a result to the last task: one segment per word, each `step` seconds long
    // starting at `start`, all with `confidence`.
    void deliver(const QString& text, bool isFinal, double start = 0.0, float confidence = 0.5f, double step = 0.25)
    {
        deliverTo(started.size() - 1, text, isFinal, start, confidence, step);
    }
    // The same to the task started `index`-th (from 0): an older task may answer late.
    void deliverTo(std::size_t index, const QString& text, bool isFinal, double start = 0.0, float confidence = 0.5f,
                   double step = 0.25)
    {
        RecognitionResult result;
        result.isFinal = isFinal;
        result.bestTranscription.formattedString = text;
        double t = start;
        for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            result.bestTranscription.segments.push_back({word, confidence, t, step});
            t += step;
        }
        started.at(index).handler(result, std::nullopt);
    }
    void deliverWithoutSegments(const QString& text, bool isFinal)
    {
        RecognitionResult result;
        result.isFinal = isFinal;
        result.bestTranscription.formattedString = text;
        last().handler(result, std::nullopt);
    }
    void fail(const Error& error) { last().handler(std::nullopt, error); }

    std::vector<Started> started;
    std::function<void(bool)> availabilityHandler;

private:
    QString locale_;
    bool available_;
    bool onDevice_;
};

class FakeAnalyzer final : public SpeechAnalyzer {
public:
    void setContext(const QStringList& strings) override { contexts.push_back(strings); }
    std::optional<Error> prepareToAnalyze(const AudioFormat&, const std::function<bool()>&) override
    {
        prepared = !prepareError;
        return prepareError;
    }
    void start(ResultHandler onResult, FinishHandler onFinish) override
    {
        resultHandler = std::move(onResult);
        finishHandler = std::move(onFinish);
    }
    void append(const AudioBuffer& buffer) override { appended.push_back(buffer); }
    void finishInput() override { ++finishInputCalls; }

    void result(const QString& text, AnalyzerTimeRange range) { resultHandler(AnalyzerResult{text, range}); }
    // Like the real analyzer, whose thread ends with its last call: the handlers go with it, so
    // what they hold (the engine's session, which holds this analyzer) is not kept alive.
    void finish(const std::optional<Error>& error, std::optional<double> last)
    {
        FinishHandler onFinish = std::move(finishHandler);
        finishHandler = nullptr;
        resultHandler = nullptr;
        onFinish(error, last);
    }

    std::optional<Error> prepareError;
    bool prepared = false;
    std::vector<QStringList> contexts;
    std::vector<AudioBuffer> appended;
    int finishInputCalls = 0;
    ResultHandler resultHandler;
    FinishHandler finishHandler;
};

class FakeSpeechPlatform final : public SpeechPlatform {
public:
    QString name() const override { return QStringLiteral("fake"); }
    QString unavailableReason() const override { return {}; }
    AuthorizationStatus authorizationStatus() override { return status; }
    void requestAuthorization(std::function<void(AuthorizationStatus)> handler) override
    {
        ++authorizationRequests;
        pendingAuthorization = std::move(handler);
    }
    QStringList supportedLocales() override { return locales; }
    std::shared_ptr<Recognizer> makeRecognizer(const QString& locale) override
    {
        if (!locales.contains(locale))
            return nullptr;
        auto recognizer = std::make_shared<FakeRecognizer>(locale, !unavailable.contains(locale), onDevice);
        recognizer->whole = wholeTranscripts;
        made[locale] = recognizer;
        lastMade = recognizer;
        return recognizer;
    }
    bool isTranscriberAvailable() override { return transcriberAvailable; }
    QStringList transcriberSupportedLocales() override { return transcriberLocales; }
    QStringList transcriberInstalledLocales() override { return installedLocales; }
    std::optional<QString> transcriberSupportedLocale(const QString& equivalentTo) override
    {
        auto it = equivalents.find(equivalentTo);
        if (it == equivalents.end())
            return std::nullopt;
        return it->second;
    }

    QString transcriberAssetStatus(const QString&) override { return QStringLiteral("installed"); }
    std::optional<AudioFormat> analyzerAudioFormat(const QString&) override { return analyzerFormat; }
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(const QString&) override
    {
        ++analyzersMade;
        lastAnalyzer = std::make_shared<FakeAnalyzer>();
        lastAnalyzer->prepareError = prepareError;
        analyzers.push_back(lastAnalyzer);
        return lastAnalyzer;
    }

    // A session a test leaves unfinished would hold its analyzer through the analyzer's own
    // handlers; the real analyzer's thread ends with the process and takes them along.
    ~FakeSpeechPlatform() override
    {
        for (const auto& weak : analyzers) {
            if (auto analyzer = weak.lock()) {
                analyzer->resultHandler = nullptr;
                analyzer->finishHandler = nullptr;
            }
        }
    }

    void prepareAnalyzer(const QString& locale, std::function<void(bool)> done) override
    {
        preparedLocales << locale;
        if (done)
            done(true);
    }

    QStringList preparedLocales;
    std::optional<AudioFormat> analyzerFormat = AudioFormat::int16Mono(16000);
    std::optional<Error> prepareError;
    std::shared_ptr<FakeAnalyzer> lastAnalyzer;
    std::vector<std::weak_ptr<FakeAnalyzer>> analyzers;
    int analyzersMade = 0;

    AuthorizationStatus status = AuthorizationStatus::authorized;
    std::function<void(AuthorizationStatus)> pendingAuthorization;
    int authorizationRequests = 0;
    QStringList locales{QStringLiteral("en-US")};
    QStringList unavailable;
    bool onDevice = true;
    bool wholeTranscripts = false;
    std::map<QString, std::shared_ptr<FakeRecognizer>> made;
    std::shared_ptr<FakeRecognizer> lastMade;

    bool transcriberAvailable = true;
    QStringList transcriberLocales{QStringLiteral("en-US")};
    QStringList installedLocales{QStringLiteral("en-US")};
    std::map<QString, QString> equivalents;
};

// A test's fake platform: handed to the engines and the catalog it tests, and set up through ->.
class FakePlatform {
public:
    FakePlatform() : platform(std::make_shared<FakeSpeechPlatform>()) {}
    FakeSpeechPlatform* operator->() { return platform.get(); }
    FakeSpeechPlatform& operator*() { return *platform; }
    std::shared_ptr<FakeSpeechPlatform> platform;
};

}  // namespace murmo::testing
