// One dictation through the real program: murmo with setup complete on the suite's X server,
// accessibility bus and PulseAudio daemon; the dictation key held through XTest while a spoken
// sentence plays into the virtual microphone; the text must reach the focused field of the test
// application, a note and the usage record.

#include "DictationLog.h"
#include "FakeNotificationServer.h"
#include "FakeStatusNotifierWatcher.h"
#include "OpenboxDesktop.h"
#include "PipedSpeechModel.h"
#include "XTestKey.h"
#include "insertion_app/InsertionRig.h"
#include "insertion_app/Lxterminal.h"
#include "insertion_app/Xterm.h"

#include "app/insertion/InsertionTexts.h"
#include "core/SettingsStore.h"
#include "fakes/FakeChatEndpoint.h"
#include "data/notes/TranscriptionStore.h"
#include "data/usage/UsageTracker.h"
#include "support/PrivatePulseServer.h"
#include "support/QtTestUtils.h"
#include "support/ScopedEnvironment.h"
#include "support/SmallDisk.h"
#include "support/TestProcesses.h"
#include "whisper/RandomModelWriter.h"

#include "shell/ShutdownDeadline.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace murmo {
namespace {

using namespace std::chrono_literals;

const QString sentence = QStringLiteral("the quick brown fox jumps over the lazy dog");

// How many words come before the `index`th word of `reference` in `text` (-1: it is not there).
// Where a dictation's beginning is lost, fewer words come before a word both texts have: "please
// send the report" heard as "the report" from a capture that started late. The recognizer's
// words themselves vary a little from run to run through the sound server.
qsizetype wordsBefore(const QString& text, const QString& reference, qsizetype index)
{
    const QStringList words = text.simplified().split(QLatin1Char(' '));
    const QStringList referenceWords = reference.simplified().split(QLatin1Char(' '));
    return index < referenceWords.size() ? words.indexOf(referenceWords.at(index)) : -1;
}

// Waits until `app`'s window is the active one.
bool comesToFront(X11WindowSystem& windows, const RunningApplication& app)
{
    return test::waitUntil(
        [&] {
            const auto front = windows.frontmostApplication();
            return front && front->windowId == app.windowId;
        },
        10s);
}

// A virtual microphone whose first audio comes about a second after each start, as a Bluetooth
// headset switching profile or a USB microphone waking does: a remapped source on the monitor of
// a null sink with no stream keeping it going. Idle, such a sink renders in long blocks, and a
// capture's first buffer waits for the block under way to end.
class LateMicrophone {
public:
    static constexpr const char* sink = "murmo_idle";
    static constexpr const char* source = "murmo_late_mic";

    LateMicrophone()
    {
        modules_ << load({"module-null-sink", QStringLiteral("sink_name=%1").arg(sink), "rate=48000"});
        modules_ << load({"module-remap-source", QStringLiteral("source_name=%1").arg(source),
                          QStringLiteral("master=%1.monitor").arg(sink), "channels=1", "channel_map=mono", "remix=yes",
                          "source_properties=device.description=Murmo-Late-Microphone"});
        // A new sink's first block is short; the ones after a recording has left are long.
        QProcess record;
        record.start("pacat", {"--record", "-d", source, "--raw"});
        record.waitForReadyRead(5000);
        record.kill();
        record.waitForFinished();
    }
    ~LateMicrophone()
    {
        for (auto it = modules_.crbegin(); it != modules_.crend(); ++it)
            if (!it->isEmpty())
                QProcess::execute("pactl", {"unload-module", *it});
    }
    bool isReady() const { return !modules_.contains(QString()); }

private:
    static QString load(const QStringList& arguments)
    {
        QProcess pactl;
        pactl.start("pactl", QStringList{"load-module"} + arguments);
        if (!pactl.waitForFinished(20000) || pactl.exitCode() != 0)
            return {};
        return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    }
    QStringList modules_;
};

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
        sink_ = qEnvironmentVariable("MURMO_TEST_PULSE_SINK");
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

