#include "core/Graphemes.h"

#include <QTextBoundaryFinder>

namespace murmo {

namespace {

// Text where every UTF-16 unit is its own grapheme: below the combining marks, no surrogates,
// no CR LF pair. Most dictated words are, and they are counted without a boundary pass.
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

}  // namespace

int graphemeCount(const QString& text)
{
    if (isSimple(text))
        return static_cast<int>(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstGrapheme(const QString& text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end < 0 ? text.size() : end);
}

}  // namespace murmo
