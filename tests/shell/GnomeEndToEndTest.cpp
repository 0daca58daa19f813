// The real program on a real GNOME desktop: the suite's headless gnome-shell rig
// (scripts/testenv/45-gnome.sh) with GNOME's own portal backends. Murmo runs there as a native
// Wayland client with setup complete, asks for keyboard control through the RemoteDesktop portal,
// and the test answers GNOME's consent dialog as a user would, through the accessibility bus.
// What is checked is what a GNOME user meets: typing into an application outside the accessibility
// bus with the desktop's own layout, and a clipboard GNOME gives only to the application in front.

#include "FakeStatusNotifierWatcher.h"
#include "NoticeMonitor.h"
#include "insertion_app/InsertionRig.h"

#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "support/QtTestUtils.h"
#include "support/WaylandRig.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <cstdio>
#include <optional>

namespace murmo {
namespace {

using namespace std::chrono_literals;

// Gives a folder the suite made to the rig's user, so the programs it runs there may write it.
void giveToRigUser(const QString& path)
{
    const QByteArray user = qgetenv("MURMO_TEST_GNOME_USER");
    const passwd* pw = user.isEmpty() ? nullptr : getpwnam(user.constData());
    if (!pw)
        return;
    auto own = [&](const QString& p) { (void)::chown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid); };
    own(path);
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        own(it.next());
}

// The user's own keyboard. The rig has none plugged in, and a GNOME seat without a keyboard gives
// its clients no keyboard (nor keymap) at all; a remote desktop session of mutter's own, held by
// the test, adds one once it has pressed a key, as long as the session lasts.
class SeatKeyboard {
public:
    ~SeatKeyboard()
    {
        if (!session_.isEmpty())
            call(QStringLiteral("Stop"), {});
    }

    // Empty once the seat has the keyboard, else what went wrong.
    QString start()
    {
        QDBusMessage create = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
            QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession"));
        const QDBusReply<QDBusObjectPath> session = QDBusConnection::sessionBus().call(create);
        if (!session.isValid())
            return session.error().message();
        session_ = session.value().path();
        if (QString problem = call(QStringLiteral("Start"), {}); !problem.isEmpty())
            return problem;
        return press(kShiftL);
    }

    // Presses and releases the key of `keysym`; empty when mutter took both.
    QString press(quint32 keysym)
    {
        QString problem = call(QStringLiteral("NotifyKeyboardKeysym"), {keysym, true});
        return problem.isEmpty() ? call(QStringLiteral("NotifyKeyboardKeysym"), {keysym, false}) : problem;
    }

    // Holds the keys down in order and lets them go in reverse, as a user presses a shortcut;
    // empty when mutter took every key.
    QString chord(const QList<quint32>& keysyms)
    {
        QString problem;
        for (const quint32 keysym : keysyms)
            if (problem.isEmpty())
                problem = call(QStringLiteral("NotifyKeyboardKeysym"), {keysym, true});
        for (qsizetype i = keysyms.size() - 1; i >= 0; --i) {
            const QString released = call(QStringLiteral("NotifyKeyboardKeysym"), {keysyms[i], false});
            if (problem.isEmpty())
                problem = released;
        }
        return problem;
    }

    // Lower-case letters and spaces, one key each, as the user types them.
    QString type(const QString& text)
    {
        QString problem;
        for (const QChar c : text)
            if (problem.isEmpty())
                problem = press(c.unicode());
        return problem;
    }

    static constexpr quint32 kShiftL = 0xffe1;
    static constexpr quint32 kAltL = 0xffe9;
    static constexpr quint32 kGrave = 0x60;
    static constexpr quint32 kTab = 0xff09;
    static constexpr quint32 kHome = 0xff50;
    static constexpr quint32 kBackSpace = 0xff08;

private:
    QString call(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), session_,
                                                              QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                                              method);
        message.setArguments(arguments);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
        return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
    }

    QString session_;
};

