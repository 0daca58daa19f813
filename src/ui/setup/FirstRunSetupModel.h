#pragma once

#include "app/session/SessionAdapters.h"
#include "core/Scheduler.h"
#include "ui/setup/CompleteStepModel.h"
#include "ui/setup/EngineSelectionModel.h"
#include "ui/setup/FirstRunSetupStep.h"
#include "ui/setup/ModelDownloadModel.h"
#include "ui/setup/PermissionStepModel.h"
#include "ui/setup/SetupEnvironment.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace murmo {

class AudioManager;
class PermissionManager;
class SettingsStore;
class SetupModelStore;

// The first-run setup window's flow: which of the seven steps is on screen, which one follows
// (the model download only for Whisper), the footer's Back and primary button with its title and
// enabling, and the page models. It alone moves between steps; the pages signal readiness only
// through the permission states, the stored engine and model, and the model store. Main thread
// only.
class FirstRunSetupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentStep READ currentStep NOTIFY stepChanged)
    Q_PROPERTY(int activeStep READ activeStepIndex NOTIFY stepChanged)
    Q_PROPERTY(QString activeStepName READ activeStepName NOTIFY stepChanged)
    // The window's title, and so its name to a screen reader: the page shown.
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    Q_PROPERTY(QString primaryButtonTitle READ primaryButtonTitle NOTIFY changed)
    Q_PROPERTY(bool primaryButtonEnabled READ isPrimaryButtonEnabled NOTIFY changed)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY stepChanged)
    Q_PROPERTY(bool showsFooter READ showsFooter NOTIFY stepChanged)
    Q_PROPERTY(QString backTitle READ backTitle CONSTANT)
    Q_PROPERTY(QString welcomeTitle READ welcomeTitle CONSTANT)
    // Each feature: "icon" (a symbol name) and "text".
    Q_PROPERTY(QVariantList welcomeFeatures READ welcomeFeatures CONSTANT)
    Q_PROPERTY(QObject* microphone READ microphoneObject CONSTANT)
    Q_PROPERTY(QObject* speechRecognition READ speechRecognitionObject CONSTANT)
    Q_PROPERTY(QObject* accessibility READ accessibilityObject CONSTANT)
    Q_PROPERTY(QObject* engineSelection READ engineSelectionObject CONSTANT)
    Q_PROPERTY(QObject* modelDownload READ modelDownloadObject CONSTANT)
    Q_PROPERTY(QObject* complete READ completeObject NOTIFY completeChanged)

public:
    struct Dependencies {
        Scheduler& main;
        SettingsStore& settings;
        PermissionManager& permissions;
        SetupModelStore& models;
        // The microphone the trial records from, and its level (the level may be null).
        CaptureControl& capture;
        AudioManager* audio = nullptr;
        OnboardingDictationSession::SpeechFactory makeSpeech;
        OnboardingDictationSession::TidyingFactory makeTidying;
        DictationKeyMonitor::MonitorFactory makeKeyMonitor;
        SetupEnvironment environment;
        std::function<void()> onComplete;
        // The built-in recognizer's installed languages (EngineSelectionModel::installedBuiltInLanguages
        // over the application's recognizer); empty: none.
        std::function<QStringList()> installedBuiltInLanguages = {};
    };

    explicit FirstRunSetupModel(Dependencies dependencies, QObject* parent = nullptr);
    ~FirstRunSetupModel() override;

    int currentStep() const { return currentStep_; }
    FirstRunSetupStep activeStep() const;
    int activeStepIndex() const { return setup_step::index(activeStep()); }
    QString activeStepName() const { return setup_step::rawValue(activeStep()); }
    int stepCount() const { return static_cast<int>(setup_step::steps.size()); }

    bool needsModelDownloadStep() const;
    int nextStepIndex() const;
    int previousStepIndex() const;
    QString primaryButtonTitle() const;
    bool isPrimaryButtonEnabled() const;
    bool showsBack() const;
    bool showsFooter() const;
    QString backTitle() const;
    QString welcomeTitle() const;
    QString windowTitle() const;
    QVariantList welcomeFeatures() const;

    PermissionStepModel& microphone() { return *microphone_; }
    PermissionStepModel& speechRecognition() { return *speechRecognition_; }
    PermissionStepModel& accessibility() { return *accessibility_; }
    EngineSelectionModel& engineSelection() { return *engineSelection_; }
    ModelDownloadModel& modelDownload() { return *modelDownload_; }
    // Made when the last step is first reached; lives as long as the flow.
    CompleteStepModel* completeStep() { return complete_.get(); }

    Q_INVOKABLE void handlePrimaryAction();
    Q_INVOKABLE void goBack();

    // The window came on screen: the step is clamped to the last one, the permissions are read
    // afresh and the page on screen starts (timers, downloads, the key monitor).
    void appear();
    // The window left the screen: the page on screen stops what it runs.
    void disappear();
    // A step kept from elsewhere; clamped when the window next comes on screen.
    void restoreStep(int step);

signals:
    void stepChanged();
    void changed();
    void completeChanged();
    void windowTitleChanged();

private:
    QObject* microphoneObject() { return microphone_.get(); }
    QObject* speechRecognitionObject() { return speechRecognition_.get(); }
    QObject* accessibilityObject() { return accessibility_.get(); }
    QObject* engineSelectionObject() { return engineSelection_.get(); }
    QObject* modelDownloadObject() { return modelDownload_.get(); }
    QObject* completeObject() { return complete_.get(); }

    void moveTo(int step);
    void enter(FirstRunSetupStep step);
    void leave(FirstRunSetupStep step);
    QString selectedModelId() const;

    Scheduler& main_;
    SettingsStore& settings_;
    PermissionManager& permissions_;
    SetupModelStore& models_;
    CaptureControl& capture_;
    AudioManager* audio_;
    OnboardingDictationSession::SpeechFactory makeSpeech_;
    OnboardingDictationSession::TidyingFactory makeTidying_;
    DictationKeyMonitor::MonitorFactory makeKeyMonitor_;
    SetupEnvironment environment_;
    std::function<void()> onComplete_;
    PermissionManagerGate permissionGate_;

    std::unique_ptr<PermissionStepModel> microphone_;
    std::unique_ptr<PermissionStepModel> speechRecognition_;
    std::unique_ptr<PermissionStepModel> accessibility_;
    std::unique_ptr<EngineSelectionModel> engineSelection_;
    std::unique_ptr<ModelDownloadModel> modelDownload_;
    std::unique_ptr<CompleteStepModel> complete_;
    int currentStep_ = 0;
    bool onScreen_ = false;
};

}  // namespace murmo
