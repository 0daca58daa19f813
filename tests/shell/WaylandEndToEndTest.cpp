// Dictations through the real program in the suite's headless Wayland rig (sway): murmo runs as
// the rig's user with setup complete, started and stopped with `murmoctl toggle`, or by holding
// the shortcut the desktop bound through its GlobalShortcuts portal (the suite's portal backend
// behind the real frontend), while a spoken sentence plays into the virtual microphone. Mousepad,
// a native Wayland GTK client, receives the text through the accessibility bus; the field app
// without accessibility receives it through the clipboard (data-control) and the compositor's
// virtual keyboard, and gets its own clipboard back afterwards.

#include "DictationLog.h"
#include "FakeStatusNotifierWatcher.h"
#include "NoticeMonitor.h"
#include "insertion_app/InsertionRig.h"

#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "platform/clipboard/DataControlClipboard.h"
#include "platform/input/VirtualKeyboardInputInjector.h"
#include "platform/wayland/WaylandConnection.h"
#include "support/QtTestUtils.h"
#include "support/WaylandRig.h"

#include "wayland/virtual-keyboard-unstable-v1-client.h"

#include <wayland-client.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <cstdio>

namespace murmo {
namespace {

using namespace std::chrono_literals;

// The user's own keyboard in the rig: a US layout on the compositor's virtual keyboard, with the
// navigation keys Murmo's keyboard has no need of. The compositor reads each key as the user's.
class UsersKeyboard {
public:
    // Empty once the keyboard is on the seat, else why not.
    QString open()
    {
        QString reason;
        connection_ = wayland::Connection::open(&reason);
        if (!connection_)
            return reason;
        manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(connection_->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
        if (!manager_ || !connection_->seat())
            return QStringLiteral("the compositor offers no virtual keyboard");
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, connection_->seat());
        static const char keymap[] = "xkb_keymap { xkb_keycodes { include \"evdev\" }; xkb_types { include \"complete\" }; "
                                     "xkb_compat { include \"complete\" }; xkb_symbols { include \"pc+us\" }; };";
        const int fd = memfd_create("users-keymap", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, keymap, sizeof keymap) != static_cast<ssize_t>(sizeof keymap))
            return QStringLiteral("no keymap file");
        zwp_virtual_keyboard_v1_keymap(keyboard_, 1, fd, sizeof keymap);
        ::close(fd);
        return connection_->roundtrip() ? QString() : QStringLiteral("the compositor refused the keyboard");
    }

    ~UsersKeyboard()
    {
        if (keyboard_)
            zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (manager_)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
        if (connection_)
            connection_->roundtrip();
    }

    // One key (a Linux input code) pressed and let go, with Control held or not.
    void tap(std::uint32_t code, bool control = false)
    {
        if (control) {
            key(KEY_LEFTCTRL, 1);
            zwp_virtual_keyboard_v1_modifiers(keyboard_, controlMask, 0, locked_, 0);
        }
        key(code, 1);
        key(code, 0);
        if (control) {
            key(KEY_LEFTCTRL, 0);
            zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, locked_, 0);
        }
        connection_->roundtrip();
    }

    // Right Ctrl pressed and kept down, or let go. The keyboard tells its modifiers itself, as the
    // protocol asks, so the compositor holds Control on this keyboard as long as the key is down.
    void holdRightControl(bool down)
    {
        key(KEY_RIGHTCTRL, down ? 1 : 0);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, down ? controlMask : 0, 0, locked_, 0);
        connection_->roundtrip();
    }

    // Caps Lock pressed and let go, locking or unlocking it as the US layout does.
    void setCapsLock(bool on)
    {
        key(KEY_CAPSLOCK, 1);
        key(KEY_CAPSLOCK, 0);
        locked_ = on ? lockMask : 0;
        zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, locked_, 0);
        connection_->roundtrip();
    }

    // Lower-case letters and spaces, a key every `perKey`, as a user types them.
    void typeSlowly(const QString& text, std::chrono::milliseconds perKey)
    {
        static const QString rows[] = {QStringLiteral("qwertyuiop"), QStringLiteral("asdfghjkl"), QStringLiteral("zxcvbnm")};
        static const std::uint32_t firsts[] = {KEY_Q, KEY_A, KEY_Z};
        for (const QChar c : text) {
            std::uint32_t code = KEY_SPACE;
            for (int row = 0; row < 3; ++row)
                if (const qsizetype at = rows[row].indexOf(c); at >= 0)
                    code = firsts[row] + static_cast<std::uint32_t>(at);
            tap(code);
            test::spinFor(perKey);
        }
    }

private:
    void key(std::uint32_t code, std::uint32_t state)
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        zwp_virtual_keyboard_v1_key(keyboard_, static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
                                    code, state);
    }

    // The modifiers' bits in the keymap's order: Shift, Lock, Control, ...
    static constexpr std::uint32_t lockMask = 1u << 1;
    static constexpr std::uint32_t controlMask = 1u << 2;

    std::unique_ptr<wayland::Connection> connection_;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::uint32_t locked_ = 0;
};

const QString sentence = QStringLiteral("the quick brown fox jumps over the lazy dog");

// Gives a folder the suite made to the rig's user, so the programs it runs there may write it.
void giveToRigUser(const QString& path)
{
    const QByteArray user = qgetenv("MURMO_TEST_WAYLAND_USER");
    const passwd* pw = user.isEmpty() ? nullptr : getpwnam(user.constData());
    if (!pw)
        return;
    auto own = [&](const QString& p) { (void)::chown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid); };
    own(path);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        own(it.next());
}

// The desktop's portal in the rig: murmo-fake-portal (the suite's backend and the real
// xdg-desktop-portal frontend) as the rig's user on the rig's session bus.
class DesktopPortal {
public:
    ~DesktopPortal()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        // The end of its input ends it and its frontend, so no frontend stays on the rig's bus.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Empty once the portal serves the bus, else what it said.
    QString start()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::WaylandRig::start(process_, QStringLiteral(MURMO_FAKE_PORTAL), {}, test::WaylandRig::environment());
        if (!process_.waitForStarted())
            return QStringLiteral("murmo-fake-portal did not start");
        if (!waitForLine(QStringLiteral("ready")))
            return QStringLiteral("the portal is not ready: ") + output_;
        return {};
    }

    // One command ("activate dictation"), answered once the backend has sent its signal.
    bool send(const QString& command)
    {
        process_.write((command + QLatin1Char('\n')).toUtf8());
        return waitForLine(QStringLiteral("done ") + command);
    }

    QString log() const { return output_; }

private:
    bool waitForLine(const QString& line)
    {
        return test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(process_.readAllStandardOutput());
                return output_.split(QLatin1Char('\n')).contains(line) || process_.state() == QProcess::NotRunning;
            },
            60s) &&
               output_.split(QLatin1Char('\n')).contains(line);
    }

    QProcess process_;
    QString output_;
};

class WaylandEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::WaylandRig::available() || qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SINK"))
            GTEST_SKIP() << "needs the suite's Wayland rig and PulseAudio daemon";
        profile_ = qEnvironmentVariable("MURMO_TEST_WAYLAND_HOME") + QStringLiteral("/profile-") +
                   QString::number(::getpid()) + QLatin1Char('-') + QString::number(++profiles_);
        for (const char* sub : {"config/Murmo", "data", "cache", "home"})
            ASSERT_TRUE(QDir().mkpath(profile_ + QLatin1Char('/') + QLatin1String(sub)));
        speech_ = profile_ + QStringLiteral("/sentence.wav");
        ASSERT_EQ(QProcess::execute("espeak-ng", {"-s", "150", "-w", speech_, sentence}), 0);
        panel_ = std::make_unique<test::FakeStatusNotifierWatcher>();
        ASSERT_TRUE(panel_->start());
    }

    void TearDown() override
    {
        for (QProcess* p : {&murmo_, &mousepad_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QProcessEnvironment murmoEnvironment() const
    {
        QProcessEnvironment env = test::WaylandRig::environment();
        env.insert("HOME", profile_ + "/home");
        env.insert("XDG_CONFIG_HOME", profile_ + "/config");
        env.insert("XDG_DATA_HOME", profile_ + "/data");
        env.insert("XDG_CACHE_HOME", profile_ + "/cache");
        // No window of Murmo's takes the focus from the application it dictates into.
        env.insert("QT_QPA_PLATFORM", platform_);
        env.insert("MURMO_LLM", "none");
        return env;
    }

    void startMurmo(QJsonObject settings)
    {
        settings.insert("hasCompletedSetup", true);
        settings.insert("enableAICleanup", false);
        settings.insert("enableAITitleGeneration", false);
        QFile file(profile_ + "/config/Murmo/settings.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
        file.close();
        giveToRigUser(profile_);
        murmo_.setProcessChannelMode(QProcess::MergedChannels);
        test::WaylandRig::start(murmo_, QStringLiteral(MURMO_BINARY), {}, murmoEnvironment());
        ASSERT_TRUE(murmo_.waitForStarted());
        // Murmo runs offscreen, where Qt has no status item: on Wayland no window stands in unasked.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                return output_.contains("Status item ready") || output_.contains("No status area on this desktop");
            },
            60s))
            << output_.toStdString();
    }

    int murmoctl(const QStringList& arguments)
    {
        QProcess ctl;
        ctl.setProcessChannelMode(QProcess::MergedChannels);
        test::WaylandRig::start(ctl, QStringLiteral(MURMOCTL_BINARY), arguments, murmoEnvironment());
        ctl.waitForFinished(30000);
        output_ += QStringLiteral("[murmoctl %1] %2").arg(arguments.join(' '), QString::fromUtf8(ctl.readAll()));
        return ctl.exitCode();
    }

    bool waitForOutput(const QString& text, std::chrono::milliseconds timeout = 60s)
    {
        return test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                return output_.contains(text);
            },
            timeout);
    }

    // Waits until the dictation begun last is over: its last text inserted and its note saved.
    bool waitForDictationEnd()
    {
        return test::waitUntil(
            [&] {
                output_ += QString::fromUtf8(murmo_.readAll());
                return test::dictationIsOver(output_, dictationFrom_);
            },
            60s);
    }

    // Mousepad as a native Wayland GTK client, once its text view has the accessibility focus.
    // Murmo runs first: its virtual keyboard is the seat's keyboard, without which sway gives no
    // window the keyboard focus and GTK reports no focused element.
    void startMousepad()
    {
        QProcessEnvironment env = test::WaylandRig::environment();
        env.insert("GDK_BACKEND", "wayland");
        env.insert("GSETTINGS_BACKEND", "memory");
        env.insert("HOME", profile_ + "/home");
        mousepad_.setProcessChannelMode(QProcess::ForwardedChannels);
        test::WaylandRig::start(mousepad_, QStringLiteral("mousepad"), {}, env);
        ASSERT_TRUE(mousepad_.waitForStarted());
        if (!reader_.isRunning()) {
            ASSERT_EQ(reader_.start(QStringLiteral(MURMO_ATSPI_READER)), QString());
        }
        ASSERT_TRUE(test::waitUntil([&] { return reader_.focusedText(mousepad_.processId()).has_value(); }, 30s))
            << "Mousepad's text view never had the accessibility focus";
    }

    // Murmo in hold mode with the desktop's portal serving the rig's bus, once the desktop has
    // bound its shortcuts. Skips where the portal is not installed or murmo reads the keyboards.
    void startMurmoWithDesktopShortcuts(DesktopPortal& portal)
    {
        if (!QFile::exists("/usr/libexec/xdg-desktop-portal"))
            GTEST_SKIP() << "xdg-desktop-portal is not installed";
        ASSERT_EQ(portal.start(), QString());
        startMurmo({{"fnKeyMode", "hold"}, {"copyTranscriptionsToClipboard", false}});
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForOutput("Watching the keys through ")) << output_.toStdString();
        if (output_.contains("Watching the keys through evdev"))
            GTEST_SKIP() << "the rig's user may read the keyboards here: murmo watches them, not the desktop's shortcuts";
        ASSERT_TRUE(output_.contains("Watching the keys through global-shortcuts")) << output_.toStdString();
        ASSERT_TRUE(waitForOutput("The desktop bound the hotkeys (dictation, paste)")) << output_.toStdString();
    }

    // The user holds the dictation shortcut while the sentence plays, then lets go.
    void holdTheDictationShortcut(DesktopPortal& portal)
    {
        output_ += QString::fromUtf8(murmo_.readAll());
        dictationFrom_ = output_.size();
        ASSERT_TRUE(portal.send("activate dictation"));
        ASSERT_TRUE(waitForOutput("Starting speech transcription")) << output_.toStdString() << portal.log().toStdString();
        EXPECT_EQ(QProcess::execute("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), speech_}), 0);
        test::spinFor(700ms);  // the sentence's last samples reach murmo's capture
        output_ += QString::fromUtf8(murmo_.readAll());
        EXPECT_FALSE(output_.contains("Listening stopped")) << "a held shortcut keeps listening";
        ASSERT_TRUE(portal.send("deactivate dictation"));
        ASSERT_TRUE(waitForOutput("Listening stopped")) << output_.toStdString();
    }

    // One dictation of the sentence, started and stopped with `murmoctl toggle`; `afterTheStop` runs
    // as soon as Murmo has taken the stop, before it has the final text.
    void dictateWithMurmoctl(const std::function<void()>& afterTheStop = {})
    {
        output_ += QString::fromUtf8(murmo_.readAll());
        dictationFrom_ = output_.size();
        ASSERT_EQ(murmoctl({"toggle"}), 0) << output_.toStdString();
        ASSERT_TRUE(waitForOutput("Starting speech transcription")) << output_.toStdString();
        EXPECT_EQ(QProcess::execute("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), speech_}), 0);
        test::spinFor(700ms);  // the sentence's last samples reach murmo's capture
        ASSERT_EQ(murmoctl({"toggle"}), 0) << output_.toStdString();
        if (afterTheStop)
            afterTheStop();
        ASSERT_TRUE(waitForOutput("Listening stopped")) << output_.toStdString();
    }

    void quitMurmo()
    {
        ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
        ASSERT_TRUE(murmo_.waitForFinished(30000));
        output_ += QString::fromUtf8(murmo_.readAll());
        EXPECT_EQ(murmo_.exitStatus(), QProcess::NormalExit) << output_.toStdString();
    }

    QList<NoteData> storedNotes()
    {
        qputenv("XDG_CONFIG_HOME", (profile_ + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (profile_ + "/data").toUtf8());
        stored_ = SettingsStore::openDefault();
        TranscriptionStore notes(NotesStoreLocation::defaultLocation(), *stored_, std::nullopt, "legacyNotesMigrated.v1");
        return notes.notes();
    }

    // A note in the store before Murmo starts.
    void seedNote(const QString& body)
    {
        qputenv("XDG_CONFIG_HOME", (profile_ + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (profile_ + "/data").toUtf8());
        const std::unique_ptr<SettingsStore> settings = SettingsStore::openDefault();
        TranscriptionStore notes(NotesStoreLocation::defaultLocation(), *settings, std::nullopt, "legacyNotesMigrated.v1");
        notes.createNote(std::nullopt, body, 1.0f, std::nullopt, std::nullopt);
    }

    // sway's answer to an IPC message ("get_tree"; a command such as "workspace 9").
    static QByteArray swaymsg(const QStringList& message)
    {
        const QDir runtime(qEnvironmentVariable("MURMO_TEST_WAYLAND_RUNTIME"));
        const QStringList sockets = runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        if (sockets.isEmpty())
            return {};
        QProcess swaymsg;
        swaymsg.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), runtime.filePath(sockets.first())} + message);
        if (!swaymsg.waitForFinished(10000))
            return {};
        return swaymsg.readAllStandardOutput();
    }

    // The window sway gives the keyboard focus: its `key` ("app_id", "name"); empty when none.
    static QString swayFocused(const char* key = "app_id")
    {
        QList<QJsonObject> nodes{QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object()};
        while (!nodes.isEmpty()) {
            const QJsonObject node = nodes.takeLast();
            if (node.value("focused").toBool())
                return node.value("type").toString() == QLatin1String("workspace") ? QString() : node.value(key).toString();
            for (const char* children : {"nodes", "floating_nodes"})
                for (const QJsonValue& child : node.value(children).toArray())
                    nodes.append(child.toObject());
        }
        return {};
    }
    static QString swayFocusedAppId() { return swayFocused(); }

    // foot running `cat` into `received`, raw, so a stray control key shows; titled `title`.
    void startFoot(QProcess& foot, const QString& received, const QString& title, const QString& appId = {})
    {
        giveToRigUser(profile_);
        QProcessEnvironment env = test::WaylandRig::environment();
        env.insert("HOME", profile_ + "/home");
        QStringList arguments{QStringLiteral("--title=") + title};
        if (!appId.isEmpty())
            arguments << QStringLiteral("--app-id=") + appId;
        arguments << QStringLiteral("sh") << QStringLiteral("-c")
                  << QStringLiteral("stty raw -echo && exec cat > '%1'").arg(received);
        foot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::WaylandRig::start(foot, QStringLiteral("foot"), arguments, env);
        ASSERT_TRUE(foot.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(received); }, 30s)) << "foot did not start its shell";
        ASSERT_TRUE(test::waitUntil([&] { return swayFocused("name") == title; }, 30s)) << "foot never had the focus";
    }

    static QString contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static inline int profiles_ = 0;
    std::unique_ptr<test::FakeStatusNotifierWatcher> panel_;
    QString platform_ = QStringLiteral("offscreen");  // Qt's platform for murmo
    test::RigAccessibilityReader reader_;
    std::unique_ptr<SettingsStore> stored_;
    QString profile_;
    QString speech_;
    QProcess murmo_;
    QProcess mousepad_;
    QString output_;
    qsizetype dictationFrom_ = 0;  // where murmo's output stood as the last dictation was begun
};

