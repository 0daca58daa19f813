#include "capture/AudioManager.h"
#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "platform/audio/AudioBackend.h"
#include "platform/audio/LidProbe.h"

#include <gtest/gtest.h>

TEST(PulseCaptureTest, Placeholder)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SOURCE"))
        GTEST_SKIP() << "no PulseAudio test daemon (scripts/testenv/30-pulseaudio.sh)";
}
