#include "whisper/WhisperPipeline.h"

#include "whisper/TextTokenizer.h"
#include "whisper/WhisperTranscriber.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace murmo::whisper {

namespace {

int resolveThreads(int requested)
{
    return requested > 0 ? std::min(requested, 64) : defaultThreadCount();
}

class LocalWhisperPipeline final : public WhisperPipeline {
public:
    LocalWhisperPipeline(std::string modelFile, int threads)
        : modelFile_(std::move(modelFile)), threads_(threads)
    {
    }

    // Loads the model now (configuration "load"); false with `error` set on failure.
    bool load(WhisperError& error)
    {
        std::lock_guard lock(mutex_);
        return loadLocked(error);
    }

    void prewarm()
    {
        std::lock_guard lock(mutex_);
        if (transcriber_)
            transcriber_->prewarm();
    }

    TranscribeOutcome transcribe(const std::vector<float>& samples,
                                 const DecodingOptions& options,
                                 const std::atomic<bool>* cancel) override
    {
        std::lock_guard lock(mutex_);
        TranscribeOutcome outcome;
        if (!loadLocked(outcome.error))
            return outcome;
        return transcriber_->transcribe(samples.data(), samples.size(), options, cancel);
    }

    // Answers at once, also while a transcription runs.
    std::vector<std::string> supportedLanguageCodes() const override
    {
        std::lock_guard lock(modelInfoMutex_);
        return codes_.empty() ? whisperLanguageCodes() : codes_;
    }

    std::vector<int> promptTokens(const std::vector<std::string>& words) const override
    {
        std::shared_ptr<const TextTokenizer> tokenizer;
        std::size_t budget = 0;
        {
            std::lock_guard lock(modelInfoMutex_);
            tokenizer = tokenizer_;
            budget = promptBudget_;
        }
        return tokenizer ? tokenizer->encodeWords(words, budget) : std::vector<int>{};
    }

private:
    bool loadLocked(WhisperError& error)
    {
        if (transcriber_)
            return true;
        std::shared_ptr<const WhisperModel> model = WhisperModel::load(modelFile_, error);
        if (!model)
            return false;
        auto tokenizer = std::make_shared<const TextTokenizer>(model->vocab);
        transcriber_ = std::make_unique<WhisperTranscriber>(std::move(model), threads_);
        std::lock_guard infoLock(modelInfoMutex_);
        codes_ = transcriber_->supportedLanguageCodes();
        tokenizer_ = std::move(tokenizer);
        promptBudget_ = transcriber_->promptBudget();
        return true;
    }

    const std::string modelFile_;
    const int threads_;
    std::mutex mutex_;  // one transcription at a time
    std::unique_ptr<WhisperTranscriber> transcriber_;
    // What is known of the loaded model without waiting for a transcription.
    mutable std::mutex modelInfoMutex_;
    std::vector<std::string> codes_;
    std::shared_ptr<const TextTokenizer> tokenizer_;
    std::size_t promptBudget_ = 0;
};

}  // namespace

int defaultThreadCount()
{
    // Four threads: the encoder scales further, but one-token decoding is bound by memory
    // bandwidth and past four threads loses more to synchronisation than it gains.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

PipelineLoad createWhisperPipeline(const PipelineConfiguration& configuration)
{
    PipelineLoad result;
    if (configuration.download) {
        result.error.code = WhisperErrorCode::downloadRequested;
        return result;
    }
    const std::string file = findModelFile(configuration.modelFolder, result.error);
    if (file.empty())
        return result;
    auto pipeline =
        std::make_unique<LocalWhisperPipeline>(file, resolveThreads(configuration.threadCount));
    if (configuration.load) {
        if (!pipeline->load(result.error))
            return result;
        if (configuration.prewarm)
            pipeline->prewarm();
    }
    result.pipeline = std::move(pipeline);
    return result;
}

}  // namespace murmo::whisper
