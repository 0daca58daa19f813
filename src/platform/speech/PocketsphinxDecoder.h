#pragma once

#include "platform/speech/PocketsphinxModel.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

struct ps_decoder_s;

namespace murmo::speechplatform {

// What the decoders of one model have learnt of the microphone, the room and the voice: the
// cepstral mean the last utterance left (the long-term spectrum the decoder takes away from every
// frame). pocketsphinx learns it only as an utterance ends, so a dictation that starts from the
// model's prior, which fits no particular microphone, hears its first sentence much worse than a
// later one; started from what earlier dictations left, it hears it as well. With a file, what
// was learnt is read from it and written back to it, so the first dictation after a start begins
// where the last one before it ended. Thread-safe.
class CepstralMeanMemory {
public:
    // Starts from what `file` holds (nothing when it is missing or damaged); empty: memory only.
    explicit CepstralMeanMemory(QString file = {});

    // Empty until an utterance ended.
    std::vector<float> mean() const;
    void remember(std::vector<float> mean);
    // Writes what was learnt since the last save to the file (atomically; a failure is only
    // logged: the next dictation simply starts from the older mean).
    void save();

private:
    const QString file_;
    mutable std::mutex mutex_;
    std::vector<float> mean_;
    bool unsaved_ = false;
};

// One pocketsphinx decoder (about 0.6 s and 100 MB to load), used by one thread at a time.
// Audio is 16 kHz mono int16.
class PocketsphinxDecoder {
public:
    static constexpr int sampleRate = 16000;

    struct Word {
        QString text;  // filler words dropped, pronunciation variants ("to(3)") stripped
        int startFrame = 0;
        int endFrame = 0;
        float confidence = 1.0f;
    };

    // Loads the model; nullptr with a user-facing reason when it cannot.
    static std::unique_ptr<PocketsphinxDecoder> load(const PocketsphinxModel& model, QString* error);
    ~PocketsphinxDecoder();
    PocketsphinxDecoder(const PocketsphinxDecoder&) = delete;
    PocketsphinxDecoder& operator=(const PocketsphinxDecoder&) = delete;

    const PocketsphinxModel& model() const { return model_; }
    int framesPerSecond() const { return frameRate_; }

    // A new stream of audio (a new task): the noise level learnt from earlier audio is forgotten,
    // and the cepstral mean starts from the shared memory when the decoder has one, else from the
    // model's prior, so a reused decoder hears the audio as a fresh one would.
    void beginStream();
    // Where the decoder starts its cepstral mean from and leaves it at the end of each utterance.
    void shareCepstralMean(std::shared_ptr<CepstralMeanMemory> memory);
    const std::shared_ptr<CepstralMeanMemory>& sharedCepstralMean() const { return cepstralMemory_; }
    std::vector<float> cepstralMean() const;
    bool startUtterance();
    void process(std::span<const std::int16_t> samples);
    // The open utterance's whole audio in one call: normalised by its own cepstral mean, as only
    // a decoder that has heard the utterance to its end can (a benchmark's reference).
    void processWhole(std::span<const std::int16_t> samples);
    // Whether the dictionary it loaded holds the word, so that it can be recognized at all.
    bool knowsWord(const QString& word) const;
    // Whether the voice-activity detector hears speech in the audio processed last.
    bool inSpeech() const;
    // The current best hypothesis of the open utterance, or the final one after endUtterance().
    std::vector<Word> words() const;
    void endUtterance();

    // Pocketsphinx's own log is very chatty; it is switched off once for the process.
    static void silenceLibraryLog();

private:
    PocketsphinxDecoder(const PocketsphinxModel& model, ps_decoder_s* decoder, int frameRate);

    PocketsphinxModel model_;
    ps_decoder_s* decoder_;
    int frameRate_;
    bool inUtterance_ = false;
    std::vector<float> initialCepstralMean_;
    std::shared_ptr<CepstralMeanMemory> cepstralMemory_;
};

// Keeps loaded decoders for reuse: a task borrows one and gives it back when it ends, so a
// model is loaded once and not for every dictation. The decoders of one model share one
// cepstral mean memory per microphone, so each dictation starts from what the last one with
// that microphone left. Copies share one pool (the platform makes it and hands it to its
// recognizers); a borrowed decoder or a background load may outlive every copy, and then the
// decoder is simply freed.
class DecoderPool {
public:
    // `learningFolder` keeps the cepstral means across starts, a file per model and microphone;
    // empty: they are kept in memory only.
    explicit DecoderPool(QString learningFolder = {});

    // The microphone the next borrowed decoders hear (its capture device id; empty when not
    // known).
    void setMicrophone(const QString& uid);

    // A decoder for the model, idle or newly loaded; it returns to the pool when released. A load
    // runs in the background while the caller waits, so a caller that is no longer wanted (its
    // session is going away with the program) stops waiting once `abandoned` says so, and gets
    // nullptr with the error left as it was; the load itself carries on for the next caller.
    std::shared_ptr<PocketsphinxDecoder> acquire(const PocketsphinxModel& model, QString* error,
                                                 const std::function<bool()>& abandoned = {});
    // Loads a decoder for the model in the background when none is idle. `done` hears, on an
    // arbitrary thread, whether a decoder is idle once that is settled (at once when one is).
    void prewarm(const PocketsphinxModel& model, std::function<void(bool ready)> done = {});

private:
    struct State;
    static void giveBack(State& state, std::unique_ptr<PocketsphinxDecoder> decoder);

    std::shared_ptr<State> state_;
};

// Feeds a decoder continuously and splits the audio into utterances at pauses. The listener
// hears each utterance as it grows (about every 100 ms of speech, when its words changed) and
// once more when it is complete. Times are on the stream's timeline from its first sample.
class UtteranceStream {
public:
    struct Word {
        QString text;
        double start = 0.0;
        double duration = 0.0;
        float confidence = 1.0f;
    };
    struct Utterance {
        int index = 0;
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        std::vector<Word> words;
        bool complete = false;
        QString text() const;
    };
    using Listener = std::function<void(const Utterance&)>;

    UtteranceStream(PocketsphinxDecoder& decoder, Listener listener, bool reportPartials = true);

    void feed(std::span<const std::int16_t> samples);
    // Ends the open utterance (heard as complete when it holds speech). Feeding afterwards
    // starts a new one.
    void finish();
    std::int64_t samplesFed() const { return position_ + static_cast<std::int64_t>(pending_.size()); }

private:
    static constexpr std::size_t step = PocketsphinxDecoder::sampleRate / 10;
    void begin();
    void processStep(std::span<const std::int16_t> samples);
    void report(bool complete);

    PocketsphinxDecoder& decoder_;
    Listener listener_;
    bool reportPartials_;
    bool open_ = false;
    bool heardSpeech_ = false;
    int index_ = 0;
    std::int64_t position_ = 0;
    std::int64_t utteranceStart_ = 0;
    std::int64_t sinceLastPartial_ = 0;
    QString lastText_;
    std::vector<std::int16_t> pending_;
};

}  // namespace murmo::speechplatform
