#pragma once

#include <QCoreApplication>
#include <QString>

// Why the compositor cannot be reached, as the user reads it.
namespace murmo::wayland_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Wayland", text);
}

inline QString noCompositor() { return tr("No Wayland compositor is running in this session."); }
inline QString cannotConnect(const QString& name) { return tr("The Wayland compositor %1 cannot be reached.").arg(name); }
inline QString connectionLost() { return tr("The Wayland compositor closed the connection."); }

}  // namespace murmo::wayland_texts
