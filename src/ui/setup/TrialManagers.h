#pragma once

#include "app/session/SessionPorts.h"
#include "speech/EngineFactory.h"

#include <memory>

namespace murmo {

class NotificationCenter;
class Scheduler;
class ScreenTextContextProvider;
class SettingsStore;

// The trial's own recognizer: a speech manager with its engine factory (over the application's
// engine environment) and converter queue, built from the settings chosen in the setup
// ("selectedEngine", "selectedModelId", the language), owning everything it made. Destroying it
// stops the engine and the queue.
std::unique_ptr<SpeechControl> makeTrialSpeech(Scheduler& main, SettingsStore& settings, NotificationCenter& notifications,
                                               std::unique_ptr<ScreenTextContextProvider> visualContext,
                                               EngineEnvironment engines);

// The trial's language-model cleanup, owning its TextCleanupManager.
std::unique_ptr<NoteTidying> makeTrialTidying(Scheduler& main, SettingsStore& settings);

}  // namespace murmo