TEST_F(WaylandEndToEndTest, MousepadReceivesADictationThroughTheAccessibilityBus)
{
    // Murmo first: its virtual keyboard is the seat's keyboard, without which sway gives no
    // window the keyboard focus and GTK reports no focused element.
    startMurmo({});
    startMousepad();
    if (HasFatalFailure())
        return;

    dictateWithMurmoctl();
    // Finals of earlier utterances may land before the last one.
    ASSERT_TRUE(waitForDictationEnd()) << output_.toStdString();
    // The reader names a focus only in a window that says it is active, which Mousepad may say a
    // moment late.
    QString inserted;
    test::waitUntil(
        [&] { return !(inserted = reader_.focusedText(mousepad_.processId()).value_or(QString())).trimmed().isEmpty(); },
        5s);
    ASSERT_FALSE(inserted.trimmed().isEmpty()) << output_.toStdString();
    std::printf("dictated into Mousepad: %s\n", qPrintable(inserted));
    quitMurmo();
    EXPECT_TRUE(output_.contains("Inserted text via accessibility")) << output_.toStdString();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    // Once, whole, first character included.
    EXPECT_EQ(inserted.simplified(), notes.first().body.simplified());
}

// Hold to talk without the input group: the desktop binds Murmo's dictation shortcut through
// its GlobalShortcuts portal; pressing it (Activated) starts a dictation, letting go
// (Deactivated) ends it, and the text lands in the focused client once, first character
// included: an application without accessibility through the virtual keyboard, Mousepad through
// the accessibility bus.
TEST_F(WaylandEndToEndTest, AHeldDesktopShortcutDictatesIntoAClientWithoutAccessibility)
{
    DesktopPortal portal;
    startMurmoWithDesktopShortcuts(portal);
    if (HasFatalFailure() || IsSkipped())
        return;
    test::FieldApp field;
    ASSERT_EQ(field.startOnWayland(QStringLiteral(MURMO_FIELD_APP), false), QString());
    ASSERT_TRUE(field.focus("single"));

    holdTheDictationShortcut(portal);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            output_ += QString::fromUtf8(murmo_.readAll());
            return output_.contains("Text pasted via") || output_.contains("Keystroke simulation completed");
        },
        60s))
        << output_.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return !field.text("single").trimmed().isEmpty(); }, 30s)) << output_.toStdString();
    const QString dictated = field.text("single");
    std::printf("dictated by the held shortcut: %s\n", qPrintable(dictated));
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_EQ(dictated.simplified(), notes.first().body.simplified());
    EXPECT_EQ(field.text("single"), dictated) << "one dictation, inserted once";
}

TEST_F(WaylandEndToEndTest, AHeldDesktopShortcutDictatesIntoMousepad)
{
    DesktopPortal portal;
    startMurmoWithDesktopShortcuts(portal);
    if (HasFatalFailure() || IsSkipped())
        return;
    startMousepad();
    if (HasFatalFailure())
        return;

    holdTheDictationShortcut(portal);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForOutput("Inserted text via accessibility")) << output_.toStdString();
    const QString inserted = reader_.focusedText(mousepad_.processId()).value_or(QString());
    std::printf("dictated into Mousepad by the held shortcut: %s\n", qPrintable(inserted));
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_EQ(inserted.simplified(), notes.first().body.simplified());
}

