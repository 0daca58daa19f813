// Stage-by-stage comparison with the reference numbers of the random-weight fixture model.

#include "FixtureSupport.h"

#include "whisper/Half.h"
#include "whisper/Kernels.h"
#include "whisper/TextTokenizer.h"
#include "whisper/WavFile.h"
#include "whisper/WhisperTranscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using namespace murmo::whisper;
using namespace murmo::whisper::testing;

namespace {

std::shared_ptr<const WhisperModel> fixtureModel(const std::string& name = "model-f32.bin")
{
    static std::map<std::string, std::shared_ptr<const WhisperModel>> cache;
    auto& slot = cache[name];
    if (!slot) {
        WhisperError error;
        slot = WhisperModel::load(fixture(name), error);
        EXPECT_TRUE(slot) << error;
    }
    return slot;
}

WhisperTranscriber& transcriber()
{
    static WhisperTranscriber t(fixtureModel(), 4);
    return t;
}

std::vector<float> wav(const std::string& name)
{
    WavAudio audio;
    WhisperError error;
    EXPECT_TRUE(readWavFile(fixture(name), audio, error)) << error;
    EXPECT_EQ(audio.sampleRate, 16000);
    return audio.samples;
}

MelSpectrogram melOf(const std::string& name)
{
    const auto samples = wav(name);
    const auto model = fixtureModel();
    return computeLogMel(transcriber().pool(), samples.data(), samples.size(), model->filters,
                         model->hparams.nMels, model->filterBins);
}

DecodingOptions referenceGreedy()
{
    DecodingOptions o;
    o.language = "en";
    o.suppressBlank = true;
    o.temperatureFallbackCount = 0;
    return o;
}

}  // namespace

TEST(WhisperFixture, LoadsBothFilesWithIdenticalWeights)
{
    const auto f32 = fixtureModel("model-f32.bin");
    const auto f16 = fixtureModel("model-f16.bin");
    ASSERT_TRUE(f32 && f16);
    const auto& hp = f32->hparams;
    EXPECT_EQ(hp.nVocab, 51865);
    EXPECT_EQ(hp.nAudioCtx, 1500);
    EXPECT_EQ(hp.nAudioState, 64);
    EXPECT_EQ(hp.nAudioLayer, 2);
    EXPECT_EQ(hp.nTextLayer, 3);
    EXPECT_EQ(hp.nMels, 80);
    EXPECT_EQ(f16->hparams.ftype, 1);
    EXPECT_EQ(f32->vocab.eot, 50257);
    EXPECT_EQ(f32->vocab.sot, 50258);
    EXPECT_EQ(f32->vocab.transcribe, 50359);
    EXPECT_EQ(f32->vocab.noTimestamps, 50363);
    EXPECT_EQ(f32->vocab.languageCount, 99);
    EXPECT_EQ(f32->vocab.tokens.size(), 50257u);
    // The f16 file keeps its matrices f16; widened they are the f32 file's numbers.
    auto widened = [](const WeightArray<std::uint16_t>& half) {
        std::vector<float> out(half.size());
        widenF16(half.data(), out.data(), static_cast<int>(out.size()));
        return out;
    };
    auto values = [](const WeightArray<float>& a) { return std::vector<float>(a.begin(), a.end()); };
    ASSERT_EQ(f16->tokenEmbeddingHalf.size(), f32->tokenEmbedding.size());
    EXPECT_EQ(values(f32->tokenEmbedding), widened(f16->tokenEmbeddingHalf));
    EXPECT_EQ(f32->conv1Weight, f16->conv1Weight);
    EXPECT_EQ(f32->conv2Weight, f16->conv2Weight);
    for (const LinearWeights* w : {&f16->decoderBlocks[2].cross.value, &f16->encoderBlocks[1].fc2,
                                   &f16->encoderBlocks[0].attn.query})
        EXPECT_TRUE(w->weight.empty() && !w->weightHalf.empty());
    EXPECT_EQ(values(f32->decoderBlocks[2].cross.value.weight),
              widened(f16->decoderBlocks[2].cross.value.weightHalf));
    EXPECT_EQ(values(f32->encoderBlocks[1].fc2.weight), widened(f16->encoderBlocks[1].fc2.weightHalf));
    EXPECT_EQ(f32->decoderPositional, f16->decoderPositional);
}

