#include "data/notes/WaitingTranscriptionSaver.h"

#include "data/DataTexts.h"
#include "data/notes/TranscriptionStore.h"

#include <algorithm>

namespace murmo {

WaitingTranscriptionSaver::WaitingTranscriptionSaver(Scheduler& main, TranscriptionStore& store,
                                                     std::function<void(const QString&)> tell, QObject* parent)
    : QObject(parent), main_(main), store_(store), tell_(std::move(tell))
{
    connect(&store_, &TranscriptionStore::transcriptionsWaiting, this, [this](const QString& reason) {
        telling_ = main_.postAfter(seconds(quietPeriod), [this, reason] {
            if (tell_ && !store_.waitingTranscriptions().isEmpty())
                tell_(data_texts::dictationWaiting(reason));
        });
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
        retryAfter(firstRetryDelay);
}

void WaitingTranscriptionSaver::retryAfter(double delay)
{
    retry_ = main_.postAfter(seconds(delay), [this, delay] {
        if (store_.saveWaitingTranscriptions() > 0)
            retryAfter(std::min(delay * 2, retryInterval));
        else
            retry_.cancel();  // done: the next refusal starts afresh
    });
}

}  // namespace murmo
