#include "platform/speech/PocketsphinxDecoder.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Diagnostics.h"
#include "platform/speech/BlockedWords.h"
#include "platform/speech/PocketsphinxModelCheck.h"
#include "platform/speech/SpeechPlatformTexts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace murmo::speechplatform {

void PocketsphinxDecoder::silenceLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

namespace {

// pocketsphinx ends the whole process when it cannot parse some of a model's files (a damaged
// acoustic model among them) instead of reporting an error. So a model is first loaded once in
// a helper process; the files of models that loaded there are remembered (path, inode, size,
// modification time) in the cache folder, and the check runs again only when one of them changes.

// Tuned for dictation on murmo-word-error-bench. The flat-lexicon pass pocketsphinx runs when an
// utterance ends costs a few hundred milliseconds after the user stops speaking and, once the
// cepstral mean is carried over, gets no more words right (fewer, in fact); the time it took is
// better spent scoring twice as many of each frame's best Gaussians while the user speaks.
cmd_ln_t* decoderConfig(const QByteArray& hmm, const QByteArray& lm, const QByteArray& dict)
{
    return cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                       dict.constData(), "-fwdflat", "no", "-topn", "8", static_cast<const char*>(nullptr));
}

// Every file the decoder reads, hashed with what tells a changed file; empty when one is missing.
QByteArray modelFingerprint(const PocketsphinxModel& model)
{
    QStringList files{model.languageModel, model.dictionary};
    const QDir acoustic(model.acousticModel);
    for (const QString& name : acoustic.entryList(QDir::Files, QDir::Name))
        files << acoustic.filePath(name);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& file : files) {
        struct stat info {};
        if (::stat(QFile::encodeName(file).constData(), &info) != 0)
            return {};
        hash.addData(QFile::encodeName(file));
        const std::int64_t facts[] = {static_cast<std::int64_t>(info.st_dev), static_cast<std::int64_t>(info.st_ino),
                                      static_cast<std::int64_t>(info.st_size), info.st_mtim.tv_sec,
                                      info.st_mtim.tv_nsec};
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(facts), sizeof facts));
    }
    return hash.result().toHex();
}

QString checkedModelsPath()
{
    return paths::cacheDir() + QStringLiteral("/pocketsphinx-checked-models");
}

std::mutex checkedModelsMutex;

bool isCheckedModel(const QByteArray& fingerprint)
{
    std::lock_guard lock(checkedModelsMutex);
    QFile file(checkedModelsPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll().split('\n').contains(fingerprint);
}

void rememberCheckedModel(const QByteArray& fingerprint)
{
    std::lock_guard lock(checkedModelsMutex);
    paths::makeOwnFolder(paths::cacheDir());
    QFile file(checkedModelsPath());
    // A lost line only means one more check at the next load.
    if (file.open(QIODevice::Append))
        file.write(fingerprint + '\n');
}

// Whether the decoder loads in a helper process. A helper that cannot be started, or does not
// answer in time, counts as loading: the model is then loaded in process, as without the check.
bool loadsInHelperProcess(const QByteArray& hmm, const QByteArray& lm, const QByteArray& dict)
{
    // A load takes about a second; the bound is for a machine that stopped this one for long.
    constexpr std::chrono::seconds bound{120};
    return checkModelInHelperProcess(hmm, lm, dict, bound) != ModelCheck::fails;
}

}  // namespace

std::unique_ptr<PocketsphinxDecoder> PocketsphinxDecoder::load(const PocketsphinxModel& model, QString* error)
{
    silenceLibraryLog();
    const QByteArray hmm = model.acousticModel.toLocal8Bit();
    const QByteArray lm = model.languageModel.toLocal8Bit();
    // Without its copy (a cache folder that cannot be written) the dictionary is loaded as it
    // is, and words() still drops what the copy would have left out.
    QString copyError;
    const QString filtered = dictionaryWithoutBlockedWords(
        model.dictionary, paths::cacheDir() + QStringLiteral("/pocketsphinx-dictionaries"), &copyError);
    if (filtered.isEmpty())
        diag::plainWarning(QStringLiteral("Cannot write the speech dictionary without the blocked words: ") + copyError);
    const QByteArray dict = (filtered.isEmpty() ? model.dictionary : filtered).toLocal8Bit();
    const QByteArray fingerprint = modelFingerprint(model);
    const bool checked = !fingerprint.isEmpty() && isCheckedModel(fingerprint);
    const bool loads = checked || (!fingerprint.isEmpty() && loadsInHelperProcess(hmm, lm, dict));
    cmd_ln_t* config = loads ? decoderConfig(hmm, lm, dict) : nullptr;
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    if (decoder && !checked)
        rememberCheckedModel(fingerprint);
    if (!decoder) {
        if (config)
            cmd_ln_free_r(config);
        if (error)
            *error = speech_platform_texts::modelCannotLoad(model.localeIdentifier, model.folder);
        return nullptr;
    }
    const int frameRate = std::max<int>(1, static_cast<int>(cmd_ln_int32_r(config, "-frate")));
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    return std::unique_ptr<PocketsphinxDecoder>(new PocketsphinxDecoder(model, decoder, frameRate));
}

