#pragma once

#include <QString>

namespace murmo {

// A failure reported as a value: the domain names who detected it (an engine's type name,
// "RecognitionLanguageCatalog"...), the code is that domain's own, and the description is the
// sentence shown to the user.
//
// How a problem reaches the user, one shape per layer:
// - The Whisper runtime (no Qt) returns a reason in its own terms; the engine words it.
// - A platform facility answers with a result and a reason (`unavailableReason()`, a bool with a
//   `QString* error`); a null backend carries its sentence.
// - A manager publishes what the user must see once: an Error on its error stream (engines, the
//   speech manager) or a sentence on its warning stream (capture). Nothing else shows it.
// - Storage throws only inside src/data; the stores above catch and publish a message.
// Every sentence comes from the subsystem's *Texts.h, wrapped for translation.
struct Error {
    QString domain;
    int code = 0;
    QString description;

    bool operator==(const Error&) const = default;
};

}  // namespace murmo
