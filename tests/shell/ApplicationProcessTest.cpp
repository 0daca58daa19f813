// Runs the murmo program itself on a fresh profile on the suite's private session bus.

#include "AccessibleTexts.h"
#include "FakeNotificationServer.h"
#include "FakeStatusNotifierWatcher.h"
#include "PipedSpeechModel.h"
#include "PrivateServices.h"
#include "XTestKey.h"
#include "speech/models/FakeModelHub.h"
#include "support/QtTestUtils.h"
#include "support/SmallDisk.h"
#include "support/TestProcesses.h"

#include "core/SettingsStore.h"
#include "data/notes/NotesTestSupport.h"
#include "shell/ShutdownDeadline.h"
#include "whisper/RandomModelWriter.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

// After Qt: the X11 headers define names (None, Status, Bool) that Qt uses.
#include "FakeSessionManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>


namespace murmo {
namespace {

using namespace std::chrono_literals;

// A top-level window one process shows on the suite's X server, as a taskbar sees it. With no
// window manager there, top-level windows are the root's children.
struct ShownWindow {
    Window id = 0;
    QString type;               // _NET_WM_WINDOW_TYPE
    bool skipsTaskbar = false;  // _NET_WM_STATE holds _NET_WM_STATE_SKIP_TASKBAR
    bool transient = false;     // WM_TRANSIENT_FOR names another window
};

std::vector<ShownWindow> shownWindows(qint64 pid)
{
    const QByteArray name = qgetenv("MURMO_TEST_X11_DISPLAY");
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name.constData()), XCloseDisplay);
    if (!display)
        return {};
    Display* x = display.get();
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    const Atom typeAtom = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
    const Atom stateAtom = XInternAtom(x, "_NET_WM_STATE", False);
    const Atom skipTaskbar = XInternAtom(x, "_NET_WM_STATE_SKIP_TASKBAR", False);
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
    std::vector<ShownWindow> shown;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return {};
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        std::vector<unsigned long> owner, type, state, transient;
        property(children[i], pidAtom, XA_CARDINAL, owner);
        if (owner.empty() || static_cast<qint64>(owner.front()) != pid)
            continue;
        ShownWindow window;
        window.id = children[i];
        property(children[i], typeAtom, XA_ATOM, type);
        if (char* typeName = type.empty() ? nullptr : XGetAtomName(x, type.front())) {
            window.type = QString::fromLatin1(typeName);
            XFree(typeName);
        }
        property(children[i], stateAtom, XA_ATOM, state);
        window.skipsTaskbar = std::find(state.begin(), state.end(), skipTaskbar) != state.end();
        property(children[i], XA_WM_TRANSIENT_FOR, XA_WINDOW, transient);
        window.transient = !transient.empty() && transient.front() != 0;
        shown.push_back(window);
    }
    if (children)
        XFree(children);
    return shown;
}

// The one window the process shows; none (id 0) while it shows none or more than one.
ShownWindow onlyWindowOf(qint64 pid)
{
    const std::vector<ShownWindow> windows = shownWindows(pid);
    return windows.size() == 1 ? windows.front() : ShownWindow{};
}

// What a window manager sends when the user closes a window.
void closeWindow(Window window)
{
    const QByteArray name = qgetenv("MURMO_TEST_X11_DISPLAY");
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name.constData()), XCloseDisplay);
    if (!display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    XSync(display.get(), False);
}

