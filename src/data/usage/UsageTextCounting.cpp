#include "data/usage/UsageTextCounting.h"

#include <QChar>
#include <QLocale>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <string>

namespace murmo {

namespace {

// Creating a word iterator loads the break rules and dictionaries; keep one per thread and
// locale and point it at each new text.
icu::BreakIterator* wordIterator()
{
    struct Cache {
        std::string localeName;
        std::unique_ptr<icu::BreakIterator> iterator;
    };
    thread_local Cache cache;
    const std::string localeName = QLocale().name().toStdString();
    if (!cache.iterator || cache.localeName != localeName) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> iterator(
            icu::BreakIterator::createWordInstance(icu::Locale(localeName.c_str()), status));
        if (U_FAILURE(status) || !iterator) {
            status = U_ZERO_ERROR;
            iterator.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status))
                iterator.reset();
        }
        cache.localeName = localeName;
        cache.iterator = std::move(iterator);
    }
    return cache.iterator.get();
}

// Decodes one scalar at `i` and advances past it. A lone surrogate stands for itself, as it
// would once replaced by U+FFFD.
char32_t nextScalar(QStringView text, qsizetype& i)
{
    const QChar c = text[i++];
    if (c.isHighSurrogate() && i < text.size() && text[i].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[i++]);
    return c.unicode();
}

}  // namespace

bool isWhitespaceOrNewline(char32_t scalar)
{
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85)
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString trimmedWhitespace(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        qsizetype i = begin;
        if (!isWhitespaceOrNewline(nextScalar(text, i)))
            break;
        begin = i;
    }
    while (end > begin) {
        qsizetype start = end - 1;
        if (start > begin && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate())
            --start;
        qsizetype i = start;
        if (!isWhitespaceOrNewline(nextScalar(text, i)))
            break;
        end = start;
    }
    return text.mid(begin, end - begin).toString();
}

qint64 countNonWhitespaceCharacters(QStringView text)
{
    qint64 count = 0;
    for (qsizetype i = 0; i < text.size();) {
        if (!isWhitespaceOrNewline(nextScalar(text, i)))
            ++count;
    }
    return count;
}

qint64 countWords(QStringView text)
{
    if (text.isEmpty())
        return 0;
    icu::BreakIterator* iterator = wordIterator();
    if (!iterator)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    if (U_FAILURE(status))
        return 0;
    iterator->setText(utext, status);
    qint64 count = 0;
    if (U_SUCCESS(status)) {
        int32_t start = iterator->first();
        for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
            // The rule status of a boundary describes the segment that ends there.
            if (iterator->getRuleStatus() == UBRK_WORD_NONE)
                continue;
            if (!trimmedWhitespace(text.sliced(start, end - start)).isEmpty())
                ++count;
        }
    }
    // The iterator holds a shallow clone that is not read again before the next setText().
    utext_close(utext);
    return count;
}

}  // namespace murmo