// The rig's applications as a screen reader meets them: murmo-atspi-walker run as the rig's user
// (an application's accessibility bridge answers only its own user). It answers GNOME's
// RemoteDesktop consent dialog (xdg-desktop-portal-gnome) and reads an editor's text.
class RigWalker : public test::LineDrivenProcess {
public:
    QString start()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::GnomeRig::start(process_, QStringLiteral(MURMO_ATSPI_WALKER), {}, test::GnomeRig::environment());
        if (!process_.waitForStarted(5000))
            return QStringLiteral("cannot start murmo-atspi-walker");
        const QByteArray ready = readLine(10000);
        return ready == "ready" ? QString() : QStringLiteral("the walker did not start: %1").arg(QString::fromUtf8(ready));
    }

    // Waits for the dialog and allows keyboard control ("Allow remote interaction", then "Share")
    // or refuses it ("Cancel"). Empty once answered, else what was seen.
    QString answerConsent(bool allow)
    {
        QString seen;
        bool toggled = false;
        const bool answered = test::waitUntil(
            [&] {
                const qint64 pid = portalPid();
                if (pid <= 0)
                    return false;
                const QList<Node> nodes = tree(pid);
                seen.clear();
                for (const Node& node : nodes)
                    seen += node.role + QLatin1Char(' ') + node.name + QLatin1Char('\n');
                if (!allow)
                    return perform(pid, nodes, QStringLiteral("push button"), QStringLiteral("Cancel"), "click");
                const Node* interaction = find(nodes, QStringLiteral("check box"), QStringLiteral("Allow remote interaction"));
                if (!interaction)
                    return false;
                // Toggled once: the box's state is read back late, and a second toggle would take
                // the permission away again.
                if (!interaction->states.contains(QStringLiteral("checked"))) {
                    if (!toggled)
                        toggled = perform(pid, nodes, interaction->role, interaction->name, "toggle");
                    return false;
                }
                // "Share" takes clicks once the dialog has seen the box checked.
                return perform(pid, nodes, QStringLiteral("push button"), QStringLiteral("Share"), "click");
            },
            30s);
        return answered ? QString() : QStringLiteral("no consent dialog to answer; the portal showed:\n") + seen;
    }

    // The focused editable text of the application `pid` as a screen reader reads it, once there
    // is one; null before.
    std::optional<QString> focusedText(qint64 pid)
    {
        for (const Node& node : tree(pid)) {
            if (node.role == QLatin1String("text") && node.states.split(QLatin1Char(',')).contains(QStringLiteral("focused")))
                return node.text;
        }
        return std::nullopt;
    }

    // The text of every document of the application `pid`, focused or not, in the bus's order.
    QStringList documentTexts(qint64 pid)
    {
        QStringList texts;
        for (const Node& node : tree(pid))
            if (node.role == QLatin1String("text"))
                texts.append(node.text);
        return texts;
    }

private:
    struct Node {
        QString path, role, name, states, text;
    };

    static qint64 portalPid()
    {
        const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(
            QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"));
        return pid.isValid() ? qint64(pid.value()) : 0;
    }

    QList<Node> tree(qint64 pid)
    {
        QList<Node> nodes;
        process_.write("tree " + QByteArray::number(pid) + '\n');
        for (QByteArray line = readLine(10000); line.startsWith("node"); line = readLine(10000)) {
            const QList<QByteArray> fields = line.split('\t');
            nodes.append({QString::fromUtf8(fields.value(1)), QString::fromUtf8(fields.value(2)),
                          QString::fromUtf8(fields.value(3)), QString::fromUtf8(fields.value(4)),
                          QString::fromUtf8(fields.value(7))});
        }
        return nodes;
    }

    // GTK names a button by its mnemonic label and its label ("_Share Share").
    static const Node* find(const QList<Node>& nodes, const QString& role, const QString& name)
    {
        for (const Node& node : nodes)
            if (node.role == role && (node.name == name || node.name.split(QLatin1Char(' ')).contains(name)))
                return &node;
        return nullptr;
    }

    bool perform(qint64 pid, const QList<Node>& nodes, const QString& role, const QString& name, const char* action)
    {
        const Node* node = find(nodes, role, name);
        if (!node || !node->states.contains(QStringLiteral("sensitive")))
            return false;
        return command("do " + QByteArray::number(pid) + ' ' + (node->path.isEmpty() ? "-" : node->path.toUtf8()) + ' ' +
                       action) == "done 1";
    }
};

using test::NoticeMonitor;

class GnomeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("MURMO_TEST_GNOME_PROBLEM"))
            FAIL() << "GNOME is installed but its rig did not start: " << qPrintable(qEnvironmentVariable("MURMO_TEST_GNOME_PROBLEM"));
        if (!test::GnomeRig::available())
            GTEST_SKIP() << "needs the suite's GNOME rig (scripts/test with gnome-shell installed)";
        profile_ = qEnvironmentVariable("MURMO_TEST_GNOME_HOME") + QStringLiteral("/profile-") +
                   QString::number(::getpid()) + QLatin1Char('-') + QString::number(++profiles_);
        for (const char* sub : {"config/Murmo", "data", "cache", "home"})
            ASSERT_TRUE(QDir().mkpath(profile_ + QLatin1Char('/') + QLatin1String(sub)));
        ASSERT_TRUE(panel_.start());
    }

    void TearDown() override
    {
        if (murmo_.state() != QProcess::NotRunning) {
            murmo_.kill();
            murmo_.waitForFinished(5000);
        }
    }

    // The rig's desktop, with this test's profile for home and the XDG folders.
    QProcessEnvironment profileEnvironment() const
    {
        QProcessEnvironment env = test::GnomeRig::environment();
        env.insert("HOME", profile_ + "/home");
        env.insert("XDG_CONFIG_HOME", profile_ + "/config");
        env.insert("XDG_DATA_HOME", profile_ + "/data");
        env.insert("XDG_CACHE_HOME", profile_ + "/cache");
        return env;
    }

    QProcessEnvironment murmoEnvironment() const
    {
        QProcessEnvironment env = profileEnvironment();
        // A native Wayland client, as on a GNOME desktop: GNOME's compositor decides whether its
        // clipboard offers are taken.
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("MURMO_LLM", "none");
        return env;
    }

    TranscriptionStore& notes()
    {
        if (!notes_) {
            qputenv("XDG_CONFIG_HOME", (profile_ + "/config").toUtf8());
            qputenv("XDG_DATA_HOME", (profile_ + "/data").toUtf8());
            stored_ = SettingsStore::openDefault();
            notes_ = std::make_unique<TranscriptionStore>(NotesStoreLocation::defaultLocation(), *stored_, std::nullopt,
                                                          "legacyNotesMigrated.v1");
        }
        return *notes_;
    }

    // Murmo with a note it keeps from an earlier day (`murmoctl new` would open it in Murmo's
    // window, which GNOME then puts in front), once the desktop has answered its request for
    // keyboard control as `allow` says.
    void startMurmo(const QString& note, bool allow)
    {
        QString failure;
        ASSERT_FALSE(notes().createNote(std::nullopt, note, 1.0f, std::nullopt, std::nullopt, &failure).id.isNull())
            << failure.toStdString();
        notes_.reset();
        const QJsonObject settings{{"hasCompletedSetup", true},
                                   {"enableAICleanup", false},
                                   {"enableAITitleGeneration", false},
                                   {"copyTranscriptionsToClipboard", false}};
        QFile file(profile_ + "/config/Murmo/settings.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
        file.close();
        giveToRigUser(profile_);
        murmo_.setProcessChannelMode(QProcess::MergedChannels);
        test::GnomeRig::start(murmo_, QStringLiteral(MURMO_BINARY), {}, murmoEnvironment());
        ASSERT_TRUE(murmo_.waitForStarted());
        ASSERT_TRUE(waitForOutput("Status item ready")) << output_.toStdString();
        ASSERT_TRUE(waitForOutput("Input injection: remote-desktop")) << output_.toStdString();
        ASSERT_EQ(walker_.start(), QString());
        ASSERT_EQ(walker_.answerConsent(allow).toStdString(), "") << output_.toStdString();
        if (allow)
            ASSERT_TRUE(waitForOutput("RemoteDesktop portal session started")) << output_.toStdString();
        else
            ASSERT_TRUE(waitForOutput("Keyboard access for Murmo was refused")) << output_.toStdString();
    }

    struct Answer {
        int exitCode = -1;
        QString said;
    };
    Answer murmoctl(const QStringList& arguments)
    {
        QProcess ctl;
        ctl.setProcessChannelMode(QProcess::MergedChannels);
        test::GnomeRig::start(ctl, QStringLiteral(MURMOCTL_BINARY), arguments, murmoEnvironment());
        ctl.waitForFinished(60000);
        const Answer answer{ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1,
                            QString::fromUtf8(ctl.readAll())};
        output_ += QStringLiteral("[murmoctl %1 -> %2] %3").arg(arguments.join(' ')).arg(answer.exitCode).arg(answer.said);
        return answer;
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

    // foot in the rig, its shell copying every byte it gets, raw, into a file of the profile;
    // returns once that shell has started.
    void startFoot(QProcess& foot)
    {
        foot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::GnomeRig::start(foot, QStringLiteral("foot"),
                              {QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("stty raw -echo && exec cat > '%1'").arg(receivedPath())},
                              profileEnvironment());
        ASSERT_TRUE(foot.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(receivedPath()); }, 30s)) << "foot did not start its shell";
    }

    // foot (see startFoot) in front of `editor`: the editor's document lost the focus, and a key the
    // user presses reaches foot.
    void startFootInFrontOf(QProcess& foot, const QProcess& editor, SeatKeyboard& keyboard)
    {
        startFoot(foot);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(test::waitUntil([&] { return !walker_.focusedText(editor.processId()).has_value(); }, 30s))
            << "the editor kept the focus";
        ASSERT_TRUE(test::waitUntil(
            [&] {
                keyboard.press('.');
                return test::waitUntil([&] { return receivedText().contains('.'); }, 500ms);
            },
            30s))
            << "foot never had the keyboard focus";
    }

    // GNOME Text Editor in front with its empty document focused, as the bus tells a screen reader.
    // Standalone, it opens no window for another `gnome-text-editor` started later.
    void startTextEditor(QProcess& editor, bool standalone = true)
    {
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::GnomeRig::start(editor, QStringLiteral("gnome-text-editor"),
                              standalone ? QStringList{QStringLiteral("--standalone")} : QStringList{}, profileEnvironment());
        ASSERT_TRUE(editor.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return walker_.focusedText(editor.processId()) == QString(); }, 30s))
            << "GNOME Text Editor showed no focused document";
    }

    // Murmo allowed the keyboard, with `note` to paste, then GNOME Text Editor in front (see
    // startTextEditor).
    void startMurmoAndTextEditor(const QString& note, QProcess& editor, bool standalone = true)
    {
        startMurmo(note, true);
        if (HasFatalFailure())
            return;
        startTextEditor(editor, standalone);
    }

    // A second window of the running `editor` (not standalone), as its "New Window" opens one: in
    // front with its empty document focused.
    void openTextEditorWindow(const QProcess& editor)
    {
        QProcess opener;
        opener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::GnomeRig::start(opener, QStringLiteral("gnome-text-editor"), {QStringLiteral("--new-window")},
                              profileEnvironment());
        ASSERT_TRUE(opener.waitForFinished(30000));
        ASSERT_TRUE(test::waitUntil([&] { return walker_.focusedText(editor.processId()) == QString(); }, 30s))
            << "GNOME Text Editor showed no second window with a focused document";
    }

    // Whether the editor's focused document comes to read `expected` (a failure of the test if not).
    bool editorReads(const QProcess& editor, const QString& expected)
    {
        std::optional<QString> read;
        const bool reads =
            test::waitUntil([&] { return (read = walker_.focusedText(editor.processId())) == expected; }, 30s);
        EXPECT_TRUE(reads) << read.value_or(QStringLiteral("<no focused document>")).toStdString() << "\n"
                           << output_.toStdString();
        return reads;
    }

    QString receivedPath() const { return profile_ + QStringLiteral("/received"); }

    // What foot's shell has received so far.
    QString receivedText() const
    {
        QFile file(receivedPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void quitMurmo()
    {
        ::kill(static_cast<pid_t>(murmo_.processId()), SIGTERM);
        ASSERT_TRUE(murmo_.waitForFinished(30000));
        output_ += QString::fromUtf8(murmo_.readAll());
        EXPECT_EQ(murmo_.exitStatus(), QProcess::NormalExit) << output_.toStdString();
    }

    static inline int profiles_ = 0;
    test::FakeStatusNotifierWatcher panel_;
    RigWalker walker_;
    std::unique_ptr<SettingsStore> stored_;
    std::unique_ptr<TranscriptionStore> notes_;
    QString profile_;
    QProcess murmo_;
    QString output_;
};

// GNOME's portal types a character by finding a key for it in the session's layout, and drops one
// the layout lacks with no word to anyone. Into foot, a terminal outside the accessibility bus
// (every byte it sends its program kept raw): what the US layout has arrives, and the user is told
// which characters did not; the note keeps them all, and `murmoctl paste` fails saying so.
TEST_F(GnomeEndToEndTest, CharactersTheLayoutLacksAreNamedNotDroppedSilently)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    SeatKeyboard keyboard;
    ASSERT_EQ(keyboard.start(), QString());
    const QString note = QStringLiteral("café Zürich naïve");
    startMurmo(note, true);
    if (HasFatalFailure())
        return;
    NoticeMonitor notices(qEnvironmentVariable("MURMO_TEST_GNOME_BUS"));
    ASSERT_TRUE(notices.start());

    QProcess foot;
    startFoot(foot);
    if (HasFatalFailure())
        return;
    // foot is in front and takes keys once a key the user presses reaches it.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            keyboard.press('.');
            return test::waitUntil([&] { return receivedText().contains('.'); }, 500ms);
        },
        30s))
        << "foot never had the keyboard focus";
    // The keys of one keyboard arrive in order: once a comma pressed after the probes is in,
    // every probe is.
    ASSERT_EQ(keyboard.press(','), QString());
    ASSERT_TRUE(test::waitUntil([&] { return receivedText().endsWith(','); }, 30s)) << receivedText().toStdString();
    const QString before = receivedText();

    const Answer paste = murmoctl({"paste"});
    EXPECT_NE(paste.exitCode, 0) << output_.toStdString();
    EXPECT_TRUE(paste.said.contains("without the characters your keyboard layout has no keys for")) << paste.said.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return receivedText() == before + QStringLiteral("caf Zrich nave"); }, 30s))
        << receivedText().toStdString() << "\n" << output_.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return notices.seen().contains("Some Characters Not Typed"); }, 10s))
        << notices.seen().toStdString();
    EXPECT_TRUE(notices.seen().contains(QStringLiteral("no keys for é ü ï"))) << notices.seen().toStdString();
    // Nothing else arrives later: murmo had sent all it typed before it answered, and a key the
    // user presses now reaches mutter after those.
    ASSERT_EQ(keyboard.press(','), QString());
    ASSERT_TRUE(test::waitUntil([&] { return receivedText().endsWith(','); }, 30s)) << receivedText().toStdString();
    EXPECT_EQ(receivedText(), before + QStringLiteral("caf Zrich nave,"));
    foot.kill();
    foot.waitForFinished(5000);
    quitMurmo();

    const QList<NoteData> kept = notes().notes();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().body, note) << "the note keeps every character";
}