TEST_F(WaylandEndToEndTest, AClientWithoutAccessibilityReceivesDictationsThroughTheVirtualKeyboard)
{
    // Murmo runs before the app starts, as it does from login: its virtual keyboard is the rig's
    // only keyboard, there before the app as a user's keyboard is. The user keeps their
    // clipboard: it comes back once the field has taken the dictation.
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    test::FieldApp field;
    ASSERT_EQ(field.startOnWayland(QStringLiteral(MURMO_FIELD_APP), false), QString());
    ASSERT_TRUE(field.focus("single"));
    // Something the user copied elsewhere (here this test, as another client of the compositor).
    qputenv("WAYLAND_DISPLAY", test::WaylandRig::socket().toUtf8());
    QString reason;
    auto usersClipboard = DataControlClipboard::open(&reason);
    ASSERT_TRUE(usersClipboard) << reason.toStdString();
    ASSERT_TRUE(usersClipboard->setText(QStringLiteral("the user's own clipboard")));
    ASSERT_TRUE(test::waitUntil([&] { return field.clipboard() == "the user's own clipboard"; }, 5s));

    dictateWithMurmoctl();
    ASSERT_TRUE(waitForDictationEnd()) << output_.toStdString();
    // The field reads a paste it fetched a moment after the fetch.
    const qsizetype inserted = test::charactersToInsert(output_, dictationFrom_);
    ASSERT_GT(inserted, 0) << output_.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return field.text("single").size() >= inserted; }, 30s)) << output_.toStdString();
    const QString dictated = field.text("single");
    std::printf("dictated into the field app: %s\n", qPrintable(dictated));
    EXPECT_TRUE(test::waitUntil([&] { return field.clipboard() == "the user's own clipboard"; }, 10s))
        << field.clipboard().toStdString() << "\n" << output_.toStdString();

    // A note with text outside ASCII, pasted by `murmoctl paste`: every character arrives, one
    // space after the dictation in the same window (sway names it), as on X11.
    const QString line = QStringLiteral("Grüße aus Łódź — “naïve” café ✓");
    ASSERT_EQ(murmoctl({"new", line}), 0) << output_.toStdString();
    ASSERT_EQ(murmoctl({"paste"}), 0) << output_.toStdString();
    const QString spacing = dictated.isEmpty() || dictated.back().isSpace() ? QString() : QStringLiteral(" ");
    EXPECT_TRUE(test::waitUntil([&] { return field.text("single") == dictated + spacing + line; }, 30s))
        << field.text("single").toStdString() << "\n" << output_.toStdString();
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_GE(notes.size(), 1) << output_.toStdString();
    bool found = false;
    for (const NoteData& note : notes)
        found = found || note.body.trimmed() == dictated.trimmed();
    EXPECT_TRUE(found) << "the field holds the dictated note's text, first character included: " << dictated.toStdString();
}

// foot: a Wayland terminal outside the accessibility bus; sway names it the window in front. The
// text arrives without a stray ^V (a guessed Ctrl+V, where foot pastes with Ctrl+Shift+V), and
// `murmoctl paste` says so only once it happened. The second text follows the first one space
// apart, as on X11. Every byte the terminal sends its program is kept, raw, so a stray control key
// shows.
TEST_F(WaylandEndToEndTest, ATerminalOutsideTheAccessibilityBusGetsTheTextTyped)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    const QString received = profile_ + QStringLiteral("/received");
    giveToRigUser(profile_);
    QProcessEnvironment env = test::WaylandRig::environment();
    env.insert("HOME", profile_ + "/home");
    QProcess foot;
    foot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    test::WaylandRig::start(foot, QStringLiteral("foot"),
                            {QStringLiteral("sh"), QStringLiteral("-c"),
                             QStringLiteral("stty raw -echo && exec cat > '%1'").arg(received)},
                            env);
    ASSERT_TRUE(foot.waitForStarted());
    auto receivedText = [&] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(received); }, 30s)) << "foot did not start its shell";
    ASSERT_TRUE(test::waitUntil([&] { return swayFocusedAppId() == QStringLiteral("foot"); }, 30s))
        << "foot never had the keyboard focus";

    dictateWithMurmoctl();
    ASSERT_TRUE(waitForDictationEnd()) << output_.toStdString();
    // The keys reach the terminal's program a moment after murmo has sent them.
    const qsizetype typed = test::charactersToInsert(output_, dictationFrom_);
    ASSERT_GT(typed, 0) << output_.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return receivedText().size() >= typed; }, 30s)) << output_.toStdString();
    const QString dictated = receivedText();
    std::printf("dictated into foot: %s\n", qPrintable(dictated));

    const QString line = QStringLiteral("café Zürich naïve");
    ASSERT_EQ(murmoctl({"new", line}), 0) << output_.toStdString();
    EXPECT_EQ(murmoctl({"paste"}), 0) << output_.toStdString();
    const QString spacing = dictated.isEmpty() || dictated.back().isSpace() ? QString() : QStringLiteral(" ");
    EXPECT_TRUE(test::waitUntil([&] { return receivedText() == dictated + spacing + line; }, 30s))
        << receivedText().toStdString() << "\n" << output_.toStdString();
    foot.kill();
    foot.waitForFinished(5000);
    quitMurmo();
    EXPECT_FALSE(output_.contains("Simulating Ctrl+V")) << output_.toStdString();
    EXPECT_FALSE(receivedText().contains(QChar(0x16))) << "a stray Ctrl+V reached the terminal";

    const QList<NoteData> notes = storedNotes();
    bool found = false;
    for (const NoteData& note : notes)
        found = found || note.body.trimmed() == dictated.trimmed();
    EXPECT_TRUE(found) << "the terminal holds the dictated note's text: " << dictated.toStdString();
}

// Two foot windows: sway names them apart, but nobody knows foot's process (it is off the
// accessibility bus). The user goes to the second right after stopping a dictation meant for the
// first: Wayland cannot bring the first back, so the text waits on the clipboard with the notice,
// and the second gets nothing of it.
TEST_F(WaylandEndToEndTest, ASecondFootWindowGetsNothingOfADictationMeantForTheFirst)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    const QString first = profile_ + QStringLiteral("/first");
    const QString second = profile_ + QStringLiteral("/second");
    QProcess footA, footB;
    startFoot(footA, first, QStringLiteral("murmo-first"));
    startFoot(footB, second, QStringLiteral("murmo-second"));
    swaymsg({QStringLiteral("[title=\"murmo-first\"] focus")});
    ASSERT_TRUE(test::waitUntil([&] { return swayFocused("name") == QStringLiteral("murmo-first"); }, 10s));

    dictateWithMurmoctl();
    swaymsg({QStringLiteral("[title=\"murmo-second\"] focus")});
    ASSERT_TRUE(waitForDictationEnd()) << output_.toStdString();
    test::spinFor(1s);  // keys sent to either window would have reached its program by now
    const QString dictated = output_.mid(dictationFrom_);
    ASSERT_TRUE(dictated.contains("Attempting to insert text")) << output_.toStdString();
    EXPECT_EQ(contents(second), QString()) << output_.toStdString();
    // The first took it where its text came before the switch; otherwise it waits on the clipboard.
    const bool onClipboard = dictated.contains("Using clipboard fallback");
    std::printf("the dictation went to %s\n", onClipboard ? "the clipboard" : "the first window");
    EXPECT_TRUE(!contents(first).isEmpty() || onClipboard) << output_.toStdString();
    footA.kill();
    footB.kill();
    footA.waitForFinished(5000);
    footB.waitForFinished(5000);
    quitMurmo();
}

