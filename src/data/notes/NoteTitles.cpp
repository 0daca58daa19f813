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

QString firstWords(QStringView text, int wordCount)
{
    QString result;
    int words = 0;
    bool any = false;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        while (i < size && isNoteWhitespace(text[i]))
            ++i;
        if (i == size)
            break;
        const qsizetype start = i;
        while (i < size && !isNoteWhitespace(text[i]))
            ++i;
        any = true;
        if (words == wordCount)
            break;
        if (words > 0)
            result += QLatin1Char(' ');
        result += text.mid(start, i - start);
        ++words;
    }
    if (!any)
        return QString::fromUtf16(kUntitledNoteTitle);
    return result;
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
    // A title typed on one keyboard and a body dictated by another may spell the same letters
    // in different but canonically equivalent sequences.
    return trimmed.normalized(QString::NormalizationForm_C) == automatic.normalized(QString::NormalizationForm_C);
}

}  // namespace murmo