PocketsphinxDecoder::PocketsphinxDecoder(const PocketsphinxModel& model, ps_decoder_s* decoder, int frameRate)
    : model_(model), decoder_(decoder), frameRate_(frameRate)
{
    feat_t* features = ps_get_feat(decoder_);
    if (features && features->cmn_struct) {
        std::vector<mfcc_t> mean(static_cast<std::size_t>(features->cmn_struct->veclen));
        cmn_live_get(features->cmn_struct, mean.data());
        initialCepstralMean_.assign(mean.begin(), mean.end());
    }
}

namespace {

constexpr char kMeanFileHeader[] = "murmo-cepstral-mean 1";

// The mean a file holds: its header line, then finite numbers; nothing for anything else.
std::vector<float> readMeanFile(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    if (lines.size() < 2 || lines[0] != kMeanFileHeader)
        return {};
    std::vector<float> mean;
    for (const QByteArray& field : lines[1].simplified().split(' ')) {
        bool ok = false;
        const float value = field.toFloat(&ok);
        if (!ok || !std::isfinite(value))
            return {};
        mean.push_back(value);
    }
    return mean;
}

}  // namespace

CepstralMeanMemory::CepstralMeanMemory(QString file) : file_(std::move(file)), mean_(readMeanFile(file_)) {}

std::vector<float> CepstralMeanMemory::mean() const
{
    std::lock_guard lock(mutex_);
    return mean_;
}

void CepstralMeanMemory::remember(std::vector<float> mean)
{
    std::lock_guard lock(mutex_);
    mean_ = std::move(mean);
    unsaved_ = true;
}

void CepstralMeanMemory::save()
{
    QByteArray bytes = QByteArray(kMeanFileHeader) + '\n';
    {
        std::lock_guard lock(mutex_);
        if (file_.isEmpty() || !unsaved_ || mean_.empty())
            return;
        unsaved_ = false;
        for (float value : mean_)
            bytes += QByteArray::number(value, 'g', 9) + ' ';
    }
    bytes += '\n';
    QString error;
    if (!paths::makePrivateFolder(QFileInfo(file_).absolutePath()) || !atomic_file::write(file_, bytes, &error))
        diag::plainWarning(QStringLiteral("Cannot keep what the recognizer learnt of the microphone: ") + error);
}

void PocketsphinxDecoder::beginStream()
{
    if (inUtterance_)
        endUtterance();
    ps_start_stream(decoder_);
    feat_t* features = ps_get_feat(decoder_);
    if (!features || !features->cmn_struct || initialCepstralMean_.empty())
        return;
    std::vector<float> start = cepstralMemory_ ? cepstralMemory_->mean() : std::vector<float>{};
    if (start.size() != initialCepstralMean_.size())
        start = initialCepstralMean_;
    // Set with the weight of a few seconds of speech: a new microphone or voice still moves it
    // within its first sentence.
    std::vector<mfcc_t> mean(start.begin(), start.end());
    cmn_live_set(features->cmn_struct, mean.data());
}

void PocketsphinxDecoder::shareCepstralMean(std::shared_ptr<CepstralMeanMemory> memory)
{
    cepstralMemory_ = std::move(memory);
}

