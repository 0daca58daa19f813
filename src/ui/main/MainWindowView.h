#pragma once

#include <QUrl>

class QQmlEngine;

namespace murmo {

class MainWindow;

// The QML of the main window and what it reads: the theme, the symbol images and the view
// model as "mainWindow". Call before the source is loaded.
QUrl mainWindowSource();
void prepareMainWindowEngine(QQmlEngine& engine, MainWindow& window);

}  // namespace murmo
