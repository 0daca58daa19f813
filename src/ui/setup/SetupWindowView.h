#pragma once

#include <QUrl>

class QQmlEngine;

namespace murmo {

class FirstRunSetupModel;

// The QML of the setup window and what it reads: the theme, the symbol images and the flow as
// "setup". Call before the source is loaded.
QUrl setupWindowSource();
void prepareSetupWindowEngine(QQmlEngine& engine, FirstRunSetupModel& setup);

}  // namespace murmo
