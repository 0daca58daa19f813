#include "app/cleanup/TextCleanupManager.h"

#include "core/ManualScheduler.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "fakes/FakeChatEndpoint.h"
#include "platform/llm/LocalEndpointLanguageModel.h"
#include "support/QtTestUtils.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace murmo {
namespace {

using test::FakeChatEndpoint;
using TextResult = TextCleanupManager::TextResult;

struct Rig {
    FakeChatEndpoint endpoint;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    ManualScheduler scheduler;
    std::shared_ptr<llm::LocalEndpointLanguageModel> model;
    std::unique_ptr<TextCleanupManager> manager;

    explicit Rig(std::function<void(Rig&)> arrange = {})
    {
        settings->setString(settings_keys::languageModelAddress, endpoint.address());
        if (arrange)
            arrange(*this);
        model = std::make_shared<llm::LocalEndpointLanguageModel>(*settings, scheduler,
                                                                   llm::LocalEndpointLanguageModel::Timeouts{});
        manager = std::make_unique<TextCleanupManager>(model);
    }

    void waitForAvailability()
    {
        ASSERT_TRUE(test::waitUntil([&] { return manager->isAvailable(); }));
    }

    TextResult cleanUp(const QString& text, const QString& language = QStringLiteral("en-US"))
    {
        std::optional<TextResult> result;
        manager->cleanUp(text, language, nullptr, [&](const TextResult& r) { result = r; });
        EXPECT_FALSE(result.has_value()) << "the result never arrives inside the call";
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(TextResult{});
    }

    TextResult generateTitle(const QString& text, const QString& language = QStringLiteral("en-US"))
    {
        std::optional<TextResult> result;
        manager->generateTitle(text, language, nullptr, [&](const TextResult& r) { result = r; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(TextResult{});
    }
};

// "word0001 word0002 ..." : `count` distinct words of 8 letters and digits.
QString numberedWords(int count, const char* stem = "word")
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words.push_back(QStringLiteral("%1%2").arg(QString::fromLatin1(stem)).arg(i, 4, 10, QLatin1Char('0')));
    return words.join(u' ');
}

const QString cleanupPromptHead = QStringLiteral("Locale: en-US\n\nRaw transcription:\n");

TEST(TextCleanupManager, InstructionTextsHaveTheirExactLengths)
{
    EXPECT_EQ(TextCleanupManager::cleanupInstructions().size(), 359);
    EXPECT_EQ(TextCleanupManager::titleInstructions().size(), 420);
    EXPECT_EQ(TextCleanupManager::titleSummaryInstructions().size(), 308);
    EXPECT_FALSE(TextCleanupManager::cleanupInstructions().endsWith(u'\n'));
}

TEST(TextCleanupManager, AvailabilityIsSettledByConstructionAndFollowsTheEndpoint)
{
    Rig rig;
    EXPECT_NE(rig.manager->availabilityReason(), QStringLiteral("Checking availability..."));
    QSignalSpy changed(rig.manager.get(), &TextCleanupManager::availabilityChanged);
    rig.waitForAvailability();
    EXPECT_EQ(rig.manager->availability(), TextCleanupManager::AvailabilityState::available());
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(rig.manager->canCleanUp(QStringLiteral("en-US")));
    EXPECT_EQ(rig.manager->unavailableMessage(QStringLiteral("en-US")), std::nullopt);

    // The model goes away: the next refresh says so, in words for the user.
    rig.endpoint.setModels({});
    rig.manager->refreshAvailability();
    ASSERT_TRUE(test::waitUntil([&] { return !rig.manager->isAvailable(); }));
    EXPECT_EQ(rig.manager->availabilityReason(), QStringLiteral("The local language model server has no model loaded."));
    EXPECT_FALSE(rig.manager->canCleanUp(QStringLiteral("en-US")));
    EXPECT_EQ(rig.manager->unavailableMessage(QStringLiteral("en-US")), rig.manager->availabilityReason());
}

// Without a usable model the cleanup ends with the reason as its error, so the caller takes the
// rule-based cleanup as after a failed request (text handed back unchanged would stay untidied).
TEST(TextCleanupManager, WithoutAModelTheCleanupFailsWithTheReasonAndNothingIsCalled)
{
    struct Case {
        const char* address;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"http://192.0.2.7:11434", "must be on this computer"},
        {"ftp://127.0.0.1:11434", "not a valid http address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Rig rig([&](Rig& r) { r.settings->setString(settings_keys::languageModelAddress, QString::fromLatin1(c.address)); });
        rig.manager->refreshAvailability();
        ASSERT_TRUE(test::waitUntil([&] { return rig.manager->availabilityReason().contains(QLatin1String(c.reasonPart)); }))
            << rig.manager->availabilityReason().toStdString();
        const TextResult result = rig.cleanUp(QStringLiteral("hello there"));
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->description, rig.manager->availabilityReason());
        EXPECT_FALSE(result.noLocalModel) << "a stored address that cannot be used is a problem to tell";
        EXPECT_EQ(rig.endpoint.connections(), 0);
    }
}

// No model set up on this computer is told apart from a model that fails: the caller takes the
// rule-based cleanup without a warning.
TEST(TextCleanupManager, NoLocalModelIsToldApartFromAFailingOne)
{
    using llm::LanguageModelAvailability;
    using llm::UnavailableReason;
    for (const UnavailableReason reason : {UnavailableReason::notConfigured, UnavailableReason::unreachable}) {
        SCOPED_TRACE(static_cast<int>(reason));
        TextCleanupManager manager(std::make_shared<llm::UnavailableLanguageModel>(
            LanguageModelAvailability::unavailable(reason, QStringLiteral("http://127.0.0.1:8080"))));
        std::optional<TextResult> result;
        manager.cleanUp(QStringLiteral("hello there"), QStringLiteral("en-US"), nullptr,
                        [&](const TextResult& r) { result = r; });
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->error.has_value());
        EXPECT_EQ(result->noLocalModel, reason == UnavailableReason::notConfigured);
    }
}

