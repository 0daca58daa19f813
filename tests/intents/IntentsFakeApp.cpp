// A stand-in for Murmo that D-Bus activation can start: the intents service over a fake
// controller and the notes store file named on the command line. It ends with its bus.

#include "FakeIntentHost.h"

#include "intents/IntentService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    murmo::test::FakeIntentHost host(QString::fromLocal8Bit(argv[1]));
    murmo::IntentService service;
    service.setHost(&host);

    // Started by the bus: its address is in DBUS_STARTER_ADDRESS.
    const QByteArray starter = qgetenv("DBUS_STARTER_ADDRESS");
    QDBusConnection bus = starter.isEmpty()
        ? QDBusConnection::sessionBus()
        : QDBusConnection::connectToBus(QString::fromLocal8Bit(starter), QStringLiteral("starter"));
    if (!service.registerOn(bus) || !bus.registerService(QStringLiteral("com.murmo.Murmo")))
        return 1;

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    watch.start(100);
    // Never outlives a forgotten test.
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    return app.exec();
}