    struct Desktop;
    void startMurmo(const Desktop& desktop)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", profile_.filePath("home"));
        env.insert("XDG_CONFIG_HOME", profile_.filePath("config"));
        env.insert("XDG_DATA_HOME", dataHome());
        env.insert("XDG_CACHE_HOME", profile_.filePath("cache"));
        env.insert("DISPLAY", QString::fromLatin1(display_));
        env.insert("QT_QPA_PLATFORM", "xcb");
        if (desktop.languageModel.isEmpty())
            env.insert("MURMO_LLM", "none");
        if (!desktop.speechModels.isEmpty())
            env.insert("MURMO_POCKETSPHINX_MODELS", desktop.speechModels);
        if (!pulseServer_.isEmpty())
            env.insert("PULSE_SERVER", pulseServer_);
        murmo_.setProcessEnvironment(env);
        murmo_.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithTheTest(murmo_);
        murmo_.start(QStringLiteral(MURMO_BINARY), {});
        ASSERT_TRUE(murmo_.waitForStarted());
    }

    bool waitForOutput(const QString& text, std::chrono::milliseconds timeout = 30s)
    {
        return waitForOutputCount(text, 1, timeout);
    }

    // Waits until the program has printed `text` at least `count` times in all.
    bool waitForOutputCount(const QString& text, qsizetype count, std::chrono::milliseconds timeout = 30s)
    {
        return test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                return output_.count(text) >= count;
            },
            timeout);
    }

    // Waits until the program has printed `text` at `from` in its output or later.
    bool waitForOutputSince(const QString& text, qsizetype from, std::chrono::milliseconds timeout = 30s)
    {
        return test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                return output_.indexOf(text, from) >= 0;
            },
            timeout);
    }

    // Waits until the dictation begun after `from` in the output is over: its last text inserted
    // and its note saved.
    bool waitForDictationEnd(qsizetype from, std::chrono::milliseconds timeout = 60s)
    {
        return test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                return test::dictationIsOver(output_, from);
            },
            timeout);
    }

    struct Desktop {
        // Without one murmo shows its main window at start, beside the application in front.
        bool statusArea = true;
        bool focusField = true;
        // The user clicks into Murmo's window (without a status area).
        bool focusMurmo = false;
        // The keyboard follows the pointer, which is on Murmo's window (X's own focus without a
        // window manager).
        bool pointerOnMurmo = false;
        // Without a language model, cleanup on means the built-in rules.
        bool cleanup = false;
        // The address of the language model server that tidies the notes; none when empty.
        QString languageModel = {};
        // Where the built-in recognizer's models are; empty: where they are installed.
        QString speechModels = {};
    };

    // Starts the panel, the field app (focused) and murmo with setup complete and `settings`.
    void startDesktop(QJsonObject settings) { startDesktop(std::move(settings), Desktop{}); }
    void startDesktop(QJsonObject settings, Desktop desktop)
    {
        ASSERT_NO_FATAL_FAILURE(startDesktopWithoutWaiting(std::move(settings), desktop));
        ASSERT_TRUE(waitForOutput(desktop.statusArea ? "Status item ready" : "showing the main window instead"))
            << output_.toStdString();
        if (!desktop.statusArea) {
            // The window is mapped a moment after that line, and leaves the focus where it was.
            test::XTestKey keyboard(display_);
            ASSERT_TRUE(test::waitUntil([&] { return keyboard.hasWindowOnScreen(murmo_.processId()); }, 20s))
                << "murmo's window never appeared";
            EXPECT_NE(keyboard.focusedProcess(), murmo_.processId()) << "murmo's window took the keyboard focus";
            if (desktop.focusMurmo) {
                ASSERT_TRUE(keyboard.focusWindowOf(murmo_.processId()));
                ASSERT_TRUE(test::waitUntil([&] { return keyboard.focusedProcess() == murmo_.processId(); }, 20s));
            }
            if (desktop.pointerOnMurmo) {
                ASSERT_TRUE(keyboard.focusFollowsPointerOnto(murmo_.processId()));
            }
        }
        if (desktop.focusField) {
            ASSERT_TRUE(field_.focus("single"));
        }
    }

    // The panel, the field app and murmo, started; murmo may still be setting up.
    void startDesktopWithoutWaiting(QJsonObject settings, const Desktop& desktop)
    {
        if (desktop.statusArea) {
            ASSERT_TRUE(panel_.start());
        }
        ASSERT_EQ(field_.start(QStringLiteral(MURMO_FIELD_APP), QString::fromLatin1(display_)), QString());
        settings.insert("hasCompletedSetup", true);
        settings.insert("enableAICleanup", desktop.cleanup);
        settings.insert("enableAITitleGeneration", false);
        if (!desktop.languageModel.isEmpty())
            settings.insert("languageModel.address", desktop.languageModel);
        writeSettings(settings);
        startMurmo(desktop);
    }

    // One held dictation, released; waits until it is over, its text inserted and its note saved.
    void dictateOnce(test::XTestKey& key)
    {
        speakHoldingTheKey(key);
        key.setRightControl(false);
        ASSERT_TRUE(waitForOutput("Listening stopped"));
        const qsizetype from = pressedAt_;
        ASSERT_TRUE(waitForDictationEnd(from)) << output_.toStdString();
        ASSERT_TRUE(output_.mid(from).contains("Sending raw text to insertion manager")) << output_.toStdString();
    }

    // One dictation into the field app's field, as dictateOnce; `said` is what it added there,
    // which is never nothing.
    void dictateIntoTheField(test::XTestKey& key, QString& said)
    {
        const qsizetype before = field_.text("single").size();
        // Only this dictation's release counts as its end.
        output_.remove(0, output_.lastIndexOf("Listening stopped") + 1);
        dictateOnce(key);
        said = field_.text("single").mid(before);
        ASSERT_FALSE(said.trimmed().isEmpty()) << output_.toStdString();
    }

    // Holds the dictation key (Right Ctrl stands in for Fn) while the sentence plays; the caller
    // lets go (or quits) afterwards. Returns how many presses it took for recognition to start.
    int speakHoldingTheKey(test::XTestKey& key)
    {
        EXPECT_TRUE(key.isOpen());
        if (!key.isOpen())
            return 0;
        // The program's key monitor starts listening to the X server on its own thread shortly
        // after the status item is up, and a key held then counts from there; a press not heard
        // within the wait is made again.
        const qsizetype starts = output_.count(speechStart);
        bool started = false;
        int presses = 0;
        while (presses < 10 && !started) {
            output_ += QString::fromUtf8(murmo_.readAll());
            pressedAt_ = output_.size();
            key.setRightControl(true);
            ++presses;
            started = waitForOutputCount(speechStart, starts + 1, 3s);
            if (!started) {
                key.setRightControl(false);
                test::spinFor(300ms);  // the key stays up a moment, as a finger's does, before the next press
            }
        }
        EXPECT_TRUE(started) << output_.toStdString();
        play(speech_);
        return presses;
    }

    // One dictation, and the application it goes to stopped (SIGSTOP) right after the release, as
    // a hung, starved or suspended one is; the caller lets it go on (SIGCONT).
    void speakAndStopAtTheRelease(test::XTestKey& key, pid_t pid)
    {
        ASSERT_GT(pid, 0);
        speakHoldingTheKey(key);
        key.setRightControl(false);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }

    // Plays a spoken file into the sink the virtual microphone hears.
    void play(const QString& file)
    {
        // Played without stopping this test's event loop: the servers it runs for murmo keep answering.
        QProcess play;
        if (!pulseServer_.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PULSE_SERVER", pulseServer_);
            play.setProcessEnvironment(env);
        }
        play.start("paplay", {"-d", sink_, file});
        EXPECT_TRUE(test::waitUntil([&] { return play.state() == QProcess::NotRunning; }, 60s));
        EXPECT_EQ(play.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(play.exitCode(), 0);
        test::spinFor(700ms);  // the sentence's last samples reach murmo's capture
    }

    void quitMurmo()
    {
        ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
        waitForMurmoToEnd();
    }

    void waitForMurmoToEnd()
    {
        ASSERT_TRUE(murmo_.waitForFinished(60000));
        output_ += QString::fromUtf8(murmo_.readAll());
        // On a crash the exit code is the signal; what the program printed last says where it was.
        EXPECT_EQ(murmo_.exitStatus(), QProcess::NormalExit) << output_.toStdString();
        // A sanitizer's report ends the program with status 1.
        EXPECT_EQ(murmo_.exitCode(), 0) << output_.toStdString();
    }

    // A note in the profile before murmo starts, as an earlier run left it.
    void seedNote(const QString& body)
    {
        qputenv("XDG_CONFIG_HOME", profile_.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        const std::unique_ptr<SettingsStore> settings = SettingsStore::openDefault();
        TranscriptionStore notes(NotesStoreLocation::defaultLocation(), *settings, std::nullopt, "legacyNotesMigrated.v1");
        notes.createNote(std::nullopt, body, 1.0f, std::nullopt, std::nullopt);
    }

    // Types `text` a key at a time, as a person does.
    static void typeSlowly(test::XTestKey& key, const QString& text, std::chrono::milliseconds perKey)
    {
        for (const QChar c : text) {
            const QByteArray name = c == QLatin1Char(' ') ? QByteArray("space") : QString(c).toLatin1();
            key.tap(name.constData());
            test::spinFor(perKey);
        }
    }

    // The notes and usage the program left in its profile (read after it ended).
    QList<NoteData> storedNotes()
    {
        qputenv("XDG_CONFIG_HOME", profile_.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        stored_ = SettingsStore::openDefault();
        TranscriptionStore notes(NotesStoreLocation::defaultLocation(), *stored_, std::nullopt, "legacyNotesMigrated.v1");
        return notes.notes();
    }

    // Waits until xterm has, after the `before` characters it had, all the text of the dictation
    // begun at `from` in the output.
    bool waitForTheDictationIn(const test::Xterm& xterm, qsizetype before, qsizetype from) const
    {
        const qsizetype inserted = test::charactersToInsert(output_, from);
        return test::waitUntil([&] { return xterm.received().size() >= before + inserted; }, 10s);
    }

    // The stored notes' texts, white space simplified (read after the program ended).
    QStringList storedBodies()
    {
        QStringList bodies;
        for (const NoteData& note : storedNotes())
            bodies << note.body.simplified();
        return bodies;
    }

    // What the built-in recognizer makes of a spoken file fed to it directly, on a recognizer of
    // its own (as a fresh murmo's first dictation has): its finals, one space apart.
    QString transcribedFromTheFile(const QString& path)
    {
        QProcess transcribe;
        transcribe.start(QStringLiteral(MURMO_TRANSCRIBE_FILE), {path});
        EXPECT_TRUE(test::waitUntil([&] { return transcribe.state() == QProcess::NotRunning; }, 120s));
        EXPECT_EQ(transcribe.exitCode(), 0) << transcribe.readAllStandardError().toStdString();
        QStringList finals;
        for (const QString& line : QString::fromUtf8(transcribe.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("final: ")) && !line.mid(7).trimmed().isEmpty())
                finals << line.mid(7).trimmed();
        return finals.join(QLatin1Char(' '));
    }

    // Starts xterm in front on the suite's X server; skips the test where xterm is not installed.
    static void startXterm(test::Xterm& xterm)
    {
        QString reason;
        const auto windows = X11WindowSystem::open(&reason);
        ASSERT_TRUE(windows) << reason.toStdString();
        const QString problem = xterm.start(*windows);
        if (problem.startsWith(QLatin1String("xterm is not installed")))
            GTEST_SKIP() << problem.toStdString();
        ASSERT_EQ(problem, QString());
    }

    // Has murmo keep its notes on a small disk of the test's own, which the test can fill; skips
    // the test where there can be none.
    void keepTheNotesOnASmallDisk()
    {
        smallDisk_ = std::make_unique<test::SmallDisk>(8 * 1024 * 1024);
        ASSERT_TRUE(smallDisk_->isValid());
        if (!smallDisk_->isTmpfs())
            GTEST_SKIP() << "needs a file system of its own to fill (a tmpfs, mounted as root)";
    }

    // Where murmo keeps its notes: the profile's, or a small disk of the test's own.
    QString dataHome() const { return smallDisk_ ? smallDisk_->path() : profile_.filePath("data"); }

    // Puts a Whisper fixture model where a finished download of "whisper-tiny" would be; returns
    // the model file.
    QString installWhisperFixture(const char* name)
    {
        const QString folder = dataHome() + "/Murmo/Models/whisper/whisper-tiny";
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString file = folder + "/ggml-tiny.bin";
        EXPECT_TRUE(QFile::copy(QStringLiteral(MURMO_WHISPER_FIXTURES_DIR "/") + QLatin1String(name), file));
        QFile marker(folder + "/.murmo-complete");
        EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
        return file;
    }

    // One held dictation with Whisper, released; waits for its final. A final with text is
    // inserted; an empty one is reported and skipped: the small random model may give either.
    void dictateWithWhisper(test::XTestKey& key)
    {
        speakHoldingTheKey(key);
        key.setRightControl(false);
        const qsizetype from = pressedAt_;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                const QStringView since = QStringView(output_).mid(from);
                return since.contains(QLatin1String("Sending raw text to insertion manager"))
                       || since.contains(QLatin1String("Transcription is empty"))
                       || murmo_.state() == QProcess::NotRunning;
            },
            120s))
            << output_.toStdString();
        ASSERT_EQ(murmo_.state(), QProcess::Running)
            << "exit status " << murmo_.exitCode() << ": " << output_.toStdString();
    }

    // One dictation with Murmo's own window in front: it goes to the note only, once. Nothing is
    // pasted or typed, so no typed space presses the window's Record button (which would start
    // another dictation and leave an empty note) and the note does not get the text twice.
    void dictateWithMurmosWindowInFront()
    {
        test::XTestKey key(display_);
        dictateOnce(key);
        EXPECT_TRUE(output_.contains("Skipping insertion because")) << output_.toStdString();
        EXPECT_FALSE(output_.contains("Simulating keystrokes")) << output_.toStdString();
        EXPECT_FALSE(output_.contains("Simulating Ctrl")) << output_.toStdString();
        EXPECT_EQ(output_.count("Starting speech transcription"), 1) << output_.toStdString();
        EXPECT_TRUE(field_.text("single").isEmpty());
        quitMurmo();

        const QList<NoteData> notes = storedNotes();
        ASSERT_EQ(notes.size(), 1) << output_.toStdString();
        const QString body = notes.first().body.simplified();
        ASSERT_FALSE(body.isEmpty());
        // Not the dictation twice over. (The recognizer itself may repeat a word or two: "we are we
        // are absolutely old" is one dictation heard so.)
        const QStringList words = body.split(QLatin1Char(' '));
        const qsizetype half = words.size() / 2;
        EXPECT_FALSE(words.size() % 2 == 0 && words.mid(0, half) == words.mid(half)) << body.toStdString();
    }

    static inline const QString speechStart = QStringLiteral("Starting speech transcription");

    test::FakeStatusNotifierWatcher panel_;
    // A desktop of the test's own, when it needs a window manager: it ends after the programs on it.
    std::unique_ptr<test::OpenboxDesktop> openbox_;
    test::FieldApp field_;
    std::unique_ptr<SettingsStore> stored_;
    QTemporaryDir profile_;
    QByteArray display_;
    QString speech_;
    QString sink_;  // where the speech is played: the virtual microphone hears this sink
    QString pulseServer_;  // murmo's sound server and the speech's; empty: the suite's
    qsizetype pressedAt_ = 0;  // where murmo's output stood as the dictation key last went down
    QProcess murmo_;
    QString output_;
    std::unique_ptr<test::SmallDisk> smallDisk_;
};

TEST_F(EndToEndTest, HeldDictationKeyPutsTheSpokenTextInTheFieldANoteAndTheUsageRecord)
{
    startDesktop({});
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    key.setRightControl(false);
    // Finals of earlier utterances may land while the key is held; the last one follows the release.
    ASSERT_TRUE(waitForOutput("Listening stopped"));
    ASSERT_TRUE(waitForDictationEnd(pressedAt_)) << output_.toStdString();
    const QString inserted = field_.text("single").trimmed();
    ASSERT_FALSE(inserted.isEmpty()) << output_.toStdString();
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

// Another program (this test, as a sqlite3 shell would) holds the notes store in a write
// transaction while a dictation is made: the store cannot make the dictation's note, and its text
// went into the previous dictation's note. It waits, and becomes a note of its own once the other
// program lets go of the store.
TEST_F(EndToEndTest, ADictationWhileAnotherProgramHoldsTheStoreGetsANoteOfItsOwn)
{
    startDesktop({});
    test::XTestKey key(display_);
    QString first;
    ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, first));

    auto other = std::make_unique<SQLite::Database>(
        QFile::encodeName(profile_.filePath("data/Murmo/notes.store")).toStdString(), SQLite::OPEN_READWRITE);
    other->exec("BEGIN IMMEDIATE");
    other->exec("CREATE TABLE held_by_another_program (x)");
    QString second;
    ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, second));
    other->exec("ROLLBACK");
    other.reset();
    ASSERT_TRUE(waitForOutput("Every dictation that waited is saved now")) << output_.toStdString();
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 2) << output_.toStdString();
    EXPECT_EQ(notes.last().body.simplified(), first.simplified()) << output_.toStdString();
    EXPECT_EQ(notes.first().body.simplified(), second.simplified()) << output_.toStdString();
}

