#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace murmo {

// One entry of a language picker: what is stored and passed to the engine, the language's name
// in the user's language, and a short status text.
struct RecognitionLanguageOption {
    QString identifier;
    QString displayName;
    std::optional<QString> detail;

    const QString& id() const { return identifier; }
    bool operator==(const RecognitionLanguageOption&) const = default;
};

inline size_t qHash(const RecognitionLanguageOption& option, size_t seed = 0)
{
    return qHashMulti(seed, option.identifier, option.displayName, option.detail.has_value(),
                      option.detail.value_or(QString()));
}

}  // namespace murmo
