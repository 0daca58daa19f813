#include "data/notes/NoteTitles.h"

#include <algorithm>

namespace murmo {

bool isNoteWhitespace(QChar c)
{
    // QChar::isSpace is exactly this set: the separator categories, tab to carriage return,
    // NEL and no-break space (itself a separator).
    return c.isSpace();
}

QString trimmedNoteText(const QString& text)
{
    return text.trimmed();
}

QString bodyPreviewStart(QStringView body, qsizetype limit, bool* cut)
{
    qsizetype start = 0;
    while (start < body.size() && isNoteWhitespace(body[start]))
        ++start;
    qsizetype end = std::min(body.size(), start + std::max<qsizetype>(limit, 0));
    if (end < body.size() && end > start && body[end - 1].isHighSurrogate())
        --end;
    // The preview is whole when only whitespace follows the kept part (a long run of it reads
    // as more text: the scan stays short).
    qsizetype rest = end;
    while (rest < body.size() && isNoteWhitespace(body[rest]) && rest - end < 64)
        ++rest;
    if (cut)
        *cut = rest < body.size();
    QString line = body.mid(start, end - start).toString();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return trimmedNoteText(line);
}

namespace {

// The first words joined by single spaces; once longer than `limit` (when not negative) the
// reading stops, so a note of one long word costs no more than a short one.
QString firstWordsUpTo(QStringView text, int wordCount, qsizetype limit)
{
    QString result;
    int words = 0;
    bool any = false;
    const qsizetype size = text.size();
    qsizetype i = 0;
    const auto full = [&](qsizetype more) { return limit >= 0 && result.size() + more > limit; };
    while (i < size) {
        while (i < size && isNoteWhitespace(text[i]))
            ++i;
        if (i == size)
            break;
        any = true;
        if (words == wordCount)
            break;
        if (words > 0)
            result += QLatin1Char(' ');
        const qsizetype start = i;
        while (i < size && !isNoteWhitespace(text[i]) && !full(i - start))
            ++i;
        result += text.mid(start, i - start);
        ++words;
        if (full(0))
            break;
    }
    if (!any)
        return QString::fromUtf16(kUntitledNoteTitle);
    return result;
}

}  // namespace

QString firstWords(QStringView text, int wordCount)
{
    QString title = firstWordsUpTo(text, wordCount, kLongestAutomaticTitle);
    if (title.size() <= kLongestAutomaticTitle)
        return title;
    qsizetype end = kLongestAutomaticTitle;
    if (title[end - 1].isHighSurrogate())
        --end;
    title.truncate(end);
    return trimmedNoteText(title) + QChar(0x2026);
}

bool isUntitledPlaceholderTitle(const QString& title)
{
    // Case folding, not the user's locale: the placeholder is a fixed English text.
    return QStringView(title).trimmed().compare(QStringView(kUntitledPlaceholderTitle), Qt::CaseInsensitive) == 0;
}

bool isAutomaticNoteTitle(const QString& title, QStringView body)
{
    const QString trimmed = trimmedNoteText(title);
    if (trimmed.isEmpty() || isUntitledPlaceholderTitle(trimmed))
        return true;
    const QString automatic = firstWords(body, kAutomaticTitleWordCount);
    if (trimmed == automatic)
        return true;
    // Notes titled before automatic titles had a limit keep their whole first words.
    if (trimmed.size() > kLongestAutomaticTitle && trimmed == firstWordsUpTo(body, kAutomaticTitleWordCount, -1))
        return true;
    // A title typed on one keyboard and a body dictated by another may spell the same letters
    // in different but canonically equivalent sequences.
    return trimmed.normalized(QString::NormalizationForm_C) == automatic.normalized(QString::NormalizationForm_C);
}

}  // namespace murmo
