#include "shell/LaunchSettings.h"

#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "speech/types/EngineType.h"
#include "speech/RecognitionLanguageCatalog.h"

#include <QMetaType>
#include <QVariant>

namespace murmo {
namespace {

bool sameKey(const SettingKey& a, const SettingKey& b) { return qstrcmp(a.name, b.name) == 0; }

bool isSoundCueKey(const SettingKey& key)
{
    using namespace settings_keys;
    return sameKey(key, soundCuesEnabled) || sameKey(key, startSoundCue) || sameKey(key, stopSoundCue);
}

// Present means stored: a string key needs a stored string, any other key any stored value.
bool isStored(const SettingsStore& settings, const SettingKey& key)
{
    if (!settings.hasStoredValue(key))
        return false;
    if (key.type != SettingType::string)
        return true;
    return settings.storedValues().value(key.key()).typeId() == QMetaType::QString;
}

std::optional<EngineType> perEngineLanguageKey(const SettingKey& key)
{
    for (EngineType engine : engine_type::allCases) {
        if (key.key() == RecognitionLanguageCatalog::languageKey(engine))
            return engine;
    }
    return std::nullopt;
}

// A stored engine that users can no longer pick is replaced; a string naming no engine stays
// for the speech manager to judge.
bool needsSelectableEngine(const SettingsStore& settings)
{
    const auto stored = engine_type::fromRawValue(settings.storedValues().value(settings_keys::selectedEngine.key()).toString());
    return stored && !engine_type::isSelectable(*stored);
}

// An absent per-engine language starts as the general language (trimmed) when that is not blank,
// else as the engine's own default.
QString seededLanguage(EngineType engine, const SettingsStore& settings, const QVariantMap& pending)
{
    const QString generalKey = settings_keys::selectedLanguage.key();
    const QVariant general = pending.contains(generalKey) ? pending.value(generalKey) : settings.storedValues().value(generalKey);
    const QString trimmed = general.toString().trimmed();
    return trimmed.isEmpty() ? RecognitionLanguageCatalog::defaultLanguage(engine) : trimmed;
}

}  // namespace

QStringList writeLaunchSettings(SettingsStore& settings)
{
    // One write of the settings file for the whole profile; later keys read earlier ones from
    // what is about to be written.
    QList<std::pair<QString, QVariant>> values;
    QVariantMap pending;
    QStringList written;
    for (const SettingKey& key : settings_keys::launchKeys) {
        if (isSoundCueKey(key))
            continue;
        const bool isEngine = sameKey(key, settings_keys::selectedEngine);
        if (isStored(settings, key) && !(isEngine && needsSelectableEngine(settings)))
            continue;
        QVariant value = key.defaultValue();
        if (isEngine)
            value = engine_type::rawValue(EngineType::appleSpeechAnalyzer);
        else if (auto engine = perEngineLanguageKey(key))
            value = seededLanguage(*engine, settings, pending);
        values.append({key.key(), value});
        pending.insert(key.key(), value);
        written << key.key();
    }
    settings.setValues(values);
    return written;
}

bool finishedSetupStands(const StartupPermissions& permissions)
{
    const bool microphone = permissions.microphone == PermissionState::granted
        || permissions.microphone == PermissionState::notDetermined;
    const bool accessibility =
        !permissions.accessibilityNeeded || permissions.accessibility == PermissionState::granted;
    return microphone && permissions.speechRecognition == PermissionState::granted && accessibility;
}

}  // namespace murmo
