#include "ui/setup/FirstRunSetupModel.h"

#include "app/permissions/PermissionManager.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "ui/setup/SetupModelStore.h"
#include "ui/setup/SetupTexts.h"

#include <QVariantMap>

#include <algorithm>

namespace murmo {

FirstRunSetupModel::FirstRunSetupModel(Dependencies d, QObject* parent)
    : QObject(parent),
      main_(d.main),
      settings_(d.settings),
      permissions_(d.permissions),
      models_(d.models),
      capture_(d.capture),
      audio_(d.audio),
      makeSpeech_(std::move(d.makeSpeech)),
      makeTidying_(std::move(d.makeTidying)),
      makeKeyMonitor_(std::move(d.makeKeyMonitor)),
      environment_(std::move(d.environment)),
      onComplete_(std::move(d.onComplete)),
      permissionGate_(d.permissions)
{
    using Kind = PermissionStepModel::Kind;
    microphone_ = std::make_unique<PermissionStepModel>(Kind::microphone, permissions_, main_, environment_);
    speechRecognition_ = std::make_unique<PermissionStepModel>(Kind::speechRecognition, permissions_, main_, environment_);
    accessibility_ = std::make_unique<PermissionStepModel>(Kind::accessibility, permissions_, main_, environment_);
    engineSelection_ = std::make_unique<EngineSelectionModel>(
        settings_, EngineSelectionModel::MachineFacts{std::move(d.installedBuiltInLanguages),
                                                      [this] { return models_.recommendedWhisperModel(); }});
    modelDownload_ = std::make_unique<ModelDownloadModel>(settings_, models_);

    // Every published change that can move the primary button's title or enabling.
    for (PermissionStepModel* page : {microphone_.get(), speechRecognition_.get(), accessibility_.get()})
        connect(page, &PermissionStepModel::changed, this, &FirstRunSetupModel::changed);
    connect(&models_, &SetupModelStore::changed, this, &FirstRunSetupModel::changed);
    connect(this, &FirstRunSetupModel::stepChanged, this, &FirstRunSetupModel::windowTitleChanged);
    connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == settings_keys::selectedEngine.key() || key == settings_keys::selectedModelId.key())
            emit changed();
    });
}

FirstRunSetupModel::~FirstRunSetupModel()
{
    if (onScreen_)
        leave(activeStep());
}

FirstRunSetupStep FirstRunSetupModel::activeStep() const
{
    return setup_step::steps[static_cast<std::size_t>(std::clamp(currentStep_, 0, setup_step::lastIndex))];
}

bool FirstRunSetupModel::needsModelDownloadStep() const
{
    return effectiveSelectedEngine(settings_) == EngineType::whisper;
}

int FirstRunSetupModel::nextStepIndex() const
{
    int next = currentStep_ + 1;
    if (next < stepCount() && setup_step::steps[static_cast<std::size_t>(next)] == FirstRunSetupStep::modelDownload
        && !needsModelDownloadStep())
        ++next;
    return std::min(next, setup_step::lastIndex);
}

int FirstRunSetupModel::previousStepIndex() const
{
    return std::max(currentStep_ - 1, 0);
}

QString FirstRunSetupModel::selectedModelId() const
{
    return settings_.string(settings_keys::selectedModelId);
}

QString FirstRunSetupModel::primaryButtonTitle() const
{
    switch (activeStep()) {
    case FirstRunSetupStep::welcome:
        return setuptexts::getStarted();
    case FirstRunSetupStep::modelDownload: {
        const QString id = selectedModelId();
        if (id.isEmpty())
            return setuptexts::selectModel();
        if (models_.downloadProgress(id))
            return setuptexts::downloading();
        return setuptexts::continueTitle();
    }
    default:
        return setuptexts::continueTitle();
    }
}

QString FirstRunSetupModel::windowTitle() const
{
    switch (activeStep()) {
    case FirstRunSetupStep::welcome:
        break;
    case FirstRunSetupStep::microphone:
        return microphone_->title();
    case FirstRunSetupStep::speechRecognition:
        return speechRecognition_->title();
    case FirstRunSetupStep::accessibility:
        return accessibility_->title();
    case FirstRunSetupStep::engineSelection:
        return engineSelection_->title();
    case FirstRunSetupStep::modelDownload:
        return modelDownload_->title();
    case FirstRunSetupStep::complete:
        return complete_ ? complete_->title() : setuptexts::trialTitle();
    }
    return setuptexts::welcomeWindowTitle();
}

