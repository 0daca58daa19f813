// The microphone capability against the suite's private PulseAudio daemon.
#include "platform/permissions/LinuxPermissionBackend.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace murmo {
namespace {

TEST(PulseMicrophoneProbeTest, FindsTheVirtualMicrophone)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SOURCE") || qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "needs the PulseAudio test daemon (scripts/testenv)";
    // The suite runs on loaded machines: give the daemon time to be scheduled.
    EXPECT_TRUE(createPulseMicrophoneProbe(std::chrono::seconds(30))->hasMicrophone());
}

TEST(PulseMicrophoneProbeTest, UnreachableServerMeansNoMicrophone)
{
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-such-socket")).toLocal8Bit());
    EXPECT_FALSE(createPulseMicrophoneProbe()->hasMicrophone());
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
}

}  // namespace
}  // namespace murmo
