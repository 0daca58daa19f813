#pragma once

#include "core/PermissionState.h"
#include "core/Scheduler.h"
#include "ui/setup/SetupEnvironment.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace murmo {

class PermissionManager;

// One of the three permission pages: its texts, whether its permission is granted, and the one
// request button. The accessibility page also shows the steps for this desktop and checks the
// permission again every second while it is on screen. Main thread only.
class PermissionStepModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(bool granted READ isGranted NOTIFY changed)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY changed)
    Q_PROPERTY(bool showsInstructions READ showsInstructions NOTIFY changed)
    Q_PROPERTY(QStringList instructions READ instructions CONSTANT)
    Q_PROPERTY(QString note READ note NOTIFY changed)

public:
    enum class Kind { microphone, speechRecognition, accessibility };
    static constexpr double accessibilityCheckInterval = 1.0;

    PermissionStepModel(Kind kind, PermissionManager& permissions, Scheduler& main, SetupEnvironment environment,
                        QObject* parent = nullptr);
    ~PermissionStepModel() override;

    Kind kind() const { return kind_; }
    PermissionState state() const;
    bool isGranted() const { return state() == PermissionState::granted; }
    QString title() const;
    QString description() const;
    QString buttonTitle() const;
    bool showsInstructions() const;
    QStringList instructions() const;
    // What Murmo can and cannot do on this session, when there is something to say.
    QString note() const;

    // The page's button: asks the permission manager (nothing while granted).
    Q_INVOKABLE void request();

    // The page came on screen or left it.
    void appear();
    void disappear();
    void startCheckTimer();
    void stopCheckTimer();
    bool isCheckTimerRunning() const { return checkTimer_.isPending(); }

signals:
    void changed();

private:
    Kind kind_;
    PermissionManager& permissions_;
    Scheduler& main_;
    SetupEnvironment environment_;
    DelayedWork checkTimer_;
};

}  // namespace murmo
