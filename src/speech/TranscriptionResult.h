#pragma once

#include "speech/types/EngineType.h"

#include <QString>

namespace murmo {

// One recognition result. For a partial result `text` is the whole session so far; for the
// final result (at most one per session) the complete text of the session.
struct TranscriptionResult {
    QString text;
    bool isFinal = false;
    float confidence = 0.0f;
    EngineType engineType = EngineType::appleSpeechAnalyzer;

    bool operator==(const TranscriptionResult&) const = default;
};

}  // namespace murmo
