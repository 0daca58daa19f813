// The runtime's error codes read as the sentences users have always seen: the file or folder,
// the tensor, the numbers found and expected, each in its place.

#include "speech/WhisperTexts.h"
#include "whisper/WhisperModel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace murmo;
using whisper::WhisperError;
using enum whisper::WhisperErrorCode;

TEST(WhisperTexts, EveryKindOfRuntimeErrorReadsAsItsSentence)
{
    struct Case {
        WhisperError error;
        const char* sentence;
    };
    const std::string model = "/models/whisper-base/ggml-base.bin";
    const Case cases[] = {
        {{none, {}, {}, {}, {}}, ""},
        {{headerTruncated, model, {}, {}, {}},
         "The Whisper model file /models/whisper-base/ggml-base.bin cannot be used: the file ends inside its header."},
        {{headerValueOutOfRange, model, "n_audio_layer", {-1}, {}},
         "The Whisper model file /models/whisper-base/ggml-base.bin cannot be used: the header value n_audio_layer = -1 "
         "is out of range."},
        {{quantisedModel, model, {}, {2}, {}},
         "The Whisper model file /models/whisper-base/ggml-base.bin cannot be used: it is a quantised model (q4_0), "
         "which this runtime does not run; use an f16 or f32 model."},
        {{tensorQuantised, model, "decoder.ln.bias", {99}, {}},
         "The Whisper model file /models/whisper-base/ggml-base.bin cannot be used: the tensor 'decoder.ln.bias' has "
         "type 99, which this runtime does not run; use an f16 or f32 model."},
        {{filterShape, model, {}, {80, 200}, {80, 201}},
         "The Whisper model file /models/whisper-base/ggml-base.bin cannot be used: the mel filters are 80 x 200 "
         "instead of 80 x 201."},
        {{vocabularyTooLarge, model, {}, {60000}, {51865}},
         "The Whisper model file /models/whisper-base/ggml-base.bin cannot be used: the vocabulary holds 60000 tokens, "
         "more than the 51865 of the model."},
        {{tensorShape, model, "encoder.conv1.bias", {1, 7}, {1, 512}},
         "The Whisper model file /models/whisper-base/ggml-base.bin cannot be used: the tensor 'encoder.conv1.bias' "
         "has the shape [1, 7] instead of [1, 512]."},
        {{tensorMissing, model, "decoder.ln.weight", {}, {}},
         "The Whisper model file /models/whisper-base/ggml-base.bin cannot be used: the tensor 'decoder.ln.weight' is "
         "missing (is the file truncated?)."},
        {{modelFolderMissing, "/models/gone", {}, {}, {}}, "The Whisper model folder /models/gone does not exist."},
        {{modelFolderWithoutModel, "/models/empty", {}, {}, {}},
         "The Whisper model folder /models/empty holds no ggml model file (ggml-*.bin)."},
        {{downloadRequested, {}, {}, {}, {}}, "This Whisper runtime does not download models; download the model first."},
        {{languageUnknown, {}, "xx", {}, {}}, "This Whisper model does not know the language code \"xx\"."},
        {{languageNotEnglish, {}, "de", {}, {}}, "This English-only Whisper model cannot transcribe \"de\"."},
        {{cancelled, {}, {}, {}, {}}, "The transcription was cancelled."},
        {{decoderFailed, {}, {}, {}, {}}, "The Whisper decoder failed."},
        {{audioFileUnopenable, "/tmp/a.wav", {}, {}, {}}, "Cannot open the audio file /tmp/a.wav."},
        {{audioSampleFormat, "/tmp/a.wav", {}, {}, {}},
         "The audio file /tmp/a.wav cannot be read: only 16-bit PCM and 32-bit float samples are supported."},
        {{fileUnwritable, "/ro/m.bin", {}, {}, {}}, "Cannot write /ro/m.bin."},
        // A placeholder in a path or a name stays as it is.
        {{modelFolderMissing, "/models/%1 %2", {}, {}, {}}, "The Whisper model folder /models/%1 %2 does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(whisper_texts::runtimeError(c.error), QString::fromUtf8(c.sentence));
        EXPECT_EQ(whisper_texts::runtimeErrorText(c.error), c.sentence);
    }
}

TEST(WhisperTexts, ALoaderRefusalNamesTheFileItRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("ggml-tiny.bin")).toStdString();
    std::ofstream(path, std::ios::binary) << "lmgg";  // the magic number, then nothing
    WhisperError error;
    EXPECT_FALSE(whisper::WhisperModel::load(path, error));
    EXPECT_EQ(whisper_texts::runtimeError(error),
              QString::fromStdString("The Whisper model file " + path +
                                     " cannot be used: the file ends inside its header."));
}
