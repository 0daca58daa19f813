#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

namespace murmo {

// What the package manager said about Murmo.
struct UpdateCheckResult {
    enum class Outcome {
        updateAvailable,
        upToDate,
        notManaged,  // no PackageKit, or Murmo was not installed as a package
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
// package has an update, and reports the answer. It downloads and installs nothing.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int timeoutMs = 30000;

    // `bus` is the system bus in the application; tests hand in a private bus with a fake.
    explicit UpdateChecker(QDBusConnection bus, QString packageName = QStringLiteral("murmo"),
                           QObject* parent = nullptr);

    // Starts a check; one at a time (a second call while one runs is ignored).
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

    bool startTransaction(const QString& method, const QVariantList& arguments);
    void disconnectTransaction();
    void finish(UpdateCheckResult result);

    QDBusConnection bus_;
    QString packageName_;
    Stage stage_ = Stage::idle;
    QString transactionPath_;
    QString transactionError_;
    QString installedVersion_;
    QString availableVersion_;
    QTimer timeout_;
};

}  // namespace murmo

Q_DECLARE_METATYPE(murmo::UpdateCheckResult)
