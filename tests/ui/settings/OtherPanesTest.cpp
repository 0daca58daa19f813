#include "app/permissions/PermissionManager.h"
#include "app/cleanup/TextCleanupManager.h"
#include "core/ManualScheduler.h"
#include "core/NotificationCenter.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/speech/SpeechPlatform.h"
#include "ui/settings/AdvancedTabModel.h"
#include "ui/settings/PermissionsTabModel.h"
#include "ui/settings/PreferencesViewModel.h"
#include "ui/settings/SupportTabModel.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace murmo {
namespace {

// --- Support ---

TEST(SupportTab, MailAddressSubjectAndBodyDecodeBack)
{
    const QUrl url = SupportTabModel::supportMailURL();
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("support@murmo.app"));
    // What a mail program reads: the encoded address decoded once.
    const QUrl reread(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    const QUrlQuery query(reread);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("[Murmo Support]"));
    const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
    EXPECT_EQ(body, SupportTabModel::supportMailBody());
    EXPECT_TRUE(body.startsWith(QStringLiteral("\n\n---\nApp: Version ")));
    EXPECT_TRUE(body.contains(QStringLiteral("\nLinux: ")));
    EXPECT_TRUE(body.contains(QStringLiteral("(kernel ")));
    EXPECT_FALSE(body.endsWith(QLatin1Char('\n')));
    // Nothing in the values can add a field: no raw separators or line breaks in the address.
    const QString encoded = url.toString(QUrl::FullyEncoded);
    EXPECT_EQ(encoded.count(QLatin1Char('&')), 1);
    EXPECT_FALSE(encoded.contains(QLatin1Char('\n')));
    EXPECT_FALSE(encoded.contains(QLatin1Char(' ')));
}

TEST(SupportTab, FifteenQuestionsExpandOneByOneAndTwoCarryTheMailLink)
{
    SupportTabModel pane([](const QString&, std::function<void(const QString&)> done) { done({}); });
    const auto items = SupportTabModel::faqItems();
    ASSERT_EQ(items.size(), 15u);
    QSet<QString> questions;
    for (const auto& item : items) {
        questions.insert(item.question);
        // Nothing about the other platform or a purchase.
        for (const char* word : {"Mac", "macOS", "Apple", "App Store", "purchase"})
            EXPECT_FALSE(item.answer.contains(QLatin1String(word)) || item.question.contains(QLatin1String(word)))
                << item.question.toStdString();
    }
    EXPECT_EQ(questions.size(), 15);
    pane.toggleFAQ(items[1].question);
    pane.toggleFAQ(items[8].question);
    pane.toggleFAQ(items[1].question);
    const QVariantList rows = pane.rows();
    EXPECT_FALSE(rows[1].toMap().value("expanded").toBool());
    EXPECT_TRUE(rows[8].toMap().value("expanded").toBool());
    for (int i : {13, 14}) {
        const QVariantMap row = rows[i].toMap();
        EXPECT_EQ(row.value("linkText").toString(), QStringLiteral("click here"));
        EXPECT_EQ(row.value("linkSuffix").toString(), QStringLiteral("."));
        EXPECT_TRUE(row.value("linkPrefix").toString().contains(QStringLiteral("support@murmo.app")));
    }
    EXPECT_TRUE(rows[0].toMap().value("linkText").toString().isEmpty());
    EXPECT_TRUE(pane.versionLine().startsWith(QStringLiteral("Version ")));
}

TEST(SupportTab, AMailThatDidNotOpenIsSaidAndASuccessfulRetryClearsIt)
{
    // Like xdg-open, the opener answers later, once the handler started or failed.
    std::vector<std::pair<QString, std::function<void(const QString&)>>> asked;
    auto pane = std::make_unique<SupportTabModel>([&](const QString& url, std::function<void(const QString&)> done) {
        asked.emplace_back(url, std::move(done));
    });
    pane->openSupportMail();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, SupportTabModel::supportMailURL().toString(QUrl::FullyEncoded));
    EXPECT_TRUE(pane->mailProblem().isEmpty());
    asked[0].second(QStringLiteral("no application is set up to open it"));
    EXPECT_EQ(pane->mailProblem(), QStringLiteral("Your mail application did not open: no application is set up to "
                                                  "open it. Write to support@murmo.app from any mail program instead."));
    pane->openSupportMail();
    asked[1].second(QString());
    EXPECT_TRUE(pane->mailProblem().isEmpty());
    // An answer after the pane closed goes nowhere.
    pane->openSupportMail();
    pane.reset();
    asked[2].second(QStringLiteral("xdg-open is not installed"));
}

// --- Permissions ---

