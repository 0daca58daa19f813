#pragma once

// Every named notification posted on NotificationCenter and the user-info keys it carries. Poster
// and observer both use these constants; the names are upper camel case words, the keys lower
// camel case. All are posted on the main thread without a sender.
//
// To add one: declare the name with a line on who posts it, who observes it and what it carries,
// and put any new user-info key under notification_keys.
namespace murmo {

namespace notification_names {

// The controller's listening state changed; the main window follows it. No user info.
inline constexpr char listeningStateChanged[] = "ListeningStateChanged";
// The engine pane chose an engine: engineType (an EngineType raw value), modelId (a string,
// empty for the built-in engines). Observed by the speech manager.
inline constexpr char engineChanged[] = "EngineChanged";
// The engine pane chose a language: locale (a locale or its identifier), engineType (an
// EngineType raw value). Observed by the speech manager.
inline constexpr char languageChanged[] = "LanguageChanged";
// A model finished downloading and passed its checks: modelId. Posted by the model manager,
// observed by the speech manager.
inline constexpr char modelDownloadCompleted[] = "ModelDownloadCompleted";
// The hotkey settings changed: hotkeyModifiers and hotkeyKey (strings) after a recorded hotkey
// was stored, no user info otherwise. Observed by the hotkey manager, which rebuilds its monitors.
inline constexpr char updateHotkey[] = "UpdateHotkey";
// A hotkey recording started in the settings. No user info.
inline constexpr char customHotkeyRecordingDidBegin[] = "CustomHotkeyRecordingDidBegin";
// Asks the application to show its settings. No user info. Observed by the application object
// (nothing in Murmo posts it today; it is there for other parts to open the settings).
inline constexpr char openPreferences[] = "OpenPreferences";

}  // namespace notification_names

namespace notification_keys {

inline constexpr char engineType[] = "engineType";
inline constexpr char modelId[] = "modelId";
inline constexpr char locale[] = "locale";
inline constexpr char hotkeyModifiers[] = "hotkeyModifiers";
inline constexpr char hotkeyKey[] = "hotkeyKey";

}  // namespace notification_keys

}  // namespace murmo
