#pragma once

#include "speech/types/EngineType.h"

#include <QString>

#include <optional>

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

// A dictation's final text with what recognised it: the engine the dictation ran on and, for
// Whisper, its model. By the time the text comes the active engine may be another (a model
// download that finished during the dictation switched it).
struct FinalText {
    QString text;
    EngineType engine = EngineType::appleSpeechAnalyzer;
    std::optional<QString> model;

    bool operator==(const FinalText&) const = default;
};

}  // namespace murmo
