#pragma once

#include <QCoreApplication>
#include <QString>

// Why the clipboard works the way it does in this session, as the user reads it.
namespace murmo::clipboard_texts {

inline QString tr(const char* text)
{
    return QCoreApplication::translate("Clipboard", text);
}

inline QString noDataControl()
{
    return tr("This compositor does not let Murmo set the clipboard while another application is in front.");
}
inline QString dataControlRefused() { return tr("The compositor refused Murmo the clipboard."); }

}  // namespace murmo::clipboard_texts
