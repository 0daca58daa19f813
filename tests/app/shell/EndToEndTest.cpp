// One dictation through the real program: murmo with setup complete on the suite's X server,
// accessibility bus and PulseAudio daemon; the dictation key held through XTest while a spoken
// sentence plays into the virtual microphone; the text must reach the focused field of the test
// application, a note and the usage record.

#include "FakeStatusNotifierWatcher.h"
#include "XTestKey.h"
#include "insertion_app/InsertionRig.h"

#include "core/SettingsStore.h"
#include "data/TranscriptionStore.h"
#include "data/UsageTracker.h"
#include "support/QtTestUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace murmo {
namespace {

using namespace std::chrono_literals;

const QString sentence = QStringLiteral("the quick brown fox jumps over the lazy dog");

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display_ = qgetenv("MURMO_TEST_X11_DISPLAY");
        if (display_.isEmpty() || qEnvironmentVariableIsEmpty("MURMO_TEST_ATSPI")
            || qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SINK") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the suite's X server, accessibility bus, PulseAudio daemon and session bus";
        ASSERT_TRUE(profile_.isValid());
        for (const char* sub : {"config/Murmo", "data", "cache", "home"})
            QDir().mkpath(profile_.filePath(sub));
        speech_ = profile_.filePath("sentence.wav");
        ASSERT_EQ(QProcess::execute("espeak-ng", {"-s", "150", "-w", speech_, sentence}), 0);
    }

    void TearDown() override
    {
        if (murmo_.state() != QProcess::NotRunning) {
            murmo_.kill();
            murmo_.waitForFinished(5000);
        }
    }

    void writeSettings(const QJsonObject& values)
    {
        QFile file(profile_.filePath("config/Murmo/settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
    }

    void startMurmo()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", profile_.filePath("home"));
        env.insert("XDG_CONFIG_HOME", profile_.filePath("config"));
        env.insert("XDG_DATA_HOME", profile_.filePath("data"));
        env.insert("XDG_CACHE_HOME", profile_.filePath("cache"));
        env.insert("DISPLAY", QString::fromLatin1(display_));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("MURMO_LLM", "none");
        murmo_.setProcessEnvironment(env);
        murmo_.setProcessChannelMode(QProcess::MergedChannels);
        murmo_.start(QStringLiteral(MURMO_BINARY), {});
        ASSERT_TRUE(murmo_.waitForStarted());
    }

    bool waitForOutput(const QString& text, std::chrono::milliseconds timeout = 30s)
    {
        return test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                return output_.contains(text);
            },
            timeout);
    }

    // Holds the dictation key (Right Ctrl stands in for Fn) while the sentence plays, then lets
    // go; returns the moment of the release.
    QElapsedTimer dictate()
    {
        test::XTestKey key(display_);
        EXPECT_TRUE(key.isOpen());
        key.setRightControl(true);
        EXPECT_TRUE(waitForOutput("Starting speech transcription")) << output_.toStdString();
        EXPECT_EQ(QProcess::execute("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), speech_}), 0);
        test::spinFor(700ms);
        key.setRightControl(false);
        QElapsedTimer released;
        released.start();
        return released;
    }

    void quitMurmo()
    {
        ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
        ASSERT_TRUE(murmo_.waitForFinished(30000));
        EXPECT_EQ(murmo_.exitCode(), 0);
    }

    QTemporaryDir profile_;
    QByteArray display_;
    QString speech_;
    QProcess murmo_;
    QString output_;
};

TEST_F(EndToEndTest, HeldDictationKeyPutsTheSpokenTextInTheFieldANoteAndTheUsageRecord)
{
    test::FakeStatusNotifierWatcher panel;
    ASSERT_TRUE(panel.start());
    test::FieldApp field;
    ASSERT_EQ(field.start(QStringLiteral(MURMO_FIELD_APP), QString::fromLatin1(display_)), QString());

    writeSettings({{"hasCompletedSetup", true}, {"enableAICleanup", false}, {"enableAITitleGeneration", false}});
    startMurmo();
    ASSERT_TRUE(waitForOutput("Status item ready")) << output_.toStdString();
    ASSERT_TRUE(field.focus("single"));

    dictate();
    ASSERT_TRUE(test::waitUntil([&] { return !field.text("single").trimmed().isEmpty(); }, 60s)) << output_.toStdString();
    const QString inserted = field.text("single").trimmed();
    std::printf("dictated into the field: %s\n", qPrintable(inserted));
    quitMurmo();

    // The program's profile, read back after it ended.
    qputenv("XDG_CONFIG_HOME", profile_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", profile_.filePath("data").toUtf8());
    auto stored = SettingsStore::openDefault();
    TranscriptionStore notes(NotesStoreLocation::defaultLocation(), *stored, std::nullopt, "legacyNotesMigrated.v1");
    ASSERT_EQ(notes.notes().size(), 1) << output_.toStdString();
    EXPECT_EQ(notes.notes().first().body.trimmed(), inserted);
    UsageTracker usage(*stored, 730);
    const QList<UsageDailyRecord> days = usage.loadDailyRecords();
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days.first().sessionCount, 1);
    EXPECT_EQ(days.first().totalWords, inserted.split(' ', Qt::SkipEmptyParts).size());
}

}  // namespace
}  // namespace murmo

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The test reads the field app through the accessibility bus as a client of the X server.
    const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
