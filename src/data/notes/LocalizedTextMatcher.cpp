#include "data/notes/LocalizedTextMatcher.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace murmo {

namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

}  // namespace

LocalizedTextMatcher::LocalizedTextMatcher(const QString& query, const QLocale& locale) : query_(query)
{
    turkic_ = locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
    asciiQuery_ = isAscii(query_);
    foldedQuery_ = fold(query_);
}

QString LocalizedTextMatcher::fold(const QString& text) const
{
    const uint32_t options = turkic_ ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    // Full folding grows a text by at most three times (one character to three).
    QString folded(text.size() * 3, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                                         reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), options,
                                         &status);
    if (U_FAILURE(status))
        return text.toCaseFolded();
    folded.truncate(length);
    return folded;
}

bool LocalizedTextMatcher::matches(const QString& text) const
{
    if (query_.isEmpty() || text.isEmpty())
        return false;
    // Plain ASCII on both sides folds the same in every language but Turkish and Azeri, where
    // "I" and "i" are different letters; most notes take this quick path.
    if (!turkic_ && asciiQuery_ && isAscii(text))
        return text.contains(query_, Qt::CaseInsensitive);
    return fold(text).contains(foldedQuery_);
}

}  // namespace murmo

namespace murmo {

bool LocalizedTextMatcher::matchesFolded(const QString& foldedText) const
{
    return !query_.isEmpty() && !foldedText.isEmpty() && foldedText.contains(foldedQuery_);
}

}  // namespace murmo