TEST(TextCleanupManager, LanguagesOutsideTheModelsAreNamedInTheMessage)
{
    Rig rig([](Rig& r) { r.settings->setString(settings_keys::languageModelLanguages, QStringLiteral("en")); });
    rig.waitForAvailability();
    EXPECT_TRUE(rig.manager->canCleanUp(QStringLiteral("en-GB")));
    EXPECT_FALSE(rig.manager->canCleanUp(QStringLiteral("de-DE")));
    const std::optional<QString> message = rig.manager->unavailableMessage(QStringLiteral("de-DE"));
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->startsWith(QStringLiteral("Cleanup is unavailable for "))) << message->toStdString();
    EXPECT_TRUE(message->endsWith(u'.'));
    EXPECT_NE(*message, QStringLiteral("Cleanup is unavailable for de-DE."));

    const TextResult result = rig.cleanUp(QStringLiteral("hallo welt"), QStringLiteral("de-DE"));
    EXPECT_EQ(result.text, QStringLiteral("hallo welt"));
    EXPECT_TRUE(rig.endpoint.chatRequests().empty());
}

TEST(TextCleanupManager, BlankTextComesBackUnchangedWithoutARequest)
{
    Rig rig;
    rig.waitForAvailability();
    EXPECT_EQ(rig.cleanUp(QStringLiteral("  \n ")).text, QStringLiteral("  \n "));
    EXPECT_TRUE(rig.endpoint.chatRequests().empty());
}

