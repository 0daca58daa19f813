#include "ui/setup/SetupWindowView.h"

#include "ui/common/Theme.h"
#include "ui/setup/FirstRunSetupModel.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace murmo {

QUrl setupWindowSource()
{
    return QUrl(QStringLiteral("qrc:/murmo/ui/setup/qml/SetupWindow.qml"));
}

void prepareSetupWindowEngine(QQmlEngine& engine, FirstRunSetupModel& setup)
{
    Theme::install(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("setup"), &setup);
}

}  // namespace murmo