TEST(WhisperFixture, MelMatchesForEveryClip)
{
    for (const std::string clip : {"short1", "short2", "short3"}) {
        SCOPED_TRACE(clip);
        const MelSpectrogram mel = melOf(clip + ".wav");
        const auto reference = readF32(fixture(clip + ".mel.f32"));
        ASSERT_EQ(reference.size(), 80u * 3000u);
        const auto window = mel.window(0, 3000);
        const auto d = compare(window.data(), reference.data(), reference.size());
        EXPECT_LT(d.maxAbs, 2e-4);
        EXPECT_LT(d.rms, 5e-6);
    }
    const MelSpectrogram mel = melOf("long.wav");
    EXPECT_EQ(mel.nFrames, 6834);
    EXPECT_EQ(mel.nAudioFrames, 3834);
    const auto reference = readF32(fixture("long.mel_full.f32"));
    ASSERT_EQ(reference.size(), mel.data.size());
    const auto d = compare(mel.data.data(), reference.data(), reference.size());
    EXPECT_LT(d.maxAbs, 2e-4);
    EXPECT_LT(d.rms, 5e-6);
}

TEST(WhisperFixture, EncoderMatchesFromStoredMel)
{
    auto& t = transcriber();
    const auto mel = readF32(fixture("short1.mel.f32"));
    std::vector<float> out, stem;
    t.encoder().encode(mel.data(), out, &stem);
    const auto refStem = readF32(fixture("short1.conv_stem.f32"));
    ASSERT_EQ(stem.size(), refStem.size());
    auto d = compare(stem.data(), refStem.data(), stem.size());
    EXPECT_LT(d.maxAbs, 0.05);
    EXPECT_LT(d.rms, 0.01);

    const auto ref = readF32(fixture("short1.encoder.f32"));
    ASSERT_EQ(out.size(), ref.size());
    d = compare(out.data(), ref.data(), out.size());
    EXPECT_LT(d.maxAbs, 0.015);
    EXPECT_LT(d.rms, 0.002);

    // Second window of the long clip, from the globally normalised spectrogram.
    const auto full = readF32(fixture("long.mel_full.f32"));
    const int frames = 6834;
    std::vector<float> window(80 * 3000);
    for (int m = 0; m < 80; ++m)
        for (int f = 0; f < 3000; ++f)
            window[static_cast<size_t>(m * 3000 + f)] = full[static_cast<size_t>(m * frames + 3000 + f)];
    t.encoder().encode(window.data(), out);
    const auto ref1 = readF32(fixture("long.encoder_window1.f32"));
    d = compare(out.data(), ref1.data(), out.size());
    EXPECT_LT(d.maxAbs, 0.015);
    EXPECT_LT(d.rms, 0.002);
}

TEST(WhisperFixture, TeacherForcedLogitsMatchOneByOneAndBatched)
{
    auto& t = transcriber();
    const auto encoded = readF32(fixture("short1.encoder.f32"));
    const auto ref = readF32(fixture("short1.logits_teacher_forced.f32"));
    const std::vector<int> tokens{50258, 50259, 50359, 50363, 440, 1702, 6292, 21026};
    const int vocab = 51865;
    ASSERT_EQ(ref.size(), tokens.size() * vocab);
    t.decoder().setAudio(encoded.data());

    std::vector<float> oneByOne(ref.size()), batched(ref.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        ASSERT_TRUE(t.decoder().forward(&tokens[i], 1, static_cast<int>(i)));
        t.decoder().logits(0, oneByOne.data() + i * vocab);
    }
    ASSERT_TRUE(t.decoder().forward(tokens.data(), static_cast<int>(tokens.size()), 0));
    for (size_t i = 0; i < tokens.size(); ++i)
        t.decoder().logits(static_cast<int>(i), batched.data() + i * vocab);

    for (const auto* logits : {&oneByOne, &batched}) {
        const auto d = compare(logits->data(), ref.data(), ref.size());
        EXPECT_LT(d.maxAbs, 0.03);
        EXPECT_LT(d.rms, 0.005);
    }
    const auto d = compare(oneByOne.data(), batched.data(), ref.size());
    EXPECT_LT(d.maxAbs, 1e-4);
}

