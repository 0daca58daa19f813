#pragma once

#include "core/Scheduler.h"

#include <QObject>
#include <QString>

#include <functional>

namespace murmo {

class TranscriptionStore;

// Saves the dictations the notes store refused (TranscriptionStore::waitingTranscriptions) once
// it takes them again, and tells the user once per spell that a dictation or a note edit waits to
// be saved (`tell` shows the title and sentence, a desktop notification in the application). The store gives up on
// another program's write at once rather than stall the main thread, and such a program mostly
// holds it for a moment only: the first retry comes soon after the refusal, each next one after
// twice the wait, up to retryInterval; a dictation saved within quietPeriod is not told of.
// Dictations left waiting by the last run are tried, and told, at once. Main thread only.
class WaitingTranscriptionSaver : public QObject {
    Q_OBJECT
public:
    static constexpr double firstRetryDelay = 0.25;
    static constexpr double retryInterval = 5.0;
    static constexpr double quietPeriod = 1.0;

    using Tell = std::function<void(const QString& title, const QString& sentence)>;
    WaitingTranscriptionSaver(Scheduler& main, TranscriptionStore& store, Tell tell, QObject* parent = nullptr);

private:
    void keepTrying();
    void retryAfter(double delay);

    Scheduler& main_;
    TranscriptionStore& store_;
    Tell tell_;
    DelayedWork retry_;
    DelayedWork telling_;
};

}  // namespace murmo
