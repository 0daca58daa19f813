// The runtime on small random models from the in-project writer: a naive double-precision
// reference, the key/value cache, text assembly, vocabularies and the decoding loop's edges.

#include "RandomModelSupport.h"

#include "whisper/WhisperTranscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

using namespace murmo::whisper;
using namespace murmo::whisper::testing;

namespace {

std::shared_ptr<const WhisperModel> makeModel(const RandomModelSpec& spec)
{
    TempDir dir;
    WhisperError error;
    EXPECT_TRUE(writeRandomModel(dir.file("m.bin"), spec, error)) << error;
    std::shared_ptr<const WhisperModel> model = WhisperModel::load(dir.file("m.bin"), error);
    EXPECT_TRUE(model) << error;
    return model;
}

// ---- A plain double-precision forward pass, written from the architecture, nothing shared
// ---- with the runtime but the weights.
using Matrix = std::vector<std::vector<double>>;

double geluRef(double x) { return 0.5 * x * (1.0 + std::tanh(0.7978845608028654 * (x + 0.044715 * x * x * x))); }

Matrix linearRef(const Matrix& x, const WeightArray<float>& w, const WeightArray<float>& b, int in, int out)
{
    Matrix y(x.size(), std::vector<double>(static_cast<size_t>(out)));
    for (size_t r = 0; r < x.size(); ++r)
        for (int o = 0; o < out; ++o) {
            double s = b.empty() ? 0.0 : b[static_cast<size_t>(o)];
            for (int i = 0; i < in; ++i)
                s += static_cast<double>(w[static_cast<size_t>(o) * in + i]) * x[r][static_cast<size_t>(i)];
            y[r][static_cast<size_t>(o)] = s;
        }
    return y;
}

Matrix linearRef(const Matrix& x, const LinearWeights& w) { return linearRef(x, w.weight, w.bias, w.in, w.out); }

Matrix layerNormRef(const Matrix& x, const LayerNormWeights& w)
{
    Matrix y = x;
    for (auto& row : y) {
        double mean = 0.0, var = 0.0;
        for (double v : row)
            mean += v;
        mean /= static_cast<double>(row.size());
        for (double v : row)
            var += (v - mean) * (v - mean);
        var /= static_cast<double>(row.size());
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = (row[i] - mean) / std::sqrt(var + 1e-5) * w.weight[i] + w.bias[i];
    }
    return y;
}

Matrix attentionRef(const Matrix& q, const Matrix& k, const Matrix& v, int heads, bool causal)
{
    const size_t d = q[0].size(), hd = d / static_cast<size_t>(heads);
    Matrix out(q.size(), std::vector<double>(d, 0.0));
    for (int h = 0; h < heads; ++h)
        for (size_t i = 0; i < q.size(); ++i) {
            const size_t visible = causal ? i + 1 : k.size();
            std::vector<double> s(visible);
            double maxValue = -1e300, sum = 0.0;
            for (size_t j = 0; j < visible; ++j) {
                double dot = 0.0;
                for (size_t c = 0; c < hd; ++c)
                    dot += q[i][h * hd + c] * k[j][h * hd + c];
                s[j] = dot / std::sqrt(static_cast<double>(hd));
                maxValue = std::max(maxValue, s[j]);
            }
            for (auto& x : s)
                sum += (x = std::exp(x - maxValue));
            for (size_t j = 0; j < visible; ++j)
                for (size_t c = 0; c < hd; ++c)
                    out[i][h * hd + c] += s[j] / sum * v[j][h * hd + c];
        }
    return out;
}

void addRef(Matrix& x, const Matrix& y)
{
    for (size_t r = 0; r < x.size(); ++r)
        for (size_t c = 0; c < x[r].size(); ++c)
            x[r][c] += y[r][c];
}

Matrix mlpRef(const Matrix& x, const LinearWeights& fc1, const LinearWeights& fc2)
{
    Matrix h = linearRef(x, fc1);
    for (auto& row : h)
        for (auto& v : row)
            v = geluRef(v);
    return linearRef(h, fc2);
}

Matrix encoderRef(const WhisperModel& m, const std::vector<float>& mel)
{
    const auto& hp = m.hparams;
    const int frames = 2 * hp.nAudioCtx, d = hp.nAudioState, mels = hp.nMels;
    Matrix h1(static_cast<size_t>(frames), std::vector<double>(static_cast<size_t>(d)));
    for (int t = 0; t < frames; ++t)
        for (int o = 0; o < d; ++o) {
            double s = m.conv1Bias[static_cast<size_t>(o)];
            for (int c = 0; c < mels; ++c)
                for (int k = 0; k < 3; ++k) {
                    const int src = t + k - 1;
                    if (src >= 0 && src < frames)
                        s += m.conv1Weight[(static_cast<size_t>(o) * mels + c) * 3 + k] * mel[static_cast<size_t>(c) * frames + src];
                }
            h1[static_cast<size_t>(t)][static_cast<size_t>(o)] = geluRef(s);
        }
    Matrix x(static_cast<size_t>(hp.nAudioCtx), std::vector<double>(static_cast<size_t>(d)));
    for (int t = 0; t < hp.nAudioCtx; ++t)
        for (int o = 0; o < d; ++o) {
            double s = m.conv2Bias[static_cast<size_t>(o)];
            for (int c = 0; c < d; ++c)
                for (int k = 0; k < 3; ++k) {
                    const int src = 2 * t + k - 1;
                    if (src >= 0 && src < frames)
                        s += m.conv2Weight[(static_cast<size_t>(o) * d + c) * 3 + k] * h1[static_cast<size_t>(src)][static_cast<size_t>(c)];
                }
            x[static_cast<size_t>(t)][static_cast<size_t>(o)] =
                geluRef(s) + m.encoderPositional[static_cast<size_t>(t) * d + o];
        }
    for (const auto& b : m.encoderBlocks) {
        const Matrix h = layerNormRef(x, b.attnLn);
        const Matrix a = attentionRef(linearRef(h, b.attn.query), linearRef(h, b.attn.key),
                                      linearRef(h, b.attn.value), hp.nAudioHead, false);
        addRef(x, linearRef(a, b.attn.out));
        addRef(x, mlpRef(layerNormRef(x, b.mlpLn), b.fc1, b.fc2));
    }
    return layerNormRef(x, m.encoderLnPost);
}

std::vector<double> lastLogitsRef(const WhisperModel& m, const Matrix& audio, const std::vector<int>& tokens)
{
    const auto& hp = m.hparams;
    const int d = hp.nTextState;
    Matrix x(tokens.size(), std::vector<double>(static_cast<size_t>(d)));
    for (size_t i = 0; i < tokens.size(); ++i)
        for (int c = 0; c < d; ++c)
            x[i][static_cast<size_t>(c)] = m.tokenEmbedding[static_cast<size_t>(tokens[i]) * d + c] +
                                           m.decoderPositional[i * d + static_cast<size_t>(c)];
    for (const auto& b : m.decoderBlocks) {
        Matrix h = layerNormRef(x, b.attnLn);
        addRef(x, linearRef(attentionRef(linearRef(h, b.attn.query), linearRef(h, b.attn.key),
                                         linearRef(h, b.attn.value), hp.nTextHead, true),
                            b.attn.out));
        h = layerNormRef(x, b.crossLn);
        addRef(x, linearRef(attentionRef(linearRef(h, b.cross.query), linearRef(audio, b.cross.key),
                                         linearRef(audio, b.cross.value), hp.nTextHead, false),
                            b.cross.out));
        addRef(x, mlpRef(layerNormRef(x, b.mlpLn), b.fc1, b.fc2));
    }
    const Matrix h = layerNormRef(Matrix{x.back()}, m.decoderLn);
    std::vector<double> logits(static_cast<size_t>(hp.nVocab));
    for (int v = 0; v < hp.nVocab; ++v) {
        double s = 0.0;
        for (int c = 0; c < d; ++c)
            s += m.tokenEmbedding[static_cast<size_t>(v) * d + c] * h[0][static_cast<size_t>(c)];
        logits[static_cast<size_t>(v)] = s;
    }
    return logits;
}

std::vector<float> randomMel(int mels, int frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-0.8f, 1.2f);
    std::vector<float> mel(static_cast<size_t>(mels) * frames);
    for (auto& v : mel)
        v = u(random);
    return mel;
}

}  // namespace

