#include "platform/speech/PocketsphinxDecoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace murmo::speechplatform {

void PocketsphinxDecoder::silenceLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

std::unique_ptr<PocketsphinxDecoder> PocketsphinxDecoder::load(const PocketsphinxModel& model, QString* error)
{
    silenceLibraryLog();
    const QByteArray hmm = model.acousticModel.toLocal8Bit();
    const QByteArray lm = model.languageModel.toLocal8Bit();
    const QByteArray dict = model.dictionary.toLocal8Bit();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), static_cast<const char*>(nullptr));
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    if (!decoder) {
        if (config)
            cmd_ln_free_r(config);
        if (error)
            *error = QStringLiteral("The built-in speech model for %1 could not be loaded from %2. Reinstall the "
                                    "pocketsphinx model package.")
                         .arg(model.localeIdentifier, model.folder);
        return nullptr;
    }
    const int frameRate = std::max<int>(1, static_cast<int>(cmd_ln_int32_r(config, "-frate")));
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    return std::unique_ptr<PocketsphinxDecoder>(new PocketsphinxDecoder(model, decoder, frameRate));
}

PocketsphinxDecoder::PocketsphinxDecoder(const PocketsphinxModel& model, ps_decoder_s* decoder, int frameRate)
    : model_(model), decoder_(decoder), frameRate_(frameRate)
{
}

PocketsphinxDecoder::~PocketsphinxDecoder()
{
    if (inUtterance_)
        ps_end_utt(decoder_);
    ps_free(decoder_);
}

bool PocketsphinxDecoder::startUtterance()
{
    if (inUtterance_)
        ps_end_utt(decoder_);
    inUtterance_ = ps_start_utt(decoder_) >= 0;
    return inUtterance_;
}

void PocketsphinxDecoder::process(std::span<const std::int16_t> samples)
{
    if (!inUtterance_ || samples.empty())
        return;
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
}

bool PocketsphinxDecoder::inSpeech() const
{
    return inUtterance_ && ps_get_in_speech(decoder_) != 0;
}

namespace {

bool isFiller(const char* word)
{
    return word[0] == '<' || word[0] == '[' || word[0] == '+' || word[0] == '\0';
}

QString stripVariant(const char* word)
{
    QString text = QString::fromUtf8(word);
    // Alternative pronunciations are spelled "word(2)".
    if (text.endsWith(QLatin1Char(')'))) {
        const qsizetype open = text.lastIndexOf(QLatin1Char('('));
        if (open > 0)
            text.truncate(open);
    }
    return text;
}

}  // namespace

std::vector<PocketsphinxDecoder::Word> PocketsphinxDecoder::words() const
{
    std::vector<Word> words;
    logmath_t* logmath = ps_get_logmath(decoder_);
    for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
        const char* text = ps_seg_word(seg);
        if (!text || isFiller(text))
            continue;
        Word word;
        word.text = stripVariant(text);
        if (word.text.isEmpty())
            continue;
        ps_seg_frames(seg, &word.startFrame, &word.endFrame);
        const double probability = logmath_exp(logmath, ps_seg_prob(seg, nullptr, nullptr, nullptr));
        word.confidence = static_cast<float>(std::clamp(probability, 0.0, 1.0));
        words.push_back(word);
    }
    if (words.empty()) {
        // Some searches give a hypothesis without a segmentation.
        const char* hyp = ps_get_hyp(decoder_, nullptr);
        if (hyp) {
            for (const QString& piece : QString::fromUtf8(hyp).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QByteArray bytes = piece.toUtf8();
                if (!isFiller(bytes.constData()))
                    words.push_back(Word{stripVariant(bytes.constData()), 0, 0, 1.0f});
            }
        }
    }
    return words;
}

void PocketsphinxDecoder::endUtterance()
{
    if (!inUtterance_)
        return;
    ps_end_utt(decoder_);
    inUtterance_ = false;
}

struct DecoderPool::State {
    std::mutex mutex;
    std::map<QString, std::vector<std::unique_ptr<PocketsphinxDecoder>>> idle;
    std::set<QString> loading;
};

DecoderPool::DecoderPool() : state_(std::make_shared<State>()) {}

DecoderPool& DecoderPool::instance()
{
    // Never destroyed: tasks may give decoders back while the process exits.
    static auto* pool = new DecoderPool();
    return *pool;
}