// The disk that holds the notes is full as a dictation ends, and the session ends (SIGTERM, as at
// logout) before there is room again: the dictation's text waited in memory only, since its
// recovery file beside the store could not be written either, and no note had it after the next
// start. The room for that file is held in advance: the text is kept, and saved once there is room.
TEST_F(EndToEndTest, ADictationWaitingOnAFullDiskOutlivesTheEndOfTheSession)
{
    keepTheNotesOnASmallDisk();
    if (HasFatalFailure() || IsSkipped())
        return;
    startDesktop({});
    test::XTestKey key(display_);
    QString first;
    ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, first));

    smallDisk_->fill();
    QString second;
    ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, second));
    ASSERT_TRUE(output_.contains("Failed to capture transcription")) << output_.toStdString();
    quitMurmo();
    smallDisk_->makeRoom();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 2) << output_.toStdString();
    EXPECT_EQ(notes.last().body.simplified(), first.simplified()) << output_.toStdString();
    EXPECT_EQ(notes.first().body.simplified(), second.simplified()) << output_.toStdString();
}

// The disk that holds the notes fills up and another program keeps appending to it (a runaway log,
// about 64 KB a second): of three dictations then, two were lost at quit, since the room held for the
// recovery file was given up once and each dictation rewrote the whole file. Each is now added to
// that file within room held beforehand, and every one is there after the next start.
TEST_F(EndToEndTest, DictationsOnADiskAnotherProgramKeepsFullOutliveAQuit)
{
    keepTheNotesOnASmallDisk();
    if (HasFatalFailure() || IsSkipped())
        return;
    startDesktop({});
    test::XTestKey key(display_);
    QString first;
    ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, first));
    QStringList said{first};

    smallDisk_->fill();
    QProcess log;
    log.setWorkingDirectory(smallDisk_->path());
    log.start("sh", {"-c", "while :; do dd if=/dev/zero bs=4096 count=16 >> runaway.log 2>/dev/null; sleep 1; done"});
    ASSERT_TRUE(log.waitForStarted());
    for (int i = 0; i < 3; ++i) {
        QString text;
        ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, text));
        said << text;
        // The disk is full indeed: the store refused it, and it waits.
        ASSERT_TRUE(output_.contains("The disk is full, so the notes could not be saved")) << output_.toStdString();
    }
    quitMurmo();
    EXPECT_FALSE(output_.contains("kept in memory only")) << output_.toStdString();
    log.kill();
    log.waitForFinished();
    QFile::remove(smallDisk_->path() + "/runaway.log");
    smallDisk_->makeRoom();

    const QStringList bodies = storedBodies();
    for (const QString& text : said)
        EXPECT_TRUE(bodies.join('\n').contains(text.simplified())) << text.toStdString() << "\nin\n"
                                                                   << bodies.join('\n').toStdString();
    std::printf("dictations kept: %d of %d\n",
                int(std::count_if(said.cbegin(), said.cend(),
                                  [&](const QString& text) { return bodies.join('\n').contains(text.simplified()); })),
                int(said.size()));
}

// Nothing can be written at all (the disk full, and the room held for the recovery file taken by
// another program): Murmo left with the dictated words in a notification only. The quit now asks and
// Murmo keeps running with the words; a quit once there is room again keeps them for the next start.
TEST_F(EndToEndTest, AQuitThatWouldLoseADictationKeepsMurmoRunningUntilThereIsRoom)
{
    keepTheNotesOnASmallDisk();
    if (HasFatalFailure() || IsSkipped())
        return;
    startDesktop({});
    test::XTestKey key(display_);
    QString first;
    ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, first));

    smallDisk_->fill();
    // Another program takes the room held beforehand as soon as it is free.
    const QString reserve = dataHome() + "/Murmo/notes.store.waiting-reserve";
    ASSERT_TRUE(QFile::exists(reserve)) << reserve.toStdString();
    ASSERT_TRUE(QFile::remove(reserve));
    QFile taker(smallDisk_->path() + "/taker.log");
    ASSERT_TRUE(taker.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 't');
    while (taker.write(block) == block.size() && taker.flush()) {
    }
    taker.close();

    QString second;
    ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, second));
    ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
    ASSERT_TRUE(waitForOutput("Not quitting")) << output_.toStdString();
    EXPECT_FALSE(murmo_.waitForFinished(3000)) << "Murmo keeps running with the words";

    QFile::remove(smallDisk_->path() + "/taker.log");
    smallDisk_->makeRoom();
    quitMurmo();
    const QStringList bodies = storedBodies();
    EXPECT_TRUE(bodies.contains(second.simplified())) << bodies.join('\n').toStdString();
    EXPECT_TRUE(bodies.contains(first.simplified())) << bodies.join('\n').toStdString();
}

// Quitting during the first dictation while the recognizer still loads its model (a slow disk, a
// busy machine): the quit waits for the final text, which follows the load, and saves it.
TEST_F(EndToEndTest, QuittingBeforeTheSpeechModelHasLoadedStillSavesTheDictatedText)
{
    test::PipedSpeechModel model(profile_.filePath("slow-model"));
    if (model.root().isEmpty())
        GTEST_SKIP() << "the en-US model (pocketsphinx-en-us) is not installed";
    startDesktop({}, {.speechModels = model.root()});
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
    ASSERT_TRUE(waitForOutput("Stopping the running dictation before quitting")) << output_.toStdString();
    // Nothing murmo does would show that the quit is to wait on, so it is given longer than a
    // loaded recognizer needs for its final to have quit without the text.
    test::spinFor(5s);
    output_ += QString::fromUtf8(murmo_.readAll());
    ASSERT_EQ(murmo_.state(), QProcess::Running) << "quit before the text came: " << output_.toStdString();
    model.release();
    waitForMurmoToEnd();
    key.setRightControl(false);

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_FALSE(notes.first().body.trimmed().isEmpty()) << output_.toStdString();
}

// Quitting while a language model still tidies the dictation's note: the program ends within the
// shut-down's bound, by its own shut-down, and the note keeps the text as it was dictated.
TEST_F(EndToEndTest, QuittingWhileTheLanguageModelTidiesTheNoteKeepsTheDictatedText)
{
    test::FakeChatEndpoint languageModel;
    languageModel.setModels({"stalling-model"});
    // Takes every request and never answers.
    languageModel.onChat([](const test::FakeChatEndpoint::Request&) { return std::nullopt; });
    startDesktop({}, {.cleanup = true, .languageModel = languageModel.address()});
    test::XTestKey key(display_);
    dictateOnce(key);
    const QString inserted = field_.text("single").trimmed();
    ASSERT_FALSE(inserted.isEmpty()) << output_.toStdString();
    const auto tidying = [&] {
        const auto chats = languageModel.chatRequests();
        return std::any_of(chats.cbegin(), chats.cend(),
                           [](const auto& chat) { return chat.prompt().contains("Raw transcription:"); });
    };
    ASSERT_TRUE(test::waitUntil(tidying)) << output_.toStdString();

    QElapsedTimer quitting;
    quitting.start();
    quitMurmo();
    const auto took = std::chrono::milliseconds(quitting.elapsed());
    std::printf("quitting while the language model tidies the note took %lld ms\n", static_cast<long long>(took.count()));
    // No dictation runs: only the shut-down's own bound, and time for a sanitized build on a busy
    // machine to start its shut-down.
    EXPECT_LT(took, ShutdownDeadline::bound + 10s) << output_.toStdString();
    EXPECT_FALSE(output_.contains("of quitting; ending it now")) << output_.toStdString();
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_EQ(notes.first().body.simplified(), inserted.simplified()) << output_.toStdString();
}

// Two dictations into one field read as two sentences of one text, one space apart; cleanup is on
// with no language model on this machine, so the built-in rules tidy each note (never the field).
TEST_F(EndToEndTest, TwoDictationsIntoOneFieldAreOneSpaceApartAndTheNotesAreTidied)
{
    startDesktop({}, {.cleanup = true});
    test::XTestKey key(display_);
    QString first;
    ASSERT_NO_FATAL_FAILURE(dictateIntoTheField(key, first));
    output_.remove(0, output_.lastIndexOf("Listening stopped") + 1);
    dictateOnce(key);
    const QString both = field_.text("single");
    std::printf("dictated into the field: %s\n", qPrintable(both));
    ASSERT_TRUE(both.startsWith(first + QLatin1Char(' '))) << both.toStdString();
    const QString second = both.mid(first.size() + 1);
    EXPECT_FALSE(second.isEmpty());
    EXPECT_FALSE(second.front().isSpace()) << both.toStdString();
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 2) << output_.toStdString();
    for (const NoteData& note : notes) {
        SCOPED_TRACE(note.body.toStdString());
        const QString body = note.body.trimmed();
        ASSERT_FALSE(body.isEmpty());
        EXPECT_TRUE(body.front().isUpper());
        EXPECT_TRUE(body.endsWith(QLatin1Char('.')));
        EXPECT_TRUE(body.toLower().startsWith(first.trimmed().toLower().left(3))
                    || body.toLower().startsWith(second.trimmed().toLower().left(3)));
    }
}

// Murmo's own window in front (it opens at start without a status area): the dictation goes to
// the note only. Nothing is pasted or typed, so no typed space presses the window's Record button
// (which would start another dictation and leave an empty note).
TEST_F(EndToEndTest, WithMurmosWindowInFrontNothingIsTypedAndItsButtonsAreNotPressed)
{
    startDesktop({}, {.statusArea = false, .focusField = false, .focusMurmo = true});
    dictateWithMurmosWindowInFront();
}

// The same with no window manager and the keyboard following the pointer, which rests on Murmo's
// window (the note editor, where the dictation is already written): the X server names no focus
// window, but keys would reach Murmo's, so nothing is typed there.
TEST_F(EndToEndTest, WithMurmosWindowUnderThePointerTheDictationIsNotTypedIntoItsNote)
{
    startDesktop({}, {.statusArea = false, .focusField = false, .pointerOnMurmo = true});
    dictateWithMurmosWindowInFront();
}

// The same window opened at start, then the user goes to the other application: its focused
// field is found and the dictation goes in there by accessibility.
TEST_F(EndToEndTest, AfterMurmosWindowOpenedAtStartTheFieldInFrontGetsTheDictation)
{
    startDesktop({}, {.statusArea = false});
    test::XTestKey key(display_);
    dictateOnce(key);
    EXPECT_TRUE(output_.contains("Captured external insertion target")) << output_.toStdString();
    EXPECT_TRUE(output_.contains("Inserted text via accessibility")) << output_.toStdString();
    EXPECT_FALSE(field_.text("single").trimmed().isEmpty());
    quitMurmo();
}

