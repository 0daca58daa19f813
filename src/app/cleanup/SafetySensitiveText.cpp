#include "app/cleanup/SafetySensitiveText.h"

#include <QRegularExpression>

namespace murmo {

bool isSafetySensitive(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\b(fuck|fucking|shit|bitch|asshole|motherfucker|cunt)\\b"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

}  // namespace murmo