// The item one process registered with the watcher; empty until it has.
QString registeredItem(const test::FakeStatusNotifierWatcher& watcher, qint64 pid)
{
    for (const QString& item : watcher.items()) {
        const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(item);
        if (owner.isValid() && owner.value() == uint(pid))
            return item;
    }
    return {};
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

    // Writes notes into the profile's store file as another program would, before Murmo starts.
    void storeNotes(const std::vector<PersistentNoteData>& notes)
    {
        QDir().mkpath(profile_.filePath("data/Murmo"));
        const auto settings = SettingsStore::inMemory();
        test::otherWriter(profile_.filePath("data/Murmo/notes.store"), *settings)->upsertNotes(notes);
    }

    // Notes dictated the given numbers of days ago, titled "Dictated <n> days ago", half a day off
    // the boundaries of whole days, which move on while a test runs.
    void storeNotesDictatedDaysAgo(const std::vector<int>& days)
    {
        std::vector<PersistentNoteData> notes;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int day : days) {
            PersistentNoteData note;
            note.id = QUuid::createUuid();
            note.title = note.body = QStringLiteral("Dictated %1 days ago").arg(day);
            note.createdAt = note.updatedAt = now.addDays(-day).addSecs(12 * 3600);
            notes.push_back(note);
        }
        storeNotes(notes);
    }

    // libfaketime, which a test hands the program (LD_PRELOAD) to set its clock; empty without it.
    static QString faketimeLibrary()
    {
        const QString library = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
        return QFile::exists(library) ? library : QString();
    }

    // The program's clock as libfaketime sets it (`clock`: FAKETIME), with no system bus: nothing
    // then says whether the clock is synchronized, whatever the machine running the tests says.
    static void fakeClock(QProcessEnvironment& env, const QString& library, const char* clock)
    {
        env.insert("LD_PRELOAD", library);
        env.insert("FAKETIME", clock);
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    }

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

    QProcess* start(const QProcessEnvironment& extra = {}, const QStringList& arguments = {},
                    QProcess::ProcessChannelMode channels = QProcess::MergedChannels)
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
        process->setProcessChannelMode(channels);
        test::endWithTheTest(*process);
        process->start(QStringLiteral(MURMO_BINARY), arguments);
        return process;
    }

    // What starts Murmo or murmoctl on `session` instead of the suite's bus.
    static QProcessEnvironment onBus(const test::PrivateSessionBus& session)
    {
        QProcessEnvironment env;
        env.insert("DBUS_SESSION_BUS_ADDRESS", session.address());
        return env;
    }

    // murmoctl on the same bus and profile; standard output, standard error and the status.
    struct CtlResult {
        int exitCode = -1;
        QString out;
        QString err;
    };
    CtlResult murmoctl(const QStringList& arguments, const QProcessEnvironment& extra = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        env.insert("XDG_CONFIG_HOME", profile_.filePath("config"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MURMOCTL_BINARY), arguments);
        if (!process.waitForFinished(60000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Murmo has answered a call that its main thread handles, on `bus` (an answer or one of its
    // own errors, as during the setup): what it had set going before the call (a notification,
    // a line it prints) has gone out, and has reached this process first where it came on the
    // same connection. Asks again while the name has no owner yet.
    static bool answersOn(const QDBusConnection& bus)
    {
        QDBusMessage message = QDBusMessage::createMethodCall("com.murmo.Murmo", "/com/murmo/Murmo/Intents",
                                                              "com.murmo.Murmo.Intents", "IsListening");
        message.setAutoStartService(false);
        const auto answered = [&] {
            QDBusPendingCall call = bus.asyncCall(message, 30000);
            if (!test::waitUntil([&] { return call.isFinished(); }))
                return false;
            const QDBusMessage reply = call.reply();
            return reply.type() == QDBusMessage::ReplyMessage || reply.errorName().startsWith("com.murmo.Murmo.Error.");
        };
        // What came in before the answer is handed to this thread's objects.
        return test::waitUntil(answered) && test::deliverPostedEvents();
    }

    // Waits until start-up has chosen between the application and the setup; what it printed.
    QString started(QProcess* process)
    {
        QString printed;
        test::waitUntil([&] {
            return output(process, printed).contains("Status item ready") || printed.contains("No status area")
                || printed.contains("Reopening onboarding");
        });
        return printed;
    }

    // Murmo, just started, has chosen between the application and the setup and answers on
    // `bus`; `printed` gets what it printed so far.
    ::testing::AssertionResult startedAndAnswering(QProcess* murmo, const QDBusConnection& bus, QString& printed)
    {
        if (!murmo->waitForStarted())
            return ::testing::AssertionFailure() << "murmo did not start";
        printed = started(murmo);
        if (!answersOn(bus))
            return ::testing::AssertionFailure() << "murmo does not answer: " << output(murmo, printed).toStdString();
        return ::testing::AssertionSuccess();
    }

    // Everything the process printed so far.
    static QString output(QProcess* process, QString& sink)
    {
        sink += QString::fromUtf8(process->readAll());
        return sink;
    }

    // Ends a running Murmo as the desktop does at logout, and expects it to end cleanly.
    static void endCleanly(QProcess* murmo, QString& printed)
    {
        // A process that has ended has no id: kill(0) would end the test's whole process group.
        ASSERT_EQ(murmo->state(), QProcess::Running) << output(murmo, printed).toStdString();
        ::kill(static_cast<pid_t>(murmo->processId()), SIGTERM);
        ASSERT_TRUE(murmo->waitForFinished(30000));
        EXPECT_EQ(murmo->exitCode(), 0) << output(murmo, printed).toStdString();
    }

    // Clicks the first thing of the program's windows that is named `name` once it shows one.
    static ::testing::AssertionResult clickOn(QProcess* program, const QString& name)
    {
        std::optional<QRect> bounds;
        if (!test::waitUntil([&] { return (bounds = test::accessibleBounds(program->processId(), name)).has_value(); }))
            return ::testing::AssertionFailure() << "nothing named " << name.toStdString() << " among: "
                                                 << test::accessibleTexts(program->processId()).join(" | ").toStdString();
        test::XTestKey pointer(qgetenv("MURMO_TEST_X11_DISPLAY"));
        pointer.click(bounds->center().x(), bounds->center().y());
        return ::testing::AssertionSuccess();
    }

    // Makes a note, opens the notes window on it (the list's selected note) and gives that window
    // the keyboard focus, as a click into it would.
    void focusANewNote(QProcess* murmo, test::XTestKey& keyboard, const QString& title, const QString& body)
    {
        ASSERT_EQ(murmoctl({"new", "--title", title, body}).exitCode, 0);
        ASSERT_EQ(murmoctl({"show", "notes"}).exitCode, 0);
        ASSERT_TRUE(test::waitUntil([&] { return keyboard.hasWindowOnScreen(murmo->processId()); }));
        ASSERT_TRUE(keyboard.focusWindowOf(murmo->processId()));
        ASSERT_TRUE(test::waitUntil([&] { return keyboard.focusedProcess() == murmo->processId(); }));
    }

    // Every file below `folder`, hidden ones too, by their paths inside it.
    static QStringList filesUnder(const QString& folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        return files;
    }

    // Processes checking a speech model for the program with this process id.
    static QStringList modelCheckHelpersOf(qint64 pid)
    {
        const QByteArray parent = "MURMO_MODEL_CHECK_PARENT=" + QByteArray::number(pid);
        QStringList helpers;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(parent))
                helpers << entry;
        }
        return helpers;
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

// A start where no display can be opened says in one line what Murmo needs and ends with a
// failure status, instead of Qt's advice to reinstall and an abort.
TEST(ApplicationProcessWithoutDisplay, AStartSaysItNeedsAGraphicalSession)
{
    struct Case {
        const char* name;
        const char* platform;
        const char* display;
        const char* wayland;
        const char* printed;
    };
    const Case cases[] = {
        {"no display at all", nullptr, nullptr, nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"an X display that is gone", "xcb", ":4242", nullptr, "the display :4242 could not be opened"},
        {"a Wayland display that is gone", "wayland", nullptr, "murmo-test-gone",
         "the display murmo-test-gone could not be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (c.platform)
            env.insert("QT_QPA_PLATFORM", c.platform);
        if (c.display)
            env.insert("DISPLAY", c.display);
        if (c.wayland)
            env.insert("WAYLAND_DISPLAY", c.wayland);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(MURMO_BINARY), {});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString printed = QString::fromUtf8(process.readAll());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << printed.toStdString();
        EXPECT_EQ(process.exitCode(), 1) << printed.toStdString();
        EXPECT_EQ(printed.count(QLatin1Char('\n')), 1) << printed.toStdString();
        EXPECT_TRUE(printed.startsWith(QStringLiteral("murmo: Murmo needs a graphical session (X11 or Wayland); ")))
            << printed.toStdString();
        EXPECT_TRUE(printed.contains(QLatin1String(c.printed))) << printed.toStdString();
    }
}

// The command line is read before a display is needed: a mistyped option in a terminal without one
// is said as such, with the status of a wrong command line (2), not taken for a missing session.
// Qt's own options still pass to Qt.
TEST(ApplicationProcessWithoutDisplay, AWrongCommandLineIsSaidBeforeTheDisplayIsNeeded)
{
    struct Case {
        QStringList arguments;
        int status;
        const char* printed;
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "murmo: Unknown option '--bogus'. See 'murmo --help'."},
        {{"notes"}, 2, "murmo: Murmo takes no arguments, but was given 'notes'. See 'murmo --help'."},
        {{"-platform", "xcb", "--verbos"}, 2, "murmo: Unknown option '--verbos'. See 'murmo --help'."},
        {{"--verbose", "-style", "fusion", "-reverse"}, 1, "murmo: Murmo needs a graphical session (X11 or Wayland); "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MURMO_BINARY), c.arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString said = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << said.toStdString();
        EXPECT_EQ(process.exitCode(), c.status) << said.toStdString();
        EXPECT_TRUE(said.startsWith(QLatin1String(c.printed))) << said.toStdString();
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
    // Start-up is over once a window stands in for the missing status area (or the setup opens
    // again) and what was set going meanwhile has run: all it would print is printed.
    if (const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY"); !display.isEmpty()) {
        test::XTestKey screen(display);
        ASSERT_TRUE(test::waitUntil([&] { return screen.hasWindowOnScreen(process->processId()); }));
    }
    ASSERT_TRUE(answersOn(QDBusConnection::sessionBus()));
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
    // Nor the system log's commentary where there is no journal to take it (as in the suite).
    EXPECT_FALSE(printed.contains(QStringLiteral("[com.murmo.Murmo/"))) << printed.toStdString();
}

// A mistyped option is said, not ignored: the user would otherwise run without what they asked for.
TEST_F(ApplicationProcess, AnArgumentMurmoDoesNotTakeIsRefused)
{
    struct Case {
        const char* argument;
        const char* said;
    };
    for (const Case& c : {Case{"--verbos", "Unknown option '--verbos'"}, Case{"-x", "Unknown option '-x'"},
                          Case{"notes", "Murmo takes no arguments, but was given 'notes'"}}) {
        SCOPED_TRACE(c.argument);
        QProcess* process = start({}, {QString::fromLatin1(c.argument)}, QProcess::SeparateChannels);
        ASSERT_TRUE(process->waitForFinished(30000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 2);
        const QString said = QString::fromUtf8(process->readAllStandardError());
        EXPECT_TRUE(said.startsWith(QStringLiteral("murmo: %1").arg(QLatin1String(c.said)))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("murmo --help"))) << said.toStdString();
    }
}

// `murmo --verbose > murmo.log` keeps the whole log: the system log's lines (there is no journal in
// the suite) and Qt's come on the same stream as the commentary.
TEST_F(ApplicationProcess, TheWholeLogIsOnStandardOutput)
{
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcessEnvironment verbose;
    verbose.insert("MURMO_VERBOSE", "1");
    QProcess* process = start(verbose, {}, QProcess::SeparateChannels);
    ASSERT_TRUE(process->waitForStarted());
    QString printed;
    ASSERT_TRUE(test::waitUntil([&] {
        printed += QString::fromUtf8(process->readAllStandardOutput());
        return printed.contains("Status item ready") || printed.contains("No status area");
    })) << printed.toStdString();
    ASSERT_TRUE(answersOn(QDBusConnection::sessionBus()));
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    ASSERT_TRUE(process->waitForFinished(30000));
    printed += QString::fromUtf8(process->readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QStringLiteral("[com.murmo.Murmo/"))) << printed.toStdString();
    EXPECT_EQ(QString::fromUtf8(process->readAllStandardError()), QString());
}

// A launcher that runs the desktop entry's command line, rather than asking over D-Bus, gets
// what each action is named for; and murmoctl quits Murmo, as a window without a status item
// cannot otherwise be told to.
TEST_F(ApplicationProcess, TheLaunchersActionsOpenWhatTheyNameAndMurmoctlQuits)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_ATSPI"))
        GTEST_SKIP() << "needs the suite's accessibility bus";
    QFile entryFile(QStringLiteral(MURMO_DESKTOP_ENTRY));
    ASSERT_TRUE(entryFile.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(entryFile.readAll());
    const auto commandOf = [&entry](const QString& action) {
        const qsizetype section = entry.indexOf(QStringLiteral("[Desktop Action %1]").arg(action));
        const qsizetype exec = entry.indexOf(QStringLiteral("\nExec="), section);
        if (section < 0 || exec < 0)
            return QStringList();
        return entry.mid(exec + 6, entry.indexOf(QLatin1Char('\n'), exec + 1) - exec - 6).split(QLatin1Char(' '));
    };

    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed = started(murmo);
    ASSERT_TRUE(printed.contains("Status item ready") || printed.contains("No status area")) << printed.toStdString();

    struct Case {
        const char* action;
        // What shows once the action has been carried out.
        std::function<bool()> done;
    };
    // A text of the page that should show, and one of the page that should not.
    const auto onPage = [&](const char* shown, const char* hidden) {
        // The window keeps the page it hides on the bus: what counts is what shows.
        const QStringList texts = test::showingAccessibleTexts(murmo->processId());
        return texts.contains(QLatin1String(shown)) && !texts.contains(QLatin1String(hidden));
    };
    const Case cases[] = {
        {"settings", [&] { return onPage("Launch at login", "Sort notes by creation date"); }},
        // The notes, not whatever page was open last (the settings, here).
        {"show-notes", [&] { return onPage("Sort notes by creation date", "Launch at login"); }},
        {"check-for-updates", [&] { return output(murmo, printed).contains(QStringLiteral("UpdateChecker: ")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const QStringList command = commandOf(QString::fromLatin1(c.action));
        ASSERT_FALSE(command.isEmpty());
        ASSERT_EQ(command.first(), QStringLiteral("murmoctl"));
        ASSERT_FALSE(c.done());
        const CtlResult ran = murmoctl(command.mid(1));
        EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
        EXPECT_TRUE(test::waitUntil(c.done)) << output(murmo, printed).toStdString();
    }

    const CtlResult quit = murmoctl({"quit"});
    EXPECT_EQ(quit.exitCode, 0) << quit.err.toStdString();
    // Answered once the program has ended, not when its name went.
    EXPECT_TRUE(test::processEnded(murmo->processId()));
    ASSERT_TRUE(murmo->waitForFinished(30000));
    EXPECT_EQ(murmo->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(murmo->exitCode(), 0);
    const CtlResult again = murmoctl({"quit"});
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_EQ(again.err, QStringLiteral("murmoctl: Murmo is not running.\n"));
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
        EXPECT_TRUE(created.err.startsWith("murmoctl: Murmo's setup is not finished.")) << created.err.toStdString();
    } else {
        EXPECT_EQ(created.exitCode, 0) << created.err.toStdString();
        EXPECT_EQ(created.out, "Created From a script in Murmo.\n");
        EXPECT_EQ(murmoctl({"latest"}).out, "typed in a terminal");
        EXPECT_EQ(murmoctl({"show", "usage"}).out, "Opened Murmo usage.\n");
        EXPECT_EQ(murmoctl({"show", "notes"}).exitCode, 0);
        // The main window loaded its pages without a QML error or warning: looked at once it is
        // on the screen and murmo has answered a later call, so has run what showing it set going.
        if (const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY"); !display.isEmpty()) {
            test::XTestKey screen(display);
            EXPECT_TRUE(test::waitUntil([&] { return screen.hasWindowOnScreen(first->processId()); }));
        }
        const CtlResult listed = murmoctl({"list"});
        EXPECT_FALSE(output(first, firstOutput).contains("Could not load")) << firstOutput.toStdString();
        EXPECT_FALSE(firstOutput.contains("qrc:/murmo/ui/main/")) << firstOutput.toStdString();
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

// The note body has the keyboard focus, its text selected, when `murmoctl show settings` opens
// the settings page: what the user types next, Tab and Backspace included, goes to the page shown,
// and the note keeps its body.
TEST_F(ApplicationProcess, KeysTypedAfterShowSettingsLeaveTheHiddenNoteAlone)
{
    const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "needs the suite's X server";
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    if (started(murmo).contains("Reopening onboarding"))
        GTEST_SKIP() << "this machine lacks a permission the setup asks for";
    test::XTestKey keyboard(display);
    ASSERT_NO_FATAL_FAILURE(focusANewNote(murmo, keyboard, "Kept", "the body as dictated"));
    // The window starts on the list's selected note; Return goes into its body, Ctrl+A selects
    // it all.
    const auto typed = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            keyboard.tap(key);
        // The keys reach murmo on the X server's connection, murmoctl's calls on the bus's.
        test::spinFor(600ms);
    };
    // "ok" typed at its end shows the keys reach the note while it shows.
    typed({"Return"});
    keyboard.setKey("Control_L", true);
    keyboard.tap("End");
    keyboard.setKey("Control_L", false);
    typed({"space", "o", "k"});
    keyboard.setKey("Control_L", true);
    keyboard.tap("a");
    keyboard.setKey("Control_L", false);
    typed({});
    ASSERT_EQ(murmoctl({"show", "settings"}).exitCode, 0);
    typed({"x", "y", "z", "Tab", "BackSpace"});
    ASSERT_EQ(murmoctl({"show", "notes"}).exitCode, 0);
    // Past the editor's save delay: an edit would be stored by now.
    test::spinFor(1s);
    EXPECT_EQ(murmoctl({"latest"}).out, "the body as dictated ok");
    QString printed;
    EXPECT_EQ(murmo->state(), QProcess::Running) << output(murmo, printed).toStdString();
}

// Words typed into a note while the notes folder's disk was full were gone once Murmo quit, the
// note as it was before. They wait beside the notes, in the room held for that, through the
// quit, and the next start with room saves them into the note.
TEST_F(ApplicationProcess, WordsTypedOnAFullDiskAreInTheNoteAfterAQuitAndARestart)
{
    const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "needs the suite's X server";
    test::SmallDisk disk(8 * 1024 * 1024);
    ASSERT_TRUE(disk.isValid());
    if (!disk.isTmpfs())
        GTEST_SKIP() << "needs a file system of its own to fill (a tmpfs, mounted as root)";
    // The notes folder lies on the small disk; the settings do not.
    ASSERT_TRUE(QDir().mkpath(profile_.filePath("data")));
    ASSERT_TRUE(QFile::link(disk.path(), profile_.filePath("data/Murmo")));
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    if (started(murmo).contains("Reopening onboarding"))
        GTEST_SKIP() << "this machine lacks a permission the setup asks for";
    test::XTestKey keyboard(display);
    ASSERT_NO_FATAL_FAILURE(focusANewNote(murmo, keyboard, "Kept", "the body as dictated"));
    // Return goes into the selected note's body, Ctrl+End to its end.
    keyboard.tap("Return");
    test::spinFor(600ms);
    keyboard.setKey("Control_L", true);
    keyboard.tap("End");
    keyboard.setKey("Control_L", false);
    test::spinFor(600ms);

    disk.fill();
    for (const char* key : {"space", "o", "k"})
        keyboard.tap(key);
    QString printed;
    ASSERT_TRUE(test::waitUntil([&] { return output(murmo, printed).contains("Failed to update note"); }))
        << printed.toStdString();
    const CtlResult quit = murmoctl({"quit"});
    EXPECT_EQ(quit.exitCode, 0) << quit.err.toStdString();
    ASSERT_TRUE(murmo->waitForFinished(30000));
    EXPECT_EQ(murmo->exitCode(), 0) << output(murmo, printed).toStdString();
    EXPECT_FALSE(output(murmo, printed).contains("could not be kept")) << printed.toStdString();

    disk.makeRoom();
    QProcess* again = start();
    ASSERT_TRUE(again->waitForStarted());
    started(again);
    EXPECT_EQ(murmoctl({"latest"}).out, "the body as dictated ok") << output(again, printed).toStdString();
    endCleanly(again, printed);
}

TEST_F(ApplicationProcess, ClosedSetupComesBackOnTheNextLaunch)
{
    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return readSettings().contains("fnKeyMode"); }));
    EXPECT_FALSE(readSettings().value("hasCompletedSetup").toBool());

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
    QString firstOutput;
    EXPECT_TRUE(test::waitUntil([&] { return output(first, firstOutput).contains("Dock icon clicked"); }));

    ::kill(static_cast<pid_t>(first->processId()), SIGINT);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitCode(), 0);
}

// A second launch while the running Murmo cannot answer yet, as when its start-up is still making
// its first window on a busy machine (here it is held stopped, past the few seconds a launch once
// waited): the launch waits for it instead of giving up, and when the running one ends without
// answering, the launch takes its place. Either way one Murmo runs, and nothing reports an error.
TEST_F(ApplicationProcess, ASecondLaunchWaitsForARunningMurmoThatCannotAnswerYet)
{
    using namespace std::chrono_literals;
    const auto owner = [] {
        const QDBusReply<uint> pid =
            QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("com.murmo.Murmo"));
        return pid.isValid() ? qint64(pid.value()) : qint64(0);
    };
    for (const bool firstEnds : {false, true}) {
        SCOPED_TRACE(firstEnds ? "the running one ends" : "the running one answers at last");
        QProcess* first = start();
        ASSERT_TRUE(first->waitForStarted());
        const auto firstPid = static_cast<pid_t>(first->processId());
        // It owns the name from early in its start-up on.
        ASSERT_TRUE(test::waitUntil([&] { return owner() == firstPid; }));
        ::kill(firstPid, SIGSTOP);

        QProcess* second = start();
        QString secondOutput;
        const bool asked = test::waitUntil([&] { return output(second, secondOutput).contains("asking it to come forward"); });
        if (!asked)
            ::kill(firstPid, SIGCONT);
        ASSERT_TRUE(asked) << secondOutput.toStdString();
        // The running one stays unable to answer past the few seconds a launch once waited: a wait
        // the launch must bear, not one before a check.
        test::spinFor(7s);
        if (!firstEnds) {
            ::kill(firstPid, SIGCONT);
            ASSERT_TRUE(second->waitForFinished(60000)) << output(second, secondOutput).toStdString();
            EXPECT_EQ(second->exitCode(), 0) << output(second, secondOutput).toStdString();
            QString firstOutput;
            EXPECT_TRUE(test::waitUntil([&] { return output(first, firstOutput).contains("Dock icon clicked"); }))
                << firstOutput.toStdString();
            endCleanly(first, firstOutput);
            continue;
        }
        ::kill(firstPid, SIGKILL);
        ASSERT_TRUE(first->waitForFinished(30000));
        // The second launch is the running Murmo now, with the setup in front.
        EXPECT_TRUE(test::waitUntil([&] { return owner() == second->processId(); })) << output(second, secondOutput).toStdString();
        if (!qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY")) {
            EXPECT_TRUE(test::waitUntil([&] { return !shownWindows(second->processId()).empty(); }))
                << output(second, secondOutput).toStdString();
        }
        endCleanly(second, secondOutput);
        EXPECT_FALSE(secondOutput.contains("did not answer")) << secondOutput.toStdString();
    }
}

// Two logins of one user: each has its own session bus, where the one-instance name cannot see the
// other login's Murmo. The second one says so and leaves the profile alone; once the first has
// ended, even by a crash that leaves its lock behind, the profile is free again.
TEST_F(ApplicationProcess, ASecondLoginsMurmoLeavesAProfileInUseAlone)
{
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted());
    const auto running = [](const QString& printed) {
        return printed.contains("Status item ready") || printed.contains("No status area")
            || printed.contains("Reopening onboarding");
    };
    const QString firstOutput = started(first);
    ASSERT_TRUE(running(firstOutput)) << firstOutput.toStdString();

    test::PrivateSessionBus otherLogin;
    if (!otherLogin.start(/*withAccessibility=*/false))
        GTEST_SKIP() << "needs dbus-daemon";
    test::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.registerOn(otherLogin.bus()));
    const QProcessEnvironment onOtherBus = onBus(otherLogin);

    QProcess* second = start(onOtherBus);
    QString secondOutput;
    ASSERT_TRUE(test::waitUntil([&] { return second->state() == QProcess::NotRunning; }))
        << output(second, secondOutput).toStdString();
    output(second, secondOutput);
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1) << secondOutput.toStdString();
    const QString said = QStringLiteral("Another Murmo (process %1) is using your notes and settings").arg(first->processId());
    EXPECT_TRUE(secondOutput.contains(said)) << secondOutput.toStdString();
    ASSERT_EQ(notifications.shown.size(), 1);
    EXPECT_TRUE(notifications.shown.first().startsWith(QStringLiteral("Murmo is already running|") + said))
        << notifications.shown.first().toStdString();
    // It left before it opened anything: the first one goes on as it was.
    EXPECT_FALSE(running(secondOutput)) << secondOutput.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    // A crash leaves the lock file behind; its process is gone, so the next start takes it over.
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(profile_.filePath("data/Murmo/notes.store.lock")));
    QProcess* third = start(onOtherBus);
    ASSERT_TRUE(third->waitForStarted());
    const QString thirdOutput = started(third);
    EXPECT_TRUE(running(thirdOutput)) << thirdOutput.toStdString();
    // A process that has ended has no id: kill(0) would end the test's whole process group.
    ASSERT_EQ(third->state(), QProcess::Running) << thirdOutput.toStdString();
    ::kill(static_cast<pid_t>(third->processId()), SIGTERM);
    ASSERT_TRUE(third->waitForFinished(30000));
    EXPECT_EQ(third->exitCode(), 0);
}