// Right Ctrl held with nothing said (as happens by accident) leaves no note behind, and the next
// dictation's text comes about as soon after its release as the first one's did: nothing waits
// for a final text the silent dictation never had.
TEST_F(EndToEndTest, ASilentHoldLeavesNoNoteAndDoesNotHoldUpTheNextDictation)
{
    startDesktop({});
    test::XTestKey key(display_);
    int presses = 0;
    const auto dictateAndTime = [&] {
        const qsizetype before = field_.text("single").size();
        presses = speakHoldingTheKey(key);
        QElapsedTimer sinceRelease;
        key.setRightControl(false);
        sinceRelease.start();
        EXPECT_TRUE(test::waitUntil([&] { return field_.text("single").trimmed().size() > before; }, 60s))
            << output_.toStdString();
        return static_cast<double>(sinceRelease.elapsed()) / 1000.0;
    };
    const double first = dictateAndTime();
    ASSERT_TRUE(waitForDictationEnd(pressedAt_)) << output_.toStdString();

    const qsizetype starts = output_.count(speechStart);
    key.setRightControl(true);
    ASSERT_TRUE(waitForOutputCount(speechStart, starts + 1, 5s)) << output_.toStdString();
    test::spinFor(1s);  // the silent hold
    key.setRightControl(false);
    test::spinFor(200ms);  // the key stays up a moment before the next dictation's press

    const double afterSilence = dictateAndTime();
    std::printf("release to text: first %.2f s, after a silent hold %.2f s\n", first, afterSilence);
    // Recognition started at the first press, not after a wait for the silent hold's final; the
    // margin is for a busy machine (the wait this guards against is 7 to 10 s).
    EXPECT_EQ(presses, 1) << output_.toStdString();
    EXPECT_LT(afterSilence, first + 5.0) << output_.toStdString();
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 2) << output_.toStdString();
    for (const NoteData& note : notes)
        EXPECT_FALSE(note.body.trimmed().isEmpty());
}

// A terminal takes the text by a paste from Murmo's clipboard, which leaves with the process:
// quitting while the key is still held waits until the terminal has it.
TEST_F(EndToEndTest, QuittingMidDictationIntoATerminalStillDeliversTheText)
{
    startDesktop({});
    test::Xterm xterm;
    startXterm(xterm);
    if (HasFatalFailure() || IsSkipped())
        return;
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    quitMurmo();
    key.setRightControl(false);

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_FALSE(xterm.received().trimmed().isEmpty()) << output_.toStdString();
    EXPECT_EQ(xterm.received().simplified(), notes.first().body.simplified()) << output_.toStdString();
}

// Quit right after the release, while the text is on its way into a terminal slow to take it
// (stopped for a moment): Murmo waits for the insertion, a few seconds at most, and the text lands.
TEST_F(EndToEndTest, QuittingRightAfterTheReleaseWaitsForTheTextToGoIn)
{
    startDesktop({});
    test::Xterm xterm;
    startXterm(xterm);
    if (HasFatalFailure() || IsSkipped())
        return;
    const auto pid = static_cast<pid_t>(xterm.application().processId);
    ASSERT_GT(pid, 0);
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    key.setRightControl(false);
    const bool pasting = waitForOutput("Simulating Shift+Insert paste");
    ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
    test::spinFor(1s);
    EXPECT_EQ(murmo_.state(), QProcess::Running) << "quit before the text went in";
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(pasting) << output_.toStdString();
    waitForMurmoToEnd();
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return xterm.received().simplified() == notes.first().body.simplified(); }, 10s))
        << xterm.received().toStdString() << "\n" << output_.toStdString();
    EXPECT_TRUE(output_.contains("Waiting for the dictated text to be inserted before quitting")) << output_.toStdString();
}

// xterm's text cannot be read through accessibility: the space between two dictations comes from
// what Murmo itself pasted there, the focus having stayed in the terminal.
TEST_F(EndToEndTest, TwoDictationsIntoXtermAreOneSpaceApart)
{
    startDesktop({});
    test::Xterm xterm;
    startXterm(xterm);
    if (HasFatalFailure() || IsSkipped())
        return;
    test::XTestKey key(display_);
    // xterm hands what it fetched of a paste to its program a moment after the fetch.
    dictateOnce(key);
    ASSERT_TRUE(waitForTheDictationIn(xterm, 0, pressedAt_)) << output_.toStdString();
    const QString first = xterm.received();
    ASSERT_FALSE(first.trimmed().isEmpty()) << output_.toStdString();
    output_.remove(0, output_.lastIndexOf("Listening stopped") + 1);
    dictateOnce(key);
    ASSERT_TRUE(waitForTheDictationIn(xterm, first.size(), pressedAt_));
    const QString both = xterm.received();
    std::printf("dictated into xterm: %s\n", qPrintable(both));
    ASSERT_TRUE(both.startsWith(first + QLatin1Char(' '))) << both.toStdString();
    const QString second = both.mid(first.size() + 1);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_FALSE(second.front().isSpace()) << both.toStdString();
}

// xterm answers no window-manager pings. Stopped right after the release (as a starved or
// suspended terminal is), it takes the paste keys only once it runs again: the text is waited
// for and lands once, never typed as well; the next dictation follows it one space apart.
TEST_F(EndToEndTest, AStalledXtermGetsTheDictationOnce)
{
    startDesktop({});
    test::Xterm xterm;
    startXterm(xterm);
    if (HasFatalFailure() || IsSkipped())
        return;
    const auto pid = static_cast<pid_t>(xterm.application().processId);
    test::XTestKey key(display_);
    ASSERT_NO_FATAL_FAILURE(speakAndStopAtTheRelease(key, pid));
    test::spinFor(3s);
    EXPECT_FALSE(output_.contains("Typing the text instead of the unanswered paste")) << output_.toStdString();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(waitForDictationEnd(pressedAt_)) << output_.toStdString();
    ASSERT_TRUE(waitForTheDictationIn(xterm, 0, pressedAt_)) << output_.toStdString();
    test::spinFor(1s);  // anything typed as well would have reached the terminal by now
    const QString first = xterm.received();
    // The next dictation follows the one the terminal pasted late, one space apart.
    output_.remove(0, output_.lastIndexOf("Listening stopped") + 1);
    dictateOnce(key);
    ASSERT_TRUE(waitForTheDictationIn(xterm, first.size(), pressedAt_)) << output_.toStdString();
    quitMurmo();
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 2) << output_.toStdString();
    std::printf("dictated into the stalled xterm, then again: %s\n", qPrintable(xterm.received()));
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                            [&](const NoteData& note) { return note.body.simplified() == first.simplified(); }))
        << output_.toStdString();
    EXPECT_TRUE(xterm.received().startsWith(first + QLatin1Char(' '))) << xterm.received().toStdString();
    EXPECT_FALSE(xterm.received().mid(first.size() + 1).front().isSpace()) << xterm.received().toStdString();
}

// xterm stopped past the wait with a second dictation behind the first: the first text stays on
// the clipboard as its notice says, a clipboard manager reading it meanwhile (here the field app)
// is not taken for xterm's paste, and the second text is added after the first rather than
// copied over it. Once xterm runs again, its one paste brings both, in order, once.
TEST_F(EndToEndTest, AStalledXtermWithASecondDictationBehindPastesBothOnceItRunsAgain)
{
    startDesktop({}, {.focusField = false});
    test::Xterm xterm;
    startXterm(xterm);
    if (HasFatalFailure() || IsSkipped())
        return;
    const auto pid = static_cast<pid_t>(xterm.application().processId);
    test::XTestKey key(display_);
    ASSERT_NO_FATAL_FAILURE(speakAndStopAtTheRelease(key, pid));
    const qsizetype first = pressedAt_;
    ASSERT_TRUE(waitForOutputSince("Simulating Shift+Insert paste", first, 60s)) << output_.toStdString();
    // A clipboard manager copies the new offer.
    EXPECT_FALSE(field_.clipboard().isEmpty());

    speakHoldingTheKey(key);
    const qsizetype second = pressedAt_;
    key.setRightControl(false);
    // Its text takes its turn behind the first one's.
    ASSERT_TRUE(waitForOutputCount(QStringLiteral("Attempting to insert text"), 2, 60s)) << output_.toStdString();
    ASSERT_TRUE(waitForDictationEnd(first, 60s)) << output_.toStdString();
    ASSERT_TRUE(output_.indexOf(QLatin1String("Dictation finished"), second) >= 0) << output_.toStdString();
    const QString since = output_.mid(first);
    EXPECT_TRUE(since.contains(QLatin1String("has not taken the paste in 10 s"))) << output_.toStdString();
    EXPECT_TRUE(since.contains(QLatin1String("adding this one after it on the clipboard"))) << output_.toStdString();
    EXPECT_EQ(since.count(QLatin1String("Simulating Shift+Insert paste")), 1) << output_.toStdString();
    EXPECT_FALSE(since.contains(QLatin1String("Simulating keystrokes"))) << output_.toStdString();
    const QString onClipboard = field_.clipboard();
    EXPECT_EQ(xterm.received(), QString());

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(waitForTheDictationIn(xterm, 0, first)) << xterm.received().toStdString() << "\n" << output_.toStdString();
    test::spinFor(1s);  // anything pasted or typed as well would have reached the terminal by now
    quitMurmo();
    QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 2) << output_.toStdString();
    std::sort(notes.begin(), notes.end(), [](const NoteData& a, const NoteData& b) { return a.createdAt < b.createdAt; });
    const QString both = notes.at(0).body.simplified() + QLatin1Char(' ') + notes.at(1).body.simplified();
    std::printf("pasted by the stalled xterm: %s\n", qPrintable(xterm.received()));
    EXPECT_EQ(onClipboard.simplified(), both) << output_.toStdString();
    EXPECT_EQ(xterm.received().simplified(), both) << output_.toStdString();
}

