#include <QGuiApplication>

#include <gtest/gtest.h>

// For tests that need a GUI application (clipboard, windows); scripts/test runs them with the
// offscreen platform unless a test environment provides a display. Without a display and
// without a chosen platform (listing the tests at build time) the offscreen platform is used,
// so the program starts anywhere.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
