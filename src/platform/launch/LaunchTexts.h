#pragma once

#include <QCoreApplication>
#include <QString>

// Every sentence the URL launcher can show the user, in one place for review.
namespace murmo::launchtexts {

inline QString openerMissing()
{
    return QCoreApplication::translate("UrlLauncher", "xdg-open is not installed");
}

// xdg-open's status 3: nothing on this desktop handles the address.
inline QString noHandler()
{
    return QCoreApplication::translate("UrlLauncher", "no application is set up to open it");
}

inline QString handlerFailed(int status)
{
    return QCoreApplication::translate("UrlLauncher", "the application for it could not be started (xdg-open status %1)")
        .arg(status);
}

inline QString openerCrashed()
{
    return QCoreApplication::translate("UrlLauncher", "xdg-open stopped unexpectedly");
}

}  // namespace murmo::launchtexts
