#include "core/LocaleIdentifier.h"

#include <unicode/uloc.h>

namespace murmo {

std::optional<QByteArray> icuLocaleId(const QString& identifier)
{
    const QByteArray tag = identifier.trimmed().replace(QLatin1Char('_'), QLatin1Char('-')).toLatin1();
    if (tag.isEmpty())
        return std::nullopt;
    char localeId[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t parsed = 0;
    uloc_forLanguageTag(tag.constData(), localeId, sizeof localeId, &parsed, &status);
    if (U_FAILURE(status) || parsed != tag.size())
        return std::nullopt;
    return QByteArray(localeId);
}

QString localeKey(const QString& identifier)
{
    return identifier.trimmed().replace(QLatin1Char('-'), QLatin1Char('_')).toLower();
}

}  // namespace murmo
