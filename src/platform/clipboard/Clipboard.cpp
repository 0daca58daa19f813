#include "platform/clipboard/Clipboard.h"

#include "core/Diagnostics.h"
#include "platform/clipboard/DataControlClipboard.h"
#include "platform/wayland/WaylandConnection.h"

namespace murmo {

std::unique_ptr<Clipboard> createClipboard()
{
    const QByteArray forced = qgetenv("MURMO_CLIPBOARD");
    if (forced != "qt" && (wayland::isWaylandSession() || forced == "data-control")) {
        QString reason;
        if (auto dataControl = DataControlClipboard::open(&reason)) {
            diag::systemLog("Insertion", diag::Level::Notice, QStringLiteral("Clipboard: data-control"));
            return dataControl;
        }
        diag::systemLog("Insertion", diag::Level::Notice,
                        QStringLiteral("Clipboard: qt (data-control not used: %1)").arg(reason));
    }
    return createQtClipboard();
}

}  // namespace murmo
