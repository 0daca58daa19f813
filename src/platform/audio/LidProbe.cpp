#include "platform/audio/LidProbe.h"

#include "platform/audio/DBusLidWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

namespace murmo::audio {

namespace {

constexpr auto kUPowerService = "org.freedesktop.UPower";
constexpr auto kUPowerPath = "/org/freedesktop/UPower";
constexpr auto kLogindService = "org.freedesktop.login1";
constexpr auto kLogindPath = "/org/freedesktop/login1";
constexpr auto kPropertiesInterface = "org.freedesktop.DBus.Properties";
// logind does not announce lid changes as property changes, so its value is re-read in the
// background, at most this often, whenever someone asks.
constexpr qint64 kLogindRefreshMs = 1000;

QString acpiLidFolder()
{
    const QByteArray overridden = qgetenv("MURMO_LID_STATE_DIR");
    return overridden.isEmpty() ? QStringLiteral("/proc/acpi/button/lid") : QString::fromLocal8Bit(overridden);
}

class SystemLidProbe final : public LidProbe {
public:
    SystemLidProbe() : folder_(acpiLidFolder())
    {
        if (qEnvironmentVariableIsEmpty("MURMO_LID_STATE_DIR"))
            dbus_ = std::make_unique<DBusLidWatcher>();
    }

    std::optional<bool> isClosed() override
    {
        if (auto acpi = readAcpi())
            return acpi;
        return dbus_ ? dbus_->state() : std::nullopt;
    }

private:
    // A tiny procfs read; several lids (rare) count as closed only when all are closed.
    std::optional<bool> readAcpi() const
    {
        const QDir dir(folder_);
        if (!dir.exists())
            return std::nullopt;
        std::optional<bool> result;
        for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            QFile file(dir.filePath(entry + QStringLiteral("/state")));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const auto state = parseAcpiLidState(QString::fromLatin1(file.read(256)));
            if (!state)
                continue;
            result = result.value_or(true) && *state;
        }
        return result;
    }

    QString folder_;
    std::unique_ptr<DBusLidWatcher> dbus_;
};

}  // namespace

std::optional<bool> parseAcpiLidState(const QString& text)
{
    const QString value = text.section(QLatin1Char(':'), 1).trimmed().toLower();
    if (value == QLatin1String("closed"))
        return true;
    if (value == QLatin1String("open"))
        return false;
    return std::nullopt;
}

std::unique_ptr<LidProbe> createLidProbe()
{
    return std::make_unique<SystemLidProbe>();
}

DBusLidWatcher::DBusLidWatcher(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    connected_ = bus.isConnected();
    if (!connected_)
        return;
    bus.connect(QString::fromLatin1(kUPowerService), QString::fromLatin1(kUPowerPath),
                QString::fromLatin1(kPropertiesInterface), QStringLiteral("PropertiesChanged"), this,
                SLOT(upowerPropertiesChanged(QString, QVariantMap, QStringList)));
    queryUPower();
    queryLogind();
}

std::optional<bool> DBusLidWatcher::state()
{
    if (!connected_)
        return std::nullopt;
    if (upowerLidPresent_ == true && upowerLidClosed_)
        return upowerLidClosed_;
    if (upowerLidPresent_ == false)
        return std::nullopt;
    if (!logindQueryInFlight_ && (!sinceLogindQuery_.isValid() || sinceLogindQuery_.elapsed() >= kLogindRefreshMs))
        queryLogind();
    return logindLidClosed_;
}

void DBusLidWatcher::upowerPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    if (interface == QLatin1String(kUPowerService))
        applyUPower(changed);
}

void DBusLidWatcher::applyUPower(const QVariantMap& properties)
{
    if (auto it = properties.find(QStringLiteral("LidIsPresent")); it != properties.end())
        upowerLidPresent_ = it->toBool();
    if (auto it = properties.find(QStringLiteral("LidIsClosed")); it != properties.end())
        upowerLidClosed_ = it->toBool();
}

void DBusLidWatcher::queryUPower()
{
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kUPowerService), QString::fromLatin1(kUPowerPath),
                                                  QString::fromLatin1(kPropertiesInterface), QStringLiteral("GetAll"));
    message << QString::fromLatin1(kUPowerService);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QVariantMap> reply = *call;
        if (!reply.isError())
            applyUPower(reply.value());
        call->deleteLater();
    });
}

void DBusLidWatcher::queryLogind()
{
    logindQueryInFlight_ = true;
    sinceLogindQuery_.start();
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
                                                  QString::fromLatin1(kPropertiesInterface), QStringLiteral("Get"));
    message << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("LidClosed");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        logindQueryInFlight_ = false;
        QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            logindLidClosed_ = reply.value().variant().toBool();
        call->deleteLater();
    });
}

}  // namespace murmo::audio
