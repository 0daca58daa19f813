#include "data/bridge/KeyboardDictationBridge.h"

#include "core/Diagnostics.h"
#include "support/SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace murmo;
namespace bridge = murmo::KeyboardDictationBridge;

class SignalCounter : public QObject {
    Q_OBJECT
public slots:
    void received(const QDBusMessage& message) { members << message.member(); }

public:
    QStringList members;
};

namespace {

QDateTime at(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
}

class KeyboardDictationBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        bridge::setNotificationPosterForTesting([this](const QString& name) { posted << name; });
    }
    void TearDown() override { bridge::setNotificationPosterForTesting(nullptr); }

    QTemporaryDir dir;
    AppGroupDefaults defaults{dir.filePath(QStringLiteral("group.json"))};
    QStringList posted;
};

TEST(KeyboardDictationEnums, RawValuesMatchExactly)
{
    EXPECT_EQ(rawValue(KeyboardDictationCommand::switchModel), QStringLiteral("switchModel"));
    EXPECT_EQ(keyboardDictationCommandFromRaw(QStringLiteral("stop")), KeyboardDictationCommand::stop);
    EXPECT_EQ(keyboardDictationCommandFromRaw(QStringLiteral("Start")), std::nullopt);
    EXPECT_EQ(keyboardDictationCommandFromRaw(QStringLiteral("start ")), std::nullopt);
    EXPECT_EQ(rawValue(KeyboardDictationReadinessPhase::needsActivation), QStringLiteral("needsActivation"));
    EXPECT_EQ(keyboardDictationReadinessPhaseFromRaw(QStringLiteral("listening")),
              KeyboardDictationReadinessPhase::listening);
    EXPECT_EQ(keyboardDictationReadinessPhaseFromRaw(QStringLiteral("Ready")), std::nullopt);
}

TEST_F(KeyboardDictationBridgeTest, HeartbeatFreshness)
{
    struct Case {
        std::optional<double> stamp;
        double now;
        double maximumAge;
        bool fresh;
    };
    const Case cases[] = {
        {std::nullopt, 1000.0, 1e9, false},  // never recorded
        {0.0, 1000.0, 1e9, false},
        {990.0, 1000.0, 10.0, true},   // exactly the maximum age
        {989.999, 1000.0, 10.0, false},  // a moment longer
        {1000.0, 1000.0, 0.0, true},
        {1005.0, 1000.0, 10.0, false},  // stamped in the future
    };
    for (const Case& c : cases) {
        defaults.remove(QString::fromLatin1(bridge::hostHeartbeatKey));
        defaults.remove(QString::fromLatin1(bridge::keyboardHeartbeatKey));
        if (c.stamp) {
            bridge::recordHostHeartbeat(&defaults, at(*c.stamp));
            bridge::recordKeyboardHeartbeat(&defaults, at(*c.stamp));
        }
        EXPECT_EQ(bridge::isHostHeartbeatFresh(&defaults, at(c.now), c.maximumAge), c.fresh)
            << c.stamp.value_or(-1) << " at " << c.now;
        EXPECT_EQ(bridge::isKeyboardHeartbeatFresh(&defaults, at(c.now), c.maximumAge), c.fresh)
            << c.stamp.value_or(-1) << " at " << c.now;
    }
}

