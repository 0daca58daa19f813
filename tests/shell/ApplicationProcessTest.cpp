// Runs the murmo program itself on a fresh profile on the suite's private session bus.

#include "AccessibleTexts.h"
#include "FakeStatusNotifierWatcher.h"
#include "support/QtTestUtils.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>

namespace murmo {
namespace {

using namespace std::chrono_literals;

// The window types (_NET_WM_WINDOW_TYPE) of the top-level windows one process shows on the
// suite's X server. With no window manager there, top-level windows are the root's children.
QStringList shownWindowTypes(qint64 pid)
{
    const QByteArray name = qgetenv("MURMO_TEST_X11_DISPLAY");
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name.constData()), XCloseDisplay);
    if (!display)
        return {};
    Display* x = display.get();
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    const Atom typeAtom = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
    auto property = [x](Window window, Atom atom, Atom type, std::vector<unsigned long>& values) {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, window, atom, 0, 32, False, type, &actualType, &format, &count, &after, &data) != Success)
            return;
        if (data && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        if (data)
            XFree(data);
    };
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    QStringList types;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return {};
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        std::vector<unsigned long> owner, type;
        property(children[i], pidAtom, XA_CARDINAL, owner);
        if (owner.empty() || static_cast<qint64>(owner.front()) != pid)
            continue;
        property(children[i], typeAtom, XA_ATOM, type);
        if (char* typeName = type.empty() ? nullptr : XGetAtomName(x, type.front())) {
            types << QString::fromLatin1(typeName);
            XFree(typeName);
        }
    }
    if (children)
        XFree(children);
    return types;
}

// What an X11 launcher hears on the root window: the startup-notification messages, joined from
// their 20-byte pieces.
class StartupMessages {
public:
    StartupMessages() : display_(XOpenDisplay(qgetenv("MURMO_TEST_X11_DISPLAY").constData()), XCloseDisplay)
    {
        if (!display_)
            return;
        begin_ = XInternAtom(display_.get(), "_NET_STARTUP_INFO_BEGIN", False);
        more_ = XInternAtom(display_.get(), "_NET_STARTUP_INFO", False);
        XSelectInput(display_.get(), DefaultRootWindow(display_.get()), PropertyChangeMask);
        XSync(display_.get(), False);
    }

    // The messages whole so far.
    QList<QByteArray> received()
    {
        while (display_ && XPending(display_.get())) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (event.type != ClientMessage || event.xclient.format != 8)
                continue;
            // Other tests on the server send theirs too: the pieces are joined per sending window.
            const Window sender = event.xclient.window;
            if (event.xclient.message_type == begin_)
                partial_[sender].clear();
            else if (event.xclient.message_type != more_ || !partial_.count(sender))
                continue;
            const char* bytes = event.xclient.data.b;
            const auto length = static_cast<qsizetype>(strnlen(bytes, 20));
            partial_[sender].append(bytes, length);
            if (length < 20) {
                whole_ << partial_[sender];
                partial_.erase(sender);
            }
        }
        return whole_;
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
    Atom begin_ = None;
    Atom more_ = None;
    std::map<Window, QByteArray> partial_;
    QList<QByteArray> whole_;
};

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

    QProcess* start(const QProcessEnvironment& extra = {})
    {
        auto* process = new QProcess;
        processes_.push_back(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program under test leaves the suite's shared keyboard alone unless a test asks for
        // it: it would otherwise take the paste chord's grab and react to keys other tests press.
        env.insert("MURMO_KEYS", "null");
        env.insert(extra);
        env.insert("HOME", profile_.filePath("home"));
        env.insert("XDG_CONFIG_HOME", profile_.filePath("config"));
        env.insert("XDG_DATA_HOME", profile_.filePath("data"));
        env.insert("XDG_CACHE_HOME", profile_.filePath("cache"));
        const QString display = qEnvironmentVariable("MURMO_TEST_X11_DISPLAY");
        if (!display.isEmpty()) {
            env.insert("DISPLAY", display);
            env.insert("QT_QPA_PLATFORM", "xcb");
        }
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

// A terminal without a display: the windowing plugin would abort the process, so these
// answers must come before it loads.
TEST(ApplicationProcessWithoutDisplay, HelpAndVersionAnswerAndLeave)
{
    struct Case {
        const char* argument;
        const char* printed;
    };
    for (const Case& c : {Case{"--help", "Usage: murmo"}, Case{"-h", "murmoctl --help"},
                          Case{"--version", "com.murmo.Murmo"}}) {
        SCOPED_TRACE(c.argument);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MURMO_BINARY), {QString::fromLatin1(c.argument)});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().contains(c.printed));
    }
}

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

    // The second launch came from an X11 launcher, which waits to hear that it is complete.
    StartupMessages launcher;
    QProcessEnvironment fromLauncher;
    fromLauncher.insert("DESKTOP_STARTUP_ID", "test-launcher-1-murmo_TIME100");
    QProcess* second = start(fromLauncher);
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return output(first, firstOutput).contains("Dock icon clicked"); }))
        << firstOutput.toStdString();
    if (!qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY")) {
        EXPECT_TRUE(test::waitUntil([&] {
            return launcher.received().contains("remove: ID=test-launcher-1-murmo_TIME100");
        }));
    }
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

