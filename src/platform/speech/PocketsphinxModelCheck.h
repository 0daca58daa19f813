#pragma once

#include <QByteArray>

#include <chrono>

namespace murmo::speechplatform {

// pocketsphinx ends the whole process when it cannot parse some of a model's files, so a model
// is first loaded by a helper process. The helper is this same program started afresh (not a
// fork of it: a fork of a threaded process may need a lock that one of the threads it lost was
// holding, and then waits for ever with the parent's signal handlers, ignoring SIGTERM). It ends
// before main() runs, and it ends with the thread that started it, so a killed Murmo leaves no
// helper behind.
enum class ModelCheck {
    loads,
    fails,
    // The helper could not be started or did not answer within the time given (it is ended).
    unknown,
};

ModelCheck checkModelInHelperProcess(const QByteArray& hmm, const QByteArray& lm, const QByteArray& dict,
                                     std::chrono::milliseconds timeout);

}  // namespace murmo::speechplatform
