#include "speech/SpeechTexts.h"
#include "speech/types/EngineType.h"

namespace murmo::engine_type {

QString displayName(EngineType type)
{
    // The two built-in engines run the same recognizer, and only one of them is ever offered: to
    // the user both are the one built-in speech (the fallback says it dictates with it).
    switch (type) {
    case EngineType::appleSpeechAnalyzer:
    case EngineType::appleSpeech:
        return speech_texts::engineBuiltIn();
    case EngineType::whisper:
        return speech_texts::engineWhisper();
    }
    return {};
}

}  // namespace murmo::engine_type