TEST_F(KeyboardDictationBridgeTest, CommandIsCompleteOnDiskBeforeItIsAnnounced)
{
    // What a reader in another process sees at the moment of the announcement.
    nlohmann::json seen;
    bridge::setNotificationPosterForTesting([&](const QString& name) {
        posted << name;
        QFile file(defaults.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        seen = nlohmann::json::parse(file.readAll().toStdString());
    });

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(bridge::postCommand(KeyboardDictationCommand::start, QStringLiteral("s1"), QStringLiteral("base"),
                                  &defaults),
              1);
    EXPECT_EQ(posted, QStringList{QStringLiteral("com.murmo.keyboard.commandChanged")});
    EXPECT_EQ(seen[bridge::commandKey], "start");
    EXPECT_EQ(seen[bridge::commandSessionIDKey], "s1");
    EXPECT_EQ(seen[bridge::commandModelIDKey], "base");
    EXPECT_EQ(seen[bridge::commandRevisionKey], 1);
    EXPECT_GE(seen[bridge::commandTimestampKey].get<double>() * 1000.0, static_cast<double>(before) - 1.0);

    // A command without session and model removes the previous command's.
    EXPECT_EQ(bridge::postCommand(KeyboardDictationCommand::stop, std::nullopt, std::nullopt, &defaults), 2);
    EXPECT_EQ(seen[bridge::commandKey], "stop");
    EXPECT_FALSE(seen.contains(bridge::commandSessionIDKey));
    EXPECT_FALSE(seen.contains(bridge::commandModelIDKey));
    EXPECT_EQ(seen[bridge::commandRevisionKey], 2);
}

TEST_F(KeyboardDictationBridgeTest, TranscriptRevisionAndSessionKeys)
{
    EXPECT_EQ(bridge::bumpTranscriptRevision(&defaults), 1);
    EXPECT_EQ(bridge::bumpTranscriptRevision(&defaults), 2);
    EXPECT_EQ(posted, QStringList(2, QStringLiteral("com.murmo.keyboard.transcriptChanged")));

    EXPECT_EQ(bridge::partialTranscriptKey(QStringLiteral("abc")), QStringLiteral("keyboard.service.partial.abc"));
    EXPECT_EQ(bridge::finalTranscriptKey(QStringLiteral("abc")), QStringLiteral("keyboard.service.final.abc"));
    EXPECT_EQ(bridge::insertedTranscriptKey(QStringLiteral("abc")), QStringLiteral("keyboard.service.inserted.abc"));
    for (const QString& key : {bridge::partialTranscriptKey(QStringLiteral("abc")),
                               bridge::finalTranscriptKey(QStringLiteral("abc")),
                               bridge::insertedTranscriptKey(QStringLiteral("abc")),
                               bridge::finalTranscriptKey(QStringLiteral("other"))})
        defaults.set(key, "text");
    bridge::clearSessionTranscripts(QStringLiteral("abc"), &defaults);
    EXPECT_FALSE(defaults.contains(bridge::partialTranscriptKey(QStringLiteral("abc"))));
    EXPECT_FALSE(defaults.contains(bridge::finalTranscriptKey(QStringLiteral("abc"))));
    EXPECT_FALSE(defaults.contains(bridge::insertedTranscriptKey(QStringLiteral("abc"))));
    EXPECT_TRUE(defaults.contains(bridge::finalTranscriptKey(QStringLiteral("other"))));

    // A counter at the largest value is not wrapped around.
    defaults.set(QString::fromLatin1(bridge::transcriptRevisionKey), std::numeric_limits<std::int64_t>::max());
    posted.clear();
    EXPECT_EQ(bridge::bumpTranscriptRevision(&defaults), std::nullopt);
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(KeyboardDictationBridgeTest, DiagnosticLineFormatAndCap)
{
    const QDateTime date = at(1700000000.5);
    EXPECT_EQ(bridge::diagnosticLine(QStringLiteral("host"), QStringLiteral("started"), QStringLiteral("abc"),
                                     {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}},
                                     date),
              QStringLiteral("[1700000000.500] host: started session=abc a=1 b=2"));
    EXPECT_EQ(bridge::diagnosticLine(QStringLiteral("host"), QStringLiteral("started"), std::nullopt, {}, at(12)),
              QStringLiteral("[12.000] host: started"));
    // Code-point order: U+FF21 (a UTF-16 unit below a surrogate) sorts before U+1F600.
    EXPECT_EQ(bridge::diagnosticLine(QStringLiteral("k"), QStringLiteral("m"), std::nullopt,
                                     {{QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("x")},
                                      {QString::fromUtf8("\xEF\xBC\xA1"), QStringLiteral("y")}},
                                     at(1)),
              QString::fromUtf8("[1.000] k: m \xEF\xBC\xA1=y \xF0\x9F\x98\x80=x"));

    for (int i = 0; i < 241; ++i)
        bridge::appendDiagnostic(QStringLiteral("host"), QStringLiteral("line %1").arg(i), std::nullopt, {}, &defaults,
                                 at(1));
    const QStringList log = bridge::diagnosticLog(&defaults);
    ASSERT_EQ(log.size(), 240);
    EXPECT_EQ(log.first(), QStringLiteral("[1.000] host: line 1"));
    EXPECT_EQ(log.last(), QStringLiteral("[1.000] host: line 240"));
    bridge::clearDiagnosticLog(&defaults);
    EXPECT_TRUE(bridge::diagnosticLog(&defaults).isEmpty());
    EXPECT_FALSE(defaults.contains(QString::fromLatin1(bridge::diagnosticLogKey)));
}

TEST_F(KeyboardDictationBridgeTest, ServiceEnabledDefault)
{
    const QString key = QString::fromLatin1(bridge::serviceEnabledKey);
    EXPECT_TRUE(bridge::isServiceEnabled(&defaults));
    EXPECT_FALSE(defaults.contains(key));
    EXPECT_TRUE(bridge::ensureServiceEnabledDefault(&defaults));
    EXPECT_EQ(defaults.value(key), true);
    defaults.set(key, false);
    EXPECT_FALSE(bridge::isServiceEnabled(&defaults));
    EXPECT_FALSE(bridge::ensureServiceEnabledDefault(&defaults));
    EXPECT_EQ(defaults.value(key), false);
}

TEST_F(KeyboardDictationBridgeTest, GroupStoreLivesInTheConfigurationFolderAndIsPrivate)
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    EXPECT_EQ(bridge::postCommand(KeyboardDictationCommand::reset), 1);
    const QString path = dir.filePath(QStringLiteral("config/group.ai.tessarin.murmo.shared.json"));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    EXPECT_EQ(bridge::postCommand(KeyboardDictationCommand::stop), 2);
    qputenv("XDG_CONFIG_HOME", old);
}