bool FirstRunSetupModel::isPrimaryButtonEnabled() const
{
    switch (activeStep()) {
    case FirstRunSetupStep::microphone:
        return permissions_.microphoneState() == PermissionState::granted;
    case FirstRunSetupStep::speechRecognition:
        return permissions_.speechRecognitionState() == PermissionState::granted;
    case FirstRunSetupStep::accessibility:
        // On Wayland the compositor's keys or the clipboard still deliver text without the
        // accessibility bus; the page says which route is in use, and the setup goes on.
        return permissions_.accessibilityState() == PermissionState::granted || environment_.isWayland();
    case FirstRunSetupStep::modelDownload: {
        const QString id = selectedModelId();
        return !id.isEmpty() && models_.isModelDownloaded(id);
    }
    case FirstRunSetupStep::welcome:
    case FirstRunSetupStep::engineSelection:
        return true;
    case FirstRunSetupStep::complete:
        return false;
    }
    return false;
}

bool FirstRunSetupModel::showsBack() const
{
    return currentStep_ > 0 && currentStep_ < setup_step::lastIndex;
}

bool FirstRunSetupModel::showsFooter() const
{
    return activeStep() != FirstRunSetupStep::complete;
}

QString FirstRunSetupModel::backTitle() const
{
    return setuptexts::back();
}

QString FirstRunSetupModel::welcomeTitle() const
{
    return setuptexts::welcomeTitle();
}

QVariantList FirstRunSetupModel::welcomeFeatures() const
{
    const std::pair<const char*, QString> features[] = {
        {"waveform", setuptexts::featureInstant()},
        {"text-bubble", setuptexts::featureAnywhere()},
        {"chart-bar", setuptexts::featureNotes()},
        {"lock-shield", setuptexts::featurePrivate()},
    };
    QVariantList list;
    for (const auto& [icon, text] : features)
        list.append(QVariantMap{{QStringLiteral("icon"), QString::fromLatin1(icon)}, {QStringLiteral("text"), text}});
    return list;
}

void FirstRunSetupModel::handlePrimaryAction()
{
    if (!showsFooter() || !isPrimaryButtonEnabled())
        return;
    moveTo(nextStepIndex());
}

void FirstRunSetupModel::goBack()
{
    if (!showsBack())
        return;
    moveTo(previousStepIndex());
}

void FirstRunSetupModel::moveTo(int step)
{
    const FirstRunSetupStep before = activeStep();
    if (onScreen_)
        leave(before);
    currentStep_ = step;
    if (onScreen_)
        enter(activeStep());
    emit stepChanged();
    emit changed();
}

void FirstRunSetupModel::restoreStep(int step)
{
    moveTo(std::max(step, 0));
}

void FirstRunSetupModel::appear()
{
    if (onScreen_)
        return;
    onScreen_ = true;
    if (currentStep_ > setup_step::lastIndex) {
        currentStep_ = setup_step::lastIndex;
        emit stepChanged();
    }
    permissions_.checkAllPermissions();
    enter(activeStep());
    emit changed();
}

void FirstRunSetupModel::disappear()
{
    if (!onScreen_)
        return;
    leave(activeStep());
    onScreen_ = false;
}

void FirstRunSetupModel::enter(FirstRunSetupStep step)
{
    switch (step) {
    case FirstRunSetupStep::accessibility:
        accessibility_->appear();
        break;
    case FirstRunSetupStep::modelDownload:
        modelDownload_->appear();
        break;
    case FirstRunSetupStep::complete:
        if (!complete_) {
            complete_ = std::make_unique<CompleteStepModel>(CompleteStepModel::Dependencies{
                {main_, settings_, permissionGate_, capture_, makeSpeech_, makeTidying_},
                audio_,
                makeKeyMonitor_,
                onComplete_});
            // The trial's title becomes the ready title once a take worked.
            connect(complete_.get(), &CompleteStepModel::changed, this, &FirstRunSetupModel::windowTitleChanged);
            emit completeChanged();
            emit windowTitleChanged();
        }
        complete_->appear();
        break;
    default:
        break;
    }
}

void FirstRunSetupModel::leave(FirstRunSetupStep step)
{
    switch (step) {
    case FirstRunSetupStep::accessibility:
        accessibility_->disappear();
        break;
    case FirstRunSetupStep::complete:
        if (complete_)
            complete_->disappear();
        break;
    default:
        break;
    }
}

}  // namespace murmo
