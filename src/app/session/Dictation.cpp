#include "app/session/Dictation.h"

namespace murmo {

void Dictation::on(Event event)
{
    switch (event) {
    case Event::segmentStarted:
        if (isListening())
            stage_ = Stage::recognizing;
        else if (stage_ == Stage::ended)
            stage_ = Stage::ending;
        return;
    case Event::segmentRefused:
    case Event::latestFinalIn:
        if (stage_ == Stage::recognizing || stage_ == Stage::segmentFinalDue)
            stage_ = Stage::listening;
        else if (stage_ == Stage::ending)
            stage_ = Stage::ended;
        return;
    case Event::segmentStopped:
        if (stage_ == Stage::recognizing)
            stage_ = Stage::segmentFinalDue;
        return;
    case Event::listeningEnded:
        if (stage_ == Stage::listening)
            stage_ = Stage::ended;
        else if (stage_ == Stage::recognizing || stage_ == Stage::segmentFinalDue)
            stage_ = Stage::ending;
        return;
    case Event::settled:
        if (stage_ == Stage::ended)
            stage_ = Stage::finished;
        return;
    }
}

}  // namespace murmo
