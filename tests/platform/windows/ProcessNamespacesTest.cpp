#include "platform/windows/ProcessNamespaces.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace murmo {
namespace {

TEST(ProcessNamespacesTest, StatusFilesNameTheSameProcessAcrossNamespaces)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    auto writeStatus = [&](int pid, const QByteArray& text) {
        ASSERT_TRUE(QDir(proc.path()).mkpath(QString::number(pid)));
        QFile file(QStringLiteral("%1/%2/status").arg(proc.path()).arg(pid));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // A Flatpak application, one nested two deep, an ordinary process, an old kernel without
    // the line, and a line that is not numbers.
    writeStatus(4242, "Name:\tgedit\nTgid:\t4242\nPid:\t4242\nNSpid:\t4242\t2\nNStgid:\t4242\t2\n");
    writeStatus(5000, "Name:\tinner\nNSpid:\t5000\t40\t3\n");
    writeStatus(6000, "Name:\tplain\nNSpid:\t6000\n");
    writeStatus(7000, "Name:\told\nPid:\t7000\n");
    writeStatus(8000, "Name:\tbroken\nNSpid:\t8000\tx\n");

    struct Case {
        qint32 windowPid;
        qint32 pid;
        bool same;
    };
    const Case cases[] = {
        {2, 4242, true},     // the sandbox's own id
        {4242, 4242, true},  // the same id
        {3, 4242, false},    // another sandboxed process
        {3, 5000, true},     // the innermost id of a nested process
        {40, 5000, false},   // an id of a namespace in between
        {1, 6000, false},    // no namespace of its own
        {2, 7000, false},    // no NSpid line
        {2, 8000, false},    // unreadable line
        {2, 9999, false},    // no such process
        {0, 0, false},       // unknown ids
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.windowPid << " vs " << c.pid);
        EXPECT_EQ(isSameProcess(c.windowPid, c.pid, proc.path()), c.same);
    }
    EXPECT_EQ(namespaceProcessIds("NSpid:\t5000\t40\t3\n"), (std::vector<qint32>{5000, 40, 3}));
}

TEST(ProcessNamespacesTest, AProcessInItsOwnPidNamespaceIsRecognised)
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        GTEST_SKIP() << "unshare is not installed";
    QProcess sandbox;
    sandbox.start(unshare, {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--kill-child"),
                            QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(sandbox.waitForStarted(5000));
    // The sleeping child is process 1 of the new namespace; here it has an ordinary id.
    qint32 child = 0;
    QDeadlineTimer deadline(5000);
    while (child == 0 && !deadline.hasExpired() && sandbox.state() == QProcess::Running) {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(sandbox.processId()));
        if (children.open(QIODevice::ReadOnly))
            child = children.readAll().trimmed().split(' ').first().toInt();
        if (child == 0)
            QThread::msleep(10);
    }
    if (child == 0) {
        sandbox.waitForFinished(5000);
        GTEST_SKIP() << "this machine does not allow a new PID namespace: "
                     << sandbox.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(isSameProcess(1, child));
    EXPECT_TRUE(isSameProcess(child, child));
    EXPECT_FALSE(isSameProcess(2, child));
    EXPECT_FALSE(isSameProcess(1, static_cast<qint32>(sandbox.processId())));
    sandbox.kill();
    sandbox.waitForFinished(5000);
}

}  // namespace
}  // namespace murmo
