#include "core/ManualScheduler.h"
#include "core/NotificationCenter.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "platform/speech/SpeechPlatform.h"
#include "speech/ModelManager.h"
#include "speech/ModelStorage.h"
#include "ui/settings/EngineTabModel.h"
#include "ui/settings/ModelDiskUsage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace murmo {
namespace {

class EngineTabTest : public ::testing::Test {
protected:
    ManualScheduler main{"main"};
    ManualScheduler background{"background"};
    NotificationCenter center;
    QObject observer;
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    QTemporaryDir folder;
    std::unique_ptr<ModelManager> models;
    std::vector<QVariantMap> engineChanges;
    std::vector<QVariantMap> languageChanges;
    std::optional<ModelVariant> recommendation = ModelVariant::variant(QStringLiteral("whisper-small"));

    void SetUp() override
    {
        settings_keys::registerDefaults(*settings);
        ModelManagerOptions options;
        options.modelsFolder = folder.path();
        options.mainScheduler = &main;
        options.maintenanceScheduler = &background;
        options.notifications = &center;
        options.hubBase = QStringLiteral("http://127.0.0.1:9/");
        // Too little room for any model: a requested download stops at its error, on the spot.
        options.availableDiskSpace = [] { return std::int64_t{1}; };
        models = std::make_unique<ModelManager>(options);
        center.addObserver(&observer, QStringLiteral("EngineChanged"),
                           [this](const QVariantMap& info) { engineChanges.push_back(info); });
        center.addObserver(&observer, QStringLiteral("LanguageChanged"),
                           [this](const QVariantMap& info) { languageChanges.push_back(info); });
    }
    void TearDown() override
    {
        settle();
        models.reset();
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            background.runUntilIdle();
            main.runUntilIdle();
        }
    }

    SettingsServices services()
    {
        SettingsServices s;
        s.settings = settings.get();
        s.notifications = &center;
        s.mainScheduler = &main;
        s.backgroundScheduler = &background;
        s.modelManager = models.get();
        s.speechPlatform = speechPlatform.get();
        return s;
    }

    // This machine's built-in recognizer, as the application has it.
    std::shared_ptr<speechplatform::SpeechPlatform> speechPlatform = speechplatform::load();

    std::unique_ptr<EngineTabModel> open()
    {
        auto pane = std::make_unique<EngineTabModel>(services(), [this](EngineType engine) {
            return engine == EngineType::whisper ? recommendation : std::nullopt;
        });
        settle();
        return pane;
    }

    void placeDownloadedModel(const QString& id, qint64 bytes)
    {
        const QString path = models->modelPath(id);
        QDir().mkpath(path);
        QFile marker(path + QStringLiteral("/") + QString::fromLatin1(ModelStorage::kCompletionMarker));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        QFile data(path + QStringLiteral("/model.bin"));
        ASSERT_TRUE(data.open(QIODevice::WriteOnly));
        data.write(QByteArray(static_cast<int>(bytes), 'x'));
    }
};

