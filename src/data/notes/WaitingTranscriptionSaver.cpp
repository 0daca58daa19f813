#include "data/notes/WaitingTranscriptionSaver.h"

#include "data/DataTexts.h"
#include "data/notes/TranscriptionStore.h"

namespace murmo {

WaitingTranscriptionSaver::WaitingTranscriptionSaver(Scheduler& main, TranscriptionStore& store,
                                                     std::function<void(const QString&)> tell, QObject* parent)
    : QObject(parent), main_(main), store_(store), tell_(std::move(tell))
{
    connect(&store_, &TranscriptionStore::transcriptionsWaiting, this, [this](const QString& reason) {
        if (tell_)
            tell_(data_texts::dictationWaiting(reason));
        keepTrying();
    });
    // The store tried them once as it opened; what is left still waits.
    const qsizetype left = store_.waitingTranscriptions().size();
    if (left > 0) {
        if (tell_)
            tell_(data_texts::dictationsStillWaiting(left));
        keepTrying();
    }
}

void WaitingTranscriptionSaver::keepTrying()
{
    if (!retry_.isPending())
        retry_ = main_.startTimer(seconds(retryInterval), [this] { retry(); });
}

void WaitingTranscriptionSaver::retry()
{
    if (store_.saveWaitingTranscriptions() == 0)
        retry_.cancel();
}

}  // namespace murmo