// The application dictated into stops answering right after the release (stopped, as a hung or
// busy one is): Murmo waits on it nowhere but on the accessibility bus's own thread. A second
// dictation held while the first text still waits starts at once, keeps its words and gets its
// own note; nothing is typed behind the paste keys the stopped application still holds, and once
// it runs again it pastes both texts, each once, in order.
TEST_F(EndToEndTest, AFieldThatStopsAnsweringHoldsUpNothingAndADictationMeanwhileKeepsItsWords)
{
    startDesktop({});
    ASSERT_TRUE(field_.clear());
    const auto pid = static_cast<pid_t>(field_.pid());
    test::XTestKey key(display_);
    ASSERT_NO_FATAL_FAILURE(speakAndStopAtTheRelease(key, pid));
    const qsizetype first = pressedAt_;
    ASSERT_TRUE(waitForOutputSince("Attempting to insert text", first, 60s)) << output_.toStdString();

    // The second dictation, while the first text waits on the stopped field.
    speakHoldingTheKey(key);
    const qsizetype second = pressedAt_;
    key.setRightControl(false);
    const qsizetype firstEnded = output_.indexOf(QLatin1String("Insertion ended"), first);
    EXPECT_TRUE(firstEnded < 0 || firstEnded > second) << "the second dictation began only once the first text was in\n"
                                                       << output_.toStdString();
    ASSERT_TRUE(waitForOutputCount(QStringLiteral("Attempting to insert text"), 2, 60s)) << output_.toStdString();
    ASSERT_TRUE(waitForDictationEnd(first, 60s)) << output_.toStdString();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            output_ += QString::fromUtf8(murmo_.readAll());
            return output_.indexOf(QLatin1String("Dictation finished"), second) >= 0 &&
                   output_.count(QLatin1String("Insertion ended")) >= 2;
        },
        60s))
        << output_.toStdString();
    const QString since = output_.mid(first);
    EXPECT_FALSE(since.contains(QLatin1String("Simulating keystrokes"))) << output_.toStdString();
    EXPECT_EQ(since.count(QLatin1String("Simulating Ctrl+V paste")), 1) << output_.toStdString();

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(test::waitUntil([&] { return field_.text("single").size() >= test::charactersToInsert(output_, first); },
                                20s))
        << field_.text("single").toStdString() << "\n" << output_.toStdString();
    test::spinFor(1s);  // anything pasted or typed as well would have reached the field by now
    const QString field = field_.text("single");
    quitMurmo();
    QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 2) << output_.toStdString();
    std::sort(notes.begin(), notes.end(), [](const NoteData& a, const NoteData& b) { return a.createdAt < b.createdAt; });
    EXPECT_FALSE(notes.at(0).body.simplified().isEmpty());
    EXPECT_FALSE(notes.at(1).body.simplified().isEmpty());
    EXPECT_EQ(field.simplified(), notes.at(0).body.simplified() + QLatin1Char(' ') + notes.at(1).body.simplified())
        << output_.toStdString();
}

// The desktop's menu opened right after the release (openbox's root menu, a right click where no
// window is) holds the keyboard while xterm keeps the focus and stays the active window. The paste
// keys wait for it instead of going to the menu, and nothing is typed into it: closed within the
// bound, the terminal takes the text; left open past it, the text waits on the clipboard with the
// notice. Every item of the menu runs for a key of its first letter, so a key that reached the
// menu would show as an item run.
TEST_F(EndToEndTest, TheDesktopMenuOpenedAfterTheReleaseGetsNoKeys)
{
    openbox_ = std::make_unique<test::OpenboxDesktop>();
    test::OpenboxDesktop& openbox = *openbox_;
    const QString problem = openbox.start();
    if (problem.startsWith(QLatin1String("openbox is not installed")))
        GTEST_SKIP() << problem.toStdString();
    ASSERT_EQ(problem, QString());
    // The test's own desktop: murmo, the field app and xterm all live on its server.
    display_ = openbox.display();
    ScopedEnvironment environment;
    environment.set("DISPLAY", display_);
    test::FakeNotificationServer notices;
    ASSERT_TRUE(notices.registerOn(QDBusConnection::sessionBus()));
    startDesktop({}, {.focusField = false});
    QString reason;
    const auto windows = X11WindowSystem::open(&reason);
    ASSERT_TRUE(windows) << reason.toStdString();
    test::Xterm xterm;
    ASSERT_EQ(xterm.start(*windows), QString());
    test::XTestKey key(display_);
    const QString shots = qEnvironmentVariable("MURMO_SCREENSHOT_DIR");

    struct Case {
        const char* name;
        bool closedWithinTheBound;
    };
    const Case cases[] = {
        {"closed with Escape while the keys wait", true},
        {"left open past the bound", false},
    };
    QStringList delivered;  // each dictation's text where it went: the terminal or the clipboard
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = xterm.received();
        const qsizetype noticesBefore = notices.shown.size();
        speakHoldingTheKey(key);
        const qsizetype from = pressedAt_;
        // murmo is held still from the release until the menu is open, as a busy machine holds
        // it: the menu comes before murmo gets to its text, however quickly the recognizer ends.
        key.setRightControl(false);
        const auto murmo = static_cast<pid_t>(murmo_.processId());
        ASSERT_EQ(::kill(murmo, SIGSTOP), 0);
        ASSERT_TRUE(openbox.rightClickOnTheDesktop()) << "a window covers the desktop's corner";
        ASSERT_TRUE(test::waitUntil([&] { return openbox.menuIsOpen(); }, 10s));
        if (!shots.isEmpty())
            openbox.saveScreenshot(QStringLiteral("%1/desktop-menu-%2.png").arg(shots).arg(c.closedWithinTheBound));
        ASSERT_TRUE(openbox.keyboardIsGrabbed()) << "openbox's menu does not hold the keyboard";
        ASSERT_EQ(::kill(murmo, SIGCONT), 0);
        const auto printed = [&](const char* line) {
            output_ += QString::fromUtf8(murmo_.readAll());
            return output_.indexOf(QLatin1String(line), from) >= 0;
        };
        // The user closes the menu with Escape, unless a key that reached it ran an item, which
        // closes it.
        const auto closeTheMenu = [&] {
            if (openbox.menuIsOpen())
                key.tap("Escape");
            ASSERT_TRUE(test::waitUntil([&] { return !openbox.menuIsOpen(); }, 10s));
        };
        const char* const waiting = "Another program holds the keyboard";
        if (c.closedWithinTheBound) {
            // Once murmo has its text, or once it is over, whatever it did.
            ASSERT_TRUE(test::waitUntil([&] { return printed(waiting) || test::dictationIsOver(output_, from); }, 60s))
                << output_.toStdString();
            ASSERT_NO_FATAL_FAILURE(closeTheMenu());
        }
        ASSERT_TRUE(waitForDictationEnd(from)) << output_.toStdString();
        const qsizetype inserted = test::charactersToInsert(output_, from);
        ASSERT_GT(inserted, 0) << output_.toStdString();
        if (c.closedWithinTheBound) {
            EXPECT_TRUE(waitForTheDictationIn(xterm, before.size(), from))
                << xterm.received().toStdString() << "\n"
                << output_.toStdString();
        } else {
            EXPECT_TRUE(openbox.menuIsOpen()) << "the menu closed before the user closed it";
            ASSERT_NO_FATAL_FAILURE(closeTheMenu());
        }
        test::spinFor(1s);  // anything sent to the menu or the terminal would have reached it by now
        const QString since = output_.mid(from);
        // The menu was open when the text came: the keys waited for it.
        EXPECT_TRUE(since.contains(QLatin1String(waiting))) << output_.toStdString();
        EXPECT_EQ(openbox.itemsRun(), QStringList()) << output_.toStdString();
        EXPECT_FALSE(since.contains(QLatin1String("Simulating keystrokes"))) << output_.toStdString();
        if (c.closedWithinTheBound) {
            EXPECT_TRUE(since.contains(QLatin1String("The keyboard is free again"))) << output_.toStdString();
            EXPECT_EQ(since.count(QLatin1String("Simulating Shift+Insert paste")), 1) << output_.toStdString();
            EXPECT_EQ(notices.shown.size(), noticesBefore) << notices.shown.join('\n').toStdString();
            delivered << xterm.received().mid(before.size()).simplified();
        } else {
            EXPECT_TRUE(
                since.contains(QLatin1String("Another program still holds the keyboard, the keys are not sent")))
                << output_.toStdString();
            EXPECT_FALSE(since.contains(QLatin1String("Simulating Shift+Insert paste"))) << output_.toStdString();
            EXPECT_EQ(xterm.received(), before) << output_.toStdString();
            EXPECT_TRUE(test::waitUntil([&] { return notices.shown.size() > noticesBefore; }, 10s));
            EXPECT_EQ(notices.shown.mid(noticesBefore),
                      QStringList{insertion_texts::clipboardNoticeTitle() + QLatin1Char('|') +
                                  insertion_texts::clipboardNoticeBody(PasteChord::shiftInsert)});
            delivered << field_.clipboard().simplified();
        }
        std::printf("menu %s: \"%s\"\n", c.name, qPrintable(delivered.last()));
    }
    quitMurmo();
    QStringList saved = storedBodies();
    saved.sort();
    delivered.sort();
    EXPECT_EQ(saved, delivered) << output_.toStdString();
}

// The user goes to another window before the text arrives and types there at once: the keyboard
// stays theirs. Murmo never brings the dictated window back, and sends no key or paste into the
// window they chose, so their own keys land where they went and nothing is mixed into them. The
// dictated window gets the text only where it takes it without the focus (a field on the
// accessibility bus); a terminal's text waits on the clipboard with the notice. Windows: another
// of the same terminal process (LXTerminal runs all its windows in one, as GNOME Terminal and
// Konsole do), another xterm, or an xterm after the field app.
TEST_F(EndToEndTest, TheWindowTheUserGoesToKeepsTheKeyboardAndTheirKeys)
{
    enum class Target { lxterminalWindow, xterm, field };
    enum class Switch { duringTheHold, afterTheRelease };
    struct Case {
        const char* name;
        Target target;
        Switch when;
    };
    const Case cases[] = {
        {"another window of the process, during the hold", Target::lxterminalWindow, Switch::duringTheHold},
        {"another window of the process, after the release", Target::lxterminalWindow, Switch::afterTheRelease},
        {"another xterm, after the release", Target::xterm, Switch::afterTheRelease},
        {"an xterm after the field app, after the release", Target::field, Switch::afterTheRelease},
    };
    startDesktop({}, {.focusField = false});
    QString reason;
    const auto windows = X11WindowSystem::open(&reason);
    ASSERT_TRUE(windows) << reason.toStdString();
    test::XTestKey key(display_);
    QStringList dictated;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Lxterminal lxterminal;
        test::Xterm xtermA, xtermB;
        RunningApplication b;
        std::function<QString()> receivedA, receivedB;
        switch (c.target) {
        case Target::lxterminalWindow: {
            const QString problem = lxterminal.start(*windows, 2);
            if (problem.startsWith(QLatin1String("lxterminal is not installed")))
                GTEST_SKIP() << problem.toStdString();
            ASSERT_EQ(problem, QString());
            b = lxterminal.window(1);
            receivedA = [&] { return lxterminal.received(0); };
            receivedB = [&] { return lxterminal.received(1); };
            windows->activate(lxterminal.window(0));
            ASSERT_TRUE(comesToFront(*windows, lxterminal.window(0)));
            break;
        }
        case Target::xterm:
            ASSERT_EQ(xtermA.start(*windows), QString());
            ASSERT_EQ(xtermB.start(*windows), QString());
            b = xtermB.application();
            receivedA = [&] { return xtermA.received(); };
            receivedB = [&] { return xtermB.received(); };
            windows->activate(xtermA.application());
            ASSERT_TRUE(comesToFront(*windows, xtermA.application()));
            break;
        case Target::field:
            ASSERT_EQ(xtermB.start(*windows), QString());
            b = xtermB.application();
            receivedA = [&] { return field_.text("single"); };
            receivedB = [&] { return xtermB.received(); };
            ASSERT_TRUE(field_.clear());
            ASSERT_TRUE(field_.focus("single"));
            break;
        }

        speakHoldingTheKey(key);
        const qsizetype from = pressedAt_;
        if (c.when == Switch::duringTheHold)
            windows->activate(b);
        key.setRightControl(false);
        if (c.when == Switch::afterTheRelease)
            windows->activate(b);
        ASSERT_TRUE(comesToFront(*windows, b));
        for (const char* letter : {"a", "b", "c"})
            key.tap(letter);
        ASSERT_TRUE(waitForDictationEnd(from)) << output_.toStdString();
        const qsizetype inserted = test::charactersToInsert(output_, from);
        ASSERT_GT(inserted, 0) << output_.toStdString();
        test::spinFor(1s);  // anything sent to either window would have reached it by now
        EXPECT_EQ(receivedB(), QStringLiteral("abc")) << output_.toStdString();
        const auto front = windows->frontmostApplication();
        EXPECT_TRUE(front && front->windowId == b.windowId) << output_.toStdString();
        const QString since = output_.mid(from);
        EXPECT_FALSE(since.contains(QLatin1String("Simulating Ctrl"))) << output_.toStdString();
        EXPECT_FALSE(since.contains(QLatin1String("Simulating Shift"))) << output_.toStdString();
        EXPECT_FALSE(since.contains(QLatin1String("Simulating keystrokes"))) << output_.toStdString();
        if (c.target == Target::field) {
            EXPECT_TRUE(since.contains(QLatin1String("which is no longer in front"))) << output_.toStdString();
            dictated << receivedA().simplified();
        } else {
            EXPECT_EQ(receivedA(), QString()) << output_.toStdString();
            EXPECT_TRUE(since.contains(QLatin1String("Using clipboard fallback"))) << output_.toStdString();
            dictated << field_.clipboard().simplified();
        }
    }
    quitMurmo();
    QStringList saved = storedBodies();
    saved.sort();
    dictated.sort();
    EXPECT_EQ(saved, dictated) << output_.toStdString();
}