// Two foot windows with app_ids of the user's choosing get typed text. The user goes to the
// second as soon as the first shows the text arriving: the compositor is asked right before every
// key, so the typing stops at the switch and the log counts what went out. Nine switches, each at
// its own moment of the typing.
TEST_F(WaylandEndToEndTest, ASwitchWhileTextIsTypedStopsItWithinACharacter)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    constexpr int rounds = 9;
    int stoppedPartWay = 0;
    int leakedRounds = 0;
    int strayTold = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const QString first = profile_ + QStringLiteral("/first%1").arg(round);
        const QString second = profile_ + QStringLiteral("/second%1").arg(round);
        QProcess footA, footB;
        startFoot(footA, first, QStringLiteral("murmo-first"), QStringLiteral("notes-one"));
        startFoot(footB, second, QStringLiteral("murmo-second"), QStringLiteral("notes-two"));
        swaymsg({QStringLiteral("[title=\"murmo-first\"] focus")});
        ASSERT_TRUE(test::waitUntil([&] { return swayFocused("name") == QStringLiteral("murmo-first"); }, 10s));
        const QString line = QStringLiteral("the weather today is fine and tomorrow it will rain over the hills "
                                            "while the river runs high past the old mill by the bridge");
        const qsizetype from = output_.size();
        ASSERT_EQ(murmoctl({"new", line}), 0) << output_.toStdString();
        // The switch is made the moment the first window's program has a character, by a shell
        // watching for it (as fast as a user's switch can come).
        const QDir runtime(qEnvironmentVariable("MURMO_TEST_WAYLAND_RUNTIME"));
        const QStringList sockets = runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        ASSERT_FALSE(sockets.isEmpty());
        QProcess switcher;
        switcher.start(QStringLiteral("sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("while [ ! -s '%1' ]; do :; done; swaymsg -s '%2' '[title=\"murmo-second\"] focus'")
                            .arg(first, runtime.filePath(sockets.first()))});
        ASSERT_TRUE(switcher.waitForStarted());
        murmoctl({"paste"});
        ASSERT_TRUE(switcher.waitForFinished(30000));
        test::spinFor(2s);  // keys sent to either window would have reached its program by now
        waitForOutput(QStringLiteral("Typing stopped after"), 2s);
        const QString since = output_.mid(from);
        const QString received = contents(first);
        // No protocol of sway's makes a key depend on the window in front: a switch the
        // compositor handles in the instant between its answer to the look and the key that
        // follows it still gives the window switched to that one character. Never more: the
        // key's own answer tells of the switch, and typing stops.
        const QString leaked = contents(second);
        EXPECT_LE(leaked.size(), 1) << since.toStdString();
        leakedRounds += leaked.isEmpty() ? 0 : 1;
        static const QRegularExpression stopped(QStringLiteral("Typing stopped after (\\d+) of (\\d+) characters"));
        const auto match = stopped.match(since);
        const bool toldStray = since.contains(QStringLiteral("One more character went into"));
        if (match.hasMatch()) {
            ++stoppedPartWay;
            // The count is what the first window got, and the one the second got is told apart.
            EXPECT_EQ(received.size(), match.captured(1).toInt()) << since.toStdString();
            EXPECT_EQ(toldStray, !leaked.isEmpty()) << since.toStdString();
            EXPECT_TRUE(line.startsWith(received + leaked)) << received.toStdString();
            if (!leaked.isEmpty()) {
                ++strayTold;
                EXPECT_TRUE(since.contains(QStringLiteral("One more character went into murmo-second")))
                    << since.toStdString();
            }
        } else {
            EXPECT_EQ(received, line) << since.toStdString();
            EXPECT_TRUE(leaked.isEmpty());
        }
        std::printf("round %d: the first window got %lld of %lld characters, the second %lld; the log counts %s%s\n",
                    round, static_cast<long long>(received.size()), static_cast<long long>(line.size()),
                    static_cast<long long>(leaked.size()),
                    match.hasMatch() ? qPrintable(match.captured(1)) : "all",
                    toldStray ? " and one more in the second" : "");
        footA.kill();
        footB.kill();
        footA.waitForFinished(5000);
        footB.waitForFinished(5000);
    }
    std::printf("typing stopped part way in %d of %d rounds; the second window got a character in %d, told in %d\n",
                stoppedPartWay, rounds, leakedRounds, strayTold);
    // Where the look went through the main thread and the accessibility bus before the key, the
    // second window got a character in more than half the switches.
    EXPECT_LT(leakedRounds, 4);
    quitMurmo();
}

