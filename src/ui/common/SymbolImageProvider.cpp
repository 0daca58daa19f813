#include "ui/common/SymbolImageProvider.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace murmo {

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QByteArray SymbolImageProvider::svgFor(const QString& name, const QColor& color)
{
    QFile file(QStringLiteral(":/murmo/ui/common/symbols/") + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    const QColor opaque(color.red(), color.green(), color.blue());
    svg.replace("currentColor", opaque.name(QColor::HexRgb).toLatin1());
    return svg;
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor color = slash < 0 ? QColor(Qt::black) : QColor(id.mid(slash + 1));
    const QSize target(requestedSize.width() > 0 ? requestedSize.width() : 24,
                       requestedSize.height() > 0 ? requestedSize.height() : 24);
    if (size)
        *size = target;

    QImage result(target, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QByteArray svg = svgFor(name, color);
    if (svg.isEmpty())
        return result;
    // Rendered at the size asked for (not scaled afterwards), so strokes stay crisp.
    QBuffer buffer(&svg);
    QImageReader reader(&buffer, "svg");
    reader.setScaledSize(target);
    const QImage drawn = reader.read();
    QPainter painter(&result);
    painter.setOpacity(color.alphaF());
    painter.drawImage(0, 0, drawn);
    return result;
}

}  // namespace murmo
