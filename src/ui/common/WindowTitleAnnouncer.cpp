#include "ui/common/WindowTitleAnnouncer.h"

#include <QAccessible>
#include <QWindow>

namespace murmo {

void announceTitleChanges(QWindow& window)
{
    QObject::connect(&window, &QWindow::windowTitleChanged, &window, [&window] {
        if (!QAccessible::isActive())
            return;
        QAccessibleEvent event(&window, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    });
}

}  // namespace murmo
