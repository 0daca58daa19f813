#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace murmo {

// Whether this login session is locked, as logind publishes it (the session's LockedHint, which
// the lockers of GNOME and KDE Plasma set). Every call is asynchronous: locked() answers from the
// last reply or change signal, none until one came or where logind does not tell.
class SessionLockWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionLockWatcher(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    std::optional<bool> locked() const { return locked_; }

private slots:
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    // The session: XDG_SESSION_ID's, else the user's graphical one (a user service has no
    // session of its own).
    void findSession();
    void follow(const QString& path);
    void readLockedHint();

    QDBusConnection bus_;
    QString path_;
    std::optional<bool> locked_;
};

}  // namespace murmo
