#pragma once

#include "support/QtTestUtils.h"

#include <QObject>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <chrono>

namespace murmo::test {

// Shows the window and waits until it is on the screen, laid out and drawn: exposed, with no
// polish pending, and a frame swapped since it was shown. False when that did not happen within
// the time-out.
inline bool showAndWaitForFirstFrame(QQuickWindow& window, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    int frames = 0;
    QObject counter;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &counter, [&frames] { ++frames; });
    window.show();
    return waitUntil([&] { return window.isExposed(); }, timeout) &&
           QQuickTest::qWaitForPolish(&window, static_cast<int>(timeout.count())) &&
           waitUntil([&] { return frames > 0; }, timeout);
}

}  // namespace murmo::test
