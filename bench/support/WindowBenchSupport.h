#pragma once

// What the benchmarks of a Qt Quick window share: frames drawn at once, a frame waited for, a
// character typed.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QSurfaceFormat>

namespace murmo::bench {

// Frames are drawn as soon as they are asked for, not at the next display refresh: the figures
// are the window's own work. Before the application is made.
inline void drawFramesAtOnce()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
}

// Runs the event loop until the window swapped a frame; false after `timeoutMs` without one.
inline bool waitForFrame(QQuickWindow& window, int timeoutMs = 5000)
{
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.update();
    QDeadlineTimer deadline(timeoutMs);
    while (!swapped && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return swapped;
}

inline void typeCharacter(QQuickWindow& window, QChar c)
{
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QGuiApplication::sendEvent(&window, &press);
    QGuiApplication::sendEvent(&window, &release);
}

}  // namespace murmo::bench