// With no keyboard plugged in, GNOME gives the seat the keyboard of Murmo's remote desktop
// session only once a key of it was pressed, and its layout after that: the first paste after the
// user allowed keyboard control waits for both. Every character the layout has arrives, the rest
// are named, and the paste does not claim to have done what it could not check.
TEST_F(GnomeEndToEndTest, TheFirstPasteAfterConsentWaitsForTheDesktopsKeyboard)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    const QString note = QStringLiteral("Grüße aus Köln: naïve café “quoted” text");
    startMurmo(note, true);
    if (HasFatalFailure())
        return;

    QProcess foot;
    startFoot(foot);
    if (HasFatalFailure())
        return;
    // foot, the newest window, gets the focus once mutter has mapped it (nothing to ask: no
    // keyboard, and foot is not on the accessibility bus).
    test::waitUntil([] { return false; }, 1s);

    const Answer paste = murmoctl({"paste"});
    EXPECT_NE(paste.exitCode, 0) << output_.toStdString();
    EXPECT_TRUE(paste.said.contains("without the characters your keyboard layout has no keys for")) << paste.said.toStdString();
    // A key of the test's own keyboard, pressed after the paste answered, arrives after all it typed.
    SeatKeyboard keyboard;
    ASSERT_EQ(keyboard.start(), QString());
    ASSERT_EQ(keyboard.press(','), QString());
    ASSERT_TRUE(test::waitUntil([&] { return receivedText().endsWith(','); }, 30s)) << receivedText().toStdString();
    EXPECT_EQ(receivedText(), QStringLiteral("Gre aus Kln: nave caf quoted text,")) << output_.toStdString();
    foot.kill();
    foot.waitForFinished(5000);
    quitMurmo();
}