TEST_F(EngineTabTest, SizesAndPercentages)
{
    struct SizeCase {
        std::int64_t bytes;
        const char* text;
    };
    const SizeCase sizes[] = {{0, "0 MB"},          {75'000'000, "75 MB"},     {490'000'000, "490 MB"},
                              {1'500'000'000, "1.5 GB"}, {3'200'000'000, "3.2 GB"}, {2'500'000, "2.5 MB"}};
    for (const auto& c : sizes)
        EXPECT_EQ(formatModelSize(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    struct PercentCase {
        double fraction;
        const char* text;
    };
    const PercentCase percents[] = {{0, "0%"}, {0.999, "99%"}, {1, "100%"}, {0.5, "50%"}};
    for (const auto& c : percents)
        EXPECT_EQ(formatPercent(c.fraction), QString::fromLatin1(c.text)) << c.fraction;
}

TEST_F(EngineTabTest, OpeningShowsTheLanguageButWritesAndPostsNothing)
{
    settings->setString(settings_keys::selectedLanguage, QStringLiteral("de-DE"));
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    const QVariantMap before = settings->storedValues();
    auto pane = open();
    EXPECT_EQ(pane->selectedLanguage(), QStringLiteral("de"));
    EXPECT_EQ(settings->storedValues(), before);
    EXPECT_TRUE(languageChanges.empty());
    EXPECT_TRUE(engineChanges.empty());
    EXPECT_TRUE(models->downloadProgress().isEmpty());
    EXPECT_TRUE(models->downloadErrors().isEmpty());
}

TEST_F(EngineTabTest, UnselectableStoredEnginesCountAsTheBuiltInOne)
{
    for (const char* raw : {"appleSpeech", "bogus", ""}) {
        SCOPED_TRACE(raw);
        settings->setString(settings_keys::selectedEngine, QString::fromLatin1(raw));
        auto pane = open();
        EXPECT_EQ(pane->effectiveEngine(), EngineType::appleSpeechAnalyzer);
        EXPECT_FALSE(pane->showModels());
        EXPECT_TRUE(pane->engines()[0].toMap().value("selected").toBool());
        EXPECT_EQ(settings->string(settings_keys::selectedEngine), QString::fromLatin1(raw));
    }
}

TEST_F(EngineTabTest, ChoosingWhisperPicksTheRecommendationAndAsksForIt)
{
    auto pane = open();
    pane->selectEngine(QStringLiteral("whisper"));
    settle();
    EXPECT_EQ(settings->string(settings_keys::selectedModelId), QStringLiteral("whisper-small"));
    ASSERT_EQ(engineChanges.size(), 1u);
    EXPECT_EQ(engineChanges[0].value("engineType").toString(), QStringLiteral("whisper"));
    EXPECT_EQ(engineChanges[0].value("modelId").toString(), QStringLiteral("whisper-small"));
    // The download was asked for (and refused for want of room, shown on its row).
    const auto rows = pane->modelRowStates();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[2].isSelected);
    EXPECT_TRUE(rows[2].isRecommended);
    EXPECT_TRUE(rows[2].errorText.startsWith(QStringLiteral("Not enough disk space")));
    EXPECT_EQ(pane->modelSectionTitle(), QStringLiteral("Whisper models"));
    // The engine change loads that engine's languages and announces the one that applies.
    ASSERT_FALSE(languageChanges.empty());
    EXPECT_EQ(languageChanges.back().value("engineType").toString(), QStringLiteral("whisper"));

    pane->selectEngine(QStringLiteral("appleSpeechAnalyzer"));
    EXPECT_EQ(settings->string(settings_keys::selectedModelId), QString());
    EXPECT_EQ(engineChanges.back().value("modelId").toString(), QString());
}

TEST_F(EngineTabTest, ARetryThatFailsAtOnceShowsThatItRan)
{
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    const QString id = QStringLiteral("whisper-base");
    auto errorLine = [&](EngineTabModel& pane) {
        for (const auto& row : pane.modelRowStates()) {
            if (row.id == id)
                return row.errorText;
        }
        return QString();
    };
    auto pane = open();
    pane->downloadModel(id);  // no room: refused on the spot
    settle();
    const QString error = errorLine(*pane);
    ASSERT_TRUE(error.startsWith(QStringLiteral("Not enough disk space"))) << error.toStdString();
    pane->downloadModel(id);
    settle();
    EXPECT_EQ(errorLine(*pane), QStringLiteral("Attempt 2 failed: ") + error);
    pane->downloadModel(id);
    settle();
    EXPECT_EQ(errorLine(*pane), QStringLiteral("Attempt 3 failed: ") + error);

    // A pane opened later on the standing error counts that failure as the first attempt.
    pane = open();
    EXPECT_EQ(errorLine(*pane), error);
    pane->downloadModel(id);
    settle();
    EXPECT_EQ(errorLine(*pane), QStringLiteral("Attempt 2 failed: ") + error);
}

TEST_F(EngineTabTest, ChoosingWhisperWithoutARecommendationKeepsTheModel)
{
    recommendation.reset();
    auto pane = open();
    pane->selectEngine(EngineType::whisper);
    EXPECT_EQ(settings->string(settings_keys::selectedModelId), QString());
    EXPECT_EQ(engineChanges.back().value("modelId").toString(), QString());
    EXPECT_TRUE(models->downloadErrors().isEmpty());
    for (const auto& row : pane->modelRowStates())
        EXPECT_FALSE(row.isRecommended);
}

TEST_F(EngineTabTest, RowsFollowTheManagerAndDrawWithoutTouchingTheDisk)
{
    placeDownloadedModel(QStringLiteral("whisper-tiny"), 2'000'000);
    models->refreshDownloadedModels();
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    settings->setString(settings_keys::selectedModelId, QStringLiteral("whisper-tiny"));
    auto pane = open();
    EXPECT_TRUE(pane->showStorage());
    EXPECT_EQ(pane->diskUsageText(), QStringLiteral("2 MB"));

    models->setDownloadProgress(QStringLiteral("whisper-base"), 0.999);
    settle();
    const std::uint64_t walks = ModelDiskUsage::walkCount();
    const auto rows = pane->modelRowStates();
    for (int i = 0; i < 100; ++i)
        pane->modelRows();
    EXPECT_EQ(ModelDiskUsage::walkCount(), walks);
    EXPECT_TRUE(rows[0].isDownloaded);
    EXPECT_TRUE(rows[0].isSelected);
    EXPECT_TRUE(rows[1].isDownloading);
    EXPECT_EQ(rows[1].percentText, QStringLiteral("99%"));
    EXPECT_FALSE(rows[2].isDownloaded || rows[2].isDownloading);

    // Deleting asks first; the row stays selected after.
    pane->requestDelete(QStringLiteral("whisper-tiny"));
    EXPECT_TRUE(pane->confirmationVisible());
    EXPECT_TRUE(pane->confirmationMessage().contains(QStringLiteral("Tiny")));
    EXPECT_TRUE(QDir(models->modelPath(QStringLiteral("whisper-tiny"))).exists());
    pane->cancelConfirmation();
    EXPECT_TRUE(QDir(models->modelPath(QStringLiteral("whisper-tiny"))).exists());
    pane->requestDelete(QStringLiteral("whisper-tiny"));
    pane->confirm();
    settle();
    EXPECT_FALSE(QDir(models->modelPath(QStringLiteral("whisper-tiny"))).exists());
    EXPECT_FALSE(pane->modelRowStates()[0].isDownloaded);
    EXPECT_TRUE(pane->modelRowStates()[0].isSelected);
    // The measured usage followed the deletion; zero hides the storage line.
    EXPECT_FALSE(pane->showStorage());
    models->clearDownloadProgress(QStringLiteral("whisper-base"));
    settle();
}

// The pane says which recognizer really dictates while the built-in one stands in for the chosen
// engine, and names what the models folder holds that is not used and was left as it is.
TEST_F(EngineTabTest, ThePaneSaysWhatDictatesAndWhatTheModelsFolderHoldsUnused)
{
    QString standIn = QStringLiteral("Dictating with Built-in speech: the Whisper model Small is not downloaded.");
    auto withStandIn = services();
    withStandIn.recognizerStandIn = [&] { return standIn; };
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    const QString placed = models->modelPath(QStringLiteral("whisper-small")) + QStringLiteral("/ggml-small.bin");
    QDir().mkpath(QFileInfo(placed).absolutePath());
    QFile copy(placed);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("a copy cut short");
    copy.close();
    models->refreshDownloadedModels();

    EngineTabModel pane(withStandIn);
    settle();
    EXPECT_EQ(pane.standInText(), standIn);
    ASSERT_EQ(pane.leftAloneTexts().size(), 1);
    EXPECT_TRUE(pane.leftAloneTexts().front().startsWith(
        QStringLiteral("Not used, left as it is: ") + QFileInfo(placed).absolutePath() + QStringLiteral(" (")))
        << pane.leftAloneTexts().front().toStdString();
    EXPECT_TRUE(QFileInfo::exists(placed));

    standIn.clear();
    EXPECT_EQ(pane.standInText(), QString());
}

TEST_F(EngineTabTest, ADownloadGoesOnWhileThePaneIsClosedAndShowsWhenItReturns)
{
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    auto pane = open();
    models->setDownloadProgress(QStringLiteral("whisper-medium"), 0.25);
    settle();
    pane->close();
    pane.reset();
    models->setDownloadProgress(QStringLiteral("whisper-medium"), 0.5);
    settle();
    auto again = open();
    const ModelRowState row = again->modelRowStates()[3];
    EXPECT_TRUE(row.isDownloading);
    EXPECT_EQ(row.percentText, QStringLiteral("50%"));
    models->clearDownloadProgress(QStringLiteral("whisper-medium"));
    settle();
}

TEST_F(EngineTabTest, LateLanguageLoadForAnotherEngineIsDropped)
{
    settings->setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    auto pane = std::make_unique<EngineTabModel>(services(), [](EngineType) { return std::nullopt; });
    int loads = 0;
    QObject::connect(pane.get(), &EngineTabModel::languageLoaded, [&] { ++loads; });
    settings->setString(settings_keys::selectedEngine, QStringLiteral("appleSpeechAnalyzer"));
    settle();
    EXPECT_EQ(loads, 1);  // only the load for the engine chosen now applied
}

}  // namespace
}  // namespace murmo
