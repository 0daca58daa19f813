#include "platform/audio/LidProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace murmo::audio;

namespace {

TEST(LidProbeTest, ParsesAcpiLidStateText)
{
    EXPECT_EQ(parseAcpiLidState("state:      open\n"), false);
    EXPECT_EQ(parseAcpiLidState("state:      closed\n"), true);
    EXPECT_EQ(parseAcpiLidState("state:      unknown\n"), std::nullopt);
    EXPECT_EQ(parseAcpiLidState(""), std::nullopt);
}

void writeLid(const QString& folder, const QString& lid, const QByteArray& state)
{
    QDir().mkpath(folder + "/" + lid);
    QFile file(folder + "/" + lid + "/state");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("state:      " + state + "\n");
}

TEST(LidProbeTest, ReadsTheAcpiFolderAfreshAtEveryQuestion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("MURMO_LID_STATE_DIR", dir.path().toLocal8Bit());
    auto probe = createLidProbe();
    EXPECT_EQ(probe->isClosed(), std::nullopt);  // no lid: unknown
    writeLid(dir.path(), "LID0", "open");
    EXPECT_EQ(probe->isClosed(), false);
    writeLid(dir.path(), "LID0", "closed");
    EXPECT_EQ(probe->isClosed(), true);
    // With two lids (docks report one too) the machine counts as closed only when both are.
    writeLid(dir.path(), "LID1", "open");
    EXPECT_EQ(probe->isClosed(), false);
    qunsetenv("MURMO_LID_STATE_DIR");
}

}  // namespace