std::shared_ptr<PocketsphinxDecoder> DecoderPool::acquire(const PocketsphinxModel& model, QString* error)
{
    std::unique_ptr<PocketsphinxDecoder> decoder;
    {
        std::lock_guard lock(state_->mutex);
        auto& idle = state_->idle[model.folder];
        if (!idle.empty()) {
            decoder = std::move(idle.back());
            idle.pop_back();
        }
    }
    if (!decoder)
        decoder = PocketsphinxDecoder::load(model, error);
    if (!decoder)
        return nullptr;
    std::weak_ptr<State> weak = state_;
    return std::shared_ptr<PocketsphinxDecoder>(decoder.release(), [this, weak](PocketsphinxDecoder* raw) {
        std::unique_ptr<PocketsphinxDecoder> owned(raw);
        if (weak.lock())
            giveBack(std::move(owned));
    });
}

void DecoderPool::giveBack(std::unique_ptr<PocketsphinxDecoder> decoder)
{
    // Two idle decoders per model cover a session finishing while the next one starts.
    constexpr std::size_t maxIdle = 2;
    decoder->endUtterance();
    std::lock_guard lock(state_->mutex);
    auto& idle = state_->idle[decoder->model().folder];
    if (idle.size() < maxIdle)
        idle.push_back(std::move(decoder));
}

void DecoderPool::prewarm(const PocketsphinxModel& model)
{
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->idle[model.folder].empty() || state_->loading.count(model.folder))
            return;
        state_->loading.insert(model.folder);
    }
    std::thread([this, model] {
        QString ignored;
        auto decoder = PocketsphinxDecoder::load(model, &ignored);
        {
            std::lock_guard lock(state_->mutex);
            state_->loading.erase(model.folder);
        }
        if (decoder)
            giveBack(std::move(decoder));
    }).detach();
}

QString UtteranceStream::Utterance::text() const
{
    QStringList pieces;
    for (const Word& word : words)
        pieces << word.text;
    return pieces.join(QLatin1Char(' '));
}

UtteranceStream::UtteranceStream(PocketsphinxDecoder& decoder, Listener listener, bool reportPartials)
    : decoder_(decoder), listener_(std::move(listener)), reportPartials_(reportPartials)
{
}

void UtteranceStream::begin()
{
    open_ = decoder_.startUtterance();
    heardSpeech_ = false;
    utteranceStart_ = position_;
    sinceLastPartial_ = 0;
    lastText_.clear();
}

void UtteranceStream::feed(std::span<const std::int16_t> samples)
{
    // Steps of 100 ms keep the pause detection and the partial updates on that grid.
    constexpr std::size_t step = PocketsphinxDecoder::sampleRate / 10;
    while (!samples.empty()) {
        if (!open_)
            begin();
        if (!open_)
            return;
        const std::size_t n = std::min(step, samples.size());
        decoder_.process(samples.first(n));
        samples = samples.subspan(n);
        position_ += static_cast<std::int64_t>(n);
        sinceLastPartial_ += static_cast<std::int64_t>(n);

        const bool speaking = decoder_.inSpeech();
        if (speaking)
            heardSpeech_ = true;
        if (heardSpeech_ && !speaking) {
            // A pause after speech closes the utterance.
            decoder_.endUtterance();
            open_ = false;
            report(true);
            continue;
        }
        if (heardSpeech_ && reportPartials_ && sinceLastPartial_ >= static_cast<std::int64_t>(step)) {
            sinceLastPartial_ = 0;
            report(false);
        }
    }
}

void UtteranceStream::finish()
{
    if (!open_)
        return;
    decoder_.endUtterance();
    open_ = false;
    report(true);
}

void UtteranceStream::report(bool complete)
{
    Utterance utterance;
    utterance.index = index_;
    utterance.startSample = utteranceStart_;
    utterance.endSample = position_;
    utterance.complete = complete;
    const double frameSeconds = 1.0 / decoder_.framesPerSecond();
    const double origin = static_cast<double>(utteranceStart_) / PocketsphinxDecoder::sampleRate;
    for (const auto& word : decoder_.words()) {
        const int frames = std::max(0, word.endFrame - word.startFrame + 1);
        utterance.words.push_back(
            Word{word.text, origin + word.startFrame * frameSeconds, frames * frameSeconds, word.confidence});
    }
    const QString text = utterance.text();
    if (complete) {
        ++index_;
        // An utterance that never held words (a cough, a click) leaves no trace.
        if (text.isEmpty() && lastText_.isEmpty())
            return;
    } else if (text == lastText_) {
        return;
    }
    lastText_ = text;
    if (listener_)
        listener_(utterance);
}

}  // namespace murmo::speechplatform
