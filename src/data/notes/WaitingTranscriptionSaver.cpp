#include "data/notes/WaitingTranscriptionSaver.h"

#include "data/DataTexts.h"
#include "data/notes/TranscriptionStore.h"

#include <algorithm>

namespace murmo {

namespace {

qsizetype editCount(const QList<WaitingTranscriptions::Entry>& entries)
{
    return std::count_if(entries.cbegin(), entries.cend(),
                         [](const WaitingTranscriptions::Entry& entry) { return entry.isEdit(); });
}

}  // namespace

WaitingTranscriptionSaver::WaitingTranscriptionSaver(Scheduler& main, TranscriptionStore& store,
                                                     Tell tell, QObject* parent)
    : QObject(parent), main_(main), store_(store), tell_(std::move(tell))
{
    connect(&store_, &TranscriptionStore::transcriptionsWaiting, this, [this](const QString& reason) {
        telling_ = main_.postAfter(seconds(quietPeriod), [this, reason] {
            const QList<WaitingTranscriptions::Entry>& waiting = store_.waitingTranscriptions();
            if (!tell_ || waiting.isEmpty())
                return;
            if (editCount(waiting) == waiting.size())
                tell_(data_texts::editWaitingTitle(), data_texts::editWaiting(reason));
            else
                tell_(data_texts::dictationWaitingTitle(), data_texts::dictationWaiting(reason));
        });
        keepTrying();
    });
    // The store tried them once as it opened; what is left still waits (on a store in memory,
    // for a later start that opens the file).
    const qsizetype left = store_.waitingTranscriptions().size();
    const qsizetype edits = editCount(store_.waitingTranscriptions());
    if (tell_ && left > edits)
        tell_(data_texts::dictationWaitingTitle(), data_texts::dictationsStillWaiting(left - edits));
    if (tell_ && edits > 0)
        tell_(data_texts::editWaitingTitle(), data_texts::editsStillWaiting(edits));
    if (left > 0 && !store_.isUsingInMemoryFallback())
        keepTrying();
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