// The profile's lock is held, but not by another login's Murmo: by this session's Murmo on its way
// out, which has let the one-instance name go and still saves what it must (here the test itself,
// on the same bus, holds it longer than another login's Murmo is given), or by a Murmo that ended
// while it made the lock and left it empty. The launch waits for the first and takes the second
// over; it neither reports the profile in use nor opens anything while it waits.
TEST_F(ApplicationProcess, ALaunchTakesTheProfileOnceThisSessionsMurmoHasLetItGo)
{
    using namespace std::chrono_literals;
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    const auto running = [](const QString& printed) {
        return printed.contains("Status item ready") || printed.contains("No status area")
            || printed.contains("Reopening onboarding");
    };
    const QString lockPath = profile_.filePath("data/Murmo/notes.store.lock");
    ASSERT_TRUE(QDir().mkpath(profile_.filePath("data/Murmo")));
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    for (const bool endingMurmo : {true, false}) {
        SCOPED_TRACE(endingMurmo ? "held by a process on this bus" : "left empty by a crash");
        QLockFile ending(lockPath);
        if (endingMurmo) {
            ASSERT_TRUE(ending.tryLock(0));
        } else {
            QFile halfMade(lockPath);
            ASSERT_TRUE(halfMade.open(QIODevice::WriteOnly));
            ASSERT_TRUE(halfMade.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        QProcess* murmo = start();
        ASSERT_TRUE(murmo->waitForStarted());
        QString printed;
        if (endingMurmo) {
            // The launch keeps waiting as long as the lock is held: nothing it does would show
            // that it will not give up later, so it is given longer than another login's Murmo is.
            test::spinFor(5s);
            ASSERT_EQ(murmo->state(), QProcess::Running) << output(murmo, printed).toStdString();
            EXPECT_FALSE(running(output(murmo, printed))) << printed.toStdString();
            ending.unlock();
        }
        EXPECT_TRUE(test::waitUntil([&] { return running(output(murmo, printed)); })) << printed.toStdString();
        EXPECT_FALSE(printed.contains("is using your notes and settings")) << printed.toStdString();
        endCleanly(murmo, printed);
        EXPECT_FALSE(QFile::exists(lockPath));
    }
}

// A settings file that cannot be read is kept aside and Murmo starts from the defaults; the user
// is told so once, by a notification, not only in a log they never read.
TEST_F(ApplicationProcess, ADamagedSettingsFileIsToldOnceAndKeptAside)
{
    using namespace std::chrono_literals;
    QFile damaged(settingsPath());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"hasCompletedSetup\": true, \"selectedEngine\": ");
    damaged.close();
    test::PrivateSessionBus session;
    if (!session.start(/*withAccessibility=*/false))
        GTEST_SKIP() << "needs dbus-daemon";
    test::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.registerOn(session.bus()));
    const QProcessEnvironment onSession = onBus(session);

    QProcess* murmo = start(onSession);
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed;
    ASSERT_TRUE(test::waitUntil([&] { return !notifications.shown.isEmpty(); })) << output(murmo, printed).toStdString();
    // Told once: counted once murmo has answered a call, which its start-up comes before, on the
    // notification server's own connection, so a second notice would have come before the answer.
    ASSERT_TRUE(answersOn(session.bus())) << output(murmo, printed).toStdString();
    const QStringList aside = QDir(profile_.filePath("config/Murmo")).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    ASSERT_EQ(notifications.shown.size(), 1) << notifications.shown.join('\n').toStdString();
    EXPECT_TRUE(notifications.shown.first().startsWith("Murmo's settings could not be read|"))
        << notifications.shown.first().toStdString();
    EXPECT_TRUE(notifications.shown.first().contains(aside.first())) << notifications.shown.first().toStdString();

    endCleanly(murmo, printed);
}

