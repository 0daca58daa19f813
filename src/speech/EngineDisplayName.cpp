#include "speech/SpeechTexts.h"
#include "speech/types/EngineType.h"

namespace murmo::engine_type {

QString displayName(EngineType type)
{
    // The two built-in engines run on the desktop's own recognizer.
    switch (type) {
    case EngineType::appleSpeechAnalyzer:
        return speech_texts::engineBuiltIn();
    case EngineType::appleSpeech:
        return speech_texts::engineBuiltInLegacy();
    case EngineType::whisper:
        return speech_texts::engineWhisper();
    }
    return {};
}

}  // namespace murmo::engine_type
