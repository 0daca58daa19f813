#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace murmo {

// A locale identifier in BCP 47 ("en-US") or underscore ("en_US") form, surrounding spaces
// ignored, as ICU spells locales ("en_US"). Nothing for an empty identifier or one ICU cannot
// read to its end.
std::optional<QByteArray> icuLocaleId(const QString& identifier);

// Trimmed, "-" → "_", lowercased: two identifiers name one locale when their keys match.
QString localeKey(const QString& identifier);

}  // namespace murmo