TEST(TextCleanupManager, LongTextIsCleanedInChunksOfAtMost2200Characters)
{
    Rig rig;
    rig.endpoint.onChatContent([](const FakeChatEndpoint::Request& request) {
        QString chunk = request.prompt().mid(cleanupPromptHead.size());
        return chunk.left(1).toUpper() + chunk.mid(1) + u'.';
    });
    rig.waitForAvailability();
    // 300 words of 8 characters: 2,699 characters, with line breaks that chunking turns to spaces.
    QString text = numberedWords(300);
    text.replace(100 * 9 - 1, 1, QStringLiteral("\n"));

    const TextResult result = rig.cleanUp(text);
    ASSERT_FALSE(result.error.has_value());
    const auto chats = rig.endpoint.chatRequests();
    ASSERT_EQ(chats.size(), 2u);
    QStringList expected;
    for (const auto& chat : chats) {
        EXPECT_EQ(chat.instructions(), TextCleanupManager::cleanupInstructions());
        ASSERT_TRUE(chat.prompt().startsWith(cleanupPromptHead));
        const QString chunk = chat.prompt().mid(cleanupPromptHead.size());
        EXPECT_LE(chunk.size(), 2200);
        EXPECT_FALSE(chunk.contains(u'\n'));
        expected.push_back(chunk.left(1).toUpper() + chunk.mid(1) + u'.');
    }
    EXPECT_EQ(chats[0].prompt().mid(cleanupPromptHead.size()).size(), 2195);
    EXPECT_EQ(result.text, expected.join(u'\n'));
}

TEST(TextCleanupManager, EachChunkAnswerIsHeldAgainstWhatWasSaid)
{
    struct Case {
        const char* name;
        QString said;
        QString answer;
        QString expected;
        QString language = QStringLiteral("en-US");
    };
    const Case cases[] = {
        {"a clean answer is taken", QStringLiteral("um so we meet at noon"), QStringLiteral("So we meet at noon."),
         QStringLiteral("So we meet at noon.")},
        {"a fenced answer is unwrapped", QStringLiteral("hello there"), QStringLiteral("```\nHello there.\n```"),
         QStringLiteral("Hello there.")},
        {"a preamble is dropped", QStringLiteral("hello there"),
         QStringLiteral("Sure! Here is the cleaned transcription: Hello there."), QStringLiteral("Hello there.")},
        {"an answer with new words falls back", QStringLiteral("hello there"),
         QStringLiteral("Hello there, my friend."), QStringLiteral("Hello there.")},
        {"an answer that drops words falls back", QStringLiteral("I do not agree with this plan"),
         QStringLiteral("I do agree with this plan."), QStringLiteral("I do not agree with this plan.")},
        {"a lone full stop falls back", QStringLiteral("call me later"), QStringLiteral("."),
         QStringLiteral("Call me later.")},
        {"the chunk handed back unchanged gets the rule-based cleanup", QStringLiteral("the the plan"),
         QStringLiteral("the the plan"), QStringLiteral("The plan.")},
        {"a fallback uses the dictation's language", QStringLiteral("iyi günler"), QStringLiteral("İyi"),
         QStringLiteral("\u0130yi günler."), QStringLiteral("tr-TR")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.endpoint.onChatContent([&](const FakeChatEndpoint::Request&) { return c.answer; });
        rig.waitForAvailability();
        const TextResult result = rig.cleanUp(c.said, c.language);
        EXPECT_FALSE(result.error.has_value());
        EXPECT_EQ(result.text, c.expected);
    }
}

TEST(TextCleanupManager, AModelErrorEndsTheCleanupWithThatError)
{
    Rig rig;
    int calls = 0;
    rig.endpoint.onChat([&](const FakeChatEndpoint::Request&) -> std::optional<FakeChatEndpoint::Reply> {
        if (++calls == 1)
            return FakeChatEndpoint::contentReply(QStringLiteral("fine"));
        return FakeChatEndpoint::Reply{503, R"({"error":{"message":"model is loading"}})", {}};
    });
    rig.waitForAvailability();
    const TextResult result = rig.cleanUp(numberedWords(300));
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(result.error->description.contains(QLatin1String("model is loading")));
    EXPECT_TRUE(result.text.isEmpty());
    EXPECT_EQ(calls, 2);
}

TEST(TextCleanupManager, AShortNoteIsTitledWithOneRequestInItsLanguage)
{
    Rig rig;
    rig.endpoint.onChatContent([](const FakeChatEndpoint::Request&) { return QStringLiteral("Title: \"Weekly team sync.\""); });
    rig.waitForAvailability();
    const TextResult result = rig.generateTitle(QStringLiteral("  we talked about the weekly sync  "), QStringLiteral("en"));
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.text, QStringLiteral("Weekly team sync"));
    const auto chats = rig.endpoint.chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].instructions(), TextCleanupManager::titleInstructions());
    EXPECT_EQ(chats[0].prompt(), QStringLiteral("Output language: English (en)\n\nNote content or summaries:\n"
                                                "we talked about the weekly sync"));
}

