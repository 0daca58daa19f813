#include "app/hotkeys/HotkeyShortcuts.h"

#include "app/hotkeys/HotkeyFormat.h"
#include "app/hotkeys/HotkeyTexts.h"

#include <QStringList>

#include <linux/input-event-codes.h>

namespace murmo {

namespace {

struct Modifier {
    const char* stored;
    std::uint16_t code;
    const char* trigger;
};

// In the order the XDG shortcut form writes them.
constexpr Modifier kModifiers[] = {
    {"ctrl", KEY_LEFTCTRL, "CTRL"},
    {"opt", KEY_LEFTALT, "ALT"},
    {"shift", KEY_LEFTSHIFT, "SHIFT"},
    {"cmd", KEY_LEFTMETA, "LOGO"},
};

// The keysym name the XDG shortcut form takes for a stored key name; empty for none.
QString triggerKey(const QString& key)
{
    const QString lower = key.toLower();
    static const QHash<QString, QString> named{
        {QStringLiteral("space"), QStringLiteral("space")},   {QStringLiteral("return"), QStringLiteral("Return")},
        {QStringLiteral("enter"), QStringLiteral("Return")},  {QStringLiteral("tab"), QStringLiteral("Tab")},
        {QStringLiteral("delete"), QStringLiteral("BackSpace")}, {QStringLiteral("escape"), QStringLiteral("Escape")},
    };
    if (const auto it = named.constFind(lower); it != named.constEnd())
        return *it;
    if (lower.size() > 1 && lower.startsWith(QLatin1Char('f')))
        return lower.toUpper();
    if (lower.size() == 1 && lower.at(0).isLetterOrNumber())
        return lower;
    return {};
}

KeyShortcut customShortcut(const QString& modifiers, const QString& key)
{
    KeyShortcut shortcut{QStringLiteral("custom"), hotkeytexts::customShortcut(), {}, {}, false};
    const QStringList stored = modifiers.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    QStringList trigger;
    bool expressible = true;
    for (const QString& name : stored) {
        if (name == QLatin1String("fn")) {
            shortcut.keys.push_back(KEY_FN);
            expressible = false;
        }
    }
    for (const Modifier& modifier : kModifiers) {
        if (stored.contains(QLatin1String(modifier.stored))) {
            shortcut.keys.push_back(modifier.code);
            trigger << QLatin1String(modifier.trigger);
        }
    }
    const std::optional<std::uint16_t> code = keyCodeForKeyName(key);
    shortcut.keys.push_back(code.value_or(KEY_R));
    const QString keyName = triggerKey(key);
    if (expressible && !keyName.isEmpty())
        shortcut.preferredTrigger = (trigger << keyName).join(QLatin1Char('+'));
    return shortcut;
}

}  // namespace

std::vector<KeyShortcut> desktopShortcuts(bool dictationKey, bool customHotkey, const QString& modifiers,
                                          const QString& key)
{
    std::vector<KeyShortcut> shortcuts;
    if (dictationKey)
        shortcuts.push_back({QStringLiteral("dictation"), hotkeytexts::dictationShortcut(), QStringLiteral("CTRL+ALT+d"),
                             {KEY_FN, KEY_LEFTCTRL}, false});
    if (customHotkey)
        shortcuts.push_back(customShortcut(modifiers, key));
    shortcuts.push_back({QStringLiteral("paste"), hotkeytexts::pasteShortcut(), QStringLiteral("LOGO+ALT+v"),
                         {KEY_LEFTMETA, KEY_V}, true});
    return shortcuts;
}

}  // namespace murmo
