#include "shell/SettingsProblemNotice.h"

#include "core/CoreTexts.h"
#include "core/SettingsStore.h"
#include "platform/notifications/UserNotifier.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace murmo {
namespace {

class RecordingNotifier final : public UserNotifier {
public:
    void show(const QString& title, const QString& body) override { shown << title + QLatin1Char('|') + body; }
    QStringList shown;
};

std::unique_ptr<SettingsStore> openFile(const QString& path)
{
    return std::make_unique<SettingsStore>(std::make_unique<JsonFileSettingsBackend>(path));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A settings file that could not be read is told once at start, with what became of it. Saves
// refused so as not to replace such a file are what that notice said: nothing more is told.
TEST(SettingsProblemNotice, SettingsThatCouldNotBeReadAreToldOnceAtStart)
{
    struct Case {
        const char* name;
        bool fifo;
        const char* says;
    };
    const Case cases[] = {
        {"a damaged file, kept aside", false, "was kept as"},
        {"no regular file", true, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("Murmo/settings.json");
        if (c.fifo) {
            QDir().mkpath(dir.filePath("Murmo"));
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            writeFile(path, "{\"selectedEngine\": \"whisper\", oops");
        }
        auto settings = openFile(path);
        RecordingNotifier notifier;
        SettingsProblemNotice notice(*settings, notifier);
        settings->setBool("showInDock", true);
        settings->setBool("showInDock", false);

        ASSERT_EQ(notifier.shown.size(), 1) << notifier.shown.join('\n').toStdString();
        EXPECT_EQ(notifier.shown.first(), core_texts::settingsNotReadTitle() + '|' + settings->loadProblem());
        EXPECT_TRUE(notifier.shown.first().contains(c.says)) << notifier.shown.first().toStdString();
    }
}

// Settings that stop being saved (a full disk) are told once, not at every change; once saved
// again nothing is told, and a failure that comes back later is told again.
TEST(SettingsProblemNotice, SettingsThatAreNotSavedAreToldOnceForEachTimeTheyStopBeingSaved)
{
    test::SmallDisk disk;
    ASSERT_TRUE(disk.isValid());
    const QString path = disk.path() + "/Murmo/settings.json";
    auto settings = openFile(path);
    settings->setBool("hasCompletedSetup", true);
    RecordingNotifier notifier;
    SettingsProblemNotice notice(*settings, notifier);
    EXPECT_TRUE(notifier.shown.isEmpty());

    disk.fill();
    settings->setBool("showInDock", true);
    settings->setString("activeNoteID", QStringLiteral("0B0E2F47-6A3B-4B55-9E1D-2C1B7F1A9D10"));
    settings->remove("activeNoteID");
    ASSERT_EQ(notifier.shown.size(), 1) << notifier.shown.join('\n').toStdString();
    const QString told = notifier.shown.first();
    EXPECT_TRUE(told.startsWith(core_texts::settingsNotSavedTitle() + '|' + settings->lastSaveError()))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(core_texts::settingsKeptUntilSaved())) << told.toStdString();

    disk.makeRoom();
    settings->setBool("showInDock", false);
    EXPECT_EQ(notifier.shown.size(), 1);

    disk.fill();
    settings->setBool("showInDock", true);
    EXPECT_EQ(notifier.shown.size(), 2);
}

}  // namespace
}  // namespace murmo