// A terminal of a class Murmo does not know by name (xterm -class MyTerm) is typed into, never
// sent a guessed Ctrl+V (a stray ^V). The text arrives exactly as dictated whatever the user holds
// or has locked: Right Ctrl pressed for the next dictation right after the release (that
// dictation goes on: Murmo's own letting go of the key and pressing it again are not the user's),
// Caps Lock on. A switch to another window while the keys go out sends it none of them, and the
// log counts exactly what reached the first.
TEST_F(EndToEndTest, TypedTextArrivesAsDictatedWhateverTheUserHoldsAndOnlyWhereItWasMeantToGo)
{
    enum class During { nothing, rightControlHeld, capsLockOn, switchToAnother };
    struct Case {
        const char* name;
        During during;
    };
    const Case cases[] = {
        {"nothing held", During::nothing},
        {"Right Ctrl held for the next dictation", During::rightControlHeld},
        {"Caps Lock on", During::capsLockOn},
        {"a switch to another terminal while the keys go out", During::switchToAnother},
    };
    startDesktop({}, {.focusField = false});
    QString reason;
    const auto windows = X11WindowSystem::open(&reason);
    ASSERT_TRUE(windows) << reason.toStdString();
    test::XTestKey key(display_);
    QStringList typedWhole, typedInPart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Xterm first, second;
        const QString problem = first.start(*windows, QStringLiteral("MyTerm"));
        if (problem.startsWith(QLatin1String("xterm is not installed")))
            GTEST_SKIP() << problem.toStdString();
        ASSERT_EQ(problem, QString());
        if (c.during == During::switchToAnother) {
            ASSERT_EQ(second.start(*windows, QStringLiteral("MyTerm")), QString());
            windows->activate(first.application());
            ASSERT_TRUE(comesToFront(*windows, first.application()));
        }
        if (c.during == During::capsLockOn)
            key.setCapsLock(true);
        const qsizetype stopsBefore = output_.count(QLatin1String("Listening stopped"));
        speakHoldingTheKey(key);
        const qsizetype from = pressedAt_;
        key.setRightControl(false);
        if (c.during == During::rightControlHeld) {
            test::spinFor(50ms);
            key.setRightControl(true);
        }
        if (c.during == During::switchToAnother) {
            test::waitUntil([&] { return !first.received().isEmpty(); }, 20s);
            windows->activate(second.application());
        }
        ASSERT_TRUE(waitForDictationEnd(from)) << output_.toStdString();
        const QString since = output_.mid(from);
        EXPECT_TRUE(since.contains(QLatin1String("Simulating keystrokes"))) << since.toStdString();
        EXPECT_FALSE(since.contains(QLatin1String("Simulating Ctrl"))) << since.toStdString();
        test::spinFor(1s);  // anything sent to either window would have reached it by now
        const QString received = first.received();
        std::printf("%s: typed into MyTerm: %s\n", c.name, qPrintable(received));
        for (const QChar ch : received)
            EXPECT_TRUE(ch.isPrint() || ch == QLatin1Char(' ')) << "control character " << int(ch.unicode());
        if (c.during == During::rightControlHeld) {
            // Murmo's own release and press of the key held for the next dictation left it going.
            EXPECT_TRUE(key.isDown("Control_R"));
            EXPECT_EQ(output_.count(QLatin1String("Listening stopped")), stopsBefore + 1) << output_.toStdString();
            key.setRightControl(false);
            test::spinFor(2s);
        }
        if (c.during == During::capsLockOn) {
            EXPECT_TRUE(key.capsLockOn());
            key.setCapsLock(false);
        }
        if (c.during != During::switchToAnother) {
            typedWhole << received.simplified();
            continue;
        }
        EXPECT_EQ(second.received(), QString()) << output_.toStdString();
        static const QRegularExpression stopped(QStringLiteral("Typing stopped after (\\d+) of (\\d+) characters"));
        const auto match = stopped.match(since);
        if (match.hasMatch()) {
            EXPECT_EQ(received.size(), match.captured(1).toInt()) << since.toStdString();
            typedInPart << received.simplified();
        } else {
            typedWhole << received.simplified();
        }
        std::printf("%s: %s\n", c.name, match.hasMatch() ? qPrintable(match.captured(0)) : "typed whole before the switch");
    }
    quitMurmo();
    const QStringList saved = storedBodies();
    for (const QString& whole : typedWhole)
        EXPECT_TRUE(saved.contains(whole)) << whole.toStdString() << "\n" << saved.join(QLatin1Char('\n')).toStdString();
    for (const QString& part : typedInPart)
        EXPECT_TRUE(std::any_of(saved.begin(), saved.end(), [&](const QString& note) { return note.startsWith(part); }))
            << part.toStdString();
}

// The paste-latest action asked for while the dictation just ended is still being recognised
// (`murmoctl paste` here, as the chord and the status menu do): it pastes that dictation's final
// text, after it, never the text so far the note holds meanwhile.
TEST_F(EndToEndTest, PastingTheLatestNoteRightAfterADictationPastesItsFinalTextAfterIt)
{
    startDesktop({});
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    const qsizetype from = pressedAt_;
    key.setRightControl(false);
    // As keys are handled in order, the chord pressed after the release is handled after it.
    ASSERT_TRUE(waitForOutput("Listening stopped"));
    QProcess paste;
    paste.setProcessChannelMode(QProcess::MergedChannels);
    paste.start(QStringLiteral(MURMOCTL_BINARY), {QStringLiteral("paste")});
    ASSERT_TRUE(waitForDictationEnd(from)) << output_.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return paste.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(paste.exitCode(), 0) << paste.readAll().toStdString() << output_.toStdString();
    ASSERT_TRUE(waitForDictationEnd(from)) << output_.toStdString();
    test::spinFor(500ms);
    const QString field = field_.text("single");
    quitMurmo();
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    const QString body = notes.first().body.simplified();
    ASSERT_FALSE(body.isEmpty());
    EXPECT_EQ(field.simplified(), body + QLatin1Char(' ') + body) << output_.toStdString();
}

// Dictations in a row on a microphone whose first audio comes late (left idle between them): each
// is waited for, none is restarted, and each lands whole: the recognizer is given all of the
// speech, and its text begins as the built-in recognizer's text of the file does.
TEST_F(EndToEndTest, DictationsInARowOnAMicrophoneThatStartsLateEachLandWhole)
{
    LateMicrophone microphone;
    ASSERT_TRUE(microphone.isReady()) << "pactl could not load the late microphone";
    sink_ = QString::fromLatin1(LateMicrophone::sink);
    speech_ = profile_.filePath("request.wav");
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", speech_, "Please send the report to our group today."}), 0);
    const QString expected = transcribedFromTheFile(speech_);
    ASSERT_FALSE(expected.isEmpty());

    // espeak-ng writes 16-bit mono at 22,050 Hz after a 44-byte header.
    const double speechSeconds = static_cast<double>(QFileInfo(speech_).size() - 44) / (2 * 22050);

    // No start cue: where it plays is not this test's business, and over the first words it would be.
    startDesktop({{"microphoneSelectionMode", "manual"},
                  {"selectedMicrophoneUID", LateMicrophone::source},
                  {"soundCuesEnabled", false}});
    test::XTestKey key(display_);
    // Whether a capture finds the microphone late depends on where the sink's long block is when
    // it starts (from nothing to 2 s late), so the dictations go on until two came late.
    constexpr int fewest = 4;
    constexpr int most = 10;
    constexpr int lateWanted = 2;
    int late = 0;  // dictations whose first audio came after the watchdog's first look
    QString field;
    QStringList dictatedTexts;
    for (int i = 0; i < most && (i < fewest || late < lateWanted); ++i) {
        SCOPED_TRACE(i);
        test::spinFor(4s);  // idle: the sink is back to its long blocks
        const qsizetype from = output_.size();
        dictateOnce(key);
        const QString said = output_.mid(from);
        ASSERT_TRUE(test::waitUntil([&] { return field_.text("single").size() > field.size(); }, 10s));
        const QString now = field_.text("single");
        const QString dictated = now.mid(field.size()).trimmed();
        const auto line = [&](const char* start) {
            const qsizetype at = said.indexOf(QLatin1String(start));
            return at < 0 ? QString() : said.mid(at, said.indexOf(QLatin1Char('\n'), at) - at);
        };
        std::printf("dictation %d on the late microphone: %s | %s | %s\n", i + 1, qPrintable(dictated),
                    qPrintable(line("First audio arrived")), qPrintable(line("Finalizing")));
        const bool cameLate = !line("First audio arrived").isEmpty();
        if (cameLate)
            ++late;
        // The recognizer was given at least the whole speech.
        const QString fed = line("Finalizing").section(QLatin1Char('='), 1);
        EXPECT_GE(fed.toDouble(), speechSeconds) << said.toStdString();
        // Nothing lost where the speech begins of a dictation that waited for its microphone: as
        // many words before "report" as in the file's text ("nice suit the report"; the later
        // dictations start from the mean the one before left and hear "nice and the report").
        // The others only have to land and be kept. The recognizer's text of the same audio
        // through the sound server now and then strays from the file's altogether ("recent
        // article two to do"): without "report" to count from, the audio given is the check.
        const qsizetype before = wordsBefore(dictated, expected, 3);
        if (cameLate && before >= 0) {
            EXPECT_EQ(before, 3) << dictated.toStdString() << " / " << expected.toStdString();
        }
        dictatedTexts << dictated;
        field = now;
    }
    EXPECT_GE(late, lateWanted) << output_.toStdString();
    EXPECT_FALSE(output_.contains("Restarting listening")) << output_.toStdString();
    quitMurmo();
    QStringList saved = storedBodies();
    saved.sort();
    dictatedTexts.sort();
    EXPECT_EQ(saved, dictatedTexts);
}

