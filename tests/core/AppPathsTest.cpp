#include "core/AppPaths.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace murmo;

TEST(AppPathsTest, FollowsXdgVariablesAndIgnoresRelativeOnes)
{
    QByteArray savedData = qgetenv("XDG_DATA_HOME");
    QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", "/home/someone");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
    EXPECT_EQ(paths::dataDir(), "/tmp/xdg-data/Murmo");
    EXPECT_EQ(paths::modelsDir(), "/tmp/xdg-data/Murmo/Models");
    qputenv("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(paths::dataDir(), QDir::homePath() + "/.local/share/Murmo");
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("HOME", savedHome);
}