// The same damage made by hand while Murmo runs (a trailing comma) was overwritten by Murmo's
// next save, the whole edit gone and nothing said. It is kept aside and told as at start, and
// Murmo's settings are saved in its place.
TEST_F(ApplicationProcess, AHandEditWithASlipWhileRunningIsKeptAsideAndTold)
{
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    test::PrivateSessionBus session;
    if (!session.start(/*withAccessibility=*/false))
        GTEST_SKIP() << "needs dbus-daemon";
    test::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.registerOn(session.bus()));
    const QProcessEnvironment onSession = onBus(session);
    QProcess* murmo = start(onSession);
    QString printed;
    ASSERT_TRUE(startedAndAnswering(murmo, session.bus(), printed));
    ASSERT_TRUE(notifications.shown.isEmpty()) << notifications.shown.join('\n').toStdString();

    const QByteArray edit = "{\"hasCompletedSetup\": true, \"selectedEngine\": \"whisper\",}\n";
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(edit);
    }
    // A new note is opened, and the open note is a setting: Murmo saves.
    const CtlResult created = murmoctl({"new", "A note that makes Murmo save."}, onSession);
    ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();

    const QString folder = profile_.filePath("config/Murmo");
    ASSERT_TRUE(test::waitUntil([&] { return !notifications.shown.isEmpty(); })) << output(murmo, printed).toStdString();
    const QStringList aside = QDir(folder).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QDir(folder).filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), edit);
    EXPECT_TRUE(notifications.shown.first().startsWith("Murmo's settings could not be read|"))
        << notifications.shown.first().toStdString();
    EXPECT_TRUE(notifications.shown.first().contains(aside.first())) << notifications.shown.first().toStdString();
    EXPECT_EQ(readSettings().value("selectedEngine").toString(), "appleSpeechAnalyzer");
    // The settings carry the usage history: the folder (made readable here), the file Murmo
    // wrote and the copy kept aside (an editor's file) are the user's alone.
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(settingsPath()), 0600);
    EXPECT_EQ(modeOf(kept.fileName()), 0600);

    endCleanly(murmo, printed);
}

