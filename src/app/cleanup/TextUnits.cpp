#include "app/cleanup/TextUnits.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cassert>

namespace murmo::cleanup {

namespace {

// A read-only alias of the QString's UTF-16 buffer: valid while the QString lives unchanged.
icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QStringList splitWords(const QString& text)
{
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            if (start >= 0) {
                words.push_back(text.mid(start, i - start));
                start = -1;
            }
        } else if (start < 0) {
            start = i;
        }
    }
    if (start >= 0)
        words.push_back(text.mid(start));
    return words;
}

IcuRegex::IcuRegex(const QString& pattern, bool caseInsensitive)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    pattern_.reset(icu::RegexPattern::compile(toIcu(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
                                              parseError, status));
    assert(U_SUCCESS(status));
    if (U_FAILURE(status))
        pattern_.reset();
}

IcuRegex::~IcuRegex() = default;

QString IcuRegex::replaceAll(const QString& text, const QString& replacement) const
{
    if (!pattern_)
        return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toIcu(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status))
        return text;
    const icu::UnicodeString result = matcher->replaceAll(toIcu(replacement), status);
    return U_SUCCESS(status) ? fromIcu(result) : text;
}

bool IcuRegex::search(const QString& text) const
{
    int start = 0;
    int end = 0;
    return find(text, 0, &start, &end);
}

bool IcuRegex::find(const QString& text, int from, int* start, int* end) const
{
    if (!pattern_)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toIcu(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(from, status) || U_FAILURE(status))
        return false;
    *start = matcher->start(status);
    *end = matcher->end(status);
    return U_SUCCESS(status);
}

}  // namespace murmo::cleanup