TEST_F(KeyboardDictationBridgeTest, ParallelProcessesLoseNoIncrement)
{
    bridge::setNotificationPosterForTesting([](const QString&) {});
    constexpr int kProcesses = 4;
    constexpr int kIncrements = 50;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kIncrements; ++i) {
                ok = bridge::bumpTranscriptRevision(&defaults).has_value() && ok;
                ok = bridge::postCommand(KeyboardDictationCommand::start, std::nullopt, std::nullopt, &defaults)
                         .has_value() && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(defaults.value(QString::fromLatin1(bridge::transcriptRevisionKey)), kProcesses * kIncrements);
    EXPECT_EQ(defaults.value(QString::fromLatin1(bridge::commandRevisionKey)), kProcesses * kIncrements);
}

TEST_F(KeyboardDictationBridgeTest, AnnouncementsAreSessionBusSignals)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    bridge::setNotificationPosterForTesting(nullptr);
    SignalCounter counter;
    // Other processes on the bus may announce too: listen to this connection only.
    for (const char* member : {"commandChanged", "transcriptChanged"})
        ASSERT_TRUE(bus.connect(bus.baseService(), QStringLiteral("/com/murmo/keyboard"), QStringLiteral("com.murmo.keyboard"),
                                QString::fromLatin1(member), &counter, SLOT(received(QDBusMessage))));
    bridge::postCommand(KeyboardDictationCommand::start, std::nullopt, std::nullopt, &defaults);
    bridge::bumpTranscriptRevision(&defaults);
    const QDeadlineTimer deadline(10'000);
    while (counter.members.size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Qt's delivery of two signals from one sender is not always in the order they were sent; the
    // keyboard reads revisions from the store, so only that both were announced matters.
    counter.members.sort();
    EXPECT_EQ(counter.members, (QStringList{QStringLiteral("commandChanged"), QStringLiteral("transcriptChanged")}));
}

// Another program's file, damaged: once read as empty and replaced, so a file holding revision 41
// and that program's transcript became revision 1 with the transcript gone. It is kept beside the
// file, and the counters go on from where they were.
TEST_F(KeyboardDictationBridgeTest, ADamagedSharedFileIsKeptAsideAndItsRevisionNeverGoesBack)
{
    struct Case {
        const char* what;
        QByteArray damaged;
        qint64 lowestRevision;  // of the next command
        qint64 highestRevision;
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const Case cases[] = {
        {"cut short after the counter",
         R"({"keyboard.service.commandRevision": 41, "keyboard.service.transcriptRevision":7, "keyboard.service.final.abc": "dictated on the ot)",
         42, 42},
        {"counter cut short itself", R"({"keyboard.service.final.abc": "x", "keyboard.service.commandRevision": 4)", now,
         std::numeric_limits<qint64>::max()},
        {"no JSON at all", QByteArray("\x00\x01\xfe garbage", 11), now, std::numeric_limits<qint64>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        AppGroupDefaults shared(folder.filePath(QStringLiteral("group.json")));
        QFile file(shared.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.damaged);
        file.close();
        EXPECT_TRUE(shared.value(QString::fromLatin1(bridge::commandKey)).is_null());  // readers see nothing

        std::vector<std::string> lines;
        diag::setOutputSink([&](const std::string& l) { lines.push_back(l); });
        const std::optional<qint64> revision =
            bridge::postCommand(KeyboardDictationCommand::start, std::nullopt, std::nullopt, &shared);
        diag::setOutputSink(nullptr);
        ASSERT_TRUE(revision);
        EXPECT_GE(*revision, c.lowestRevision);
        EXPECT_LE(*revision, c.highestRevision);
        EXPECT_EQ(shared.value(QString::fromLatin1(bridge::commandRevisionKey)), *revision);

        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("group.json.damaged-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(folder.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.damaged);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(aside.first().toStdString()), std::string::npos) << lines[0];

        // The next change goes on from the new file, without another copy.
        EXPECT_EQ(bridge::postCommand(KeyboardDictationCommand::stop, std::nullopt, std::nullopt, &shared),
                  *revision + 1);
        EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("group.json.damaged-*")}).size(), 1);
    }
    EXPECT_EQ(bridge::bumpTranscriptRevision(&defaults), 1);
}