// Quitting ends the program from every state a user can quit from, by its own shut-down and not
// by the last resort that ends a shut-down that hangs, within the waits for a running dictation's
// text (its final, then its insertion) and the shut-down's bound.
TEST_F(ApplicationProcess, QuittingEndsTheProgramFromEveryStateWithinTheBound)
{
    using namespace std::chrono_literals;
    // The waits for a running dictation's final (20 s) and its insertion (3 s), the shut-down's
    // own bound, and time a sanitized build on a busy machine needs to start its shut-down.
    constexpr auto bound = 20s + 3s + ShutdownDeadline::bound + 10s;
    enum class Reach { launching, idle, listening, stopping, downloading };
    struct Case {
        const char* state;
        Reach reach;
        bool soundServer = true;
        bool modelNeverLoads = false;
    };
    const Case cases[] = {
        // The first launch on a profile checks and loads the built-in speech model meanwhile.
        {"launching, the speech model still loading", Reach::launching},
        {"idle", Reach::idle},
        {"listening", Reach::listening},
        {"stopping, the final text on its way", Reach::stopping},
        // Without a microphone the setup opens again, waiting for one.
        {"no sound server", Reach::idle, false},
        // The dictation waits for a model whose load never ends (as one stuck on a lock would).
        {"listening, the speech model never done loading", Reach::listening, true, true},
        // A Whisper model started from the settings, its transfer stalled half-way.
        {"downloading a speech model", Reach::downloading},
    };
    // Never released: its load waits for ever.
    test::PipedSpeechModel stuckModel(profile_.filePath("stuck-model"));
    // A model hub that lists every catalog model's file and sends some of it, then nothing more.
    test::FakeModelHub hub;
    hub.fallback([](const QByteArray& target) -> std::optional<test::FakeModelHub::Response> {
        constexpr qsizetype size = 1'000'000;
        if (target.startsWith("/api/models/")) {
            QByteArray listing = "[";
            for (const char* file : {"ggml-tiny.bin", "ggml-base.bin", "ggml-small.bin", "ggml-medium.bin",
                                     "ggml-large-v3-turbo.bin", "ggml-large-v3.bin"})
                listing += R"({"type":"file","path":")" + QByteArray(file) + R"(","size":)" + QByteArray::number(size) + "},";
            listing.back() = ']';
            return test::FakeModelHub::Response{200, {{"Content-Type", "application/json"}}, listing};
        }
        test::FakeModelHub::Response stalled{200, {}, QByteArray(size, 'w')};
        stalled.holdAfter = size / 10;
        return stalled;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        QDir(profile_.filePath("cache")).removeRecursively();
        QDir().mkpath(profile_.filePath("cache"));
        const bool downloading = c.reach == Reach::downloading;
        if (downloading
            && (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY") || qEnvironmentVariableIsEmpty("MURMO_TEST_ATSPI")))
            GTEST_SKIP() << "the settings are driven through the suite's X server and accessibility bus";
        // The settings list the Whisper models while that engine is chosen.
        writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", downloading ? "whisper" : "appleSpeech"}});
        QProcessEnvironment env;
        env.insert("MURMO_MODEL_HUB_BASE", hub.base());
        if (!c.soundServer)
            env.insert("PULSE_SERVER", "unix:" + profile_.filePath("no-sound-server"));
        if (c.modelNeverLoads) {
            const QString root = stuckModel.root();
            if (root.isEmpty())
                GTEST_SKIP() << "the en-US model (pocketsphinx-en-us) is not installed";
            env.insert("MURMO_POCKETSPHINX_MODELS", root);
        }
        QProcess* murmo = start(env);
        ASSERT_TRUE(murmo->waitForStarted());
        QString printed;
        if (c.reach == Reach::launching) {
            // Written once the quit signals are handled: the shut-down is the program's own.
            ASSERT_TRUE(test::waitUntil([&] { return readSettings().contains("fnKeyMode"); }));
        } else {
            ASSERT_TRUE(test::waitUntil([&] {
                return output(murmo, printed).contains("Status item ready") || printed.contains("No status area")
                    || printed.contains("Reopening onboarding");
            })) << printed.toStdString();
        }
        if (c.reach == Reach::listening || c.reach == Reach::stopping) {
            if (printed.contains("Reopening onboarding"))
                GTEST_SKIP() << "this machine lacks a permission: no dictation can start";
            murmoctl({"start"});
            ASSERT_TRUE(test::waitUntil([&] { return output(murmo, printed).contains("New state: LISTENING"); }))
                << printed.toStdString();
            if (c.reach == Reach::stopping)
                murmoctl({"stop"});
        }
        if (downloading) {
            if (printed.contains("Reopening onboarding"))
                GTEST_SKIP() << "this machine lacks a permission: the setup opens instead of the settings";
            ASSERT_EQ(murmoctl({"show", "settings"}).exitCode, 0);
            ASSERT_TRUE(clickOn(murmo, "Models"));
            ASSERT_TRUE(clickOn(murmo, "Download Tiny"));
            ASSERT_TRUE(test::waitUntil([&] { return hub.heldConnections() > 0; }))
                << hub.requests().join(' ').toStdString() << output(murmo, printed).toStdString();
        }
        ASSERT_EQ(murmo->state(), QProcess::Running) << output(murmo, printed).toStdString();
        const qint64 pid = murmo->processId();
        QElapsedTimer quitting;
        quitting.start();
        ::kill(static_cast<pid_t>(murmo->processId()), SIGTERM);
        ASSERT_TRUE(murmo->waitForFinished(60000)) << output(murmo, printed).toStdString();
        const auto took = std::chrono::milliseconds(quitting.elapsed());
        output(murmo, printed);
        std::printf("quitting while %s took %lld ms\n", c.state, static_cast<long long>(took.count()));
        EXPECT_LT(took, bound) << printed.toStdString();
        EXPECT_FALSE(printed.contains("of quitting; ending it now")) << printed.toStdString();
        EXPECT_EQ(murmo->exitStatus(), QProcess::NormalExit) << printed.toStdString();
        EXPECT_EQ(murmo->exitCode(), 0) << printed.toStdString();
        // Nor is a helper of the model load left running without it.
        EXPECT_TRUE(test::waitUntil([&] { return modelCheckHelpersOf(pid).isEmpty(); }, 10s))
            << modelCheckHelpersOf(pid).join(' ').toStdString();
        // Nor any part of an unfinished download: at most the mark that it was Murmo's own, by
        // which the next start knows to take the folder away.
        QStringList left = filesUnder(profile_.filePath("data/Murmo/Models"));
        left.removeAll(QStringLiteral("whisper/whisper-tiny/.murmo-download"));
        EXPECT_EQ(left, QStringList()) << printed.toStdString();
    }
}

// One 100 MB note text sent to Murmo (murmoctl once sent it before saying it was too long) left it
// deaf: libdbus stopped reading the bus until the message was freed, and Qt could not turn reading
// back on from the main thread that freed it ("QSocketNotifier: Socket notifiers cannot be enabled
// or disabled from another thread"). No call was answered again, and a quit hung on the bus. A
// flood of calls that adds up to as much did the same. Murmo answers after either and quits by
// its own shut-down.
TEST_F(ApplicationProcess, NothingAClientSendsLeavesMurmoDeaf)
{
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed = started(murmo);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    const auto intentsCall = [](const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall("com.murmo.Murmo", "/com/murmo/Murmo/Intents",
                                                              "com.murmo.Murmo.Intents", method);
        message.setArguments(arguments);
        message.setAutoStartService(false);
        return message;
    };
    // Answered (an answer or one of Murmo's own errors), not left without a reply.
    const auto answers = [&](const char* after) {
        const QDBusMessage reply = bus.call(intentsCall("IsListening"), QDBus::Block, 10000);
        return ::testing::AssertionResult(reply.type() == QDBusMessage::ReplyMessage
                                          || reply.errorName().startsWith("com.murmo.Murmo.Error."))
            << "after " << after << ": " << reply.errorName().toStdString() << " " << reply.errorMessage().toStdString();
    };
    ASSERT_TRUE(answers("starting"));

    {
        const QDBusMessage reply = bus.call(intentsCall("CreateNote", {QString(), QString(100'000'000, QLatin1Char('w'))}),
                                            QDBus::Block, 60000);
        EXPECT_EQ(reply.errorName(), "com.murmo.Murmo.Error.NoteTooLong") << reply.errorMessage().toStdString();
    }
    EXPECT_TRUE(answers("one 100 MB message"));

    // 100 searches of 1 MB each, sent at once.
    {
        const QString query(1'000'000, QLatin1Char('q'));
        std::vector<QDBusPendingCall> flood;
        for (int i = 0; i < 100; ++i)
            flood.push_back(bus.asyncCall(intentsCall("SearchNotes", {query}), 60000));
        for (QDBusPendingCall& call : flood) {
            call.waitForFinished();
            EXPECT_TRUE(!call.isError() || call.error().name().startsWith("com.murmo.Murmo.Error."))
                << call.error().name().toStdString();
        }
    }
    EXPECT_TRUE(answers("a flood of 100 MB"));
    EXPECT_FALSE(output(murmo, printed).contains("QSocketNotifier")) << printed.toStdString();

    ::kill(static_cast<pid_t>(murmo->processId()), SIGTERM);
    ASSERT_TRUE(murmo->waitForFinished(30000)) << output(murmo, printed).toStdString();
    output(murmo, printed);
    EXPECT_FALSE(printed.contains("of quitting; ending it now")) << printed.toStdString();
    EXPECT_EQ(murmo->exitStatus(), QProcess::NormalExit) << printed.toStdString();
    EXPECT_EQ(murmo->exitCode(), 0) << printed.toStdString();
}

// A store of large notes: every answer about them carries previews and titles of a line, one
// that would still not fit in a message of the bus is refused with an error, and Murmo keeps its
// connection (a list of whole bodies once made the bus drop it, and Murmo with it, for good).
TEST_F(ApplicationProcess, LargeNotesNeverCostMurmoItsBus)
{
    // Three bytes a character on the bus: 16 notes of 2 million characters are more than the
    // bus takes in one answer, and one of 14 million is more than Murmo sends.
    const auto text = [](qsizetype characters) {
        QString body = QStringLiteral("語語語 ").repeated(characters / 4);
        return body;
    };
    std::vector<PersistentNoteData> notes;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 16; ++i) {
        PersistentNoteData note;
        note.id = QUuid::createUuid();
        note.title = QStringLiteral("Large %1").arg(i);
        note.body = text(2'000'000);
        note.createdAt = note.updatedAt = now.addSecs(-60 * (i + 2));
        notes.push_back(note);
    }
    PersistentNoteData huge;
    huge.id = QUuid::createUuid();
    huge.title = QStringLiteral("題").repeated(100'000);
    huge.body = text(14'000'000);
    huge.createdAt = huge.updatedAt = now.addSecs(-60);
    notes.push_back(huge);
    storeNotes(notes);
    notes.clear();
    huge = {};

    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    test::PrivateSessionBus session;
    if (!session.start(/*withAccessibility=*/false))
        GTEST_SKIP() << "needs dbus-daemon";
    const QProcessEnvironment onSession = onBus(session);
    QProcess* murmo = start(onSession);
    QString printed;
    ASSERT_TRUE(startedAndAnswering(murmo, session.bus(), printed));

    const CtlResult list = murmoctl({"list"}, onSession);
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 17) << list.err.toStdString();
    for (const QString& line : lines)
        EXPECT_LT(line.size(), 1000) << "a preview and a title of a line, not " << line.size() << " characters";

    const CtlResult search = murmoctl({"search", "--json", "語"}, onSession);
    EXPECT_EQ(search.exitCode, 0) << search.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(search.out.toUtf8()).array().size(), 17);

    const QString hugeId = lines.isEmpty() ? QString() : lines.first().section('\t', 0, 0);
    const CtlResult whole = murmoctl({"text", hugeId}, onSession);
    EXPECT_EQ(whole.exitCode, 1);
    EXPECT_TRUE(whole.err.contains("too large to send")) << whole.err.toStdString();

    QDBusConnection bus = session.bus();
    const auto call = [&](const QString& path, const QString& interface, const QString& method,
                          const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall("com.murmo.Murmo", path, interface, method);
        message.setArguments(arguments);
        message.setAutoStartService(false);
        return bus.call(message, QDBus::Block, 60000);
    };
    const QDBusMessage titled = call("/com/murmo/Murmo/Intents", "com.murmo.Murmo.Intents", "CreateNote",
                                     {QString(100'000'000, QLatin1Char('t')), QStringLiteral("A short text.")});
    EXPECT_EQ(titled.errorName(), "com.murmo.Murmo.Error.TitleTooLong") << titled.errorMessage().toStdString();

    const QDBusMessage found = call("/com/murmo/Murmo/SearchProvider", "org.gnome.Shell.SearchProvider2",
                                    "GetInitialResultSet", {QStringList{QStringLiteral("語")}});
    ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
    const QDBusMessage metas = call("/com/murmo/Murmo/SearchProvider", "org.gnome.Shell.SearchProvider2",
                                    "GetResultMetas", {found.arguments().value(0)});
    EXPECT_EQ(metas.type(), QDBusMessage::ReplyMessage) << metas.errorMessage().toStdString();
    const QDBusMessage matched = call("/com/murmo/Murmo/KRunner", "org.kde.krunner1", "Match", {QStringLiteral("語")});
    EXPECT_EQ(matched.type(), QDBusMessage::ReplyMessage) << matched.errorMessage().toStdString();

    EXPECT_TRUE(answersOn(session.bus())) << output(murmo, printed).toStdString();
    endCleanly(murmo, printed);
}

// A session bus that ends (restarted with the desktop, or it dropped Murmo) is noticed: Murmo
// quits cleanly with the note it was given saved, and lets the profile go, so the next start, on
// the new bus, runs instead of finding the profile in use.
TEST_F(ApplicationProcess, ALostSessionBusEndsMurmoCleanlyForTheNextStart)
{
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    auto session = std::make_unique<test::PrivateSessionBus>();
    if (!session->start(/*withAccessibility=*/false))
        GTEST_SKIP() << "needs dbus-daemon";
    const QProcessEnvironment onSession = onBus(*session);
    QProcess* murmo = start(onSession);
    QString printed;
    ASSERT_TRUE(startedAndAnswering(murmo, session->bus(), printed));
    const CtlResult created = murmoctl({"new", "Kept through the bus's end."}, onSession);
    ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();

    session.reset();
    ASSERT_TRUE(murmo->waitForFinished(60000)) << "still running without its bus: " << output(murmo, printed).toStdString();
    output(murmo, printed);
    EXPECT_EQ(murmo->exitStatus(), QProcess::NormalExit) << printed.toStdString();
    EXPECT_EQ(murmo->exitCode(), 0) << printed.toStdString();
    EXPECT_TRUE(printed.contains("The session bus is gone")) << printed.toStdString();

    test::PrivateSessionBus next;
    ASSERT_TRUE(next.start(/*withAccessibility=*/false));
    const QProcessEnvironment onNext = onBus(next);
    QProcess* again = start(onNext);
    ASSERT_TRUE(again->waitForStarted());
    QString printedAgain;
    ASSERT_TRUE(answersOn(next.bus())) << output(again, printedAgain).toStdString();
    const CtlResult listed = murmoctl({"list"}, onNext);
    EXPECT_TRUE(listed.out.contains("Kept through the bus's end.")) << listed.out.toStdString() << listed.err.toStdString();
    endCleanly(again, printedAgain);
}

// A clock 60 days ahead at start, with notes kept 30 days, deleted every note without a word. The
// cleanup at start believes no clock that would delete the newest note, and says so; a clock it
// believes deletes what is older, and the log says how many went.
TEST_F(ApplicationProcess, AClockAheadAtStartDeletesNoNoteItContradicts)
{
    const QString faketime = faketimeLibrary();
    if (faketime.isEmpty())
        GTEST_SKIP() << "needs libfaketime";
    std::vector<int> days;
    for (int day = 1; day <= 56; ++day)
        days.push_back(day);
    storeNotesDictatedDaysAgo(days);
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}, {"retentionDays", 30}});
    const auto storedNotes = [&] {
        return murmoctl({"list"}).out.split('\n', Qt::SkipEmptyParts).size();
    };

    struct Case {
        const char* clock;
        qsizetype kept;
        const char* printed;
    };
    for (const Case& c : {Case{"+60d", 56, "Murmo deleted no old notes: the clock says it is"},
                          Case{"+10d", 20, "Deleted old notes: 36 last changed before"}}) {
        SCOPED_TRACE(c.clock);
        QProcessEnvironment moved;
        fakeClock(moved, faketime, c.clock);
        QProcess* murmo = start(moved);
        QString printed;
        ASSERT_TRUE(startedAndAnswering(murmo, QDBusConnection::sessionBus(), printed));
        EXPECT_EQ(storedNotes(), c.kept);
        EXPECT_TRUE(output(murmo, printed).contains(c.printed)) << printed.toStdString();
        endCleanly(murmo, printed);
    }
}

