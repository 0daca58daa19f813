#include "app/session/Dictation.h"

namespace murmo {

void Dictation::on(Event event)
{
    switch (event) {
    case Event::segmentStarted:
        if (isListening())
            stage = Stage::recognizing;
        else if (stage == Stage::ended)
            stage = Stage::ending;
        return;
    case Event::segmentRefused:
    case Event::latestFinalIn:
        if (stage == Stage::recognizing || stage == Stage::segmentFinalDue)
            stage = Stage::listening;
        else if (stage == Stage::ending)
            stage = Stage::ended;
        return;
    case Event::segmentStopped:
        if (stage == Stage::recognizing)
            stage = Stage::segmentFinalDue;
        return;
    case Event::listeningEnded:
        if (stage == Stage::listening)
            stage = Stage::ended;
        else if (stage == Stage::recognizing || stage == Stage::segmentFinalDue)
            stage = Stage::ending;
        return;
    case Event::settled:
        if (stage == Stage::ended)
            stage = Stage::finished;
        return;
    }
}

}  // namespace murmo