std::vector<float> PocketsphinxDecoder::cepstralMean() const
{
    feat_t* features = ps_get_feat(decoder_);
    if (!features || !features->cmn_struct)
        return {};
    std::vector<mfcc_t> mean(static_cast<std::size_t>(features->cmn_struct->veclen));
    cmn_live_get(features->cmn_struct, mean.data());
    return std::vector<float>(mean.begin(), mean.end());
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

void PocketsphinxDecoder::processWhole(std::span<const std::int16_t> samples)
{
    if (!inUtterance_ || samples.empty())
        return;
    // Live normalisation would start from the stream's mean and only move once it had heard more
    // than the mean's own weight; batch normalisation takes the mean of this very utterance, which
    // is what a whole-utterance decode can know and a streaming one cannot. The stream's mean is
    // kept for what comes after.
    feat_t* features = ps_get_feat(decoder_);
    cmn_t* live = features && features->cmn == CMN_LIVE ? features->cmn_struct : nullptr;
    if (!live) {
        ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
        return;
    }
    const auto length = static_cast<std::size_t>(live->veclen);
    const std::vector<mfcc_t> mean(live->cmn_mean, live->cmn_mean + length);
    const std::vector<mfcc_t> sum(live->sum, live->sum + length);
    const int32 frames = live->nframe;
    features->cmn = CMN_BATCH;
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    features->cmn = CMN_LIVE;
    std::copy(mean.begin(), mean.end(), live->cmn_mean);
    std::copy(sum.begin(), sum.end(), live->sum);
    live->nframe = frames;
}

bool PocketsphinxDecoder::knowsWord(const QString& word) const
{
    char* pronunciation = ps_lookup_word(decoder_, word.toUtf8().constData());
    ckd_free(pronunciation);
    return pronunciation != nullptr;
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
        if (word.text.isEmpty() || isBlockedWord(word.text))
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
                if (!isFiller(bytes.constData()) && !isBlockedWord(piece))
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
    // pocketsphinx moves its mean only once it has heard a few seconds more than the mean's
    // own weight, so a short dictation would teach it nothing: each utterance is folded in as
    // it ends, for the next utterance and, through the memory, the next dictation.
    feat_t* features = ps_get_feat(decoder_);
    if (features && features->cmn_struct)
        cmn_live_update(features->cmn_struct);
    if (cepstralMemory_)
        cepstralMemory_->remember(cepstralMean());
}

struct DecoderPool::State {
    // Loading is serialized: a task that needs a decoder while one is being prepared waits
    // for it instead of loading a second copy (and sphinxbase's loaders share global state).
    std::mutex loadMutex;
    std::mutex mutex;
    std::map<QString, std::vector<std::unique_ptr<PocketsphinxDecoder>>> idle;
    // By model folder and microphone.
    std::map<std::pair<QString, QString>, std::shared_ptr<CepstralMeanMemory>> cepstralMemories;
    QString learningFolder;
    QString microphone;
    std::set<QString> loading;
    // Told once the background load of that model folder has ended.
    std::map<QString, std::vector<std::function<void(bool)>>> waiters;
};

DecoderPool::DecoderPool(QString learningFolder) : state_(std::make_shared<State>())
{
    state_->learningFolder = std::move(learningFolder);
}

void DecoderPool::setMicrophone(const QString& uid)
{
    std::lock_guard lock(state_->mutex);
    state_->microphone = uid;
}

std::shared_ptr<PocketsphinxDecoder> DecoderPool::acquire(const PocketsphinxModel& model, QString* error,
                                                       const std::function<bool()>& abandoned)
{
    auto takeIdle = [&]() -> std::unique_ptr<PocketsphinxDecoder> {
        std::lock_guard lock(state_->mutex);
        auto& idle = state_->idle[model.folder];
        if (idle.empty())
            return nullptr;
        auto decoder = std::move(idle.back());
        idle.pop_back();
        auto& memory = state_->cepstralMemories[{model.folder, state_->microphone}];
        if (!memory) {
            QString file;
            if (!state_->learningFolder.isEmpty()) {
                const QByteArray key = QFile::encodeName(model.folder) + '\n' + state_->microphone.toUtf8();
                file = state_->learningFolder + QLatin1Char('/')
                       + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex())
                       + QStringLiteral(".mean");
            }
            memory = std::make_shared<CepstralMeanMemory>(file);
        }
        decoder->shareCepstralMean(memory);
        return decoder;
    };
    struct Load {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<bool> ready;
    };
    std::unique_ptr<PocketsphinxDecoder> decoder = takeIdle();
    // Another caller may take the decoder a load made for this one: then one more is loaded.
    while (!decoder) {
        auto load = std::make_shared<Load>();
        prewarm(model, [load](bool ready) {
            std::lock_guard lock(load->mutex);
            load->ready = ready;
            load->ended.notify_all();
        });
        std::unique_lock lock(load->mutex);
        while (!load->ready) {
            if (abandoned && abandoned())
                return nullptr;
            load->ended.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (!*load->ready) {
            if (error)
                *error = speech_platform_texts::modelCannotLoad(model.localeIdentifier, model.folder);
            return nullptr;
        }
        lock.unlock();
        decoder = takeIdle();
    }
    std::weak_ptr<State> weak = state_;
    return std::shared_ptr<PocketsphinxDecoder>(decoder.release(), [weak](PocketsphinxDecoder* raw) {
        std::unique_ptr<PocketsphinxDecoder> owned(raw);
        if (const std::shared_ptr<State> state = weak.lock())
            giveBack(*state, std::move(owned));
    });
}

void DecoderPool::giveBack(State& state, std::unique_ptr<PocketsphinxDecoder> decoder)
{
    // Two idle decoders per model cover a session finishing while the next one starts.
    constexpr std::size_t maxIdle = 2;
    decoder->endUtterance();
    if (decoder->sharedCepstralMean())
        decoder->sharedCepstralMean()->save();
    std::lock_guard lock(state.mutex);
    auto& idle = state.idle[decoder->model().folder];
    if (idle.size() < maxIdle)
        idle.push_back(std::move(decoder));
}

void DecoderPool::prewarm(const PocketsphinxModel& model, std::function<void(bool ready)> done)
{
    bool idle = false;
    {
        std::lock_guard lock(state_->mutex);
        idle = !state_->idle[model.folder].empty();
        if (!idle) {
            if (done)
                state_->waiters[model.folder].push_back(std::move(done));
            if (state_->loading.count(model.folder))
                return;
            state_->loading.insert(model.folder);
        }
    }
    if (idle) {
        if (done)
            done(true);
        return;
    }
    // The load holds the pool's state, not the pool: the platform may be gone when it ends.
    std::thread([state = state_, model] {
        bool ready = true;
        {
            std::lock_guard loading(state->loadMutex);
            bool needed = false;
            {
                std::lock_guard lock(state->mutex);
                needed = state->idle[model.folder].empty();
            }
            if (needed) {
                QString ignored;
                auto decoder = PocketsphinxDecoder::load(model, &ignored);
                ready = decoder != nullptr;
                // Given back before the load lock opens, so a waiting task finds it idle.
                if (decoder)
                    giveBack(*state, std::move(decoder));
            }
        }
        std::vector<std::function<void(bool)>> waiters;
        {
            std::lock_guard lock(state->mutex);
            state->loading.erase(model.folder);
            waiters.swap(state->waiters[model.folder]);
        }
        // Told outside the lock: a waiter may use the pool at once.
        for (auto& waiter : waiters)
            waiter(ready);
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
    decoder_.beginStream();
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
    // The decoder always gets whole 100 ms steps, so pause detection and partial updates do
    // not depend on how the caller happens to cut its buffers.
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    while (pending_.size() - used >= step) {
        processStep(std::span<const std::int16_t>(pending_).subspan(used, step));
        used += step;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void UtteranceStream::processStep(std::span<const std::int16_t> samples)
{
    if (!open_)
        begin();
    if (!open_)
        return;
    decoder_.process(samples);
    position_ += static_cast<std::int64_t>(samples.size());
    sinceLastPartial_ += static_cast<std::int64_t>(samples.size());

    const bool speaking = decoder_.inSpeech();
    if (speaking)
        heardSpeech_ = true;
    if (heardSpeech_ && !speaking) {
        // A pause after speech closes the utterance.
        decoder_.endUtterance();
        open_ = false;
        report(true);
        return;
    }
    if (heardSpeech_ && reportPartials_ && sinceLastPartial_ >= static_cast<std::int64_t>(step)) {
        sinceLastPartial_ = 0;
        report(false);
    }
}

void UtteranceStream::finish()
{
    if (!pending_.empty()) {
        const std::vector<std::int16_t> rest = std::move(pending_);
        pending_.clear();
        processStep(rest);
    }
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