// Speech that begins the moment the dictation key goes down keeps its first words: the text
// inserted begins as the built-in recognizer's text of the same file does.
TEST_F(EndToEndTest, SpeechStartingWithTheKeyPressKeepsItsFirstWords)
{
    speech_ = profile_.filePath("request.wav");
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", speech_, "Please send the report to our group today."}), 0);
    const QString expected = transcribedFromTheFile(speech_);
    ASSERT_FALSE(expected.isEmpty());

    // The start cue plays into the sink the virtual microphone hears, over the first words.
    startDesktop({{"soundCuesEnabled", false}});
    test::XTestKey key(display_);
    ASSERT_TRUE(key.isOpen());
    // The key monitor starts watching the X server shortly after the status item is up: a press
    // it did not see starts nothing, and is made again once that speech has played out.
    QProcess play;
    QElapsedTimer held;
    bool started = false;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        const qsizetype starts = output_.count(speechStart);
        pressedAt_ = output_.size();
        key.setRightControl(true);
        held.start();
        play.start("paplay", {"-d", sink_, speech_});
        started = waitForOutputCount(speechStart, starts + 1, 2s);
        if (!started) {
            key.setRightControl(false);
            play.kill();
            play.waitForFinished();
            test::spinFor(1s);  // what the sound server still had of the speech plays out
        }
    }
    ASSERT_TRUE(started) << output_.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return play.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(play.exitCode(), 0);
    test::spinFor(700ms);  // the sentence's last samples reach murmo's capture
    key.setRightControl(false);
    const double heldSeconds = static_cast<double>(held.elapsed()) / 1000.0;
    ASSERT_TRUE(waitForOutput("Listening stopped"));
    ASSERT_TRUE(waitForDictationEnd(pressedAt_)) << output_.toStdString();
    const QString inserted = field_.text("single").trimmed();
    ASSERT_FALSE(inserted.isEmpty()) << output_.toStdString();
    // The recognizer was given audio from the key press on (capture starts within a few tens of
    // milliseconds; it used to start 0.25 s or more after it).
    const qsizetype at = output_.indexOf("Finalizing SpeechAnalyzer through sampleTime=");
    ASSERT_GE(at, 0) << output_.toStdString();
    const double fed = output_.mid(at).section(QLatin1Char('='), 1, 1).section(QLatin1Char('\n'), 0, 0).toDouble();
    std::printf("spoken from the key press: %s\nfrom the file: %s\nheld %.3f s, recognizer given %.3f s\n",
                qPrintable(inserted), qPrintable(expected), heldSeconds, fed);
    EXPECT_GE(fed, heldSeconds - 0.1) << output_.toStdString();
    // The first words are there: as many before "report" as in the file's text ("nice suit the
    // report"; a late capture gave "the report on..."). The words themselves vary from run to run
    // through the sound server ("the suit the report", and towards the end more), and now and then
    // the whole text strays ("recently caught on group and unique", with all of the audio given):
    // without "report" to count from, the audio given above is the check.
    if (const qsizetype before = wordsBefore(inserted, expected, 3); before >= 0) {
        EXPECT_EQ(before, 3) << inserted.toStdString() << " / " << expected.toStdString();
    }
    quitMurmo();
}

// Busy loops on every processor, as at login when everything starts at once; they end with this.
class BusyMachine {
public:
    explicit BusyMachine(int loops)
    {
        for (int i = 0; i < loops; ++i) {
            auto* loop = new QProcess;
            loop->start("sh", {"-c", "while :; do :; done"});
            loops_.emplace_back(loop);
        }
    }
    ~BusyMachine()
    {
        for (const auto& loop : loops_) {
            loop->kill();
            loop->waitForFinished(5000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> loops_;
};

// The first dictation after a start without a status area, on a busy machine: Murmo builds its
// window in place of the status item some seconds after it is on the bus, and on a loaded machine
// that holds its main thread up for seconds. The dictation key goes down as that begins, with the
// speech: the recognizer is given everything from the key press on, and the text begins as the
// built-in recognizer's text of the file does.
TEST_F(EndToEndTest, TheFirstDictationWhileMurmoBuildsItsWindowOnABusyMachineKeepsItsFirstWords)
{
    speech_ = profile_.filePath("request.wav");
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", speech_, "Please send the report to our group today."}), 0);
    const QString expected = transcribedFromTheFile(speech_);
    ASSERT_FALSE(expected.isEmpty());
    // espeak-ng writes 16-bit mono at 22,050 Hz after a 44-byte header.
    const double speechSeconds = static_cast<double>(QFileInfo(speech_).size() - 44) / (2 * 22050);

    const BusyMachine busy(2 * QThread::idealThreadCount());
    ASSERT_NO_FATAL_FAILURE(startDesktopWithoutWaiting({{"soundCuesEnabled", false}}, {.statusArea = false}));
    ASSERT_TRUE(field_.focus("single"));
    test::XTestKey key(display_);
    ASSERT_TRUE(key.isOpen());
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(test::waitUntil([&] { return bus->isServiceRegistered("com.murmo.Murmo").value(); }, 60s));
    QElapsedTimer sinceOnBus;
    sinceOnBus.start();
    // The key goes down as Murmo begins to build its window (some 3 s after it is on the bus).
    ASSERT_TRUE(waitForOutput("showing the main window instead")) << output_.toStdString();
    pressedAt_ = output_.size();
    key.setRightControl(true);
    const qint64 pressedAfter = sinceOnBus.elapsed();
    QElapsedTimer held;
    held.start();
    QProcess play;
    play.start("paplay", {"-d", sink_, speech_});
    // When the main thread got to the press, as far as its output tells.
    qint64 handledAfter = -1;
    const auto seeHandled = [&] {
        output_ += QString::fromUtf8(murmo_.readAll());
        if (handledAfter < 0 && output_.indexOf("Dictation key may be going down", pressedAt_) >= 0)
            handledAfter = held.elapsed();
    };
    EXPECT_TRUE(test::waitUntil(
        [&] {
            seeHandled();
            return play.state() == QProcess::NotRunning;
        },
        60s));
    EXPECT_EQ(play.exitCode(), 0);
    test::spinFor(700ms);  // the sentence's last samples reach murmo's capture
    key.setRightControl(false);
    const double heldSeconds = static_cast<double>(held.elapsed()) / 1000.0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            seeHandled();
            return handledAfter >= 0;
        },
        60s))
        << output_.toStdString();
    ASSERT_TRUE(waitForOutput("Listening stopped", 60s)) << output_.toStdString();
    ASSERT_TRUE(waitForDictationEnd(pressedAt_, 120s)) << output_.toStdString();
    const QString inserted = field_.text("single").trimmed();
    // No such line: the recognizer was given nothing at all.
    const qsizetype at = output_.indexOf("Finalizing SpeechAnalyzer through sampleTime=", pressedAt_);
    const double fed =
        at < 0 ? 0.0 : output_.mid(at).section(QLatin1Char('='), 1, 1).section(QLatin1Char('\n'), 0, 0).toDouble();
    std::printf("key down %lld ms after murmo was on the bus, handled by its main thread %lld ms later, held %.3f s; "
                "recognizer given %.3f s of a %.3f s sentence\nspoken: %s\nfrom the file: %s\n",
                static_cast<long long>(pressedAfter), static_cast<long long>(handledAfter), heldSeconds, fed,
                speechSeconds, qPrintable(inserted), qPrintable(expected));
    EXPECT_GE(fed, heldSeconds - 0.1) << output_.toStdString();
    ASSERT_FALSE(inserted.isEmpty()) << output_.toStdString();
    // The words themselves vary from run to run through the sound server; where "report" is
    // heard, as many words come before it as in the file's text.
    if (const qsizetype before = wordsBefore(inserted, expected, 3); before >= 0) {
        EXPECT_EQ(before, 3) << inserted.toStdString() << " / " << expected.toStdString();
    }
    quitMurmo();
}

// A script or the desktop's autostart takes murmo's name on the bus for "murmo is ready": the
// dictation key pressed that moment, before the key monitor listens, and held once is heard, and
// its release ends the dictation like any other's.
TEST_F(EndToEndTest, TheDictationKeyHeldFromTheMomentMurmoIsOnTheBusIsHeard)
{
    ASSERT_NO_FATAL_FAILURE(startDesktopWithoutWaiting({}, {}));
    ASSERT_TRUE(field_.focus("single"));
    test::XTestKey key(display_);
    ASSERT_TRUE(key.isOpen());
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(test::waitUntil([&] { return bus->isServiceRegistered("com.murmo.Murmo").value(); }, 60s));
    key.setRightControl(true);
    QElapsedTimer sincePress;
    sincePress.start();
    output_ += QString::fromUtf8(murmo_.readAll());
    pressedAt_ = output_.size();
    const bool watching = waitForOutput("Watching the keys through");
    const qint64 watchingAfter = sincePress.elapsed();
    const bool started = waitForOutputCount(speechStart, 1, 20s);
    std::printf("the key monitor was set up %lld ms after murmo was on the bus; the dictation %s\n",
                static_cast<long long>(watchingAfter), started ? "started" : "never started");
    EXPECT_TRUE(watching) << output_.toStdString();
    ASSERT_TRUE(started) << output_.toStdString();
    play(speech_);
    key.setRightControl(false);
    ASSERT_TRUE(waitForOutput("Listening stopped")) << output_.toStdString();
    ASSERT_TRUE(waitForDictationEnd(pressedAt_)) << output_.toStdString();
    const QString inserted = field_.text("single").trimmed();
    EXPECT_FALSE(inserted.isEmpty()) << output_.toStdString();
    quitMurmo();
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_EQ(notes.first().body.simplified(), inserted.simplified());
}

// The Whisper engine on the fixture model, installed as a downloaded model: the dictation ends
// with a final (whatever the small model makes of the sentence).
TEST_F(EndToEndTest, TheWhisperEngineEndsADictationWithAFinal)
{
    installWhisperFixture("model-f16.bin");
    startDesktop({{"selectedEngine", "whisper"}, {"selectedModelId", "whisper-tiny"}});
    test::XTestKey key(display_);
    ASSERT_NO_FATAL_FAILURE(dictateWithWhisper(key));
    // The built-in recognizer did not stand in for it.
    EXPECT_FALSE(output_.contains("not ready")) << output_.toStdString();
    quitMurmo();
}