// foot with an app_id of the user's choosing gets the dictation typed while the user's own keyboard
// holds Right Ctrl (pressed for the next dictation right after the release, and kept down until the
// text is in) or has Caps Lock on. The terminal gets exactly the dictated text, in its own case,
// without a control character: ^C would end the program in the terminal and ^J run the line.
TEST_F(WaylandEndToEndTest, TypedTextArrivesAsDictatedWhateverTheUsersKeyboardHoldsOrHasLocked)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    enum class During { rightControlHeld, capsLockOn };
    struct Case {
        const char* name;
        During during;
        QString usersZ;  // what the terminal gets of the user's own Z with that key held or locked
    };
    const Case cases[] = {
        {"Right Ctrl held for the next dictation", During::rightControlHeld, QStringLiteral("\x1a")},
        {"Caps Lock on", During::capsLockOn, QStringLiteral("Z")},
    };
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    if (HasFatalFailure())
        return;
    qputenv("WAYLAND_DISPLAY", test::WaylandRig::socket().toUtf8());
    UsersKeyboard keyboard;
    ASSERT_EQ(keyboard.open(), QString());
    QStringList typed;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const QString received = profile_ + QStringLiteral("/received%1").arg(round);
        QProcess foot;
        startFoot(foot, received, QStringLiteral("murmo-typed%1").arg(round), QStringLiteral("notes-one"));
        if (HasFatalFailure())
            return;
        // The user's own Z shows that the compositor holds the key or the lock for their keyboard.
        if (c.during == During::capsLockOn) {
            keyboard.setCapsLock(true);
            keyboard.tap(KEY_Z);
        } else {
            keyboard.holdRightControl(true);
            keyboard.tap(KEY_Z);
            keyboard.holdRightControl(false);
        }
        ASSERT_TRUE(test::waitUntil([&] { return contents(received) == c.usersZ; }, 10s))
            << "the user's Z gave " << contents(received).toUtf8().toHex().toStdString();
        bool typingHadBegun = false;
        dictateWithMurmoctl([&] {
            if (c.during != During::rightControlHeld)
                return;
            keyboard.holdRightControl(true);
            output_ += QString::fromUtf8(murmo_.readAll());
            typingHadBegun = output_.mid(dictationFrom_).contains(QLatin1String("Simulating keystrokes"));
        });
        EXPECT_FALSE(typingHadBegun) << "the key went down only after the typing began";
        ASSERT_TRUE(waitForDictationEnd()) << output_.toStdString();
        const QString since = output_.mid(dictationFrom_);
        const qsizetype count = test::charactersToInsert(output_, dictationFrom_);
        ASSERT_GT(count, 0) << since.toStdString();
        test::waitUntil([&] { return contents(received).size() >= c.usersZ.size() + count; }, 10s);
        test::spinFor(1s);  // anything more sent to the terminal would have reached its program by now
        if (c.during == During::rightControlHeld)
            keyboard.holdRightControl(false);
        else
            keyboard.setCapsLock(false);
        EXPECT_TRUE(since.contains(QLatin1String("Simulating keystrokes"))) << since.toStdString();
        const QString got = contents(received).mid(c.usersZ.size());
        std::printf("%s: typed into foot: %s\n", c.name, qPrintable(got));
        for (const QChar ch : got)
            EXPECT_TRUE(ch.isPrint()) << "control character " << int(ch.unicode()) << " in " << got.toStdString();
        typed << got.simplified();
        foot.kill();
        foot.waitForFinished(5000);
    }
    quitMurmo();
    QStringList saved;
    for (const NoteData& note : storedNotes())
        saved << note.body.simplified();
    for (const QString& text : typed)
        EXPECT_TRUE(saved.contains(text)) << text.toStdString() << "\n" << saved.join(QLatin1Char('\n')).toStdString();
}

// foot stopped as the paste keys reach it, and running again 3 s later (a stopped or starved
// terminal). Wayland has no pings and nobody knows foot's process, so whether it still holds the
// keys cannot be told: the text is not typed behind the paste, but waits on the clipboard, and foot
// pastes it once, as soon as it runs; the user's own clipboard is not put back under that paste,
// and comes back once foot has taken the text.
TEST_F(WaylandEndToEndTest, AStoppedTerminalPastesTheTextOnceWhenItRunsAgain)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    const QString received = profile_ + QStringLiteral("/received");
    QProcess foot;
    startFoot(foot, received, QStringLiteral("murmo-stopped"));
    qputenv("WAYLAND_DISPLAY", test::WaylandRig::socket().toUtf8());
    QString reason;
    auto usersClipboard = DataControlClipboard::open(&reason);
    ASSERT_TRUE(usersClipboard) << reason.toStdString();
    const QString usersOwn = QStringLiteral("USERMARKER");
    ASSERT_TRUE(usersClipboard->setText(usersOwn));
    const QString line = QStringLiteral("the conference starts at nine");
    ASSERT_EQ(murmoctl({"new", line}), 0) << output_.toStdString();
    const qsizetype from = output_.size();

    const auto footPid = static_cast<pid_t>(foot.processId());
    ASSERT_EQ(::kill(footPid, SIGSTOP), 0);
    QProcess paste;
    paste.setProcessChannelMode(QProcess::MergedChannels);
    test::WaylandRig::start(paste, QStringLiteral(MURMOCTL_BINARY), {QStringLiteral("paste")}, murmoEnvironment());
    test::spinFor(3s);
    ::kill(footPid, SIGCONT);
    EXPECT_TRUE(test::waitUntil([&] { return paste.state() == QProcess::NotRunning; }, 30s));
    EXPECT_TRUE(test::waitUntil([&] { return contents(received) == line; }, 15s))
        << contents(received).toStdString() << "\n" << output_.toStdString();
    test::spinFor(1s);  // a second copy, typed or pasted, would have arrived by now
    output_ += QString::fromUtf8(murmo_.readAll());
    EXPECT_EQ(contents(received), line) << "once, and nothing of the user's clipboard";
    const QString during = output_.mid(from);
    EXPECT_TRUE(during.contains("Simulating Ctrl+Shift+V paste")) << during.toStdString();
    EXPECT_FALSE(during.contains("Simulating keystrokes")) << during.toStdString();
    EXPECT_TRUE(during.contains("whether it still holds the keys cannot be told")) << during.toStdString();
    std::printf("the stopped foot got: %s\n", qPrintable(contents(received)));
    EXPECT_TRUE(test::waitUntil([&] { return usersClipboard->text() == usersOwn; }, 10s))
        << usersClipboard->text().toStdString() << "\n" << output_.toStdString();
    foot.kill();
    foot.waitForFinished(5000);
    quitMurmo();
}

