#pragma once

#include "murmo/Version.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>

namespace murmo {

// One Murmo per user session. The running process owns the session-bus name
// "com.murmo.Murmo" and answers org.freedesktop.Application on /com/murmo/Murmo, so a second
// launch (a menu entry, the terminal, D-Bus activation from the desktop file) asks it to come
// forward instead of starting a second process that would write the same notes store.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The build's application identifier ("com.murmo.Murmo"), and org.freedesktop.Application's
    // path for it: the name with its dots as slashes.
    static inline const QString serviceName = QString::fromLatin1(version::kApplicationIdentifier);
    static inline const QString objectPath =
        QLatin1Char('/') + QString(serviceName).replace(QLatin1Char('.'), QLatin1Char('/'));
    static inline const QString applicationInterface = QStringLiteral("org.freedesktop.Application");

    enum class Role {
        primary,    // this process owns the name: run
        secondary,  // another process owns it: activate it and exit
        unguarded,  // no session bus: run, without the one-instance guarantee
    };

    // How a second launch's request to the running process ended.
    enum class Activation {
        answered,   // it came forward
        ownerGone,  // it ended, or let the name go, before it answered: this launch may take its place
        failed,     // it answered with an error, or not within activationPatience
    };
    // The running process answers from its main thread, which a start-up on a busy machine keeps
    // busy for seconds (making its first window). A request waits as long as that process owns
    // the name; only one that stays silent this long is given up as hung.
    static constexpr std::chrono::milliseconds activationPatience{std::chrono::minutes(2)};

    explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Publishes the activation object, then asks for the name (never queued, never replacing).
    Role claim();
    // Secondary: asks the running process to activate, passing on this launch's tokens
    // (launchPlatformData), and waits for its answer or its end. `error` says why it failed.
    Activation activatePrimary(const QVariantMap& platformData, QString* error = nullptr,
                               std::chrono::milliseconds patience = activationPatience) const;

    // Whether process `pid` is connected to this session bus, as a Murmo that has let the name go
    // while it ends still is. False without a bus.
    bool isOnThisBus(qint64 pid) const;

    // Why the role is `unguarded`, for the log.
    QString problem() const { return problem_; }

    // The tokens of this launch (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID), from the environment.
    // Qt takes them out of the environment when it connects to the display, so that programs
    // started later do not inherit them: read them before the application object is made.
    static QVariantMap launchPlatformData();
    // The X11 launch's startup id a platform-data map carries (empty when none).
    static QByteArray startupId(const QVariantMap& platformData);

signals:
    // The primary was asked to come forward. `platformData` may carry "activation-token" and
    // "desktop-startup-id".
    void activationRequested(const QVariantMap& platformData);
    // A desktop action or D-Bus call asked for a named action ("quit", "show-notes", ...).
    void actionRequested(const QString& action, const QVariantMap& platformData);

private:
    QDBusConnection bus_;
    QString problem_;
    bool registeredObject_ = false;
    bool ownsName_ = false;
};

}  // namespace murmo
