#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace murmo::audio {

// Follows the lid state that UPower and logind publish on the system bus. Every query is
// asynchronous: state() answers from what the last reply or change signal said.
class DBusLidWatcher : public QObject {
    Q_OBJECT
public:
    explicit DBusLidWatcher(QObject* parent = nullptr);

    // UPower's answer when it knows of a lid; otherwise logind's; otherwise unknown.
    std::optional<bool> state();
    bool isConnected() const { return connected_; }

private slots:
    void upowerPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void applyUPower(const QVariantMap& properties);
    void queryUPower();
    void queryLogind();

    bool connected_ = false;
    std::optional<bool> upowerLidPresent_;
    std::optional<bool> upowerLidClosed_;
    std::optional<bool> logindLidClosed_;
    bool logindQueryInFlight_ = false;
    QElapsedTimer sinceLogindQuery_;
};

}  // namespace murmo::audio
