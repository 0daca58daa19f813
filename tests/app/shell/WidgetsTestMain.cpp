#include <QApplication>

#include <gtest/gtest.h>

// The status item and its menu are widgets: they need a QApplication.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
