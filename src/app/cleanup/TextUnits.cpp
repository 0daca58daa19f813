#include "app/cleanup/TextUnits.h"

#include <unicode/brkiter.h>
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

// Text where every UTF-16 unit is its own grapheme: below the combining marks, no surrogates,
// no CR LF pair.
bool isSimple(const QString& text)
{
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = data[i].unicode();
        if (c >= 0x0300)
            return false;
        if (c == u'\r' && i + 1 < text.size() && data[i + 1] == u'\n')
            return false;
    }
    return true;
}

icu::BreakIterator& characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        assert(U_SUCCESS(status));
        return made;
    }();
    return *iterator;
}

}  // namespace

int graphemeLength(const QString& text)
{
    if (isSimple(text))
        return static_cast<int>(text.size());
    const icu::UnicodeString input = toIcu(text);
    icu::BreakIterator& iterator = characterIterator();
    iterator.setText(input);
    int count = 0;
    iterator.first();
    while (iterator.next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

QString firstGrapheme(const QString& text)
{
    if (text.isEmpty())
        return {};
    const icu::UnicodeString input = toIcu(text);
    icu::BreakIterator& iterator = characterIterator();
    iterator.setText(input);
    iterator.first();
    const int32_t end = iterator.next();
    return text.left(end == icu::BreakIterator::DONE ? text.size() : end);
}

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