// Mousepad stopped at the release of a dictation, and running again 3 s later: the text lands
// once, never typed behind a paste Mousepad still holds, and nothing of the user's clipboard with it.
TEST_F(WaylandEndToEndTest, AMousepadStoppedAtTheReleaseGetsTheTextOnce)
{
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    startMousepad();
    if (HasFatalFailure())
        return;
    qputenv("WAYLAND_DISPLAY", test::WaylandRig::socket().toUtf8());
    QString reason;
    auto usersClipboard = DataControlClipboard::open(&reason);
    ASSERT_TRUE(usersClipboard) << reason.toStdString();
    ASSERT_TRUE(usersClipboard->setText(QStringLiteral("USERMARKER")));

    output_ += QString::fromUtf8(murmo_.readAll());
    dictationFrom_ = output_.size();
    ASSERT_EQ(murmoctl({"toggle"}), 0) << output_.toStdString();
    ASSERT_TRUE(waitForOutput("Starting speech transcription")) << output_.toStdString();
    EXPECT_EQ(QProcess::execute("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), speech_}), 0);
    test::spinFor(700ms);
    const auto pid = static_cast<pid_t>(mousepad_.processId());
    ASSERT_EQ(murmoctl({"toggle"}), 0) << output_.toStdString();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    test::spinFor(3s);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(waitForDictationEnd()) << output_.toStdString();
    test::spinFor(2s);  // a second copy, typed or pasted, would have arrived by now
    const QString inserted = reader_.focusedText(mousepad_.processId()).value_or(QString());
    std::printf("Mousepad stopped at the release got: %s\n", qPrintable(inserted));
    quitMurmo();
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_EQ(inserted.simplified(), notes.first().body.simplified())
        << "once, and nothing of the user's clipboard\n" << output_.toStdString();
}

// Quit (SIGTERM, as the session's end or murmoctl quit) right after the release: the dictation's
// text still goes into the terminal before Murmo ends, whose clipboard it is pasted from.
TEST_F(WaylandEndToEndTest, QuittingRightAfterTheReleaseWaitsForTheTextToGoIn)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    const QString received = profile_ + QStringLiteral("/received");
    QProcess foot;
    startFoot(foot, received, QStringLiteral("murmo-quit"));
    dictateWithMurmoctl();
    quitMurmo();
    EXPECT_TRUE(test::waitUntil([&] { return !contents(received).trimmed().isEmpty(); }, 10s)) << output_.toStdString();
    std::printf("quit %s\n", output_.contains("Waiting for the dictated text to be inserted before quitting")
                                   ? "waited for the insertion"
                                   : "waited for the final text");
    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    EXPECT_EQ(contents(received).trimmed(), notes.first().body.trimmed()) << output_.toStdString();
    foot.kill();
    foot.waitForFinished(5000);
}

// foot started with an app_id of the user's choosing: nobody can tell it is a terminal, so its
// paste keys are unknown and it gets the text typed, never a guessed Ctrl+V (a stray ^V in a
// terminal, a page down in nano). With no window in front (an empty workspace) nothing would
// receive keys: `murmoctl paste` says the text is on the clipboard instead of "pasted".
TEST_F(WaylandEndToEndTest, AWindowMurmoCannotNameGetsTheTextTypedAndNoWindowGetsNothing)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    const QString received = profile_ + QStringLiteral("/received");
    QProcess foot;
    startFoot(foot, received, QStringLiteral("murmo-notes"), QStringLiteral("notes-terminal"));
    const QString line = QStringLiteral("remember the milk");
    ASSERT_EQ(murmoctl({"new", line}), 0) << output_.toStdString();
    EXPECT_EQ(murmoctl({"paste"}), 0) << output_.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return contents(received) == line; }, 30s))
        << contents(received).toStdString() << "\n" << output_.toStdString();
    EXPECT_FALSE(contents(received).contains(QChar(0x16))) << "a stray Ctrl+V reached the terminal";
    EXPECT_FALSE(output_.contains("Simulating Ctrl+V")) << output_.toStdString();

    swaymsg({QStringLiteral("workspace 9")});
    ASSERT_TRUE(test::waitUntil([&] { return swayFocused("name").isEmpty(); }, 10s));
    EXPECT_NE(murmoctl({"paste"}), 0) << output_.toStdString();
    EXPECT_TRUE(waitForOutput("No window has the keyboard", 10s)) << output_.toStdString();
    swaymsg({QStringLiteral("workspace 1")});
    test::spinFor(500ms);
    EXPECT_EQ(contents(received), line) << output_.toStdString();
    foot.kill();
    foot.waitForFinished(5000);
    quitMurmo();
}

// sway offers no shortcuts portal and the rig's user may not read the keyboards: no key monitor
// works from the start, so nothing changes later to say so. The user is told once, at start, with
// what to do instead.
TEST_F(WaylandEndToEndTest, WithoutAnyKeyMonitorTheUserIsToldOnceAtStart)
{
    test::NoticeMonitor notices(qEnvironmentVariable("MURMO_TEST_WAYLAND_BUS"));
    ASSERT_TRUE(notices.start());
    startMurmo({});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            output_ += QString::fromUtf8(murmo_.readAll());
            return output_.contains("Watching the keys through ") || output_.contains("On Wayland Murmo needs");
        },
        60s))
        << output_.toStdString();
    if (output_.contains("Watching the keys through "))
        GTEST_SKIP() << "a key monitor works for the rig's user here";
    ASSERT_TRUE(test::waitUntil([&] { return notices.seen().contains(QStringLiteral("No Dictation Key")); }, 10s))
        << notices.seen().toStdString() << output_.toStdString();
    EXPECT_TRUE(notices.seen().contains(QStringLiteral("murmoctl toggle"))) << notices.seen().toStdString();
    // A dictation started and stopped from the command line changes nothing of the keys.
    dictateWithMurmoctl();
    ASSERT_TRUE(waitForDictationEnd()) << output_.toStdString();
    quitMurmo();
    EXPECT_EQ(notices.seen().count(QStringLiteral("No Dictation Key")), 1) << notices.seen().toStdString();
}

// What Murmo takes for the window in front, as the rig's user sees the desktop (murmo-atspi-reader
// runs the window tracking Murmo runs): two foot windows, outside the accessibility bus, are two
// windows of no known process, each with its own id for as long as it lives; an empty workspace
// is no window at all; a terminal with an app id of its own is never taken for Mousepad, whose
// element had the focus last; Mousepad itself has its process.
TEST_F(WaylandEndToEndTest, EveryWindowInFrontIsItsOwnAndAnEmptyWorkspaceIsNone)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    // The user's keyboard: sway gives no window the focus while the seat has none.
    qputenv("WAYLAND_DISPLAY", test::WaylandRig::socket().toUtf8());
    QString reason;
    const auto keyboard = VirtualKeyboardInputInjector::open(&reason);
    ASSERT_TRUE(keyboard) << reason.toStdString();
    ASSERT_EQ(reader_.start(QStringLiteral(MURMO_ATSPI_READER)), QString());
    giveToRigUser(profile_);
    QProcessEnvironment env = test::WaylandRig::environment();
    env.insert("HOME", profile_ + "/home");
    std::vector<std::unique_ptr<QProcess>> terminals;
    const auto openFoot = [&](const QStringList& options) {
        auto foot = std::make_unique<QProcess>();
        foot->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::WaylandRig::start(*foot, QStringLiteral("foot"), options + QStringList{QStringLiteral("cat")}, env);
        terminals.push_back(std::move(foot));
        return terminals.back()->waitForStarted();
    };
    // The window in front once it is the one named `name` (foot's title), else the last answer.
    test::RigAccessibilityReader::FrontAnswer answer;
    const auto frontNamed = [&](const QString& name) {
        test::waitUntil(
            [&] {
                answer = reader_.front();
                return answer.front && answer.front->name == name;
            },
            30s);
        return answer;
    };

    ASSERT_TRUE(openFoot({QStringLiteral("--title=one")}));
    const auto one = frontNamed(QStringLiteral("one"));
    ASSERT_TRUE(one.front) << "foot \"one\" never came to the front";
    ASSERT_TRUE(openFoot({QStringLiteral("--title=two")}));
    const auto two = frontNamed(QStringLiteral("two"));
    ASSERT_TRUE(two.front) << "foot \"two\" never came to the front";
    EXPECT_TRUE(one.namesWindows);
    EXPECT_EQ(one.front->appId, QStringLiteral("foot"));
    EXPECT_NE(one.front->windowId, 0u);
    EXPECT_NE(two.front->windowId, 0u);
    EXPECT_NE(one.front->windowId, two.front->windowId);
    EXPECT_EQ(one.front->pid, 0) << "foot is not on the accessibility bus: its process is not known";
    EXPECT_EQ(two.front->pid, 0);

    // Back to the first: the same window as before.
    swaymsg({QStringLiteral("[title=\"^one$\"] focus")});
    const auto again = frontNamed(QStringLiteral("one"));
    ASSERT_TRUE(again.front);
    EXPECT_EQ(again.front->windowId, one.front->windowId);

    // An empty workspace: no window is in front, and the backend says it can tell.
    swaymsg({QStringLiteral("workspace 9")});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            answer = reader_.front();
            return answer.answered && !answer.front;
        },
        30s))
        << "still in front: " << (answer.front ? answer.front->name.toStdString() : "?");
    EXPECT_TRUE(answer.namesWindows);
    swaymsg({QStringLiteral("workspace 1")});

    // Mousepad on the bus, then a terminal with an app id of its own over it.
    startMousepad();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            answer = reader_.front();
            return answer.front && answer.front->pid == mousepad_.processId();
        },
        30s))
        << "Mousepad in front was not named by its process";
    EXPECT_TRUE(answer.front->appId.contains(QStringLiteral("mousepad"), Qt::CaseInsensitive)) << answer.front->appId.toStdString();
    const quint64 mousepadWindow = answer.front->windowId;
    EXPECT_NE(mousepadWindow, 0u);
    ASSERT_TRUE(openFoot({QStringLiteral("--app-id=scratchpad"), QStringLiteral("--title=scratch")}));
    const auto scratch = frontNamed(QStringLiteral("scratch"));
    ASSERT_TRUE(scratch.front);
    EXPECT_EQ(scratch.front->appId, QStringLiteral("scratchpad"));
    EXPECT_EQ(scratch.front->pid, 0) << "Mousepad's last focus was lent to the terminal";
    EXPECT_NE(scratch.front->windowId, mousepadWindow);

    for (const auto& foot : terminals) {
        foot->kill();
        foot->waitForFinished(5000);
    }
}

