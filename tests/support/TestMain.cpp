#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run with a QCoreApplication so event loops, timers and queued calls work.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