TEST(WhisperRuntime, MatchesANaiveDoublePrecisionReference)
{
    const auto model = makeModel(smallSpec());
    ASSERT_TRUE(model);
    WhisperTranscriber t(model, 3);
    const auto mel = randomMel(80, t.encoder().inputFrames(), 3);
    std::vector<float> encoded;
    t.encoder().encode(mel.data(), encoded);
    const Matrix reference = encoderRef(*model, mel);
    double worst = 0.0;
    for (size_t r = 0; r < reference.size(); ++r)
        for (size_t c = 0; c < reference[r].size(); ++c)
            worst = std::max(worst, std::fabs(reference[r][c] - encoded[r * reference[r].size() + c]));
    EXPECT_LT(worst, 2e-4);

    const std::vector<int> tokens{model->vocab.sot, model->vocab.languageToken(0), model->vocab.transcribe,
                                  model->vocab.noTimestamps, 11, 500, 999};
    t.decoder().setAudio(encoded.data());
    ASSERT_TRUE(t.decoder().forward(tokens.data(), static_cast<int>(tokens.size()), 0));
    std::vector<float> logits(static_cast<size_t>(model->hparams.nVocab));
    t.decoder().logits(static_cast<int>(tokens.size()) - 1, logits.data());
    const auto expected = lastLogitsRef(*model, reference, tokens);
    worst = 0.0;
    double scale = 0.0;
    for (size_t v = 0; v < logits.size(); ++v) {
        worst = std::max(worst, std::fabs(expected[v] - logits[v]));
        scale = std::max(scale, std::fabs(expected[v]));
    }
    // The cross-attention keys and values are kept f16 (rounding of about 5e-4 relative).
    EXPECT_LT(worst, 2e-3 * std::max(1.0, scale));
}

