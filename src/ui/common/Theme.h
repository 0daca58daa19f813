#pragma once

#include <QColor>
#include <QObject>
#include <QString>

class QQmlEngine;

namespace murmo {

// What every window's QML draws with: the palette, the rounded font family and the symbol
// images. Installed once per QML engine as the context property "theme".
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor appBackground READ appBackground CONSTANT)
    Q_PROPERTY(QColor surfaceBackground READ surfaceBackground CONSTANT)
    Q_PROPERTY(QColor selectionFill READ selectionFill CONSTANT)
    Q_PROPERTY(QColor borderStroke READ borderStroke CONSTANT)
    Q_PROPERTY(QColor tertiaryText READ tertiaryText CONSTANT)
    Q_PROPERTY(QColor accentRed READ accentRed CONSTANT)
    Q_PROPERTY(QColor primaryText READ primaryText CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)
    Q_PROPERTY(QString roundedFont READ roundedFont CONSTANT)
public:
    explicit Theme(QObject* parent = nullptr);

    QColor appBackground() const;
    QColor surfaceBackground() const;
    QColor selectionFill() const;
    QColor borderStroke() const;
    QColor tertiaryText() const;
    QColor accentRed() const;
    QColor primaryText() const;
    QColor secondaryText() const;
    QString roundedFont() const { return roundedFont_; }

    // The colour with its opacity multiplied by `factor` ("tertiaryText at 0.7").
    Q_INVOKABLE QColor faded(const QColor& color, double factor) const;
    // The image source of a symbol drawn in a colour ("image://symbol/trash/#ff3b30").
    Q_INVOKABLE QString symbol(const QString& name, const QColor& color) const;

    // A rounded family from the system's fonts (Comfortaa, Quicksand, …), or the desktop's
    // default family when none is installed.
    static QString pickRoundedFont();

    // Makes the theme, the symbol images and the keyboard focus keeper available to the engine's QML.
    static void install(QQmlEngine& engine);

private:
    QString roundedFont_;
};

}  // namespace murmo
