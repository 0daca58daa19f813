#pragma once

#include <QString>

namespace murmo {

// A failure reported as a value: the domain names who detected it (an engine's type name,
// "RecognitionLanguageCatalog"...), the code is that domain's own, and the description is the
// sentence shown to the user.
struct Error {
    QString domain;
    int code = 0;
    QString description;

    bool operator==(const Error&) const = default;
};

}  // namespace murmo