class StillBackend final : public PermissionBackend {
public:
    PlatformAuthorization microphoneStatus() override { return PlatformAuthorization::notDetermined; }
    void requestMicrophoneAccess(std::function<void(bool)>) override {}
    PlatformAuthorization speechRecognitionStatus() override { return PlatformAuthorization::notDetermined; }
    void requestSpeechRecognition(std::function<void(PlatformAuthorization)>) override {}
    bool isAccessibilityTrusted() override { return false; }
    bool requestAccessibilityTrust() override { return false; }
    QString accessibilityDetail() override { return detail; }
    PlatformAuthorization screenCaptureStatus() override { return PlatformAuthorization::notDetermined; }
    bool openSettings(const QString&) override { return true; }
    QString detail;
};

class RecordingPermissions final : public PermissionManager {
public:
    RecordingPermissions(Scheduler& main, SettingsStore& settings, PermissionBackend& backend)
        : PermissionManager(main, settings, backend, nullptr, true)
    {
    }
    std::vector<QString> calls;
    PermissionState mic = PermissionState::notDetermined;
    void requestMicrophonePermission() override { calls.push_back("request microphone"); }
    void requestSpeechRecognitionPermission() override { calls.push_back("request speech"); }
    void requestAccessibilityPermission() override { calls.push_back("request accessibility"); }
    void openSystemSettings(const QString& name) override { calls.push_back("open " + name); }
};

TEST(PermissionsTab, ButtonsFollowEachStateAndActAsThePaneSays)
{
    ManualScheduler main;
    auto settings = SettingsStore::inMemory();
    StillBackend backend;
    RecordingPermissions permissions(main, *settings, backend);
    SettingsServices services;
    services.permissionManager = &permissions;
    PermissionsTabModel pane(services);
    QVariantList rows = pane.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap().value("buttonTitle").toString(), QStringLiteral("Grant"));
    pane.press("microphone");
    pane.press("speech");
    pane.press("accessibility");
    EXPECT_EQ(permissions.calls,
              (std::vector<QString>{"request microphone", "request speech", "request accessibility"}));

    // After the manager's first check: denied reads "Open settings" and opens the pane.
    permissions.checkAllPermissions();
    rows = pane.rows();
    EXPECT_EQ(rows[2].toMap().value("buttonTitle").toString(), QStringLiteral("Open settings"));
    EXPECT_FALSE(rows[2].toMap().value("granted").toBool());
}

// On Wayland the accessibility row says what the session can do instead of the general line.
TEST(PermissionsTab, AccessibilityRowSaysWhatThisSessionCanDo)
{
    ManualScheduler main;
    auto settings = SettingsStore::inMemory();
    StillBackend backend;
    RecordingPermissions permissions(main, *settings, backend);
    SettingsServices services;
    services.permissionManager = &permissions;
    PermissionsTabModel pane(services);
    permissions.checkAllPermissions();
    EXPECT_EQ(pane.rows()[2].toMap().value("description").toString(), QStringLiteral("Required to insert text into applications"));

    backend.detail = QStringLiteral("Other applications receive it through the compositor's virtual keyboard.");
    int changes = 0;
    QObject::connect(&pane, &PermissionsTabModel::changed, [&] { ++changes; });
    permissions.checkAccessibilityPermission();
    EXPECT_GT(changes, 0);
    EXPECT_EQ(pane.rows()[2].toMap().value("description").toString(), backend.detail);
}

// --- Advanced ---

class FakeModel final : public llm::LanguageModel {
public:
    llm::LanguageModelAvailability state = llm::LanguageModelAvailability::makeAvailable();
    std::vector<llm::Language> languages{llm::Language::fromIdentifier("en")};
    std::vector<QString> prewarmed;
    llm::LanguageModelAvailability availability() const override { return state; }
    void refresh(QObject*, std::function<void()> done) override
    {
        if (done)
            done();
    }
    std::vector<llm::Language> supportedLanguages() const override { return languages; }
    int contextSize() const override { return 2048; }
    void respond(const QString&, const QString&, const llm::GenerationOptions&, QObject*, Completion) override {}
    void prewarm(const QString& instructions) override { prewarmed.push_back(instructions); }
};

class AdvancedTabTest : public ::testing::Test {
protected:
    ManualScheduler main;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::unique_ptr<TextCleanupManager> cleanup;
    QString engine = QStringLiteral("appleSpeechAnalyzer");
    // This machine's built-in recognizer, as the application has it.
    std::shared_ptr<speechplatform::SpeechPlatform> speechPlatform = speechplatform::load();

    SettingsServices services()
    {
        settings_keys::registerDefaults(*settings);
        cleanup = std::make_unique<TextCleanupManager>(model);
        SettingsServices s;
        s.settings = settings.get();
        s.mainScheduler = &main;
        s.textCleanupManager = cleanup.get();
        s.speechPlatform = speechPlatform.get();
        s.activeEngineType = [this] { return engine; };
        return s;
    }
    static QStringList titles(const QVariantList& rows)
    {
        QStringList out;
        for (const auto& row : rows)
            out << row.toMap().value("title").toString();
        return out;
    }
};

