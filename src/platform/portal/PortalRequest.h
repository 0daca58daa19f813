#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The desktop portal (xdg-desktop-portal) as Murmo's portal clients use it: a method that needs
// the user or the desktop answers later through a Request object, never in its own reply.
namespace murmo::portal {

inline QString service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
inline QString objectPath() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

// How a request ended: the portal's response codes 0 (granted), 1 (the user declined) and 2
// (anything else), and a call the portal refused outright (no such portal, a bad argument).
enum class Outcome { granted, declined, ended, failed };

struct Reply {
    Outcome outcome = Outcome::failed;
    QVariantMap results;
    // The D-Bus error of a failed call; empty otherwise.
    QString error;
};

// Calls `method` of the portal's `interface` with `arguments` followed by `options` (which gets a
// handle_token of its own) and calls `done` once, on the context's thread, with the Response. The
// Response's path is listened to before the call goes out, so an answer that comes at once is not
// missed. Nothing is called once `context` is gone.
void request(const QDBusConnection& bus, const QString& interface, const QString& method,
             const QVariantList& arguments, QVariantMap options, QObject* context,
             std::function<void(const Reply&)> done);

// A fresh token for handle_token and session_handle_token ("murmo" + a number).
QString newToken();

// The portal's version of `interface`, read from its "version" property; nothing when the
// session has no portal or the portal lacks the interface (`why` says which, for the log).
std::optional<uint> interfaceVersion(const QDBusConnection& bus, const QString& interface, QString* why);

// A property of the portal's `interface`, read the same way; invalid when it cannot be read.
QVariant property(const QDBusConnection& bus, const QString& interface, const QString& name);

// The session handle of a CreateSession Response (a string in the portal's documentation, an
// object path in some portals); empty when absent.
QString sessionHandle(const QVariantMap& results);

}  // namespace murmo::portal
