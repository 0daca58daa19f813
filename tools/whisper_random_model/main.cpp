// Writes a random-weight Whisper model in whisper.cpp's ggml format with the dimensions of a
// released size, for benchmarking the runtime without a trained model:
//
//   murmo-whisper-random-model [--size tiny|base|small|medium] [--f32] [--seed N] <out.bin>

#include "speech/WhisperTexts.h"
#include "whisper/RandomModelWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace murmo::whisper;

int main(int argc, char** argv)
{
    std::string size = "tiny", out;
    bool f32 = false;
    unsigned seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            size = argv[++i];
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--f32") {
            f32 = true;
        } else if (out.empty() && !arg.empty() && arg[0] != '-') {
            out = arg;
        } else {
            out.clear();
            break;
        }
    }
    if (out.empty() || (size != "tiny" && size != "base" && size != "small" && size != "medium")) {
        std::fprintf(stderr, "usage: murmo-whisper-random-model [--size tiny|base|small|medium] "
                             "[--f32] [--seed N] <out.bin>\n");
        return 2;
    }
    RandomModelSpec spec;
    spec.hparams = *releasedModelSize(size);
    spec.hparams.ftype = f32 ? 0 : 1;
    spec.seed = seed;
    WhisperError error;
    if (!writeRandomModel(out, spec, error)) {
        std::fprintf(stderr, "%s\n", murmo::whisper_texts::runtimeErrorText(error).c_str());
        return 1;
    }
    return 0;
}
