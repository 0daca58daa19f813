#include "app/hotkeys/HotkeyFormat.h"

#include <QStringList>

namespace murmo {

QSet<QString> modifierNamesFromFlags(std::uint32_t flags)
{
    QSet<QString> names;
    if (flags & ModifierFlags::command)
        names.insert(QStringLiteral("cmd"));
    if (flags & ModifierFlags::option)
        names.insert(QStringLiteral("opt"));
    if (flags & ModifierFlags::control)
        names.insert(QStringLiteral("ctrl"));
    if (flags & ModifierFlags::shift)
        names.insert(QStringLiteral("shift"));
    if (flags & ModifierFlags::function)
        names.insert(QStringLiteral("fn"));
    return names;
}

QString joinedModifierNames(const QSet<QString>& names)
{
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted.join(QLatin1Char('+'));
}

}  // namespace murmo
