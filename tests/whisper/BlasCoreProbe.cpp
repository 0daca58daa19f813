// A program as small as a Murmo program can be that uses OpenBLAS: it tells which kernels it got
// and what the environment holds after start-up, and with a model and a 16 kHz WAV file, the
// greedy tokens it decodes. BlasCoreTest runs it under different environments.
//
//   murmo-blas-core-probe [<model.bin> <speech.wav>]

#include "whisper/BlasCore.h"
#include "whisper/WavFile.h"
#include "whisper/WhisperTranscriber.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace murmo::whisper;

namespace {

const char* sourceName(BlasCoreChoice::Source source)
{
    switch (source) {
    case BlasCoreChoice::Source::library:
        return "library";
    case BlasCoreChoice::Source::processorFeatures:
        return "processorFeatures";
    case BlasCoreChoice::Source::environment:
        return "environment";
    case BlasCoreChoice::Source::unknown:
        break;
    }
    return "unknown";
}

}  // namespace

int main(int argc, char** argv)
{
    useSingleThreadedBlas();
    const BlasCoreChoice choice = blasCoreChoice();
    const char* variable = std::getenv("OPENBLAS_CORETYPE");
    std::printf("in_use: %s\nlibrary_pick: %s\nsource: %s\nvariable: %s\n", choice.inUse.c_str(),
                choice.libraryPick.c_str(), sourceName(choice.source), variable ? variable : "(unset)");
    if (argc != 3)
        return 0;

    WhisperError error;
    std::shared_ptr<const WhisperModel> model = WhisperModel::load(argv[1], error);
    WavAudio audio;
    if (!model || !readWavFile(argv[2], audio, error)) {
        std::fprintf(stderr, "cannot read the model or the audio\n");
        return 1;
    }
    WhisperTranscriber transcriber(model, 2);
    DecodingOptions options;
    options.language = "en";
    options.temperatureFallbackCount = 0;
    const TranscribeOutcome outcome = transcriber.transcribe(audio.samples.data(), audio.samples.size(), options);
    if (!outcome.transcription)
        return 1;
    std::string tokens;
    for (const auto& segment : outcome.transcription->segments)
        for (int token : segment.tokens)
            tokens += std::to_string(token) + " ";
    std::printf("tokens: %s\n", tokens.c_str());
    return 0;
}
