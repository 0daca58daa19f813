#pragma once

#include "core/AudioBuffer.h"
#include "core/Error.h"
#include "core/Subject.h"
#include "speech/types/EngineType.h"
#include "speech/TranscriptionResult.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace murmo {

// What every recognition engine offers the speech manager. Operations are called on the main
// thread; results and errors may be sent from any thread (subscribers pick their scheduler).
// Engines never throw and never end their streams: failures are Error values on errors().
class SpeechRecognitionEngine {
public:
    virtual ~SpeechRecognitionEngine() = default;

    virtual EngineType engineType() const = 0;
    virtual Publisher<TranscriptionResult>& transcriptionPublisher() = 0;
    virtual Publisher<Error>& errorPublisher() = 0;
    // True from the moment start() accepted a session until stop() or a failure ends it.
    virtual bool isTranscribing() const = 0;
    virtual bool supportsContextualHints() const = 0;
    // The format the engine wants its buffers in; nothing means the capture buffers unchanged.
    virtual std::optional<AudioFormat> preferredAudioFormat() const = 0;

    // Begins a session fed by `audio`; the engine subscribes itself and keeps the subscription
    // until the session ends. `audio` delivers on a background thread. A session that runs to
    // its end after stop() sends one final result, with an empty text when nothing was
    // recognised; a session that fails sends its error instead. A session may start while the one
    // stopped before still finishes: finals still come one per session, in the order the
    // sessions started, and the older session's partial results no longer do.
    virtual void start(Publisher<AudioBuffer>& audio) = 0;
    virtual void stop() = 0;
    virtual void setLanguage(const QString& languageIdentifier) = 0;
    virtual void setContextualStrings(const QStringList& strings) = 0;
    virtual bool isAvailable() = 0;
    // True after stop() while the recognizer is still working through the audio it was given and
    // will deliver the session's final result (or an error) itself: on a busy machine that can take
    // longer than any fixed wait, and text taken before it would depend on the machine's load.
    // Sessions stopped before the running one count too, until their finals are out.
    virtual bool isFinishing() const { return false; }
    // True while the engine gets ready to take a dictation (a model loading). A session started
    // meanwhile is held: its audio is kept and recognised once the engine is ready. When the
    // preparation fails, the sessions held for it end with the engine's error and no final
    // (preparationFailure() then says why), so whoever started them recognises their audio
    // elsewhere. Engines ready at once never prepare.
    virtual bool isPreparing() const { return false; }
    // Why the engine's last preparation failed (its model could not be loaded); nothing while it
    // prepares, once it is ready, or when it never prepares.
    virtual std::optional<QString> preparationFailure() const { return std::nullopt; }
};

}  // namespace murmo
