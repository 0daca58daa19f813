#include "ui/main/MainWindowView.h"

#include "ui/common/Theme.h"
#include "ui/main/MainWindow.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace murmo {

QUrl mainWindowSource() { return QUrl(QStringLiteral("qrc:/murmo/ui/main/qml/MainWindow.qml")); }

void prepareMainWindowEngine(QQmlEngine& engine, MainWindow& window)
{
    Theme::install(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("mainWindow"), &window);
}

}  // namespace murmo
