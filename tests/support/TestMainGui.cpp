#include <QGuiApplication>

#include <gtest/gtest.h>

// For tests that need a GUI application (clipboard, windows); scripts/test runs them with the
// offscreen platform unless a test environment provides a display.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
