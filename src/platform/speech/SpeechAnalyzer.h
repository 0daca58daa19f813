#pragma once

// The speech analyzer on the built-in recognizer: one analysis of a stream of input buffers
// in the analyzer's own format, producing (text, time range) results. A range is one utterance
// of the audio (split at pauses) on the input's timeline, counted in samples; as the recognizer
// revises its hypothesis, the same range comes again with the new text.

#include "core/AudioBuffer.h"
#include "core/Error.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace murmo::speechplatform {

struct AnalyzerTimeRange {
    std::int64_t start = 0;     // samples at `timescale`
    std::int64_t duration = 0;  // samples at `timescale`
    std::int32_t timescale = 16000;

    double startSeconds() const { return static_cast<double>(start) / timescale; }
    double endSeconds() const { return static_cast<double>(start + duration) / timescale; }
    bool operator==(const AnalyzerTimeRange&) const = default;
};

struct AnalyzerResult {
    QString text;
    AnalyzerTimeRange range;
};

class SpeechAnalyzer {
public:
    using ResultHandler = std::function<void(const AnalyzerResult&)>;
    // After the input has finished and every result was delivered (no error), or on failure.
    using FinishHandler = std::function<void(const std::optional<Error>& error, std::optional<double> lastSampleSeconds)>;

    virtual ~SpeechAnalyzer() = default;
    // Contextual strings are accepted; this recognizer cannot use them.
    virtual void setContext(const QStringList& contextualStrings) = 0;
    // Loads what analysis needs (slow the first time); an error when it cannot. Once `abandoned`
    // says so (asked now and then while loading), it stops waiting and fails: the caller is going.
    virtual std::optional<Error> prepareToAnalyze(const AudioFormat& format, const std::function<bool()>& abandoned) = 0;
    // Begins analysing; handlers are called on the analyzer's own thread.
    virtual void start(ResultHandler onResult, FinishHandler onFinish) = 0;
    // The input stream: buffers in the prepared format, from any thread.
    virtual void append(const AudioBuffer& buffer) = 0;
    virtual void finishInput() = 0;
};

}  // namespace murmo::speechplatform
