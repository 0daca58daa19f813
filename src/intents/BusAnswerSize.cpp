#include "intents/BusAnswerSize.h"

namespace murmo {
namespace {

// A length (4), a terminator (1) and padding before the next item (at most 7).
constexpr qsizetype stringOverhead = 12;
// A dictionary entry is 8-aligned; its variant adds a signature of a few bytes.
constexpr qsizetype entryOverhead = 16;

qsizetype utf8Size(const QString& text)
{
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // A surrogate pair is four bytes, two for each half.
        bytes += unit < 0x80 ? 1 : (unit < 0x800 || c.isSurrogate()) ? 2 : 3;
    }
    return bytes;
}

}  // namespace

qsizetype busSize(const QString& text) { return utf8Size(text) + stringOverhead; }

qsizetype busSize(const QVariantMap& map)
{
    qsizetype bytes = 8;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        bytes += entryOverhead + busSize(it.key()) + busSize(it.value().toString());
    return bytes;
}

qsizetype busSize(const QList<QVariantMap>& maps)
{
    qsizetype bytes = 8;
    for (const QVariantMap& map : maps)
        bytes += busSize(map);
    return bytes;
}

}  // namespace murmo
