#include "bench/dictation/DictationRig.h"
#include "core/Diagnostics.h"
#include "platform/speech/SpeechFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace murmo;

namespace {

std::optional<bench::FileAudio> spokenSentence(murmo::testing::SpeechFiles& files)
{
    const QString path = files.speak("sentence", "Please send the report to our group today.");
    QString error;
    auto audio = bench::readAudioFile(path, &error);
    EXPECT_TRUE(audio) << error.toStdString();
    return audio;
}

// A spoken sentence through the controller, the real speech manager and the built-in recognizer:
// one insertion, one note holding the final text, usage counted once.
TEST(DictationIntegrationTest, SpokenSentenceIsInsertedSavedAndCountedOnce)
{
    const QString missing = murmo::testing::SpeechFiles::missingTool();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    murmo::testing::SpeechFiles files;
    const auto audio = spokenSentence(files);
    ASSERT_TRUE(audio);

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

// The next dictation starts the moment the first stops, before the first's final text is in:
// each text still reaches its own note, and each dictation is counted once.
TEST(DictationIntegrationTest, DictationStartedBeforeThePreviousFinalKeepsBothApart)
{
    const QString missing = murmo::testing::SpeechFiles::missingTool();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    murmo::testing::SpeechFiles files;
    const auto audio = spokenSentence(files);
    ASSERT_TRUE(audio);

    if (qEnvironmentVariableIsEmpty("MURMO_TEST_VERBOSE")) diag::setOutputSink([](const std::string&) {});
    bench::DictationRig rig(*audio, EngineType::appleSpeechAnalyzer);
    ASSERT_TRUE(rig.unavailableReason().isEmpty()) << rig.unavailableReason().toStdString();
    int played = 0;
    std::optional<QUuid> firstNote;
    rig.capture().onPlayedToEnd = [&] {
        ++played;
        rig.controller().setListening(false);
        if (played == 1) {
            firstNote = rig.store().activeNoteID();
            rig.controller().setListening(true);
        }
    };
    rig.controller().setListening(true);
    QElapsedTimer clock;
    clock.start();
    // A note holds the text so far while its dictation goes: done once both texts were inserted.
    while (!(played == 2 && rig.insertions().size() == 2 && rig.savedNoteCount() == 2) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    rig.capture().onPlayedToEnd = nullptr;
    diag::setOutputSink(nullptr);

    ASSERT_EQ(rig.insertions().size(), 2u);
    ASSERT_EQ(rig.savedNoteCount(), 2);
    ASSERT_TRUE(firstNote);
    EXPECT_EQ(rig.store().findNote(firstNote)->body, rig.insertions()[0].trimmed());
    EXPECT_NE(rig.store().activeNoteID(), firstNote);
    EXPECT_EQ(rig.store().findNote(rig.store().activeNoteID())->body, rig.insertions()[1].trimmed());
    // The second dictation heard the sentence from its start: its audio was held meanwhile.
    const auto words = [](const QString& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(); };
    EXPECT_GE(words(rig.insertions()[1]), words(rig.insertions()[0])) << rig.insertions()[0].toStdString() << " / "
                                                                       << rig.insertions()[1].toStdString();
    const auto& records = rig.usage().snapshot().records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.front().sessionCount, 2);
}

}  // namespace
