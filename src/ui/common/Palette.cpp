#include "ui/common/Palette.h"

#include <QString>

namespace murmo {

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool isLetterOrDigit(QChar c) { return c.isLetterOrNumber(); }

}  // namespace

QColor colorFromHex(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !isLetterOrDigit(text[begin]))
        ++begin;
    while (end > begin && !isLetterOrDigit(text[end - 1]))
        --end;
    const QStringView trimmed = text.mid(begin, end - begin);

    QStringView digits = trimmed;
    if (digits.size() >= 2 && digits[0] == u'0' && (digits[1] == u'x' || digits[1] == u'X'))
        digits = digits.mid(2);
    quint64 value = 0;
    for (const QChar c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            break;
        value = (value << 4) | static_cast<quint64>(digit);
    }

    int red = 1, green = 1, blue = 0, alpha = 1;
    switch (trimmed.size()) {
    case 3:
        red = int((value >> 8) & 0xF) * 17;
        green = int((value >> 4) & 0xF) * 17;
        blue = int(value & 0xF) * 17;
        alpha = 255;
        break;
    case 6:
        red = int((value >> 16) & 0xFF);
        green = int((value >> 8) & 0xFF);
        blue = int(value & 0xFF);
        alpha = 255;
        break;
    case 8:
        alpha = int((value >> 24) & 0xFF);
        red = int((value >> 16) & 0xFF);
        green = int((value >> 8) & 0xFF);
        blue = int(value & 0xFF);
        break;
    default:
        break;
    }
    return QColor::fromRgb(red, green, blue, alpha);
}

namespace palette {

// Function-local statics: parsed once, thread-safe on first use.
const QColor& appBackground()
{
    static const QColor color = colorFromHex(u"f7f7f4");
    return color;
}
const QColor& surfaceBackground()
{
    static const QColor color = colorFromHex(u"f2f1ee");
    return color;
}
const QColor& selectionFill()
{
    static const QColor color = colorFromHex(u"e5e4e0");
    return color;
}
const QColor& borderStroke()
{
    static const QColor color = colorFromHex(u"e2e2de");
    return color;
}
const QColor& tertiaryText()
{
    static const QColor color = colorFromHex(u"b0b1ac");
    return color;
}
const QColor& accentRed()
{
    static const QColor color = colorFromHex(u"ff3b30");
    return color;
}
const QColor& primaryText()
{
    static const QColor color = colorFromHex(u"26251f");
    return color;
}
const QColor& secondaryText()
{
    static const QColor color = colorFromHex(u"787671");
    return color;
}

}  // namespace palette

}  // namespace murmo
