// One dictation through the real program: murmo with setup complete on the suite's X server,
// accessibility bus and PulseAudio daemon; the dictation key held through XTest while a spoken
// sentence plays into the virtual microphone; the text must reach the focused field of the test
// application, a note and the usage record.

#include "FakeStatusNotifierWatcher.h"
#include "XTestKey.h"
#include "insertion_app/InsertionRig.h"

#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "data/usage/UsageTracker.h"
#include "support/QtTestUtils.h"

#include <QDir>
#include <QFile>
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

    // Starts the panel, the field app (focused) and murmo with setup complete and `settings`.
    void startDesktop(QJsonObject settings)
    {
        ASSERT_TRUE(panel_.start());
        ASSERT_EQ(field_.start(QStringLiteral(MURMO_FIELD_APP), QString::fromLatin1(display_)), QString());
        settings.insert("hasCompletedSetup", true);
        settings.insert("enableAICleanup", false);
        settings.insert("enableAITitleGeneration", false);
        writeSettings(settings);
        startMurmo();
        ASSERT_TRUE(waitForOutput("Status item ready")) << output_.toStdString();
        ASSERT_TRUE(field_.focus("single"));
    }

    // Holds the dictation key (Right Ctrl stands in for Fn) while the sentence plays; the caller
    // lets go (or quits) afterwards.
    void speakHoldingTheKey(test::XTestKey& key)
    {
        ASSERT_TRUE(key.isOpen());
        // The program's key monitor starts listening to the X server on its own thread shortly
        // after the status item is up; a press before that goes unseen and is made again.
        bool started = false;
        for (int attempt = 0; attempt < 10 && !started; ++attempt) {
            key.setRightControl(true);
            started = waitForOutput("Starting speech transcription", 3s);
            if (!started) {
                key.setRightControl(false);
                test::spinFor(300ms);
            }
        }
        ASSERT_TRUE(started) << output_.toStdString();
        EXPECT_EQ(QProcess::execute("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), speech_}), 0);
        test::spinFor(700ms);
    }

    void quitMurmo()
    {
        ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
        ASSERT_TRUE(murmo_.waitForFinished(30000));
        output_ += QString::fromUtf8(murmo_.readAll());
        // On a crash the exit code is the signal; what the program printed last says where it was.
        EXPECT_EQ(murmo_.exitStatus(), QProcess::NormalExit) << output_.toStdString();
        EXPECT_EQ(murmo_.exitCode(), 0);
    }

    // The notes and usage the program left in its profile (read after it ended).
    QList<NoteData> storedNotes()
    {
        qputenv("XDG_CONFIG_HOME", profile_.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", profile_.filePath("data").toUtf8());
        stored_ = SettingsStore::openDefault();
        TranscriptionStore notes(NotesStoreLocation::defaultLocation(), *stored_, std::nullopt, "legacyNotesMigrated.v1");
        return notes.notes();
    }

    test::FakeStatusNotifierWatcher panel_;
    test::FieldApp field_;
    std::unique_ptr<SettingsStore> stored_;
    QTemporaryDir profile_;
    QByteArray display_;
    QString speech_;
    QProcess murmo_;
    QString output_;
};

TEST_F(EndToEndTest, HeldDictationKeyPutsTheSpokenTextInTheFieldANoteAndTheUsageRecord)
{
    startDesktop({});
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    key.setRightControl(false);
    ASSERT_TRUE(test::waitUntil([&] { return !field_.text("single").trimmed().isEmpty(); }, 60s)) << output_.toStdString();
    // Finals of earlier utterances may land while the key is held; the last one follows the release.
    ASSERT_TRUE(waitForOutput("Listening stopped"));
    test::spinFor(2s);
    const QString inserted = field_.text("single").trimmed();
    std::printf("dictated into the field: %s\n", qPrintable(inserted));
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_EQ(notes.first().body.trimmed().simplified(), inserted.simplified());
    UsageTracker usage(*stored_, 730);
    const QList<UsageDailyRecord> days = usage.loadDailyRecords();
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days.first().sessionCount, 1);
    EXPECT_EQ(days.first().totalWords, inserted.split(' ', Qt::SkipEmptyParts).size());
}

// Quitting while the key is still held stops capture at once and keeps the final text that the
// recognizer delivers after the stop.
TEST_F(EndToEndTest, QuittingDuringADictationStillSavesItsText)
{
    startDesktop({});
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    quitMurmo();
    key.setRightControl(false);

    EXPECT_TRUE(output_.contains("Stopping the running dictation before quitting")) << output_.toStdString();
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_FALSE(notes.first().body.trimmed().isEmpty()) << output_.toStdString();
}

// The Whisper engine on the fixture model, installed as a downloaded model: the dictation ends
// with a final (whatever the small model makes of the sentence).
TEST_F(EndToEndTest, TheWhisperEngineEndsADictationWithAFinal)
{
    const QString fixture = QStringLiteral(MURMO_SHARED_FIXTURES_DIR "/whisper/model-f16.bin");
    if (!QFile::exists(fixture))
        GTEST_SKIP() << "no Whisper fixture model at " << fixture.toStdString();
    const QString folder = profile_.filePath("data/Murmo/Models/whisper/whisper-tiny");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(fixture, folder + "/ggml-tiny.bin"));
    QFile marker(folder + "/.murmo-complete");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    startDesktop({{"selectedEngine", "whisper"}, {"selectedModelId", "whisper-tiny"}});
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    key.setRightControl(false);
    // A final with text is inserted; an empty one is reported and skipped. Either ends the dictation.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            output_ += QString::fromUtf8(murmo_.readAll());
            return output_.contains("Sending raw text to insertion manager") || output_.contains("Transcription is empty");
        },
        120s))
        << output_.toStdString();
    // The built-in recognizer did not stand in for it.
    EXPECT_FALSE(output_.contains("not ready")) << output_.toStdString();
    quitMurmo();
}

}  // namespace
}  // namespace murmo
