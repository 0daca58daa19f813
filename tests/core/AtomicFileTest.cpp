#include "core/AtomicFile.h"

#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace murmo;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

// Qt 6.4's QSaveFile::commit() said true after its flush failed on a full disk and put an empty
// file in place of the old one. Here the old file stays, the reason is given, nothing is left.
TEST(AtomicFileTest, AFullDiskLeavesTheOldFileOrNoFileAndNoTemporary)
{
    test::SmallDisk disk;
    ASSERT_TRUE(disk.isValid());
    const QString old = disk.path() + "/settings.json";
    ASSERT_TRUE(atomic_file::write(old, "{\"kept\": true}"));
    disk.fill();

    for (const QByteArray& bytes : {QByteArray(64 * 1024, 'x'), QByteArray("{}")}) {
        SCOPED_TRACE(bytes.size());
        QString error;
        EXPECT_FALSE(atomic_file::write(old, bytes, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(readAll(old), "{\"kept\": true}");
        QString newError;
        EXPECT_FALSE(atomic_file::write(disk.path() + "/new.json", bytes, &newError));
        EXPECT_FALSE(newError.isEmpty());
        // No new file and no temporary (".settings.json.*.tmp", ".new.json.*.tmp").
        EXPECT_EQ(entries(disk.path()).filter("json"), QStringList{"settings.json"});
    }
    disk.makeRoom();
    EXPECT_TRUE(atomic_file::write(old, "{}"));
    EXPECT_EQ(readAll(old), "{}");
}

// The file replaced keeps its permissions and stays where a link pointed (a dotfiles
// repository); a new file gets the mode asked for, under the umask.
TEST(AtomicFileTest, ModeAndLinksAreKept)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("repo/settings.json");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("repo")));
    ASSERT_TRUE(atomic_file::write(target, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const QString link = dir.filePath("settings.json");
    ASSERT_TRUE(QFile::link(target, link));

    ASSERT_TRUE(atomic_file::write(link, "new"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(target), "new");
    EXPECT_EQ(modeOf(target), 0640);

    atomic_file::Options privateFile;
    privateFile.newFileMode = 0600;
    ASSERT_TRUE(atomic_file::write(dir.filePath("private.json"), "x", nullptr, privateFile));
    EXPECT_EQ(modeOf(dir.filePath("private.json")), 0600);

    QString error;
    EXPECT_FALSE(atomic_file::write(dir.filePath("no/such/folder/file"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
}
