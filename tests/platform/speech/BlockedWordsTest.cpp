// The built-in recognizer never types a slur: the words of BlockedWords.txt are not in the
// dictionary its decoders load, so it cannot hear them, whatever the audio.

#include "platform/speech/BlockedWords.h"
#include "platform/speech/PocketsphinxDecoder.h"
#include "platform/speech/PocketsphinxModel.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace murmo::speechplatform;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(BlockedWords, TheDictionaryCopyLeavesOutEveryFormOfABlockedWordAndKeepsTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("words.dict");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("report R IH P AO R T\n"
               "retard R IH T AA R D\n"
               "retard(2) R IY T AA R D\n"
               "RETARDS R IH T AA R D Z\n"
               "retardant R IH T AA R D AH N T\n"
               "retarding\tR IH T AA R D IH NG\n"
               "today T AH D EY");  // no newline at the end
    file.close();

    QString error;
    const QString copy = dictionaryWithoutBlockedWords(source, dir.filePath("copies"), &error);
    ASSERT_FALSE(copy.isEmpty()) << error.toStdString();
    EXPECT_EQ(readAll(copy), QByteArray("report R IH P AO R T\n"
                                        "retardant R IH T AA R D AH N T\n"
                                        "retarding\tR IH T AA R D IH NG\n"
                                        "today T AH D EY"));
    // Made once: the next load finds it.
    EXPECT_EQ(dictionaryWithoutBlockedWords(source, dir.filePath("copies"), &error), copy);
    EXPECT_TRUE(isBlockedWord(u"Retard(3)"));
    EXPECT_FALSE(isBlockedWord(u"report"));
}

TEST(BlockedWords, TheInstalledModelCannotRecognizeThem)
{
    const auto models = discoverModels(defaultModelRoots());
    if (models.empty())
        GTEST_SKIP() << "no pocketsphinx model is installed (pocketsphinx-en-us)";
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", cacheBefore); });
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    QString error;
    auto decoder = PocketsphinxDecoder::load(models.front(), &error);
    ASSERT_TRUE(decoder) << error.toStdString();
    const QByteArray installed = readAll(models.front().dictionary);
    int present = 0;
    for (const QString& word : blockedWords()) {
        SCOPED_TRACE(word.toStdString());
        if (installed.startsWith(word.toUtf8() + ' ') || installed.contains('\n' + word.toUtf8() + ' '))
            ++present;
        EXPECT_FALSE(decoder->knowsWord(word));
    }
    EXPECT_GT(present, 0) << "the installed dictionary holds none of the words: this test shows nothing";
    EXPECT_TRUE(decoder->knowsWord(QStringLiteral("report")));
}