// Whisper chosen, with a model of the small size placed by hand (random weights: its words mean
// nothing, but it loads and decodes as a real one does, in seconds). The dictation key goes down
// 0.3 s after murmo is on the bus, while the model still loads: the dictation is held until it has
// loaded, the user is told so, and its text lands in the field and in a note like any other's,
// also when murmo is asked to quit as soon as the key is let go.
class WhisperModelLoadingTest : public EndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WhisperModelLoadingTest, ADictationBegunWhileTheModelLoadsLandsOnceItHasLoaded)
{
    const bool quitOnRelease = GetParam();
    const QString folder = dataHome() + "/Murmo/Models/whisper/whisper-small";
    ASSERT_TRUE(QDir().mkpath(folder));
    whisper::RandomModelSpec spec;
    spec.hparams = *whisper::releasedModelSize("small");
    spec.hparams.ftype = 1;
    whisper::WhisperError error;
    ASSERT_TRUE(whisper::writeRandomModel(QFile::encodeName(folder + "/ggml-small.bin").toStdString(), spec, error));

    ASSERT_NO_FATAL_FAILURE(
        startDesktopWithoutWaiting({{"selectedEngine", "whisper"}, {"selectedModelId", "whisper-small"}}, {}));
    ASSERT_TRUE(field_.focus("single"));
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(test::waitUntil([&] { return bus->isServiceRegistered("com.murmo.Murmo").value(); }, 60s));
    test::spinFor(300ms);
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    key.setRightControl(false);
    const qsizetype from = pressedAt_;
    ASSERT_TRUE(waitForOutput("Listening stopped"));
    if (quitOnRelease) {
        ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
        waitForMurmoToEnd();
        EXPECT_TRUE(output_.mid(from).contains("Waiting for the last dictation's text before quitting")
                    || output_.mid(from).contains("Dictation finished"))
            << output_.toStdString();
    } else {
        ASSERT_TRUE(waitForDictationEnd(from, 180s)) << output_.toStdString();
    }
    const QStringView since = QStringView(output_).mid(from);
    // A dictation begun while the model loaded was held, and the user was told why its words
    // come late. (A machine that loads the model before the key monitor is up sees none.)
    const bool held = since.contains(QLatin1String("holding the dictation until it is ready"));
    const qsizetype loaded = output_.indexOf("Whisper model loaded in");
    std::printf("the dictation began %s the model had loaded (%s)\n", held ? "before" : "after",
                loaded < 0 ? "" : qPrintable(output_.mid(loaded).section(QLatin1Char('\n'), 0, 0)));
    if (held) {
        EXPECT_TRUE(since.contains(QLatin1String("User warning - The Whisper model is still loading")))
            << output_.toStdString();
    }
    EXPECT_FALSE(output_.contains("not ready")) << "the built-in recognizer did not stand in";
    EXPECT_FALSE(output_.contains("Speech recognition did not start")) << output_.toStdString();
    ASSERT_TRUE(since.contains(QLatin1String("Sending raw text to insertion manager"))
                || since.contains(QLatin1String("Transcription is empty")))
        << "the dictation ended without its final: " << output_.toStdString();
    const QString inserted = field_.text("single").trimmed();
    std::printf("dictated while the model loaded: \"%s\"\n", qPrintable(inserted));
    if (!quitOnRelease)
        quitMurmo();

    const QList<NoteData> notes = storedNotes();
    if (since.contains(QLatin1String("Transcription is empty"))) {
        // The random model may hear nothing in the speech: the dictation still ended, with no note.
        EXPECT_TRUE(inserted.isEmpty());
        EXPECT_TRUE(notes.isEmpty());
        return;
    }
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_FALSE(notes.first().body.trimmed().isEmpty());
    EXPECT_EQ(notes.first().lastEngineType, EngineType::whisper);
    // A quit waits for the insertion too.
    ASSERT_FALSE(inserted.isEmpty()) << output_.toStdString();
    EXPECT_EQ(notes.first().body.simplified(), inserted.simplified());
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, WhisperModelLoadingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "QuitAsTheKeyIsLetGo" : "KeptRunning";
                         });

// The sound server restarts while the key is held (an update, a crash, pipewire-pulse restarted):
// the dictation waits for it and goes on once it is back, and what was said before and after the
// restart both land, in the field and the note.
TEST_F(EndToEndTest, ADictationGoesOnAcrossASoundServerRestart)
{
    test::PrivatePulseServer server(
        profile_.filePath("pulse"),
        "load-module module-null-sink sink_name=murmo_null rate=48000\n"
        "load-module module-remap-source source_name=murmo_mic master=murmo_null.monitor channels=1 "
        "channel_map=mono remix=yes source_properties=device.description=Murmo-Virtual-Microphone\n"
        "set-default-sink murmo_null\n"
        "set-default-source murmo_mic\n",
        "murmo_null");
    ASSERT_TRUE(server.start());
    pulseServer_ = server.address();
    sink_ = "murmo_null";
    const QString after = profile_.filePath("after.wav");
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-s", "150", "-w", after, "please send the report before the meeting"}),
              0);
    startDesktop({});
    test::XTestKey key(display_);
    speakHoldingTheKey(key);
    const qsizetype from = pressedAt_;
    const qsizetype starts = output_.count(speechStart);

    server.kill();
    ASSERT_TRUE(waitForOutput("Restarting listening after capture interruption")) << output_.toStdString();
    test::spinFor(500ms);  // the server restarts
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(waitForOutputCount(speechStart, starts + 1)) << output_.toStdString();
    EXPECT_TRUE(output_.mid(from).contains("The sound server is back - the dictation goes on")) << output_.toStdString();
    play(after);
    key.setRightControl(false);
    ASSERT_TRUE(waitForOutput("Listening stopped"));
    ASSERT_TRUE(waitForDictationEnd(from)) << output_.toStdString();
    const QString inserted = field_.text("single").trimmed();
    std::printf("dictated across the restart: \"%s\"\n", qPrintable(inserted));
    quitMurmo();

    // One note: the text before the restart, and on a line of its own the text after it.
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    const QStringList parts = notes.first().body.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(parts.size(), 2) << notes.first().body.toStdString() << output_.toStdString();
    EXPECT_EQ(inserted.simplified(), parts.join(QLatin1Char(' ')).simplified()) << output_.toStdString();
}

// The loaded model's file replaced in place by a smaller one (a copy over it under the same
// name): the next dictation still ends with its final from the model as loaded, and the program
// ends normally.
TEST_F(EndToEndTest, AWhisperModelCopiedOverWhileLoadedCostsNoDictation)
{
    const QString file = installWhisperFixture("model-f32.bin");
    startDesktop({{"selectedEngine", "whisper"}, {"selectedModelId", "whisper-tiny"}});
    test::XTestKey key(display_);
    ASSERT_NO_FATAL_FAILURE(dictateWithWhisper(key));
    ASSERT_TRUE(output_.contains("Whisper model loaded")) << output_.toStdString();

    QFile smaller(QStringLiteral(MURMO_WHISPER_FIXTURES_DIR "/model-f16.bin"));
    ASSERT_TRUE(smaller.open(QIODevice::ReadOnly));
    QFile loaded(file);
    ASSERT_TRUE(loaded.open(QIODevice::WriteOnly | QIODevice::Truncate));  // the same file, as `cp` writes it
    ASSERT_EQ(loaded.write(smaller.readAll()), smaller.size());
    loaded.close();

    // A crash ends the program with SIGBUS (exit status 135), the dictation lost.
    ASSERT_NO_FATAL_FAILURE(dictateWithWhisper(key));
    quitMurmo();
}

}  // namespace
}  // namespace murmo

namespace murmo {
namespace {

// The user types into the note their own dictation (`murmoctl start`) writes into, on X11 with
// Murmo's window in front: the note chosen in the list by keyboard, the caret at its end, and
// " alpha beta gamma" typed while the sentence plays, starting at several moments so the first
// partial text comes before, during and after a word. The words stay whole and once, the
// dictation lands whole beside them, and the store keeps what the window showed.
class TypingDuringADictationTest : public EndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(TypingDuringADictationTest, KeysTypedIntoTheNoteKeepTheirWordsWholeAndAreSaved)
{
    seedNote(QStringLiteral("start 1."));
    startDesktop({}, {.statusArea = false, .focusField = false, .focusMurmo = true});
    test::XTestKey key(display_);
    ASSERT_TRUE(key.isOpen());
    // The list holds the focus at start: the note chosen by keyboard, opened, the caret at its end.
    test::spinFor(1s);
    key.tap("Down");
    key.tap("Return");
    key.setKey("Control_L", true);
    key.tap("End");
    key.setKey("Control_L", false);
    test::spinFor(300ms);

    output_ += QString::fromUtf8(murmo_.readAll());
    const qsizetype from = output_.size();
    QProcess start;
    start.start(QStringLiteral(MURMOCTL_BINARY), {QStringLiteral("start")});
    ASSERT_TRUE(waitForOutputCount(speechStart, 1)) << output_.toStdString();
    QProcess play;
    play.start("paplay", {"-d", sink_, speech_});
    test::spinFor(std::chrono::milliseconds(GetParam()));
    typeSlowly(key, QStringLiteral(" alpha beta gamma"), 110ms);
    ASSERT_TRUE(test::waitUntil([&] { return play.state() == QProcess::NotRunning; }, 60s));
    test::spinFor(700ms);
    QProcess stop;
    stop.start(QStringLiteral(MURMOCTL_BINARY), {QStringLiteral("stop")});
    ASSERT_TRUE(waitForDictationEnd(from)) << output_.toStdString();
    // Past the pause after which an edit is saved.
    test::spinFor(1500ms);
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    const QString body = notes.first().body;
    const QString words = body.simplified();
    SCOPED_TRACE(body.toStdString());
    EXPECT_TRUE(words.startsWith(QStringLiteral("start 1. "))) << output_.toStdString();
    EXPECT_EQ(words.count(QStringLiteral("alpha")), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(^| )alpha beta gamma( |$)")).match(words).hasMatch())
        << "the typed words were cut into";
    // The dictation's words are there besides the note's and the user's.
    const QString dictated = QString(words).remove(QStringLiteral("start 1.")).remove(QStringLiteral("alpha beta gamma")).simplified();
    EXPECT_GE(dictated.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 4) << output_.toStdString();
    EXPECT_FALSE(output_.contains("Simulating keystrokes")) << output_.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TypingDuringADictationTest, ::testing::Values(150, 600, 1100, 1600));

}  // namespace
}  // namespace murmo