TEST(WhisperRuntime, CachedDecodingEqualsRecomputingThePrefix)
{
    for (int ftype : {0, 1}) {
        SCOPED_TRACE(ftype);
        auto spec = smallSpec();
        spec.hparams.ftype = ftype;
        const auto model = makeModel(spec);
        ASSERT_TRUE(model);
        WhisperTranscriber t(model, 4);
        const auto mel = randomMel(80, t.encoder().inputFrames(), 5);
        std::vector<float> encoded;
        t.encoder().encode(mel.data(), encoded);
        t.decoder().setAudio(encoded.data());
        std::vector<int> tokens{model->vocab.sot};
        for (int i = 0; i < 30; ++i)
            tokens.push_back(100 + 37 * i);
        const int vocab = model->hparams.nVocab;
        std::vector<float> cached(static_cast<size_t>(vocab)), recomputed(static_cast<size_t>(vocab));
        for (size_t i = 0; i < tokens.size(); ++i)
            ASSERT_TRUE(t.decoder().forward(&tokens[i], 1, static_cast<int>(i)));
        t.decoder().logits(0, cached.data());
        ASSERT_TRUE(t.decoder().forward(tokens.data(), static_cast<int>(tokens.size()), 0));
        t.decoder().logits(static_cast<int>(tokens.size()) - 1, recomputed.data());
        for (size_t v = 0; v < cached.size(); ++v)
            ASSERT_NEAR(cached[v], recomputed[v], 1e-4) << v;
        // Positions beyond the text context are refused, not written past the cache.
        EXPECT_FALSE(t.decoder().forward(tokens.data(), 1, model->hparams.nTextCtx));
        const int bad = vocab;
        EXPECT_FALSE(t.decoder().forward(&bad, 1, 0));
    }
}

