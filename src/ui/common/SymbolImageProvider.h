#pragma once

#include <QQuickImageProvider>

namespace murmo {

// Draws the application's own monochrome symbols (symbols/<name>.svg) in any colour:
// "image://symbol/<name>/<#aarrggbb>". The SVGs paint with `currentColor`, replaced here, so
// one file serves every colour. An unknown name gives a transparent image.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The SVG text of a symbol in a colour; empty when there is no such symbol.
    static QByteArray svgFor(const QString& name, const QColor& color);
};

}  // namespace murmo
