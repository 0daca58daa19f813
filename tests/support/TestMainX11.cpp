#include <QApplication>

#include <gtest/gtest.h>

// For the tests that work with the suite's X server (scripts/testenv/20-xvfb.sh exports
// MURMO_TEST_X11_DISPLAY): only they talk to it, the rest of the suite stays offscreen. Without
// the server they run offscreen and skip what needs it. A QApplication, so widgets work too.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
