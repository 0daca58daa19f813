#include "ui/common/Theme.h"

#include "ui/common/Disclosure.h"
#include "ui/common/DropdownControl.h"
#include "ui/common/KeyboardFocus.h"
#include "ui/common/ListAccessible.h"
#include "ui/common/Palette.h"
#include "ui/common/ScreenPixelPositions.h"
#include "ui/common/SymbolImageProvider.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>

namespace murmo {

Theme::Theme(QObject* parent) : QObject(parent), roundedFont_(pickRoundedFont()) {}

QColor Theme::appBackground() const { return palette::appBackground(); }
QColor Theme::surfaceBackground() const { return palette::surfaceBackground(); }
QColor Theme::selectionFill() const { return palette::selectionFill(); }
QColor Theme::borderStroke() const { return palette::borderStroke(); }
QColor Theme::tertiaryText() const { return palette::tertiaryText(); }
QColor Theme::accentRed() const { return palette::accentRed(); }
QColor Theme::primaryText() const { return palette::primaryText(); }
QColor Theme::secondaryText() const { return palette::secondaryText(); }

QColor Theme::faded(const QColor& color, double factor) const
{
    QColor result = color;
    result.setAlphaF(static_cast<float>(color.alphaF() * factor));
    return result;
}

QString Theme::symbol(const QString& name, const QColor& color) const
{
    return QStringLiteral("image://symbol/") + name + QLatin1Char('/') + color.name(QColor::HexArgb);
}

QString Theme::pickRoundedFont()
{
    const QStringList families = QFontDatabase::families();
    for (const char* candidate : {"Comfortaa", "Quicksand", "Nunito", "Varela Round", "M PLUS Rounded 1c"}) {
        const QString name = QString::fromLatin1(candidate);
        if (families.contains(name))
            return name;
    }
    return QGuiApplication::font().family();
}

void Theme::install(QQmlEngine& engine)
{
    if (!engine.imageProvider(QStringLiteral("symbol")))
        engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    auto* theme = new Theme(&engine);
    engine.rootContext()->setContextProperty(QStringLiteral("theme"), theme);
    KeyboardFocus::install(engine);
    DropdownControl::registerType();
    Disclosure::registerType();
    readListsInScreenOrder();
    answerAccessiblePositionsInScreenPixels();
}

}  // namespace murmo