// Three starts with notes kept 30 days. With the clock 60 days ahead the first deleted nothing and
// warned only in a status menu this desktop lacks; one note made under that clock ended the doubt,
// and the second start deleted every real note, telling only the log. The doubt now lasts through
// the note and the second start, and is told by a notification where no status area shows the
// menu; once the clock is right, the notes really too old go, and the one dated by the wrong
// clock stays.
TEST_F(ApplicationProcess, AClockDoubtLastsThroughANoteMadeUnderItAndIsToldWithoutAStatusArea)
{
    const QString faketime = faketimeLibrary();
    if (faketime.isEmpty())
        GTEST_SKIP() << "needs libfaketime";
    storeNotesDictatedDaysAgo({2, 10, 20, 40});
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}, {"retentionDays", 30}});

    // A bus of its own, with a notification server and no panel: no status area.
    test::PrivateSessionBus session;
    if (!session.start(/*withAccessibility=*/false))
        GTEST_SKIP() << "needs dbus-daemon";
    test::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.registerOn(session.bus()));
    const QProcessEnvironment onSession = onBus(session);
    const auto storedNotes = [&] {
        QStringList listed = murmoctl({"list"}, onSession).out.split('\n', Qt::SkipEmptyParts);
        listed.sort();
        return listed;
    };
    const QString doubted = QStringLiteral("Murmo deleted no old notes: the clock says it is");
    const QString notice = QStringLiteral("Murmo Warning|") + doubted;
    const auto noticesOfTheClock = [&] { return notifications.shown.filter(notice).size(); };

    struct Start {
        const char* name;
        const char* clock;  // FAKETIME; none: the real clock
        const char* printed;
        int notices;        // notices of the clock so far
        qsizetype kept;
    };
    const Start starts[] = {
        {"first start, 60 days ahead", "+60d", "Murmo deleted no old notes: the clock says it is", 1, 4},
        {"second start, a note made under that clock", "+60d", "Murmo deleted no old notes: the clock says it is", 2, 5},
        {"third start, the clock right", nullptr, "Deleted old notes: 1 last changed before", 2, 4},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        QProcessEnvironment env = onSession;
        if (start.clock)
            fakeClock(env, faketime, start.clock);
        QProcess* murmo = this->start(env);
        QString printed;
        ASSERT_TRUE(startedAndAnswering(murmo, session.bus(), printed));
        EXPECT_TRUE(output(murmo, printed).contains(start.printed)) << printed.toStdString();
        EXPECT_EQ(printed.contains(doubted), start.clock != nullptr) << printed.toStdString();
        if (start.clock) {
            // Told once the panel it waits for at start has had its time to come.
            EXPECT_TRUE(test::waitUntil([&] { return noticesOfTheClock() == start.notices; }))
                << notifications.shown.join('\n').toStdString() << output(murmo, printed).toStdString();
        }
        const QStringList listed = storedNotes();
        EXPECT_EQ(listed.size(), start.kept) << listed.join('\n').toStdString();
        if (&start == &starts[0]) {
            const CtlResult created = murmoctl({"new", "Made under the clock."}, onSession);
            ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
        }
        if (!start.clock) {
            EXPECT_EQ(listed.filter("Made under").size(), 1) << listed.join('\n').toStdString();
            EXPECT_TRUE(listed.filter("Dictated 40 days ago").isEmpty()) << listed.join('\n').toStdString();
        }
        endCleanly(murmo, printed);
    }
    EXPECT_EQ(noticesOfTheClock(), 2) << "nothing of the clock once it is right";
}

// Notes from 2 to 6 days ago, kept 7 days. A note made while the clock was 30 days behind (a
// machine without a clock battery, until the network sets it) was deleted by the next start with
// the right clock. The clock is known to have been behind, from the latest time Murmo had seen,
// and the note stays.
TEST_F(ApplicationProcess, NotesMadeUnderAClockBehindSurviveTheNextStartWithTheRightClock)
{
    const QString faketime = faketimeLibrary();
    if (faketime.isEmpty())
        GTEST_SKIP() << "needs libfaketime";
    storeNotesDictatedDaysAgo({2, 3, 4, 5, 6});
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}, {"retentionDays", 7}});
    const QString behind = QStringLiteral("Made under the clock behind.");
    const auto storedNotes = [&] { return murmoctl({"list"}).out.split('\n', Qt::SkipEmptyParts); };
    struct Start {
        const char* name;
        const char* clock;  // FAKETIME
        bool makeNote;
    };
    for (const Start& s : {Start{"a clock 30 days behind", "-30d", true}, Start{"the next start, the clock right", "+0", false}}) {
        SCOPED_TRACE(s.name);
        QProcessEnvironment env;
        fakeClock(env, faketime, s.clock);
        QProcess* murmo = start(env);
        QString printed;
        ASSERT_TRUE(startedAndAnswering(murmo, QDBusConnection::sessionBus(), printed));
        if (s.makeNote) {
            const CtlResult created = murmoctl({"new", behind});
            ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
        }
        const QStringList listed = storedNotes();
        EXPECT_EQ(listed.size(), 6) << listed.join('\n').toStdString() << output(murmo, printed).toStdString();
        EXPECT_EQ(listed.filter(behind).size(), 1) << listed.join('\n').toStdString();
        EXPECT_FALSE(output(murmo, printed).contains("Deleted old notes")) << printed.toStdString();
        endCleanly(murmo, printed);
    }
}

// The desktop's session manager asks every client to save its data at checkpoints and before a
// logout the user may still cancel: Murmo saves and keeps running. Only the end of the session
// ends it, cleanly.
TEST_F(ApplicationProcess, OnlyTheEndOfTheSessionQuitsNotItsSaveRequests)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "session management is the X11 platform's";
    test::FakeSessionManager manager;
    QString problem;
    ASSERT_TRUE(manager.start(&problem)) << problem.toStdString();
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcessEnvironment env;
    env.insert("SESSION_MANAGER", QString::fromLatin1(manager.address()));
    QProcess* murmo = start(env);
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed = started(murmo);
    ASSERT_TRUE(test::waitUntil([&] { return manager.client() && manager.client()->savesDone == 1; }))
        << "murmo did not register with the session manager\n" << output(murmo, printed).toStdString();
    test::FakeSessionManager::Client& client = *manager.client();

    manager.checkpoint(client);
    ASSERT_TRUE(test::waitUntil([&] { return client.savesDone == 2; }));
    manager.beginLogout(client);
    ASSERT_TRUE(test::waitUntil([&] { return client.savesDone == 3; }));
    manager.cancelLogout(client);
    // Murmo handles the session manager's messages in order: once it has saved for a checkpoint
    // sent after the cancel, it has handled the cancel too.
    manager.checkpoint(client);
    ASSERT_TRUE(test::waitUntil([&] { return client.savesDone == 4; })) << output(murmo, printed).toStdString();
    ASSERT_EQ(murmo->state(), QProcess::Running) << output(murmo, printed).toStdString();
    EXPECT_EQ(murmoctl({"list"}).exitCode, 0) << "murmo stopped answering";

    manager.die(client);
    ASSERT_TRUE(murmo->waitForFinished(30000)) << output(murmo, printed).toStdString();
    EXPECT_EQ(murmo->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(murmo->exitCode(), 0);
}

// A session that starts with the accessibility bus switched off: Murmo switches it on, as the
// setup's accessibility step did, instead of sending the user through the whole setup again.
TEST_F(ApplicationProcess, AccessibilityBusOffAtStartIsSwitchedOnInsteadOfReopeningTheSetup)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's X server (accessibility needs input injection)";
    test::PrivateSessionBus session;
    if (!session.start(/*withAccessibility=*/true))
        GTEST_SKIP() << "needs dbus-daemon and at-spi2-core";
    ASSERT_TRUE(session.setAccessibilityEnabled(false));
    ASSERT_EQ(session.accessibilityEnabled(), std::optional<bool>(false));
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});

    const QProcessEnvironment env = onBus(session);
    QProcess* murmo = start(env);
    ASSERT_TRUE(murmo->waitForStarted());
    const QString printed = started(murmo);
    EXPECT_FALSE(printed.contains("Reopening onboarding")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("Status item ready") || printed.contains("No status area")) << printed.toStdString();
    EXPECT_EQ(session.accessibilityEnabled(), std::optional<bool>(true));
    EXPECT_TRUE(readSettings().value("hasCompletedSetup").toBool());
}