TEST(WhisperFixture, F16FileGivesTheSameNumbersAsF32File)
{
    WhisperTranscriber f16(fixtureModel("model-f16.bin"), 4);
    const auto samples = wav("short2.wav");
    const auto a = transcriber().transcribe(samples.data(), samples.size(), referenceGreedy());
    const auto b = f16.transcribe(samples.data(), samples.size(), referenceGreedy());
    ASSERT_TRUE(a.transcription && b.transcription);
    ASSERT_EQ(a.transcription->segments.size(), 1u);
    ASSERT_EQ(b.transcription->segments.size(), 1u);
    EXPECT_EQ(a.transcription->segments[0].tokens, b.transcription->segments[0].tokens);
    EXPECT_EQ(a.transcription->segments[0].avgLogprob, b.transcription->segments[0].avgLogprob);
}

TEST(WhisperFixture, GreedyTokensEqualTheReference)
{
    struct Case {
        const char* clip;
        std::vector<int> tokens;
        float avgLogprob;
    };
    const std::vector<Case> cases = {
        {"short1.wav", {23178, 8961, 515, 20067, 6087, 22321, 12921, 43546, 33032, 50257}, -2.2515f},
        {"short2.wav", {23178, 8961, 515, 20067, 43546, 22321, 12921, 43546, 10147, 50257}, -2.2650f},
        {"short3.wav", {32171, 8961, 515, 20067, 43546, 22321, 1896, 43546, 33032, 50257}, -2.3141f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        const auto samples = wav(c.clip);
        const auto outcome = transcriber().transcribe(samples.data(), samples.size(), referenceGreedy());
        ASSERT_TRUE(outcome.transcription) << outcome.error;
        ASSERT_EQ(outcome.transcription->segments.size(), 1u);
        const auto& segment = outcome.transcription->segments[0];
        EXPECT_EQ(segment.tokens, c.tokens);
        EXPECT_NEAR(segment.avgLogprob, c.avgLogprob, 0.01);
        EXPECT_LT(segment.noSpeechProb, 0.6f);
    }
}

TEST(WhisperFixture, LongAudioIsDecodedWindowByWindow)
{
    const auto samples = wav("long.wav");
    const std::vector<int> window0{14644, 8961, 515, 31676, 6087, 6087, 1896, 50257};
    struct Case {
        bool previousText;
        std::vector<int> window1;
    };
    for (const auto& c : {Case{false, {23178, 8961, 515, 20067, 43546, 22321, 12921, 43546, 10147, 50257}},
                          Case{true, {9562, 50257}}}) {
        SCOPED_TRACE(c.previousText);
        auto options = referenceGreedy();
        options.conditionOnPreviousText = c.previousText;
        const auto outcome = transcriber().transcribe(samples.data(), samples.size(), options);
        ASSERT_TRUE(outcome.transcription) << outcome.error;
        ASSERT_EQ(outcome.transcription->segments.size(), 2u);
        EXPECT_EQ(outcome.transcription->segments[0].tokens, window0);
        EXPECT_EQ(outcome.transcription->segments[1].tokens, c.window1);
        EXPECT_DOUBLE_EQ(outcome.transcription->segments[1].startSeconds, 30.0);
        EXPECT_EQ(transcriber().lastStats().windows, 2);
    }
}

TEST(WhisperFixture, LowConfidenceTriggersFallbackWithSameGreedyTokens)
{
    const auto samples = wav("short1.wav");
    auto options = referenceGreedy();
    options.temperatureFallbackCount = 5;
    const auto outcome = transcriber().transcribe(samples.data(), samples.size(), options);
    ASSERT_TRUE(outcome.transcription) << outcome.error;
    EXPECT_GE(transcriber().lastStats().fallbacks, 1);
    const auto& segment = outcome.transcription->segments.at(0);
    EXPECT_GT(segment.temperature, 0.0f);
    // Top-1 sampling keeps the greedy tokens; only their probabilities are sharper.
    EXPECT_EQ(segment.tokens,
              (std::vector<int>{23178, 8961, 515, 20067, 6087, 22321, 12921, 43546, 33032, 50257}));
    EXPECT_GT(segment.avgLogprob, -2.2515f);
}

TEST(WhisperFixture, PipelineFromAModelFolderTranscribes)
{
    const std::string folder = ::testing::TempDir() + "whisper-pipeline-folder";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(fixture("model-f16.bin"), folder + "/ggml-fixture.bin");

    PipelineConfiguration configuration;
    configuration.modelFolder = folder;
    configuration.threadCount = 2;
    auto load = createWhisperPipeline(configuration);
    ASSERT_TRUE(load.pipeline) << load.error;
    EXPECT_EQ(load.pipeline->supportedLanguageCodes().size(), 99u);

    DecodingOptions options;  // the engine's options: fallback on, blank not suppressed
    const auto outcome = load.pipeline->transcribe(wav("short1.wav"), options);
    ASSERT_TRUE(outcome.transcription) << outcome.error;
    ASSERT_EQ(outcome.transcription->segments.size(), 1u);
    EXPECT_EQ(outcome.transcription->segments[0].tokens,
              (std::vector<int>{23178, 8961, 515, 20067, 6087, 22321, 12921, 43546, 33032, 50257}));
    EXPECT_EQ(outcome.transcription->text, outcome.transcription->segments[0].text);
    EXPECT_EQ(outcome.transcription->text.front(), ' ');
    std::filesystem::remove_all(folder);
}

// A model copied over the loaded one under the same name, as `cp` writes it (the file cut to
// nothing, then filled with a smaller model), or cut short by a full disk: the loaded model keeps
// its weights and transcribes as before, without a fault on the pages the file no longer has.
// Both ways a model is held: the file's pages under a lease (taken over by a copy when the file
// is about to change), and a copy made at once where the lease is refused.
TEST(WhisperFixture, AModelFileChangedOnDiskLeavesTheLoadedModelAsItWas)
{
    const std::string path = ::testing::TempDir() + "whisper-rewritten-model.bin";
    const auto samples = wav("short1.wav");
    const std::vector<int> reference{23178, 8961, 515, 20067, 6087, 22321, 12921, 43546, 33032, 50257};
    struct Case {
        const char* change;
        std::function<void()> apply;
    };
    const std::vector<Case> cases = {
        {"a smaller model copied over it",
         [&] { std::filesystem::copy_file(fixture("model-f16.bin"), path, std::filesystem::copy_options::overwrite_existing); }},
        {"cut short", [&] { std::filesystem::resize_file(path, 4096); }},
        {"emptied", [&] { std::filesystem::resize_file(path, 0); }},
    };
    for (const bool mapped : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.change) + (mapped ? ", mapped" : ", read"));
            std::filesystem::remove(path);
            std::filesystem::copy_file(fixture("model-f32.bin"), path);
            WhisperError error;
            std::shared_ptr<const WhisperModel> model;
            {
                // Someone writing to the file while it loads: no lease, so the model takes a copy.
                std::ofstream writer;
                if (!mapped)
                    writer.open(path, std::ios::binary | std::ios::app);
                model = WhisperModel::load(path, error);
            }
            ASSERT_TRUE(model) << error;
            EXPECT_EQ(model->bytes.sharesFilePages(), mapped);
            WhisperTranscriber loaded(model, 2);
            c.apply();
            EXPECT_FALSE(model->bytes.sharesFilePages());
            const auto outcome = loaded.transcribe(samples.data(), samples.size(), referenceGreedy());
            ASSERT_TRUE(outcome.transcription) << outcome.error;
            EXPECT_EQ(outcome.transcription->segments.at(0).tokens, reference);
        }
    }
    std::filesystem::remove(path);
}

