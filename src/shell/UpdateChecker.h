#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>
#include <QTimer>

namespace murmo {

// What the package manager said about Murmo.
struct UpdateCheckResult {
    enum class Outcome {
        updateAvailable,
        upToDate,
        notManaged,   // installed from a package, but there is no PackageKit to ask
        notPackaged,  // this copy was not installed from a package (a build, /usr/local)
        failed,
    };
    Outcome outcome = Outcome::failed;
    QString installedVersion;
    QString availableVersion;
    QString problem;  // why the check failed

    // The sentence shown to the user.
    QString message() const;
};

// "Check for Updates...": Linux programs are updated by the system's package manager, so this
// only asks PackageKit (org.freedesktop.PackageKit on the system bus) whether the installed
// package has an update, and reports the answer. It downloads and installs nothing. Every call
// is asynchronous: PackageKit is often started on demand and may take seconds to answer, and
// the menus, windows and hotkeys must not wait for it.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int timeoutMs = 30000;

    // `bus` is the system bus in the application; tests hand in a private bus with a fake.
    // `executablePath` is the running program's: a copy outside the system's package folders was
    // not installed from a package, and no package manager updates it.
    explicit UpdateChecker(QDBusConnection bus, QString executablePath, QString packageName = QStringLiteral("murmo"),
                           QObject* parent = nullptr);

    // Whether a program at this path may come from a package (the system's own folders).
    static bool isPackageLocation(const QString& executablePath);

    // Starts a check and returns at once; the answer comes through finished(). One at a time (a
    // second call while one runs is ignored).
    void check();
    bool isChecking() const { return stage_ != Stage::idle; }

signals:
    void finished(const UpdateCheckResult& result);

private slots:
    void onPackage(uint info, const QString& packageId, const QString& summary);
    void onErrorCode(uint code, const QString& details);
    void onFinished(uint exit, uint runtime);

private:
    enum class Stage { idle, resolving, listingUpdates };

    void startTransaction(const QString& method, const QVariantList& arguments);
    void runTransaction(const QString& path, const QString& method, const QVariantList& arguments);
    void disconnectTransaction();
    void finish(UpdateCheckResult result);
    void fail(const QDBusError& error);

    QDBusConnection bus_;
    QString executablePath_;
    QString packageName_;
    // Each check's replies carry its number; a reply to a check that ended (timed out) is dropped.
    quint64 generation_ = 0;
    Stage stage_ = Stage::idle;
    QString transactionPath_;
    QString transactionError_;
    QString installedVersion_;
    QString availableVersion_;
    QTimer timeout_;
};

}  // namespace murmo

Q_DECLARE_METATYPE(murmo::UpdateCheckResult)