// A sound server that comes up after Murmo (a login race) is no missing permission: the finished
// setup stays, and dictation works once the server is there.
TEST_F(ApplicationProcess, ASoundServerThatStartsLateIsWaitedForAndTheFinishedSetupStays)
{
    if (!test::LatePulseServer::isInstalled())
        GTEST_SKIP() << "needs pulseaudio";
    test::LatePulseServer pulse;
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcessEnvironment env;
    env.insert("PULSE_SERVER", pulse.serverAddress());
    QProcess* murmo = start(env);
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed = started(murmo);
    EXPECT_FALSE(printed.contains("Reopening onboarding")) << printed.toStdString();
    EXPECT_TRUE(readSettings().value("hasCompletedSetup").toBool());

    ASSERT_TRUE(pulse.start()) << pulse.log().toStdString();
    CtlResult started;
    EXPECT_TRUE(test::waitUntil([&] {
        started = murmoctl({"start"});
        return started.exitCode == 0;
    }, std::chrono::seconds(60)))
        << started.exitCode << " " << started.err.toStdString() << output(murmo, printed).toStdString();
    EXPECT_EQ(murmoctl({"stop"}).exitCode, 0);
    EXPECT_TRUE(readSettings().value("hasCompletedSetup").toBool());
}

// "Show in taskbar" off takes the main window out of the taskbar (both the window type and the
// skip-taskbar state, which taskbars differ in reading, and no owner window), but only where a
// status item can bring it back: without one the taskbar is the way back to the window.
TEST_F(ApplicationProcess, ShowInTaskbarDecidesTheTaskbarStateWhereAStatusItemCanBringTheWindowBack)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's X server";
    struct Case {
        bool panel;
        bool showInTaskbar;
        const char* windowType;
        bool skipsTaskbar;
    };
    for (const Case& c : {Case{false, false, "_NET_WM_WINDOW_TYPE_NORMAL", false},
                          Case{true, false, "_NET_WM_WINDOW_TYPE_UTILITY", true},
                          Case{true, true, "_NET_WM_WINDOW_TYPE_NORMAL", false}}) {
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
        QString printed = started(murmo);
        if (printed.contains("Reopening onboarding"))
            GTEST_SKIP() << "this machine lacks a permission: the setup opens instead of the main window";
        EXPECT_EQ(printed.contains("Status item ready"), c.panel) << printed.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return launcher.received().contains("remove: ID=test-launcher-2-murmo_TIME200"); }));
        if (c.panel) {
            EXPECT_EQ(murmoctl({"show", "notes"}).exitCode, 0);
        }
        std::vector<ShownWindow> windows;
        EXPECT_TRUE(test::waitUntil([&] { return !(windows = shownWindows(murmo->processId())).empty(); }))
            << output(murmo, printed).toStdString();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].type, QString::fromLatin1(c.windowType));
        EXPECT_EQ(windows[0].skipsTaskbar, c.skipsTaskbar);
        EXPECT_FALSE(windows[0].transient);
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

// A panel that starts after Murmo (a login race) or goes away: the status item registers whenever
// a StatusNotifier watcher with its host appears, also one that owns its name a moment before it
// answers (as a panel still starting does), and the main window's taskbar state follows, as the
// taskbar is the way back only while there is no status area.
TEST_F(ApplicationProcess, AStatusAreaThatComesLaterGetsTheItemAndTheTaskbarStateFollows)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's X server";
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}, {"showInDock", false}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed = started(murmo);
    if (printed.contains("Reopening onboarding"))
        GTEST_SKIP() << "this machine lacks a permission: the setup opens instead of the main window";
    ASSERT_TRUE(printed.contains("No status area")) << printed.toStdString();
    const auto mainWindow = [&] { return onlyWindowOf(murmo->processId()); };
    ASSERT_TRUE(test::waitUntil([&] { return mainWindow().id != 0; })) << output(murmo, printed).toStdString();
    EXPECT_EQ(mainWindow().type, "_NET_WM_WINDOW_TYPE_NORMAL");
    EXPECT_FALSE(mainWindow().skipsTaskbar);

    auto panel = std::make_unique<test::FakeStatusNotifierWatcher>();
    ASSERT_TRUE(panel->start(test::FakeStatusNotifierWatcher::Serving::later));
    ASSERT_TRUE(test::waitUntil([&] { return output(murmo, printed).contains("could not be registered"); }))
        << output(murmo, printed).toStdString();
    EXPECT_TRUE(printed.contains("org.freedesktop.DBus.Error.UnknownObject")) << printed.toStdString();
    ASSERT_TRUE(panel->serve());
    EXPECT_TRUE(test::waitUntil([&] { return !registeredItem(*panel, murmo->processId()).isEmpty(); }))
        << "the item did not register with a watcher that came later\n" << output(murmo, printed).toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return mainWindow().skipsTaskbar; })) << output(murmo, printed).toStdString();
    EXPECT_EQ(mainWindow().type, "_NET_WM_WINDOW_TYPE_UTILITY");
    EXPECT_FALSE(mainWindow().transient);

    // The panel ends: the window is a taskbar window again, with nothing left naming an owner.
    panel.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !mainWindow().skipsTaskbar; })) << output(murmo, printed).toStdString();
    EXPECT_EQ(mainWindow().type, "_NET_WM_WINDOW_TYPE_NORMAL");
    EXPECT_FALSE(mainWindow().transient);
    // It restarts: the item is back.
    panel = std::make_unique<test::FakeStatusNotifierWatcher>();
    ASSERT_TRUE(panel->start());
    EXPECT_TRUE(test::waitUntil([&] { return !registeredItem(*panel, murmo->processId()).isEmpty(); }));
    ASSERT_EQ(murmo->state(), QProcess::Running) << output(murmo, printed).toStdString();
}

// Without a status area the main window stands in, shown where the user can find it but not in
// their way: the window they work in keeps the keyboard focus and stays above Murmo's. The test
// plays the window manager: the editor is the active window and has the focus.
TEST_F(ApplicationProcess, TheStandInWindowNeitherTakesTheFocusNorCoversTheWindowInFront)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's X server";
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(qgetenv("MURMO_TEST_X11_DISPLAY").constData()),
                                                        XCloseDisplay);
    ASSERT_TRUE(display);
    Display* x = display.get();
    const Window root = DefaultRootWindow(x);
    const Window editor = XCreateSimpleWindow(x, root, 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(x, editor);
    XSync(x, False);
    XSetInputFocus(x, editor, RevertToPointerRoot, CurrentTime);
    const Atom active = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(x, root, active, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&editor), 1);
    XSync(x, False);
    auto cleanUp = qScopeGuard([&] {
        XDeleteProperty(x, root, active);
        XDestroyWindow(x, editor);
        XSync(x, False);
    });

    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed = started(murmo);
    if (printed.contains("Reopening onboarding"))
        GTEST_SKIP() << "this machine lacks a permission: the setup opens instead of the main window";
    ASSERT_TRUE(printed.contains("No status area")) << printed.toStdString();
    const auto mainWindow = [&] { return onlyWindowOf(murmo->processId()).id; };
    ASSERT_TRUE(test::waitUntil([&] { return mainWindow() != 0; })) << output(murmo, printed).toStdString();
    // The root's children from the bottom up.
    auto stackedAbove = [&](Window upper, Window lower) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, root, &rootReturn, &parent, &children, &count))
            return false;
        const std::vector<Window> order(children, children + count);
        XFree(children);
        const auto u = std::find(order.begin(), order.end(), upper);
        const auto l = std::find(order.begin(), order.end(), lower);
        return u != order.end() && l != order.end() && u > l;
    };
    const Window window = mainWindow();
    EXPECT_TRUE(test::waitUntil([&] { return stackedAbove(editor, window); }, 5s))
        << "Murmo's window covers the window in front";
    test::spinFor(500ms);
    EXPECT_TRUE(stackedAbove(editor, window));
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    EXPECT_EQ(focus, editor) << "Murmo's window took the keyboard focus";
    ::kill(static_cast<pid_t>(murmo->processId()), SIGTERM);
    ASSERT_TRUE(murmo->waitForFinished(30000));
}

// The visible rows of the item's exported menu, or of its submenu of that label, "---" for a
// separator; empty when there is no such menu.
QString menuRows(const QString& item, const QString& submenu = {})
{
    QDBusMessage layout = QDBusMessage::createMethodCall(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    layout << 0 << -1 << QStringList{"label", "visible", "type"};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(layout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    struct Entry {
        QVariantMap properties;
        std::vector<QDBusArgument> children;
    };
    auto read = [](const QDBusArgument& argument) {
        Entry entry;
        int id = 0;
        argument.beginStructure();
        argument >> id >> entry.properties;
        argument.beginArray();
        while (!argument.atEnd()) {
            QDBusVariant child;
            argument >> child;
            entry.children.push_back(child.variant().value<QDBusArgument>());
        }
        argument.endArray();
        argument.endStructure();
        return entry;
    };
    auto rows = [&](const Entry& menu) {
        QStringList out;
        for (const QDBusArgument& child : menu.children) {
            const QVariantMap row = read(child).properties;
            const bool separator = row.value("type").toString() == "separator";
            if (row.value("visible", true).toBool())
                out << (separator ? QStringLiteral("---") : row.value("label").toString());
        }
        return out.join(" | ");
    };
    const Entry root = read(reply.arguments().at(1).value<QDBusArgument>());
    if (submenu.isEmpty())
        return rows(root);
    for (const QDBusArgument& child : root.children) {
        const Entry entry = read(child);
        if (entry.properties.value("label").toString() == submenu)
            return rows(entry);
    }
    return {};
}

// A microphone plugged in while Murmo runs shows in the status item's microphone submenu at once,
// without the menu being opened first: the submenu follows the sound server's devices.
TEST_F(ApplicationProcess, AMicrophonePluggedInShowsInTheStatusMenuAtOnce)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SOURCE") || qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's PulseAudio daemon and X server";
    test::FakeStatusNotifierWatcher panel;
    ASSERT_TRUE(panel.start());
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed = started(murmo);
    if (printed.contains("Reopening onboarding"))
        GTEST_SKIP() << "this machine lacks a permission: the setup opens instead";
    QString item;
    ASSERT_TRUE(test::waitUntil([&] { return !(item = registeredItem(panel, murmo->processId())).isEmpty(); }))
        << output(murmo, printed).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return menuRows(item, "Microphone").contains("Murmo-Virtual-Microphone"); }))
        << menuRows(item, "Microphone").toStdString();
    EXPECT_FALSE(menuRows(item, "Microphone").contains("Plugged-In-Microphone"));

    QProcess plug;
    plug.start("pactl", {"load-module", "module-remap-source", "source_name=murmo_plugged_in",
                         "master=murmo_null.monitor", "channels=1", "channel_map=mono", "remix=yes",
                         "source_properties=device.description=Plugged-In-Microphone"});
    ASSERT_TRUE(plug.waitForFinished(10000));
    const QString module = QString::fromUtf8(plug.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(module.isEmpty()) << plug.readAllStandardError().toStdString();
    const bool shown = test::waitUntil([&] { return menuRows(item, "Microphone").contains("Plugged-In-Microphone"); });
    QProcess::execute("pactl", {"unload-module", module});
    EXPECT_TRUE(shown) << menuRows(item, "Microphone").toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !menuRows(item, "Microphone").contains("Plugged-In-Microphone"); }));
}