// GNOME names no window in front, and foot is not on the accessibility bus: Murmo cannot read
// what is before the caret nor tell which window is in front. Two pastes with nothing in between
// that moved the focus go to the same place and are one space apart, as on X11.
TEST_F(GnomeEndToEndTest, TwoPastesIntoAWindowMurmoCannotReadAreOneSpaceApart)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    const QString note = QStringLiteral("the meeting is tomorrow");
    startMurmo(note, true);
    if (HasFatalFailure())
        return;

    QProcess foot;
    startFoot(foot);
    if (HasFatalFailure())
        return;
    // foot, the newest window, gets the focus once mutter has mapped it.
    test::waitUntil([] { return false; }, 1s);

    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    // A key of the test's own keyboard, pressed after the pastes answered, arrives after all they typed.
    SeatKeyboard keyboard;
    ASSERT_EQ(keyboard.start(), QString());
    ASSERT_EQ(keyboard.press(','), QString());
    ASSERT_TRUE(test::waitUntil([&] { return receivedText().endsWith(','); }, 30s)) << receivedText().toStdString();
    EXPECT_EQ(receivedText().toStdString(), (note + QLatin1Char(' ') + note + QLatin1Char(',')).toStdString())
        << output_.toStdString();
    foot.kill();
    foot.waitForFinished(5000);
    quitMurmo();
}