// A damaged sample, also one the reflected start reads, counts as silence instead of turning
// the frames around it and the spectrogram's maximum into NaN.
TEST(WhisperRuntime, NonFiniteSamplesReadAsSilence)
{
    ThreadPool pool(2);
    const int bins = kFftSize / 2 + 1;
    const std::vector<float> filters(static_cast<std::size_t>(2 * bins), 1.0f / bins);
    std::vector<float> clean(8000);
    for (std::size_t i = 0; i < clean.size(); ++i)
        clean[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    std::vector<float> damaged = clean;
    const std::pair<std::size_t, float> damages[] = {
        {100, NAN}, {5000, INFINITY}, {7999, -INFINITY}};
    for (const auto& [index, value] : damages) {
        clean[index] = 0.0f;
        damaged[index] = value;
    }
    const MelSpectrogram expected = computeLogMel(pool, clean.data(), clean.size(), filters, 2, bins);
    const MelSpectrogram got = computeLogMel(pool, damaged.data(), damaged.size(), filters, 2, bins);
    EXPECT_EQ(got.data, expected.data);
}

TEST(WhisperRuntime, TextKeepsCharactersSplitAcrossTokens)
{
    Vocabulary vocab = Vocabulary::forSize(51865);
    vocab.tokens = {"\xC3", "\xA9", "t\xC3\xA9", " \xF0\x9F", "\x98\x80", "\xE2\x82"};
    struct Case {
        std::vector<int> tokens;
        bool skipSpecial;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{2, 0, 1}, true, "t\xC3\xA9\xC3\xA9"},                  // é whole and é split in two
        {{3, 4}, true, " \xF0\x9F\x98\x80"},                     // an emoji split in two
        {{0, 2}, true, "\xEF\xBF\xBDt\xC3\xA9"},                 // a lone lead byte
        {{2, 5}, true, "t\xC3\xA9\xEF\xBF\xBD"},                 // cut short at the end
        {{vocab.sot, 2, vocab.eot}, true, "t\xC3\xA9"},          // special tokens skipped
        {{2, vocab.eot}, false, "t\xC3\xA9<|endoftext|>"},       // ...or named
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokensToText(vocab, c.tokens, c.skipSpecial), c.text);
}

TEST(WhisperRuntime, CompressionRatioFlagsRepetition)
{
    EXPECT_EQ(compressionRatio(""), 0.0f);
    EXPECT_LT(compressionRatio(" The quick brown fox jumps over the lazy dog."), 2.4f);
    std::string loop;
    for (int i = 0; i < 30; ++i)
        loop += " thank you";
    EXPECT_GT(compressionRatio(loop), 2.4f);
}