// A program that holds the lock and never lets go once hung every writer for ever; a link
// planted as the lock file once made us create and lock the file it named.
TEST_F(KeyboardDictationBridgeTest, TheLockIsWaitedForBrieflyAndNeverThroughALink)
{
    const QString lockPath = defaults.filePath() + QStringLiteral(".lock");
    defaults.setLockTimeout(std::chrono::milliseconds(200));
    ASSERT_TRUE(defaults.set(QStringLiteral("k"), 1));

    const int holder = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::vector<std::string> lines;
    diag::setOutputSink([&](const std::string& l) { lines.push_back(l); });
    EXPECT_FALSE(defaults.set(QStringLiteral("k"), 2));
    EXPECT_FALSE(bridge::postCommand(KeyboardDictationCommand::start, std::nullopt, std::nullopt, &defaults));
    diag::setOutputSink(nullptr);
    EXPECT_TRUE(posted.isEmpty());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("locked"), std::string::npos) << lines[0];
    ::close(holder);
    EXPECT_TRUE(defaults.set(QStringLiteral("k"), 3));
    EXPECT_EQ(defaults.value(QStringLiteral("k")), 3);

    ASSERT_TRUE(QFile::remove(lockPath));
    const QString victim = dir.filePath(QStringLiteral("elsewhere/victim"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QFile::link(victim, lockPath));
    diag::setOutputSink([](const std::string&) {});
    EXPECT_FALSE(defaults.set(QStringLiteral("k"), 4));
    diag::setOutputSink(nullptr);
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_EQ(defaults.value(QStringLiteral("k")), 3);
}

// On a full disk a write once replaced the file with an empty one.
TEST_F(KeyboardDictationBridgeTest, AFullDiskLeavesTheSharedFileAsItWas)
{
    test::SmallDisk disk;
    ASSERT_TRUE(disk.isValid());
    AppGroupDefaults shared(disk.path() + QStringLiteral("/group.json"));
    ASSERT_EQ(bridge::postCommand(KeyboardDictationCommand::start, QStringLiteral("s1"), std::nullopt, &shared), 1);
    QFile file(shared.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    disk.fill();
    diag::setOutputSink([](const std::string&) {});
    EXPECT_FALSE(bridge::postCommand(KeyboardDictationCommand::stop, std::nullopt, std::nullopt, &shared));
    diag::setOutputSink(nullptr);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();
    EXPECT_EQ(posted.size(), 1);  // the failed command was not announced

    disk.makeRoom();
    EXPECT_EQ(bridge::postCommand(KeyboardDictationCommand::stop, std::nullopt, std::nullopt, &shared), 2);
}

}  // namespace

#include "KeyboardDictationBridgeTest.moc"