// GNOME Text Editor, a GTK 4 application on the accessibility bus: Murmo reads what is before the
// caret there (the consent dialog it answered before is closed and no longer counts as the
// field), so the second paste starts with a space.
TEST_F(GnomeEndToEndTest, TwoPastesIntoGnomeTextEditorAreOneSpaceApart)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-text-editor")).isEmpty())
        GTEST_SKIP() << "gnome-text-editor is not installed";
    // The user's keyboard: without one GNOME makes no window active, and the bus names none.
    SeatKeyboard keyboard;
    ASSERT_EQ(keyboard.start(), QString());
    const QString note = QStringLiteral("the weather today");
    QProcess editor;
    startMurmoAndTextEditor(note, editor);
    if (HasFatalFailure())
        return;

    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    editorReads(editor, note + QLatin1Char(' ') + note);
    editor.kill();
    editor.waitForFinished(5000);
    quitMurmo();
}

// Writing in GNOME Text Editor between other windows: the dictation is one space after the word
// the user typed just before, after the word before the caret once the user comes back from a
// terminal Murmo typed into, and right at the caret where the user moved it to a line's start.
// (GTK 4.8 says "showing" only of its windows: its text view was never taken for the focused
// field, and the space went by what Murmo had written last, glued to the user's word and to
// Murmo's own once it had written elsewhere.)
TEST_F(GnomeEndToEndTest, InGnomeTextEditorADictationIsOneSpaceAfterTheWordBeforeTheCaret)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-text-editor")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "gnome-text-editor or foot is not installed";
    SeatKeyboard keyboard;
    ASSERT_EQ(keyboard.start(), QString());
    const QString note = QStringLiteral("the weather today");
    QProcess editor;
    startMurmoAndTextEditor(note, editor);
    if (HasFatalFailure())
        return;

    ASSERT_EQ(keyboard.type(QStringLiteral("word")), QString());
    ASSERT_TRUE(editorReads(editor, QStringLiteral("word")));
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    const QString first = QStringLiteral("word ") + note;
    ASSERT_TRUE(editorReads(editor, first));

    // foot, a terminal outside the accessibility bus, in front; Murmo types the note there.
    QProcess foot;
    startFootInFrontOf(foot, editor, keyboard);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return receivedText().endsWith(note); }, 30s)) << receivedText().toStdString();

    // Back to the editor with Alt+Tab: its text view says it has the focus again.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return keyboard.chord({SeatKeyboard::kAltL, SeatKeyboard::kTab}) == QString() &&
                   test::waitUntil([&] { return walker_.focusedText(editor.processId()).has_value(); }, 5s);
        },
        30s))
        << "GNOME Text Editor never came back to the front";
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    const QString second = first + QLatin1Char(' ') + note;
    ASSERT_TRUE(editorReads(editor, second));

    // The caret moved to the line's start, where no word is before it.
    ASSERT_EQ(keyboard.press(SeatKeyboard::kHome), QString());
    // A key the user presses after Home reaches the editor after it; typed at the start, it shows
    // the caret is there, and Backspace takes it back.
    ASSERT_EQ(keyboard.type(QStringLiteral("x")), QString());
    ASSERT_TRUE(editorReads(editor, QStringLiteral("x") + second));
    ASSERT_EQ(keyboard.press(SeatKeyboard::kBackSpace), QString());
    ASSERT_TRUE(editorReads(editor, second));
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    editorReads(editor, note + second);

    foot.kill();
    foot.waitForFinished(5000);
    editor.kill();
    editor.waitForFinished(5000);
    quitMurmo();
}