// The user types into the note their own dictation (`murmoctl start`) writes into, with Murmo's
// window in front on sway: the note chosen in the list by keyboard, the caret at its end, and
// " alpha beta gamma" typed while the sentence plays. The words stay whole and once, the dictation
// lands whole beside them, and the store keeps what the window showed.
TEST_F(WaylandEndToEndTest, KeysTypedIntoTheNoteDuringADictationKeepTheirWordsWholeAndAreSaved)
{
    seedNote(QStringLiteral("start 1."));
    platform_ = QStringLiteral("wayland");
    startMurmo({{"copyTranscriptionsToClipboard", false}});
    if (HasFatalFailure())
        return;
    qputenv("WAYLAND_DISPLAY", test::WaylandRig::socket().toUtf8());
    UsersKeyboard keyboard;
    ASSERT_EQ(keyboard.open(), QString());
    ASSERT_EQ(murmoctl({"show", "notes"}), 0) << output_.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return swayFocusedAppId().contains(QStringLiteral("murmo"), Qt::CaseInsensitive); }, 30s))
        << "Murmo's window never had the keyboard focus: " << swayFocusedAppId().toStdString() << output_.toStdString();
    // The list holds the focus when the window comes: the note chosen by keyboard, opened, the
    // caret at its end.
    test::spinFor(1s);
    keyboard.tap(KEY_DOWN);
    keyboard.tap(KEY_ENTER);
    keyboard.tap(KEY_END, true);
    test::spinFor(300ms);

    output_ += QString::fromUtf8(murmo_.readAll());
    dictationFrom_ = output_.size();
    ASSERT_EQ(murmoctl({"start"}), 0) << output_.toStdString();
    ASSERT_TRUE(waitForOutput("Starting speech transcription")) << output_.toStdString();
    QProcess play;
    play.start("paplay", {"-d", qEnvironmentVariable("MURMO_TEST_PULSE_SINK"), speech_});
    // The typing starts before the first words are heard and goes on while they come in.
    test::spinFor(150ms);
    keyboard.typeSlowly(QStringLiteral(" alpha beta gamma"), 110ms);
    ASSERT_TRUE(test::waitUntil([&] { return play.state() == QProcess::NotRunning; }, 60s));
    test::spinFor(700ms);
    ASSERT_EQ(murmoctl({"stop"}), 0) << output_.toStdString();
    ASSERT_TRUE(waitForDictationEnd()) << output_.toStdString();
    // Past the pause after which an edit is saved.
    test::spinFor(1500ms);
    quitMurmo();

    const QList<NoteData> notes = storedNotes();
    ASSERT_EQ(notes.size(), 1) << output_.toStdString();
    const QString body = notes.first().body;
    const QString words = body.simplified();
    std::printf("the note held: %s\n", qPrintable(body));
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

// Without a status area Murmo's window waits to be asked for: Wayland cannot show a window without
// giving it the keyboard focus, and a user who types or dictates right after Murmo started (from a
// launcher, or at login) keeps typing into the application they are in.
TEST_F(WaylandEndToEndTest, MurmoStartingWithoutAStatusAreaLeavesTheFocusWhereItWas)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    panel_.reset();
    // The user's keyboard: sway gives no window the focus while the seat has none.
    qputenv("WAYLAND_DISPLAY", test::WaylandRig::socket().toUtf8());
    QString reason;
    const auto keyboard = VirtualKeyboardInputInjector::open(&reason);
    ASSERT_TRUE(keyboard) << reason.toStdString();
    const QString received = profile_ + QStringLiteral("/received");
    giveToRigUser(profile_);
    QProcessEnvironment env = test::WaylandRig::environment();
    env.insert("HOME", profile_ + "/home");
    QProcess foot;
    foot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    test::WaylandRig::start(foot, QStringLiteral("foot"),
                            {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("exec cat > '%1'").arg(received)},
                            env);
    ASSERT_TRUE(foot.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return swayFocusedAppId() == QStringLiteral("foot"); }, 30s))
        << "foot never had the keyboard focus";

    platform_ = QStringLiteral("wayland");
    startMurmo({});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(output_.contains("No status area on this desktop")) << output_.toStdString();
    // A window shown now would be mapped and focused within this time.
    test::spinFor(2s);
    EXPECT_EQ(swayFocusedAppId(), QStringLiteral("foot")) << output_.toStdString();
    quitMurmo();
    foot.kill();
    foot.waitForFinished(5000);
    EXPECT_FALSE(output_.contains("Making window visible")) << output_.toStdString();
}

// A suite run from a folder the rig's user cannot enter (a clone under /root, or under a folder
// made by mktemp -d) still starts the rig's programs: a terminal that cannot enter its working
// folder does not start its shell.
TEST(WaylandRigTest, ItsProgramsStartInAFolderTheirUserCanEnter)
{
    if (!test::WaylandRig::available())
        GTEST_SKIP() << "needs the suite's Wayland rig (sway)";
    QTemporaryDir closed;
    ASSERT_TRUE(closed.isValid());
    ASSERT_TRUE(QFile::setPermissions(closed.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(closed.path()));
    QProcess probe;
    test::WaylandRig::start(probe, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("test -r . && test -x .")},
                            test::WaylandRig::environment());
    QDir::setCurrent(before);
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace murmo

// This process watches the rig's applications and stands in for its panel, so the rig's bus is its
// session bus from the start (Qt and the accessibility library read the address once).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("MURMO_TEST_WAYLAND_BUS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("MURMO_TEST_WAYLAND_BUS"));
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
