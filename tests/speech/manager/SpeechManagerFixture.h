#pragma once

#include "Fakes.h"
#include "core/Diagnostics.h"
#include "core/ManualScheduler.h"
#include "core/NotificationCenter.h"
#include "core/SettingsStore.h"
#include "speech/SpeechManager.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace murmo::test {

// A speech manager over scripted engines, virtual time, in-memory settings and a fake screen
// capture. Engines are made with the availability the test sets up (Whisper: its model is in
// `downloadedModels`).
class SpeechManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        diag::setOutputSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override
    {
        manager.reset();
        diag::setOutputSink(nullptr);
    }

    SpeechManager& make()
    {
        manager = std::make_unique<SpeechManager>(SpeechManager::Dependencies{
            main, *settings, notifications, screen,
            [this](EngineType type, const std::optional<QString>& modelId) {
                bool available = type == EngineType::whisper
                                     ? (modelId && !modelId->isEmpty() && downloadedModels.count(*modelId))
                                     : available_[type];
                auto engine = std::make_unique<FakeEngine>(type, modelId, available);
                if (type == EngineType::whisper) {
                    engine->preferredFormat = AudioFormat::floatMono(16000);
                    engine->preparing = whisperModelsLoad;
                }
                engine->acceptsStart = acceptsStart_[type];
                engine->takesHints = takesHints_.count(type) > 0;
                made.push_back({type, modelId, engine->log});
                return engine;
            },
            converter});
        main.runUntilIdle();
        return *manager;
    }

    FakeEngine& engine() { return static_cast<FakeEngine&>(manager->currentEngine()); }

    // Starts a dictation whose final texts land in `finals[tag]`.
    void start(const std::string& tag = "A")
    {
        manager->startTranscription(mic.audioBufferPublisher(),
                                    [this, tag](const FinalText& final) {
                                        finals[tag].push_back(final.text);
                                        told[tag].push_back(final);
                                    });
    }

    bool printed(const std::string& text) const
    {
        for (const auto& line : lines)
            if (line == text)
                return true;
        return false;
    }

    struct Made {
        EngineType type;
        std::optional<QString> modelId;
        std::shared_ptr<EngineLog> log;
    };

    ManualScheduler main{"main"};
    ManualScheduler converter{"com.murmo.audioconverter"};
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    NotificationCenter notifications;
    FakeScreenText screen;
    FakeAudioSource mic;
    std::map<EngineType, bool> available_{
        {EngineType::appleSpeechAnalyzer, true}, {EngineType::appleSpeech, true}, {EngineType::whisper, false}};
    std::map<EngineType, bool> acceptsStart_{
        {EngineType::appleSpeechAnalyzer, true}, {EngineType::appleSpeech, true}, {EngineType::whisper, true}};
    // The engines that take screen-text hints: as the real ones, Whisper alone.
    std::set<EngineType> takesHints_{EngineType::whisper};
    std::set<QString> downloadedModels;
    // Whisper engines made from now on are still loading their model.
    bool whisperModelsLoad = false;
    std::vector<Made> made;
    std::vector<std::string> lines;
    std::map<std::string, std::vector<QString>> finals;
    std::map<std::string, std::vector<FinalText>> told;  // the same, with engine and model
    std::unique_ptr<SpeechManager> manager;
};

}  // namespace murmo::test
