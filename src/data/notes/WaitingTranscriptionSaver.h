#pragma once

#include "core/Scheduler.h"

#include <QObject>
#include <QString>

#include <functional>

namespace murmo {

class TranscriptionStore;

// Saves the dictations the notes store refused (TranscriptionStore::waitingTranscriptions) once
// it takes them again, trying every retryInterval while any wait, and tells the user once per
// spell that a dictation waits to be saved (`tell` shows the sentence, a desktop notification in
// the application). Dictations left waiting by the last run are tried, and told, at once.
// Main thread only.
class WaitingTranscriptionSaver : public QObject {
    Q_OBJECT
public:
    static constexpr double retryInterval = 5.0;

    WaitingTranscriptionSaver(Scheduler& main, TranscriptionStore& store, std::function<void(const QString&)> tell,
                              QObject* parent = nullptr);

private:
    void keepTrying();
    void retry();

    Scheduler& main_;
    TranscriptionStore& store_;
    std::function<void(const QString&)> tell_;
    DelayedWork retry_;
};

}  // namespace murmo
