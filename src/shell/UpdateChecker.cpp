#include "shell/UpdateChecker.h"

#include "shell/ShellTexts.h"
#include "core/Diagnostics.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace murmo {
namespace {

const QString service = QStringLiteral("org.freedesktop.PackageKit");
const QString rootPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString rootInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString transactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");

// PackageKit's filter bit field is 1 << (filter enumeration value).
constexpr quint64 filterNone = quint64(1) << 1;
constexpr quint64 filterInstalled = quint64(1) << 2;
constexpr uint exitSuccess = 1;
constexpr uint infoInstalled = 1;
constexpr uint infoBlocked = 9;

// A package id is "name;version;arch;data".
QString idField(const QString& packageId, int index) { return packageId.section(QLatin1Char(';'), index, index); }

}  // namespace

QString UpdateCheckResult::message() const
{
    switch (outcome) {
    case Outcome::updateAvailable:
        return shelltexts::updateAvailable(availableVersion, installedVersion);
    case Outcome::upToDate:
        return shelltexts::upToDate(installedVersion);
    case Outcome::notManaged:
        return shelltexts::updatedBySystem();
    case Outcome::notPackaged:
        return shelltexts::notInstalledFromPackage();
    case Outcome::failed:
        break;
    }
    return shelltexts::updateCheckFailed(problem);
}

UpdateChecker::UpdateChecker(QDBusConnection bus, QString executablePath, QString packageName, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), executablePath_(std::move(executablePath)),
      packageName_(std::move(packageName))
{
    timeout_.setSingleShot(true);
    timeout_.setInterval(timeoutMs);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        UpdateCheckResult result;
        result.problem = shelltexts::updateCheckTimedOut();
        finish(result);
    });
}

bool UpdateChecker::isPackageLocation(const QString& executablePath)
{
    // Packages install programs under /usr (or /opt for some vendors); /usr/local is the
    // administrator's own, and anything else is a build or a copy.
    const bool system = executablePath.startsWith(QLatin1String("/usr/"))
        && !executablePath.startsWith(QLatin1String("/usr/local/"));
    return system || executablePath.startsWith(QLatin1String("/opt/"));
}

void UpdateChecker::check()
{
    if (isChecking())
        return;
    ++generation_;
    installedVersion_.clear();
    availableVersion_.clear();
    if (!isPackageLocation(executablePath_)) {
        finish({UpdateCheckResult::Outcome::notPackaged, {}, {}, {}});
        return;
    }
    if (!bus_.isConnected()) {
        finish({UpdateCheckResult::Outcome::notManaged, {}, {}, {}});
        return;
    }
    stage_ = Stage::resolving;
    timeout_.start();
    startTransaction(QStringLiteral("Resolve"), {QVariant::fromValue(filterInstalled), QStringList{packageName_}});
}

void UpdateChecker::startTransaction(const QString& method, const QVariantList& arguments)
{
    // A PackageKit that is not running is started by the bus for this call (D-Bus activation).
    const QDBusMessage create =
        QDBusMessage::createMethodCall(service, rootPath, rootInterface, QStringLiteral("CreateTransaction"));
    auto* created = new QDBusPendingCallWatcher(bus_.asyncCall(create, timeoutMs), this);
    connect(created, &QDBusPendingCallWatcher::finished, this,
            [this, method, arguments, generation = generation_](QDBusPendingCallWatcher* watcher) {
                watcher->deleteLater();
                if (generation != generation_ || !isChecking())
                    return;
                const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                if (reply.isError()) {
                    fail(reply.error());
                    return;
                }
                runTransaction(reply.value().path(), method, arguments);
            });
}

void UpdateChecker::runTransaction(const QString& path, const QString& method, const QVariantList& arguments)
{
    transactionPath_ = path;
    transactionError_.clear();
    bus_.connect(service, transactionPath_, transactionInterface, QStringLiteral("Package"), this,
                 SLOT(onPackage(uint, QString, QString)));
    bus_.connect(service, transactionPath_, transactionInterface, QStringLiteral("ErrorCode"), this,
                 SLOT(onErrorCode(uint, QString)));
    bus_.connect(service, transactionPath_, transactionInterface, QStringLiteral("Finished"), this,
                 SLOT(onFinished(uint, uint)));
    QDBusMessage call = QDBusMessage::createMethodCall(service, transactionPath_, transactionInterface, method);
    call.setArguments(arguments);
    auto* started = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs), this);
    connect(started, &QDBusPendingCallWatcher::finished, this,
            [this, generation = generation_](QDBusPendingCallWatcher* watcher) {
                watcher->deleteLater();
                if (generation != generation_ || !isChecking())
                    return;
                if (watcher->isError())
                    fail(watcher->error());
            });
}

void UpdateChecker::fail(const QDBusError& error)
{
    // No PackageKit on this system: the packages are updated some other way.
    if (error.type() == QDBusError::ServiceUnknown
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        finish({UpdateCheckResult::Outcome::notManaged, {}, {}, {}});
        return;
    }
    finish({UpdateCheckResult::Outcome::failed, {}, {}, error.message()});
}

void UpdateChecker::disconnectTransaction()
{
    if (transactionPath_.isEmpty())
        return;
    bus_.disconnect(service, transactionPath_, transactionInterface, QStringLiteral("Package"), this,
                    SLOT(onPackage(uint, QString, QString)));
    bus_.disconnect(service, transactionPath_, transactionInterface, QStringLiteral("ErrorCode"), this,
                    SLOT(onErrorCode(uint, QString)));
    bus_.disconnect(service, transactionPath_, transactionInterface, QStringLiteral("Finished"), this,
                    SLOT(onFinished(uint, uint)));
    transactionPath_.clear();
}

void UpdateChecker::onPackage(uint info, const QString& packageId, const QString&)
{
    if (idField(packageId, 0) != packageName_)
        return;
    if (stage_ == Stage::resolving && info == infoInstalled)
        installedVersion_ = idField(packageId, 1);
    else if (stage_ == Stage::listingUpdates && info != infoBlocked && info != infoInstalled)
        availableVersion_ = idField(packageId, 1);
}

void UpdateChecker::onErrorCode(uint, const QString& details) { transactionError_ = details; }

void UpdateChecker::onFinished(uint exit, uint)
{
    if (exit != exitSuccess) {
        const QString problem = transactionError_.isEmpty() ? shelltexts::packageKitFailed(exit)
                                                            : transactionError_;
        finish({UpdateCheckResult::Outcome::failed, installedVersion_, {}, problem});
        return;
    }
    if (stage_ == Stage::resolving) {
        disconnectTransaction();
        if (installedVersion_.isEmpty()) {
            finish({UpdateCheckResult::Outcome::notPackaged, {}, {}, {}});
            return;
        }
        stage_ = Stage::listingUpdates;
        startTransaction(QStringLiteral("GetUpdates"), {QVariant::fromValue(filterNone)});
        return;
    }
    if (stage_ == Stage::listingUpdates) {
        const auto outcome = availableVersion_.isEmpty() ? UpdateCheckResult::Outcome::upToDate
                                                         : UpdateCheckResult::Outcome::updateAvailable;
        finish({outcome, installedVersion_, availableVersion_, {}});
    }
}

void UpdateChecker::finish(UpdateCheckResult result)
{
    disconnectTransaction();
    timeout_.stop();
    stage_ = Stage::idle;
    diag::line("🔧", "UpdateChecker", result.message());
    emit finished(result);
}

}  // namespace murmo
