#include "platform/permissions/InsertionAccess.h"

#include "platform/accessibility/AccessibilityService.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/input/InputInjector.h"
#include "platform/permissions/AccessTexts.h"
#include "platform/wayland/WaylandConnection.h"

#include <QStringList>

namespace murmo {

InsertionAccess InsertionAccess::read(AccessibilityService& accessibility, const InputInjector& input,
                                      const Clipboard* clipboard)
{
    InsertionAccess access;
    access.waylandSession = wayland::isWaylandSession();
    access.accessibilityBus = accessibility.isEnabled();
    access.keys = input.isAvailable();
    if (access.keys)
        access.keysRoute = input.name();
    else
        access.keysMissing = input.unavailableReason();
    access.clipboardRoute = clipboard ? clipboard->name() : QString();
    return access;
}

bool InsertionAccess::trusted() const
{
    if (waylandSession)
        return accessibilityBus;
    return accessibilityBus && keys;
}

QString InsertionAccess::summary() const
{
    if (!waylandSession)
        return {};
    QStringList lines;
    lines << (accessibilityBus ? access_texts::busOn() : access_texts::busOff());
    if (keysRoute == QLatin1String("virtual-keyboard"))
        lines << access_texts::virtualKeyboard();
    else if (keysRoute == QLatin1String("remote-desktop"))
        lines << access_texts::remoteDesktop();
    else if (keysRoute == QLatin1String("uinput"))
        lines << access_texts::uinput();
    else if (keys)
        lines << access_texts::otherKeys();
    else if (clipboardRoute == QLatin1String("qt"))
        return (lines << access_texts::noKeysNorClipboard(keysMissing)).join(QLatin1Char(' '));
    else
        lines << access_texts::noKeys(keysMissing);
    if (clipboardRoute == QLatin1String("qt"))
        lines << access_texts::focusBoundClipboard();
    return lines.join(QLatin1Char(' '));
}

}  // namespace murmo