TEST(TextCleanupManager, ALongNoteIsTitledFromSectionSummaries)
{
    Rig rig;
    // 800 tokens of context: sections of at most 2,400 characters.
    rig.endpoint.setContextSize(800);
    int summaries = 0;
    rig.endpoint.onChatContent([&](const FakeChatEndpoint::Request& request) {
        if (request.instructions() == TextCleanupManager::titleSummaryInstructions())
            return QStringLiteral("  Section\n %1   summary. ").arg(++summaries);
        return QStringLiteral("Project plan review\nBecause the note is about a plan.");
    });
    rig.waitForAvailability();
    const QString note = numberedWords(600);  // 5,399 characters: three sections.

    const TextResult result = rig.generateTitle(note, QStringLiteral("en-US"));
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.text, QStringLiteral("Project plan review"));
    const auto chats = rig.endpoint.chatRequests();
    ASSERT_EQ(chats.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chats[i].instructions(), TextCleanupManager::titleSummaryInstructions());
        EXPECT_TRUE(chats[i].prompt().startsWith(QStringLiteral("Output language: ")));
        const qsizetype body = chats[i].prompt().indexOf(QStringLiteral(" (en-US)\n\nNote section:\n"));
        ASSERT_GT(body, 0);
        EXPECT_LE(chats[i].prompt().size() - body - 24, 2400);
    }
    EXPECT_TRUE(chats[3].prompt().endsWith(
        QStringLiteral("(en-US)\n\nNote content or summaries:\nSection 1 summary.\nSection 2 summary.\nSection 3 summary.")));
}

TEST(TextCleanupManager, EmptySummariesFallBackToTheFirstTwoSections)
{
    Rig rig;
    rig.endpoint.setContextSize(800);
    rig.endpoint.onChatContent([](const FakeChatEndpoint::Request& request) {
        return request.instructions() == TextCleanupManager::titleSummaryInstructions() ? QStringLiteral(" \n ")
                                                                                        : QStringLiteral("Numbers");
    });
    rig.waitForAvailability();
    const TextResult result = rig.generateTitle(numberedWords(600));
    EXPECT_EQ(result.text, QStringLiteral("Numbers"));
    const auto chats = rig.endpoint.chatRequests();
    ASSERT_EQ(chats.size(), 4u);
    const QString first = chats[0].prompt().mid(chats[0].prompt().indexOf(QStringLiteral("Note section:\n")) + 14);
    const QString second = chats[1].prompt().mid(chats[1].prompt().indexOf(QStringLiteral("Note section:\n")) + 14);
    EXPECT_TRUE(chats[3].prompt().endsWith(first + u'\n' + second));
}

TEST(TextCleanupManager, NoTitleWithoutAModelAndNoRequest)
{
    Rig rig([](Rig& r) { r.endpoint.setModels({}); });
    rig.manager->refreshAvailability();
    const TextResult result = rig.generateTitle(QStringLiteral("a note"));
    EXPECT_EQ(result.text, QString());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_TRUE(rig.endpoint.chatRequests().empty());
}

}  // namespace
}  // namespace murmo