// A model placed by hand that fails the check (a copy still under way, a format Murmo cannot run),
// and the user's other files beside it, outlast a start: only a download of Murmo's own left
// unfinished is removed. The log names what was left.
TEST_F(ApplicationProcess, AModelPlacedByHandThatFailsTheCheckOutlastsAStart)
{
    const QString models = profile_.filePath("data/Murmo/Models/whisper");
    QFile fixture(QStringLiteral(MURMO_WHISPER_FIXTURES_DIR "/model-f16.bin"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray cutShort = fixture.read(1 << 20);
    struct File {
        QString path;
        QByteArray content;
        bool stays;
    };
    const QString randomBytes = models + "/whisper-medium/ggml-medium.bin";
    const QString anotherSize = models + "/whisper-large-v3-turbo/ggml-large-v3-turbo.bin";
    const File files[] = {
        {models + "/whisper-small/ggml-small.bin", cutShort, true},  // the copy under way
        {models + "/whisper-small/README.txt", "my notes", true},
        {models + "/whisper-base/ggml-base-q5_1.bin", "a quantised model", true},
        {randomBytes, QByteArray(4096, '\x5a'), true},
        {models + "/whisper-tiny/.murmo-download", {}, false},  // a download of Murmo's, cut short
        {models + "/whisper-tiny/ggml-tiny.bin.part", "half", false},
    };
    for (const File& file : files) {
        QDir().mkpath(QFileInfo(file.path).absolutePath());
        QFile out(file.path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.content);
    }
    // The tiny model, where the folder is for another.
    QDir().mkpath(QFileInfo(anotherSize).absolutePath());
    whisper::WhisperError error;
    ASSERT_TRUE(whisper::writeModelSkeleton(anotherSize.toStdString(), *whisper::releasedModelSize("tiny"), error)) << error;
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed;
    // Each folder is named once, by whichever look at the folders meets it first.
    const auto named = [&](const QString& folder) { return "Model folder " + folder + " holds no usable model: "; };
    EXPECT_TRUE(test::waitUntil([&] {
        return output(murmo, printed).contains("Cleaned up unfinished model download: whisper-tiny")
            && printed.contains(named("whisper-small")) && printed.contains(named("whisper-base"))
            && printed.contains(named("whisper-medium")) && printed.contains(named("whisper-large-v3-turbo"));
    })) << printed.toStdString();
    for (const File& file : files)
        EXPECT_EQ(QFileInfo::exists(file.path), file.stays) << file.path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(anotherSize));
    EXPECT_EQ(printed.count(named("whisper-small")), 1) << printed.toStdString();
    // Each is named for what it is: a file there that is no model, a model of another size.
    EXPECT_TRUE(printed.contains(named("whisper-medium") + "The Whisper model file " + randomBytes
                                 + " cannot be used: it is not a Whisper model Murmo can read"))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains(named("whisper-large-v3-turbo") + "The Whisper model file " + anotherSize
                                 + " holds the Tiny model, not Large v3 Turbo"))
        << printed.toStdString();
}

// Folders an earlier version made readable by every user of the machine hold the settings, the
// notes, and what the built-in recognizer learned of the user's voice: from the next start each is
// the user's alone.
TEST_F(ApplicationProcess, FoldersAnEarlierVersionLeftOpenAreTheUsersAloneFromTheNextStart)
{
    const QString folders[] = {profile_.filePath("config/Murmo"), profile_.filePath("data/Murmo"),
                               profile_.filePath("cache/Murmo")};
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    for (const QString& folder : folders) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "appleSpeech"}});
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed;
    for (const QString& folder : folders) {
        EXPECT_TRUE(test::waitUntil([&] { return modeOf(folder) == 0700; }))
            << folder.toStdString() << " is " << std::oct << modeOf(folder) << "\n" << output(murmo, printed).toStdString();
    }
    endCleanly(murmo, printed);
}

// Whisper chosen, its model never downloaded (the machine is offline): the built-in recognizer
// takes the dictations, and that is no secret. The status menu says which recognizer dictates and
// why from the start, and the first dictation says it as a warning.
TEST_F(ApplicationProcess, WhisperChosenWithoutItsModelSaysWhichRecognizerDictatesAndWhy)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SOURCE") || qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's PulseAudio daemon and X server";
    test::FakeStatusNotifierWatcher panel;
    ASSERT_TRUE(panel.start());
    writeSettings({{"hasCompletedSetup", true}, {"selectedEngine", "whisper"}, {"selectedModelId", "whisper-small"}});
    QProcessEnvironment offline;
    offline.insert("MURMO_MODEL_HUB_BASE", "http://127.0.0.1:9/");
    QProcess* murmo = start(offline);
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed = started(murmo);
    if (printed.contains("Reopening onboarding"))
        GTEST_SKIP() << "this machine lacks a permission: the setup opens instead";
    const QString standIn = "Dictating with Built-in speech: the Whisper model Small is not downloaded.";
    QString item;
    ASSERT_TRUE(test::waitUntil([&] { return !(item = registeredItem(panel, murmo->processId())).isEmpty(); }))
        << output(murmo, printed).toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return menuRows(item).contains(standIn); })) << menuRows(item).toStdString();

    ASSERT_EQ(murmoctl({"start"}).exitCode, 0) << output(murmo, printed).toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return output(murmo, printed).contains("New state: LISTENING"); }))
        << printed.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return output(murmo, printed).contains("User warning - " + standIn); }))
        << printed.toStdString();
    EXPECT_EQ(murmoctl({"stop"}).exitCode, 0);
    // Said once in the log, not a second time on the line before.
    EXPECT_EQ(output(murmo, printed).count(standIn), 1) << printed.toStdString();
}

// No sound server answers (one that takes the connection and says nothing): the setup's microphone
// step says what is missing and what to start as it comes up, and again at each press of its
// button, instead of nothing.
TEST_F(ApplicationProcess, WithoutASoundServerTheMicrophoneStepSaysWhatToStart)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY") || qEnvironmentVariableIsEmpty("MURMO_TEST_ATSPI"))
        GTEST_SKIP() << "the setup is driven through the suite's X server and accessibility bus";
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(profile_.filePath("silent-sound-server")));
    QProcessEnvironment env;
    env.insert("PULSE_SERVER", "unix:" + silent.fullServerName());
    QProcess* murmo = start(env);
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed;
    ASSERT_TRUE(clickOn(murmo, "Get started")) << output(murmo, printed).toStdString();
    const QString told = "No sound server answers, so Murmo cannot reach a microphone. Start PipeWire";
    EXPECT_TRUE(test::waitUntil([&] {
        return test::accessibleTexts(murmo->processId()).join(" | ").contains(told);
    })) << test::accessibleTexts(murmo->processId()).join(" | ").toStdString();
    EXPECT_TRUE(output(murmo, printed).contains("Microphone: " + told)) << printed.toStdString();
}

// A setup closed part-way on a fresh profile leaves Murmo running: the status item brings the setup
// back ("Continue Setup..." or a click), and murmoctl says the setup is not finished and how to
// go on instead of "still starting".
TEST_F(ApplicationProcess, ASetupClosedPartWayKeepsItsWayBack)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY"))
        GTEST_SKIP() << "needs the suite's X server";
    test::FakeStatusNotifierWatcher panel;
    ASSERT_TRUE(panel.start());
    QProcess* murmo = start();
    ASSERT_TRUE(murmo->waitForStarted());
    QString printed;
    std::vector<ShownWindow> windows;
    ASSERT_TRUE(test::waitUntil([&] { return !(windows = shownWindows(murmo->processId())).empty(); }))
        << output(murmo, printed).toStdString();
    QString item;
    ASSERT_TRUE(test::waitUntil([&] { return !(item = registeredItem(panel, murmo->processId())).isEmpty(); }))
        << output(murmo, printed).toStdString();

    closeWindow(windows.front().id);
    ASSERT_TRUE(test::waitUntil([&] { return shownWindows(murmo->processId()).empty(); }));
    const CtlResult asked = murmoctl({"start"});
    EXPECT_EQ(asked.exitCode, 4);
    EXPECT_TRUE(asked.err.contains("setup is not finished") && asked.err.contains("setup window"))
        << asked.err.toStdString();

    // The item's menu offers the way back, and a click on the item takes it.
    EXPECT_EQ(menuRows(item).toStdString(), "Continue Setup... | --- | Quit Murmo");
    QDBusMessage activate =
        QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    activate << 0 << 0;
    EXPECT_EQ(QDBusConnection::sessionBus().call(activate).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(test::waitUntil([&] { return !shownWindows(murmo->processId()).empty(); }))
        << "the setup did not come back\n" << output(murmo, printed).toStdString();
}

}  // namespace
}  // namespace murmo