// A second window of GNOME Text Editor, which GTK 4.8 shows on the bus as a filler that never says
// it is shown nor active (only its events tell when it gains and loses the activation), and whose
// document, focused as it opened, never told the bus so: the dictation is one space after the word
// the user typed there, and after the word in the first window once the user switched back to it
// with Alt+`. (The focused field of that window was never found, and the space went by what Murmo
// had written last: the dictation was glued to the user's word.) With a terminal outside the bus
// in front, neither window's document is taken for the field: the terminal gets the dictation.
TEST_F(GnomeEndToEndTest, InASecondGnomeTextEditorWindowADictationIsOneSpaceAfterTheWordBeforeTheCaret)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-text-editor")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "gnome-text-editor or foot is not installed";
    SeatKeyboard keyboard;
    ASSERT_EQ(keyboard.start(), QString());
    const QString note = QStringLiteral("the weather today");
    QProcess editor;
    startMurmoAndTextEditor(note, editor, false);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(keyboard.type(QStringLiteral("first")), QString());
    ASSERT_TRUE(editorReads(editor, QStringLiteral("first")));

    openTextEditorWindow(editor);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(keyboard.type(QStringLiteral("word")), QString());
    ASSERT_TRUE(editorReads(editor, QStringLiteral("word")));
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    ASSERT_TRUE(editorReads(editor, QStringLiteral("word ") + note));

    // Back to the first window: its document says it has the focus again, the second's no longer.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return keyboard.chord({SeatKeyboard::kAltL, SeatKeyboard::kGrave}) == QString() &&
                   test::waitUntil([&] { return walker_.focusedText(editor.processId()) == QStringLiteral("first"); }, 5s);
        },
        30s))
        << "the editor's first window never came back to the front";
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    ASSERT_TRUE(editorReads(editor, QStringLiteral("first ") + note));

    QProcess foot;
    startFootInFrontOf(foot, editor, keyboard);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(murmoctl({"paste"}).exitCode, 0) << output_.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return receivedText().endsWith(note); }, 30s)) << receivedText().toStdString();
    QStringList documents = walker_.documentTexts(editor.processId());
    documents.sort();
    EXPECT_EQ(documents, (QStringList{QStringLiteral("first ") + note, QStringLiteral("word ") + note}));

    foot.kill();
    foot.waitForFinished(5000);
    editor.kill();
    editor.waitForFinished(5000);
    quitMurmo();
}

// GNOME Shell names no windows to its clients: the window in front is the one on the accessibility
// bus that says it is active. One process with two windows (as GNOME Terminal runs all its
// windows): switched to with Alt+`, the second is another window than the first, and switched
// back the first is the window it was. A terminal outside the bus in front is not taken for the
// window whose field was the focus the bus told last: what is in front is then not known.
TEST_F(GnomeEndToEndTest, TheWindowInFrontIsTheActiveOneOnTheBus)
{
    if (QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty())
        GTEST_SKIP() << "foot is not installed";
    SeatKeyboard keyboard;
    ASSERT_EQ(keyboard.start(), QString());
    giveToRigUser(profile_);
    test::RigAccessibilityReader reader;
    ASSERT_EQ(reader.start<test::GnomeRig>(QStringLiteral(MURMO_ATSPI_READER)), QString());
    test::FieldApp field;
    ASSERT_EQ(field.startOnWayland<test::GnomeRig>(QStringLiteral(MURMO_FIELD_APP), true), QString());
    test::RigAccessibilityReader::FrontAnswer answer;
    const auto frontIs = [&](const std::function<bool(const test::RigAccessibilityReader::Front&)>& wanted,
                             std::chrono::milliseconds timeout = 30s) {
        return test::waitUntil(
            [&] {
                answer = reader.front();
                return answer.front && wanted(*answer.front);
            },
            timeout);
    };
    ASSERT_TRUE(frontIs([&](const auto& front) { return front.pid == field.pid(); })) << "the field app was never named";
    EXPECT_FALSE(answer.namesWindows) << "GNOME Shell does not tell which window is active";
    const quint64 first = answer.front->windowId;
    ASSERT_NE(first, 0u);

    // GNOME leaves a window nobody asked for with a key behind the one in front.
    ASSERT_EQ(field.command("window second"), "ok");
    quint64 second = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            if (keyboard.chord({SeatKeyboard::kAltL, SeatKeyboard::kGrave}) != QString())
                return false;
            second = frontIs([&](const auto& front) { return front.windowId != first; }, 5s) ? answer.front->windowId : 0;
            return second != 0;
        },
        60s))
        << "the second window was never named";
    EXPECT_EQ(answer.front->pid, field.pid()) << "one process, two windows";
    ASSERT_EQ(keyboard.chord({SeatKeyboard::kAltL, SeatKeyboard::kGrave}), QString());
    EXPECT_TRUE(frontIs([&](const auto& front) { return front.windowId == first; }))
        << "switched back, the first window is the one it was";

    std::printf("windows of the field app: %llu, %llu\n", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));

    // GNOME Text Editor shows its second window on the bus as a filler that is never shown nor
    // active, and tells only by events when it gains and loses the activation: in front, it is
    // that window of the editor, and the first is never taken for it.
    if (!QStandardPaths::findExecutable(QStringLiteral("gnome-text-editor")).isEmpty()) {
        QProcess editor;
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::GnomeRig::start(editor, QStringLiteral("gnome-text-editor"), {}, profileEnvironment());
        ASSERT_TRUE(editor.waitForStarted());
        ASSERT_TRUE(frontIs([&](const auto& front) { return front.pid == editor.processId(); }))
            << "the editor in front was never named";
        const quint64 editorsFirst = answer.front->windowId;
        QProcess opener;
        test::GnomeRig::start(opener, QStringLiteral("gnome-text-editor"), {QStringLiteral("--new-window")},
                              profileEnvironment());
        ASSERT_TRUE(opener.waitForFinished(30000));
        const auto secondInFront = [&] {
            return test::waitUntil(
                [&] {
                    answer = reader.front();
                    return answer.front && answer.front->pid == editor.processId() && answer.front->windowId != editorsFirst;
                },
                5s);
        };
        // Opened in front; where GNOME left it behind, Alt+` brings it.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return secondInFront() ||
                       (keyboard.chord({SeatKeyboard::kAltL, SeatKeyboard::kGrave}) == QString() && secondInFront());
            },
            60s))
            << "the editor's second window was never named in front";
        for (int i = 0; i < 20; ++i) {
            answer = reader.front();
            EXPECT_FALSE(answer.front && answer.front->windowId == editorsFirst) << "the first window came back unasked";
        }
        editor.kill();
        editor.waitForFinished(5000);
    }

    QProcess foot;
    startFoot(foot);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            answer = reader.front();
            return answer.answered && !answer.front;
        },
        30s))
        << "a terminal outside the bus in front was taken for " << (answer.front ? answer.front->name.toStdString() : "?");
    foot.kill();
    foot.waitForFinished(5000);
}