TEST(WhisperRuntime, VocabulariesGiveTheirLanguagesAndSpecialTokens)
{
    struct Case {
        int nVocab;
        int nMels;
        size_t languages;
        int eot, sot, transcribe, noTimestamps;
    };
    for (const auto& c : {Case{51864, 80, 1, 50256, 50257, 50358, 50362},
                          Case{51865, 80, 99, 50257, 50258, 50359, 50363},
                          Case{51866, 128, 100, 50257, 50258, 50360, 50364}}) {
        SCOPED_TRACE(c.nVocab);
        const auto model = makeModel(smallSpec(c.nVocab, c.nMels));
        ASSERT_TRUE(model);
        EXPECT_EQ(model->vocab.eot, c.eot);
        EXPECT_EQ(model->vocab.sot, c.sot);
        EXPECT_EQ(model->vocab.transcribe, c.transcribe);
        EXPECT_EQ(model->vocab.noTimestamps, c.noTimestamps);
        EXPECT_EQ(model->vocab.timestampBegin + 1500, c.nVocab - 1);
        WhisperTranscriber t(model, 2);
        const auto codes = t.supportedLanguageCodes();
        EXPECT_EQ(codes.size(), c.languages);
        EXPECT_EQ(codes.back(), c.languages == 100 ? "yue" : c.languages == 99 ? "su" : "en");

        // One second of a tone runs end to end with every mel count.
        std::vector<float> tone(16000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
        DecodingOptions options;
        options.noSpeechThreshold.reset();
        const auto outcome = t.transcribe(tone.data(), tone.size(), options);
        ASSERT_TRUE(outcome.transcription) << outcome.error;
        EXPECT_FALSE(outcome.transcription->segments.empty());
        EXPECT_EQ(outcome.transcription->language, "en");
    }
}

TEST(WhisperRuntime, DecodingLoopEdges)
{
    const auto english = makeModel(smallSpec(51864));
    const auto multilingual = makeModel(smallSpec(51865));
    ASSERT_TRUE(english && multilingual);
    WhisperTranscriber en(english, 2), multi(multilingual, 2);
    std::vector<float> audio(16000 * 3);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 0.0003f);
    DecodingOptions options;
    options.noSpeechThreshold.reset();

    // Nothing to hear: an empty transcription, not an error.
    auto outcome = multi.transcribe(audio.data(), 0, options);
    ASSERT_TRUE(outcome.transcription) << outcome.error;
    EXPECT_TRUE(outcome.transcription->segments.empty());
    EXPECT_EQ(outcome.transcription->text, "");

    // Languages the model lacks are refused by name.
    options.language = "de";
    outcome = en.transcribe(audio.data(), audio.size(), options);
    EXPECT_FALSE(outcome.transcription);
    EXPECT_EQ(outcome.error, (WhisperError{WhisperErrorCode::languageNotEnglish, {}, "de", {}, {}}));
    options.language = "xx";
    outcome = multi.transcribe(audio.data(), audio.size(), options);
    EXPECT_FALSE(outcome.transcription);
    EXPECT_EQ(outcome.error, (WhisperError{WhisperErrorCode::languageUnknown, {}, "xx", {}, {}}));
    options.language = "de";
    outcome = multi.transcribe(audio.data(), audio.size(), options);
    ASSERT_TRUE(outcome.transcription) << outcome.error;
    EXPECT_EQ(outcome.transcription->language, "de");

    // The model's windows are 2 * 48 frames (0.96 s): 3 s of audio is decoded in 4 windows,
    // each bounded by the sample length and by the text context.
    options.language = "en";
    options.sampleLength = 5;
    outcome = multi.transcribe(audio.data(), audio.size(), options);
    ASSERT_TRUE(outcome.transcription) << outcome.error;
    EXPECT_EQ(multi.lastStats().windows, 4);
    EXPECT_EQ(outcome.transcription->segments.size(), 4u);
    for (const auto& segment : outcome.transcription->segments) {
        EXPECT_LE(segment.tokens.size(), 5u);
        EXPECT_TRUE(std::isfinite(segment.avgLogprob));
        EXPECT_LE(segment.avgLogprob, 0.0f);
    }
    options.sampleLength = 1000;
    outcome = multi.transcribe(audio.data(), audio.size(), options);
    ASSERT_TRUE(outcome.transcription);
    for (const auto& segment : outcome.transcription->segments)
        EXPECT_LE(segment.tokens.size(), 40u - 4u);

    // Not-a-number samples read as silence instead of poisoning the spectrogram.
    std::vector<float> broken = audio;
    broken[100] = NAN;
    broken[200] = INFINITY;
    outcome = multi.transcribe(broken.data(), broken.size(), options);
    ASSERT_TRUE(outcome.transcription) << outcome.error;

    // A cancelled transcription ends with an error.
    std::atomic<bool> cancel{true};
    outcome = multi.transcribe(audio.data(), audio.size(), options, &cancel);
    EXPECT_FALSE(outcome.transcription);
    EXPECT_EQ(outcome.error.code, WhisperErrorCode::cancelled);

    // Sampling with top-k > 1 after a forced fallback is seeded: the same input gives the
    // same text.
    options.topK = 5;
    options.logProbThreshold = 0.0f;  // every attempt "fails", so all temperatures run
    const auto first = multi.transcribe(audio.data(), audio.size(), options);
    const auto second = multi.transcribe(audio.data(), audio.size(), options);
    ASSERT_TRUE(first.transcription && second.transcription);
    EXPECT_EQ(first.transcription->text, second.transcription->text);
    EXPECT_EQ(multi.lastStats().fallbacks, 4 * 5);
    EXPECT_FLOAT_EQ(first.transcription->segments[0].temperature, 1.0f);
}