TEST_F(AdvancedTabTest, WhisperHidesCleanupAndTheRowFollowsTheEngine)
{
    engine = QStringLiteral("whisper");
    AdvancedTabModel pane(services());
    main.runUntilIdle();
    EXPECT_EQ(titles(pane.rows()), (QStringList{"Copy to clipboard", "Auto generate titles"}));
    engine = QStringLiteral("appleSpeech");
    pane.activeEngineChanged();
    main.runUntilIdle();
    EXPECT_EQ(pane.rows().size(), 3);
}

// Without a model the built-in rules still tidy dictated text, so cleanup stays switchable;
// titles need the model.
TEST_F(AdvancedTabTest, UnavailableModelDisablesTitlesAndLeavesCleanupToTheBuiltInRules)
{
    model->state = llm::LanguageModelAvailability::unavailable(llm::UnavailableReason::notConfigured);
    AdvancedTabModel pane(services());
    main.runUntilIdle();
    const QVariantList rows = pane.rows();
    const QString reason = rows[2].toMap().value("description").toString();
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(rows[2].toMap().value("isInteractive").toBool());
    EXPECT_TRUE(rows[1].toMap().value("description").toString().startsWith(reason + ' '));
    EXPECT_TRUE(rows[1].toMap().value("description").toString().contains("built-in rules"));
    EXPECT_TRUE(rows[1].toMap().value("isInteractive").toBool());
    pane.toggle("enableAICleanup");
    pane.toggle("enableAITitleGeneration");
    EXPECT_FALSE(settings->boolean(settings_keys::enableAICleanup));
    EXPECT_FALSE(settings->hasStoredValue(settings_keys::enableAITitleGeneration));
    EXPECT_TRUE(model->prewarmed.empty());
    pane.toggle("copyTranscriptionsToClipboard");
    EXPECT_FALSE(settings->boolean(settings_keys::copyTranscriptionsToClipboard));
}

TEST_F(AdvancedTabTest, AModelTheSettingsDoNotNameIsNamedInTheDescriptions)
{
    model->state = llm::LanguageModelAvailability::makeAvailable(QStringLiteral("llama3.2:3b"));
    AdvancedTabModel pane(services());
    main.runUntilIdle();
    for (int row : {1, 2}) {
        EXPECT_TRUE(pane.rows()[row].toMap().value("description").toString().contains("\"llama3.2:3b\""));
        EXPECT_TRUE(pane.rows()[row].toMap().value("isInteractive").toBool());
    }
    model->state = llm::LanguageModelAvailability::makeAvailable();
    cleanup->refreshAvailability();
    EXPECT_FALSE(pane.rows()[1].toMap().value("description").toString().contains("llama3.2:3b"));
}

TEST_F(AdvancedTabTest, SwitchingOnPrewarmsWithTheOptionsInstructions)
{
    settings->setBool(settings_keys::enableAITitleGeneration, false);
    settings->setBool(settings_keys::enableAICleanup, false);
    AdvancedTabModel pane(services());
    main.runUntilIdle();
    EXPECT_TRUE(model->prewarmed.empty());  // titles off: nothing on showing
    pane.toggle("enableAICleanup");
    pane.toggle("enableAITitleGeneration");
    EXPECT_EQ(model->prewarmed,
              (std::vector<QString>{TextCleanupManager::cleanupInstructions(), TextCleanupManager::titleInstructions()}));
    pane.toggle("enableAITitleGeneration");  // off: only the key
    EXPECT_EQ(model->prewarmed.size(), 2u);
    EXPECT_FALSE(settings->boolean(settings_keys::enableAITitleGeneration));
}

// --- The shell ---

TEST(PreferencesView, StartsOnGeneralAndEachPaneStartsAfresh)
{
    ManualScheduler main;
    auto settings = SettingsStore::inMemory();
    settings_keys::registerDefaults(*settings);
    NotificationCenter center;
    SettingsServices services;
    services.settings = settings.get();
    services.notifications = &center;
    services.mainScheduler = &main;
    PreferencesViewModel view(services);
    EXPECT_EQ(view.selectedTabRaw(), QStringLiteral("general"));
    QStringList titles;
    for (const auto& entry : view.sidebar())
        titles << entry.toMap().value("title").toString();
    EXPECT_EQ(titles, (QStringList{"General", "Models", "Permissions", "Advanced", "Support"}));

    view.selectTab(QStringLiteral("support"));
    auto* support = qobject_cast<SupportTabModel*>(view.pane());
    ASSERT_TRUE(support);
    support->toggleFAQ(SupportTabModel::faqItems()[3].question);
    view.selectTab(QStringLiteral("permissions"));
    view.selectTab(QStringLiteral("support"));
    support = qobject_cast<SupportTabModel*>(view.pane());
    ASSERT_TRUE(support);
    EXPECT_TRUE(support->expandedFAQIDs().isEmpty());
    view.selectTab(QStringLiteral("nonsense"));
    EXPECT_EQ(view.selectedTabRaw(), QStringLiteral("support"));
}

}  // namespace
}  // namespace murmo