// GNOME lets only the application in front set the clipboard, and the user refused Murmo the
// keyboard: `murmoctl copy` and `murmoctl paste` say they could not, with a failing status, and
// the user's own clipboard and field are as they were.
TEST_F(GnomeEndToEndTest, CopyAndPasteFailWhenGnomeRefusesTheClipboardAndTheKeyboard)
{
    SeatKeyboard keyboard;
    ASSERT_EQ(keyboard.start(), QString());
    startMurmo(QStringLiteral("the latest note"), false);
    if (HasFatalFailure())
        return;
    test::FieldApp field;
    ASSERT_EQ(field.startOnWayland<test::GnomeRig>(QStringLiteral(MURMO_FIELD_APP), false), QString());
    ASSERT_TRUE(field.focus("single"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return field.copy(QStringLiteral("the user's own clipboard")) && field.clipboard() == "the user's own clipboard"; },
        10s))
        << "the field app in front could not set GNOME's clipboard";

    const Answer copy = murmoctl({"copy"});
    EXPECT_NE(copy.exitCode, 0) << output_.toStdString();
    EXPECT_TRUE(copy.said.contains("could not put the latest note on the clipboard")) << copy.said.toStdString();
    EXPECT_EQ(field.clipboard(), QStringLiteral("the user's own clipboard")) << output_.toStdString();

    const Answer paste = murmoctl({"paste"});
    EXPECT_NE(paste.exitCode, 0) << output_.toStdString();
    EXPECT_TRUE(paste.said.contains("could neither paste the latest note here nor put it on the clipboard"))
        << paste.said.toStdString();
    EXPECT_TRUE(paste.said.contains("Keyboard access for Murmo was refused")) << paste.said.toStdString();
    // Nothing was typed: murmo had sent any key it typed before it answered, and a key the user
    // presses now reaches mutter after those.
    ASSERT_EQ(keyboard.press('x'), QString());
    ASSERT_TRUE(test::waitUntil([&] { return field.text("single").endsWith('x'); }, 30s)) << field.text("single").toStdString();
    EXPECT_EQ(field.text("single"), QStringLiteral("x"));
    EXPECT_EQ(field.clipboard(), QStringLiteral("the user's own clipboard"));
    quitMurmo();
}

}  // namespace
}  // namespace murmo

// This process answers the rig's consent dialog and stands in for its panel, so the rig's bus is
// its session bus from the start (Qt reads the address once).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("MURMO_TEST_GNOME_BUS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("MURMO_TEST_GNOME_BUS"));
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