// The file cut short while a decode reads the mapped weights: the pages are swapped for the
// copy under it, at the same addresses, and the decode gives what it gives on an untouched model.
TEST(WhisperFixture, AModelFileCutShortDuringATranscriptionChangesNothing)
{
    const std::string path = ::testing::TempDir() + "whisper-cut-during-decode.bin";
    const auto samples = wav("long.wav");
    WhisperTranscriber untouched(fixtureModel(), 2);
    const auto expected = untouched.transcribe(samples.data(), samples.size(), referenceGreedy());
    ASSERT_TRUE(expected.transcription) << expected.error;

    std::filesystem::remove(path);
    std::filesystem::copy_file(fixture("model-f32.bin"), path);
    WhisperError error;
    std::shared_ptr<const WhisperModel> model = WhisperModel::load(path, error);
    ASSERT_TRUE(model) << error;
    ASSERT_TRUE(model->bytes.sharesFilePages());
    WhisperTranscriber loaded(model, 2);
    std::atomic<bool> started{false};
    auto decode = std::async(std::launch::async, [&] {
        started = true;
        return loaded.transcribe(samples.data(), samples.size(), referenceGreedy());
    });
    while (!started)
        std::this_thread::yield();
    std::filesystem::resize_file(path, 0);
    const auto outcome = decode.get();
    ASSERT_TRUE(outcome.transcription) << outcome.error;
    EXPECT_EQ(outcome.transcription->text, expected.transcription->text);
    std::filesystem::remove(path);
}

