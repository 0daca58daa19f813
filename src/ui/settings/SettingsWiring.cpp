#include "ui/settings/SettingsWiring.h"

#include "app/hotkeys/HotkeyManager.h"
#include "speech/SpeechManager.h"
#include "ui/settings/SettingsTexts.h"

#include <QStringList>

#include <utility>

namespace murmo {

namespace {

QString desktopShortcuts(const QMap<QString, QString>& triggers)
{
    QStringList bound;
    const std::pair<const char*, QString> shortcuts[] = {
        {"dictation", settings_texts::dictationShortcutName()},
        {"custom", settings_texts::customShortcutName()},
        {"paste", settings_texts::pasteShortcutName()},
    };
    for (const auto& [id, name] : shortcuts) {
        const auto it = triggers.constFind(QLatin1String(id));
        if (it != triggers.constEnd())
            bound << settings_texts::shortcutTrigger(name, *it);
    }
    return settings_texts::hotkeysFromDesktop(bound.join(QStringLiteral(", ")));
}

HotkeySource hotkeySource(const HotkeyManager* hotkeys)
{
    HotkeySource source;
    if (!hotkeys)
        return source;
    source.problem = hotkeys->keyMonitorProblem();
    const QMap<QString, QString> triggers = hotkeys->keyMonitorTriggers();
    switch (hotkeys->dictationKey()) {
    case HotkeyManager::DictationKey::fn:
        source.dictationKeyName = settings_texts::keyFn();
        break;
    case HotkeyManager::DictationKey::rightCtrl:
        source.dictationKeyName = settings_texts::keyRightCtrl();
        break;
    case HotkeyManager::DictationKey::desktopShortcut:
        source.desktopShortcut = true;
        source.dictationKeyName = triggers.value(QStringLiteral("dictation"));
        source.description = triggers.isEmpty() ? settings_texts::hotkeysFromDesktopPending() : desktopShortcuts(triggers);
        // The desktop bound some shortcuts but not the dictation one: no key starts a dictation.
        if (!triggers.isEmpty() && !triggers.contains(QStringLiteral("dictation")))
            source.problem = settings_texts::dictationShortcutNotBound();
        return source;
    case HotkeyManager::DictationKey::none:
        return source;
    }
    const QString monitor = hotkeys->keyMonitorName();
    if (monitor == QLatin1String("evdev"))
        source.description = settings_texts::hotkeysFromKeyboards();
    else if (monitor == QLatin1String("xinput2"))
        source.description = settings_texts::hotkeysFromX11();
    return source;
}

}  // namespace

void wireRunningManagers(SettingsServices& services, const SpeechManager* speech, const HotkeyManager* hotkeys)
{
    services.activeEngineType = [speech] { return speech ? speech->activeEngineTypeRawValue() : QString(); };
    // Shown on the Models pane, in the pane's own words.
    services.recognizerStandIn = [speech] { return speech ? speech->standInReasonOnModelsPane() : QString(); };
    services.hotkeySource = [hotkeys] { return hotkeySource(hotkeys); };
    services.watchHotkeySource = [hotkeys](QObject* context, std::function<void()> changed) {
        if (hotkeys)
            QObject::connect(hotkeys, &HotkeyManager::keySourceChanged, context, std::move(changed));
    };
    if (hotkeys)
        services.keyName = [hotkeys](std::uint16_t code) { return hotkeys->keyNameForKeyCode(code); };
}

}  // namespace murmo
