#pragma once

#include <QDBusConnection>
#include <QObject>

namespace murmo {

// Tells when the connection to the session bus is lost (the bus ended or restarted, or it
// dropped Murmo). Murmo is then unreachable for good: murmoctl, the key bindings that run it
// and desktop search fail, and a new start would find the profile still taken. Murmo ends the
// way the Quit item ends it, everything saved and the profile let go, as other desktop
// applications do, so that the next start takes over on the new bus. Main thread only.
class SessionBusLoss : public QObject {
    Q_OBJECT
public:
    explicit SessionBusLoss(const QDBusConnection& bus, QObject* parent = nullptr);

    // False when the connection was already lost or cannot be watched.
    bool isWatching() const { return watching_; }

signals:
    // Once, on the main thread.
    void lost();

private slots:
    void onDisconnected();

private:
    bool watching_ = false;
    bool told_ = false;
};

}  // namespace murmo