// The suite runs Murmo verbose to follow it; a user's run prints only what went wrong.
TEST_F(ApplicationProcess, ANormalRunPrintsOnlyWarningsAndErrors)
{
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcessEnvironment quiet;
    quiet.insert("MURMO_VERBOSE", "0");
    QProcess* process = start(quiet);
    ASSERT_TRUE(process->waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return readSettings().value("selectedModelId").isString(); }));
    test::spinFor(1s);
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(30000));
    QString printed;
    output(process, printed);
    // A commentary line starts with a symbol other than the warning's and the error's.
    static const QRegularExpression commentary(QStringLiteral("^[^\\x00-\\x7F]+\\s+\\w+: "),
                                               QRegularExpression::MultilineOption);
    for (const QString& line : printed.split(QLatin1Char('\n'))) {
        if (line.contains(commentary)) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("⚠️")) || line.startsWith(QStringLiteral("❌")))
                << line.toStdString();
        }
    }
    EXPECT_FALSE(printed.contains(QStringLiteral("Status item ready")) || printed.contains(QStringLiteral("No status area")))
        << printed.toStdString();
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

// "Show in taskbar" off makes the main window one the taskbar leaves out, but only where a status
// item can bring it back: without one the taskbar is the way back to the window.
TEST_F(ApplicationProcess, ShowInTaskbarDecidesTheMainWindowTypeWhereAStatusItemCanBringItBack)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's X server";
    struct Case {
        bool panel;
        bool showInTaskbar;
        const char* windowType;
    };
    for (const Case& c : {Case{false, false, "_NET_WM_WINDOW_TYPE_NORMAL"}, Case{true, false, "_NET_WM_WINDOW_TYPE_UTILITY"},
                          Case{true, true, "_NET_WM_WINDOW_TYPE_NORMAL"}}) {
        SCOPED_TRACE(testing::Message() << "panel " << c.panel << ", show in taskbar " << c.showInTaskbar);
        std::unique_ptr<test::FakeStatusNotifierWatcher> panel;
        if (c.panel) {
            panel = std::make_unique<test::FakeStatusNotifierWatcher>();
            ASSERT_TRUE(panel->start());
        }
        writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}, {"showInDock", c.showInTaskbar}});
        // Started from an X11 launcher: the launch ends whether a window opens or only the status item.
        StartupMessages launcher;
        QProcessEnvironment fromLauncher;
        fromLauncher.insert("DESKTOP_STARTUP_ID", "test-launcher-2-murmo_TIME200");
        QProcess* murmo = start(fromLauncher);
        ASSERT_TRUE(murmo->waitForStarted());
        QString printed;
        ASSERT_TRUE(test::waitUntil([&] {
            return output(murmo, printed).contains("Status item ready") || printed.contains("No status area")
                || printed.contains("Reopening onboarding");
        })) << printed.toStdString();
        if (printed.contains("Reopening onboarding"))
            GTEST_SKIP() << "this machine lacks a permission: the setup opens instead of the main window";
        EXPECT_EQ(printed.contains("Status item ready"), c.panel) << printed.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return launcher.received().contains("remove: ID=test-launcher-2-murmo_TIME200"); }));
        if (c.panel) {
            EXPECT_EQ(murmoctl({"show", "notes"}).exitCode, 0);
        }
        QStringList types;
        EXPECT_TRUE(test::waitUntil([&] { return !(types = shownWindowTypes(murmo->processId())).isEmpty(); }))
            << output(murmo, printed).toStdString();
        EXPECT_EQ(types, QStringList{QString::fromLatin1(c.windowType)});
        // A process that already ended has no id, and kill(0) would end this test's own group.
        ASSERT_EQ(murmo->state(), QProcess::Running)
            << "exit status " << murmo->exitStatus() << " code " << murmo->exitCode() << "\n" << output(murmo, printed).toStdString();
        ::kill(static_cast<pid_t>(murmo->processId()), SIGTERM);
        ASSERT_TRUE(murmo->waitForFinished(30000));
    }
}

// The settings name the key the program's own hotkeys dictate with, read from the window the user
// sees (through the accessibility bus): with the X11 key monitor working that is Right Ctrl.
TEST_F(ApplicationProcess, SettingsNameTheDictationKeyTheHotkeysUse)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY") || qEnvironmentVariableIsEmpty("MURMO_TEST_ATSPI"))
        GTEST_SKIP() << "needs the suite's X server and accessibility bus";
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    // The keyboard lock is held: the program may watch the server's keyboard.
    QProcessEnvironment keys;
    keys.insert("MURMO_KEYS", "xinput2");
    QProcess* murmo = start(keys);
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed;
    ASSERT_TRUE(test::waitUntil([&] {
        return output(murmo, printed).contains("Status item ready") || printed.contains("No status area")
            || printed.contains("Reopening onboarding");
    })) << printed.toStdString();
    if (printed.contains("Reopening onboarding"))
        GTEST_SKIP() << "this machine lacks a permission: the setup opens instead of the main window";
    ASSERT_EQ(murmoctl({"show", "settings"}).exitCode, 0);
    // The two modes of the dictation key are buttons, which the accessibility bus shows by name.
    QStringList texts;
    EXPECT_TRUE(test::waitUntil([&] {
        texts = test::accessibleTexts(murmo->processId());
        return texts.contains("Hold Right Ctrl to record, release to stop");
    })) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Right Ctrl + Left Ctrl to start/stop (for long recordings)"))
        << texts.join(" | ").toStdString();
    ASSERT_EQ(murmo->state(), QProcess::Running) << output(murmo, printed).toStdString();
    ::kill(static_cast<pid_t>(murmo->processId()), SIGTERM);
    ASSERT_TRUE(murmo->waitForFinished(30000));
}

}  // namespace
}  // namespace murmo
