#include "core/AppPaths.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace murmo;

TEST(AppPathsTest, FollowsXdgVariablesAndIgnoresRelativeOnes)
{
    QByteArray savedData = qgetenv("XDG_DATA_HOME");
    QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", "/home/someone");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
    EXPECT_EQ(paths::dataDir(), "/tmp/xdg-data/Murmo");
    EXPECT_EQ(paths::modelsDir(), "/tmp/xdg-data/Murmo/Models");
    qputenv("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(paths::dataDir(), QDir::homePath() + "/.local/share/Murmo");
    // The configuration base itself (autostart entries, the shared group file) follows the same rule.
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-config/");
    EXPECT_EQ(paths::configHome(), "/tmp/xdg-config");
    EXPECT_EQ(paths::configDir(), "/tmp/xdg-config/Murmo");
    qputenv("XDG_CONFIG_HOME", "relative/path");
    EXPECT_EQ(paths::configHome(), QDir::homePath() + "/.config");
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("HOME", savedHome);
}
