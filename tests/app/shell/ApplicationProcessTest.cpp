// Runs the murmo program itself on a fresh profile on the suite's private session bus.

#include "support/QtTestUtils.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace murmo {
namespace {

using namespace std::chrono_literals;

class ApplicationProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the suite's private session bus";
        ASSERT_TRUE(profile_.isValid());
        for (const char* sub : {"config/Murmo", "data", "cache", "home"})
            QDir().mkpath(profile_.filePath(sub));
    }

    void TearDown() override
    {
        for (QProcess* process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
    }

    QString settingsPath() const { return profile_.filePath("config/Murmo/settings.json"); }

    void writeSettings(const QJsonObject& values)
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
    }

    QJsonObject readSettings() const
    {
        QFile file(settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QProcess* start()
    {
        auto* process = new QProcess;
        processes_.push_back(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", profile_.filePath("home"));
        env.insert("XDG_CONFIG_HOME", profile_.filePath("config"));
        env.insert("XDG_DATA_HOME", profile_.filePath("data"));
        env.insert("XDG_CACHE_HOME", profile_.filePath("cache"));
        const QString display = qEnvironmentVariable("MURMO_TEST_X11_DISPLAY");
        if (!display.isEmpty()) {
            env.insert("DISPLAY", display);
            env.insert("QT_QPA_PLATFORM", "xcb");
        }
        // The program under test leaves the suite's shared keyboard alone: it would otherwise
        // take the paste chord's grab and react to keys other tests press.
        env.insert("MURMO_KEYS", "null");
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(MURMO_BINARY), {});
        return process;
    }

    // murmoctl on the same bus and profile; standard output, standard error and the status.
    struct CtlResult {
        int exitCode = -1;
        QString out;
        QString err;
    };
    CtlResult murmoctl(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", profile_.filePath("config"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MURMOCTL_BINARY), arguments);
        if (!process.waitForFinished(60000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Everything the process printed so far.
    static QString output(QProcess* process, QString& sink)
    {
        sink += QString::fromUtf8(process->readAll());
        return sink;
    }

    QTemporaryDir profile_;
    std::vector<QProcess*> processes_;
};

TEST_F(ApplicationProcess, LaunchSettingsSecondLaunchActivatesAndTerminationIsClean)
{
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}, {"fnKeyMode", "toggle"}});

    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return readSettings().value("selectedModelId").isString(); }))
        << "launch settings were not written";
    const QJsonObject settings = readSettings();
    EXPECT_EQ(settings.value("selectedEngine").toString(), "appleSpeechAnalyzer");
    EXPECT_EQ(settings.value("fnKeyMode").toString(), "toggle");
    EXPECT_EQ(settings.value("selectedLanguage.whisper").toString(), "en-US");
    EXPECT_FALSE(settings.contains("startSoundCue"));

    QString firstOutput;
    // The first process owns the bus name before the second one asks for it.
    ASSERT_TRUE(test::waitUntil([&] {
        return output(first, firstOutput).contains("Status item ready") || firstOutput.contains("No status area")
            || firstOutput.contains("Reopening onboarding");
    })) << firstOutput.toStdString();
    if (!firstOutput.contains("Reopening onboarding")) {
        // No panel on the suite's bus: the main window stands in for the status item at once.
        EXPECT_TRUE(firstOutput.contains("No status area")) << firstOutput.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return output(first, firstOutput).contains("Making window visible"); }))
            << firstOutput.toStdString();
    }

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return output(first, firstOutput).contains("Dock icon clicked"); }))
        << firstOutput.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(ApplicationProcess, MurmoctlReachesTheRunningApplication)
{
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted());
    QString firstOutput;
    ASSERT_TRUE(test::waitUntil([&] {
        return output(first, firstOutput).contains("Status item ready") || firstOutput.contains("No status area")
            || firstOutput.contains("Reopening onboarding");
    })) << firstOutput.toStdString();

    const CtlResult created = murmoctl({"new", "--title", "From a script", "  typed in a terminal \n"});
    if (firstOutput.contains("Reopening onboarding")) {
        // This machine lacks a permission: the setup is open, and the intents say so.
        EXPECT_EQ(created.exitCode, 4);
        EXPECT_EQ(created.err, "murmoctl: Murmo is still starting. Open Murmo once and try again.\n");
    } else {
        EXPECT_EQ(created.exitCode, 0) << created.err.toStdString();
        EXPECT_EQ(created.out, "Created From a script in Murmo.\n");
        EXPECT_EQ(murmoctl({"latest"}).out, "typed in a terminal");
        EXPECT_EQ(murmoctl({"show", "usage"}).out, "Opened Murmo usage.\n");
        EXPECT_EQ(murmoctl({"show", "notes"}).exitCode, 0);
        // The main window loaded its pages without a QML error or warning.
        test::spinFor(std::chrono::milliseconds(300));
        EXPECT_FALSE(output(first, firstOutput).contains("Could not load")) << firstOutput.toStdString();
        EXPECT_FALSE(firstOutput.contains("qrc:/murmo/ui/main/")) << firstOutput.toStdString();
        const CtlResult listed = murmoctl({"list"});
        EXPECT_TRUE(listed.out.contains("\tFrom a script\ttyped in a terminal\n")) << listed.out.toStdString();

        // Starting and stopping go through the controller's one listening path, as the
        // dictation key does (its log line comes from there, with the icon, the menu and
        // "ListeningStateChanged"). A start the controller refused is a failure, not a claim.
        const CtlResult started = murmoctl({"start"});
        EXPECT_TRUE(test::waitUntil([&] { return output(first, firstOutput).contains("New state: LISTENING"); }))
            << firstOutput.toStdString();
        if (started.exitCode == 0) {
            EXPECT_EQ(started.out, "Transcribing with Murmo.\n");
            EXPECT_EQ(murmoctl({"start"}).out, "Murmo is already transcribing.\n");
            EXPECT_EQ(murmoctl({"stop"}).out, "Stopped transcribing with Murmo.\n");
            EXPECT_TRUE(test::waitUntil([&] { return output(first, firstOutput).contains("New state: STOPPED"); }))
                << firstOutput.toStdString();
        } else {
            EXPECT_EQ(started.exitCode, 1);
            EXPECT_TRUE(started.err.startsWith("murmoctl: Murmo could not start transcribing.")) << started.err.toStdString();
        }
        EXPECT_EQ(murmoctl({"stop"}).out, "Murmo is not transcribing.\n");
    }
    EXPECT_EQ(first->state(), QProcess::Running) << output(first, firstOutput).toStdString();
}

TEST_F(ApplicationProcess, ClosedSetupComesBackOnTheNextLaunch)
{
    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return readSettings().contains("fnKeyMode"); }));
    EXPECT_FALSE(readSettings().value("hasCompletedSetup").toBool());

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    QString firstOutput;
    EXPECT_TRUE(test::waitUntil([&] { return output(first, firstOutput).contains("Dock icon clicked"); }));

    ::kill(static_cast<pid_t>(first->processId()), SIGINT);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitCode(), 0);
}

}  // namespace
}  // namespace murmo
