#include "whisper/WhisperPipeline.h"

namespace murmo::whisper {

PipelineLoad createWhisperPipeline(const PipelineConfiguration& configuration)
{
    PipelineLoad load;
    if (configuration.download) {
        load.error = "This Whisper runtime does not download models; download the model first.";
        return load;
    }
    load.error = "The Whisper runtime cannot load models yet.";
    return load;
}

}  // namespace murmo::whisper