// Words the speech is likely to contain reach the decoder as text said before the audio:
// <|startofprev|>, their tokens, then the start of the transcript.
TEST(WhisperFixture, APromptOfWordsConditionsTheFirstWindow)
{
    const auto& vocab = fixtureModel()->vocab;
    const std::vector<int> start{vocab.sot, vocab.languageToken(0), vocab.transcribe, vocab.noTimestamps};
    const std::vector<int> unprompted{23178, 8961, 515, 20067, 6087, 22321, 12921, 43546, 33032, 50257};
    const std::vector<int> words =
        TextTokenizer(vocab).encodeWords({"Murmo", "Kubernetes", "Zürich"}, transcriber().promptBudget());
    ASSERT_EQ(words, (std::vector<int>{9373, 3280, 23145, 1176, 1655, 480}));
    auto afterPrevious = [&](std::vector<int> tokens) {
        tokens.insert(tokens.begin(), vocab.startOfPrev);
        tokens.insert(tokens.end(), start.begin(), start.end());
        return tokens;
    };
    // More than the prompt holds, with special tokens among them: the first text tokens count.
    std::vector<int> many{vocab.eot, vocab.sot};
    std::vector<int> firstOfMany;
    for (int id = 1000; id < 1300; ++id) {
        many.push_back(id);
        if (firstOfMany.size() < transcriber().promptBudget())
            firstOfMany.push_back(id);
    }
    ASSERT_EQ(firstOfMany.size(), 223u);

    struct Case {
        const char* name;
        std::vector<int> promptTokens;
        std::vector<int> fed;
        std::vector<int> tokens;  // empty: only that they differ from the unprompted ones
    };
    const std::vector<Case> cases = {
        {"no prompt: whisper.cpp's tokens", {}, start, unprompted},
        {"words", words, afterPrevious(words), {43546, 33032, 50257}},
        {"trimmed to the budget", many, afterPrevious(firstOfMany), {}},
    };
    const auto samples = wav("short1.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = referenceGreedy();
        options.promptTokens = c.promptTokens;
        const auto outcome = transcriber().transcribe(samples.data(), samples.size(), options);
        ASSERT_TRUE(outcome.transcription) << outcome.error;
        EXPECT_EQ(transcriber().lastPrompt(), c.fed);
        const auto& tokens = outcome.transcription->segments.at(0).tokens;
        if (c.tokens.empty()) {
            EXPECT_NE(tokens, unprompted);
        } else {
            EXPECT_EQ(tokens, c.tokens);
        }
    }
}

// Only the first window hears the prompt, unless each window hears the text before it.
TEST(WhisperFixture, LaterWindowsHearThePromptOnlyWithThePreviousText)
{
    const auto& vocab = fixtureModel()->vocab;
    const std::vector<int> window0{14644, 8961, 515, 31676, 6087, 6087, 1896, 50257};
    const std::vector<int> window1{23178, 8961, 515, 20067, 43546, 22321, 12921, 43546, 10147, 50257};
    const std::vector<int> words = TextTokenizer(vocab).encodeWords({"Murmo"}, transcriber().promptBudget());
    const auto samples = wav("long.wav");
    auto options = referenceGreedy();
    options.promptTokens = words;

    auto outcome = transcriber().transcribe(samples.data(), samples.size(), options);
    ASSERT_TRUE(outcome.transcription) << outcome.error;
    ASSERT_EQ(outcome.transcription->segments.size(), 2u);
    const std::vector<int> prompted0 = outcome.transcription->segments[0].tokens;
    EXPECT_NE(prompted0, window0);
    EXPECT_EQ(outcome.transcription->segments[1].tokens, window1) << "whisper.cpp's second window";
    EXPECT_EQ(transcriber().lastPrompt().front(), vocab.sot);

    options.conditionOnPreviousText = true;
    outcome = transcriber().transcribe(samples.data(), samples.size(), options);
    ASSERT_TRUE(outcome.transcription) << outcome.error;
    ASSERT_EQ(outcome.transcription->segments.size(), 2u);
    EXPECT_EQ(outcome.transcription->segments[0].tokens, prompted0);
    std::vector<int> fed{vocab.startOfPrev};
    fed.insert(fed.end(), words.begin(), words.end());
    fed.insert(fed.end(), prompted0.begin(), prompted0.end());
    for (int id : {vocab.sot, vocab.languageToken(0), vocab.transcribe, vocab.noTimestamps})
        fed.push_back(id);
    EXPECT_EQ(transcriber().lastPrompt(), fed);
}
