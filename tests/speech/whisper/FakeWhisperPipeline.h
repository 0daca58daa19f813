#pragma once

#include "whisper/WhisperPipeline.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murmo::test {

// What a scripted pipeline was asked to decode. Test audio counts its samples (0, 1, 2...), so
// the first and last sample tell which part of the dictation a window held.
struct DecodeCall {
    std::size_t sampleCount = 0;
    float firstSample = -1.0f;
    float lastSample = -1.0f;
    std::string language;
    bool cancelled = false;  // the engine had ended the decode before it ran
    std::vector<int> promptTokens;
};

// The fake's tokenizer: one token per word, 1000 + the word's length in bytes.
inline std::vector<int> fakePromptTokens(const std::vector<std::string>& words)
{
    std::vector<int> tokens;
    for (const std::string& word : words)
        tokens.push_back(1000 + static_cast<int>(word.size()));
    return tokens;
}

struct FakePipelineScript {
    std::mutex mutex;
    std::vector<DecodeCall> calls;
    // Answers each call; by default "heard <first>-<last>" with one segment of log-probability -0.5.
    std::function<whisper::TranscribeOutcome(const DecodeCall&)> respond;

    std::vector<DecodeCall> snapshot()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

inline whisper::TranscribeOutcome textOutcome(const std::string& text, std::vector<float> logprobs = {-0.5f})
{
    whisper::Transcription transcription;
    transcription.text = text;
    for (float p : logprobs) {
        whisper::Segment segment;
        segment.text = text;
        segment.avgLogprob = p;
        transcription.segments.push_back(segment);
    }
    return {transcription, {}};
}

inline std::string heard(const DecodeCall& call)
{
    return " heard " + std::to_string(static_cast<long>(call.firstSample)) + "-" +
           std::to_string(static_cast<long>(call.lastSample)) + " ";
}

class FakeWhisperPipeline final : public whisper::WhisperPipeline {
public:
    explicit FakeWhisperPipeline(std::shared_ptr<FakePipelineScript> script) : script_(std::move(script)) {}

    whisper::TranscribeOutcome transcribe(const std::vector<float>& samples, const whisper::DecodingOptions& options,
                                          const std::atomic<bool>* cancel) override
    {
        DecodeCall call{samples.size(), samples.empty() ? -1.0f : samples.front(),
                        samples.empty() ? -1.0f : samples.back(), options.language,
                        cancel && cancel->load(), options.promptTokens};
        std::function<whisper::TranscribeOutcome(const DecodeCall&)> respond;
        {
            std::lock_guard lock(script_->mutex);
            script_->calls.push_back(call);
            respond = script_->respond;
        }
        if (call.cancelled)
            return {std::nullopt, {whisper::WhisperErrorCode::cancelled, {}, {}, {}, {}}};
        return respond ? respond(call) : textOutcome(heard(call));
    }

    std::vector<std::string> supportedLanguageCodes() const override { return whisper::whisperLanguageCodes(); }
    std::vector<int> promptTokens(const std::vector<std::string>& words) const override
    {
        return fakePromptTokens(words);
    }

private:
    std::shared_ptr<FakePipelineScript> script_;
};

}  // namespace murmo::test
