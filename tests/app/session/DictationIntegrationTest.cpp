#include "bench/dictation/DictationRig.h"
#include "core/Diagnostics.h"
#include "platform/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

using namespace murmo;

namespace {

// A spoken sentence through the controller, the real speech manager and the built-in recognizer:
// one insertion, one note holding the final text, usage counted once.
TEST(DictationIntegrationTest, SpokenSentenceIsInsertedSavedAndCountedOnce)
{
    const QString missing = murmo::testing::SpeechFiles::missingTool();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    murmo::testing::SpeechFiles files;
    const QString path = files.speak("sentence", "Please send the report to our group today.");
    QString error;
    const auto audio = bench::readAudioFile(path, &error);
    ASSERT_TRUE(audio) << error.toStdString();

    diag::setOutputSink([](const std::string&) {});
    bench::DictationRig rig(*audio, EngineType::appleSpeechAnalyzer);
    ASSERT_TRUE(rig.unavailableReason().isEmpty()) << rig.unavailableReason().toStdString();
    const auto dictation = rig.dictate(60);
    diag::setOutputSink(nullptr);

    ASSERT_TRUE(dictation.finished);
    ASSERT_EQ(rig.insertions().size(), 1u);
    const QString text = rig.insertions().front();
    EXPECT_FALSE(text.trimmed().isEmpty());
    ASSERT_EQ(rig.savedNoteCount(), 1);
    EXPECT_EQ(rig.store().findNote(rig.store().activeNoteID())->body, text.trimmed());
    const auto& records = rig.usage().snapshot().records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.front().sessionCount, 1);
    EXPECT_GT(records.front().totalWords, 0);
    EXPECT_GT(records.front().dictationDuration, 0.0);
    EXPECT_FALSE(rig.controller().isListening());
}

}  // namespace
