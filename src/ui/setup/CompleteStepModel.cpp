#include "ui/setup/CompleteStepModel.h"

#include "capture/AudioManager.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "ui/setup/SetupTexts.h"

#include <algorithm>

namespace murmo {

CompleteStepModel::CompleteStepModel(Dependencies d, QObject* parent)
    : QObject(parent),
      settings_(d.session.settings),
      session_(std::move(d.session)),
      keyMonitor_(d.session.main, std::move(d.makeKeyMonitor)),
      audio_(d.audio),
      onComplete_(std::move(d.onComplete))
{
    connect(&session_, &OnboardingDictationSession::changed, this, &CompleteStepModel::changed);
    connect(&session_, &OnboardingDictationSession::changed, this, &CompleteStepModel::levelChanged);
    connect(&keyMonitor_, &DictationKeyMonitor::fnKeySeen, this, &CompleteStepModel::changed);
    connect(&keyMonitor_, &DictationKeyMonitor::problemChanged, this, &CompleteStepModel::changed);
    if (audio_)
        connect(audio_, &AudioManager::audioLevelChanged, this, &CompleteStepModel::levelChanged);
    connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
        if (key == settings_keys::fnKeyEnabled.key() || key == settings_keys::fnKeyMode.key())
            emit changed();
    });
}

CompleteStepModel::~CompleteStepModel()
{
    keyMonitor_.remove();
}

QString CompleteStepModel::title() const
{
    return session_.hasCompletedDemo() ? setuptexts::readyTitle() : setuptexts::trialTitle();
}

bool CompleteStepModel::fnKeyEnabled() const
{
    return settings_.boolean(settings_keys::fnKeyEnabled);
}

bool CompleteStepModel::isHoldMode() const
{
    return settings_.string(settings_keys::fnKeyMode) == QLatin1String("hold");
}

bool CompleteStepModel::showsKeyHint() const
{
    // The key is offered only while it is switched on, and where it will start a dictation once
    // the setup is done.
    return !session_.hasCompletedDemo() && fnKeyEnabled() && keyMonitor_.problem().isEmpty();
}

QString CompleteStepModel::keyName() const
{
    return keyMonitor_.hasSeenFnKey() ? setuptexts::keyFn() : setuptexts::keyRightCtrl();
}

QString CompleteStepModel::hintBefore() const
{
    return isHoldMode() ? setuptexts::holdHintBefore() : setuptexts::toggleHintBefore();
}

QString CompleteStepModel::hintAfter() const
{
    return isHoldMode() ? setuptexts::holdHintAfter() : setuptexts::toggleHintAfter();
}

QString CompleteStepModel::subtitle() const
{
    if (session_.hasCompletedDemo())
        return setuptexts::readySubtitle();
    if (!fnKeyEnabled())
        return setuptexts::tapRecordHint();
    // No key starts a dictation in this session: the Record button here, and what to do instead.
    if (const QString problem = keyMonitor_.problem(); !problem.isEmpty())
        return setuptexts::tapRecordWithoutKey(problem);
    return {};
}

QString CompleteStepModel::prompt() const
{
    return setuptexts::trialPrompt();
}

bool CompleteStepModel::showsTranscript() const
{
    return !session_.displayedTranscript().isEmpty() && !session_.isRecording() && !session_.isPreparing();
}

bool CompleteStepModel::showsWaveform() const
{
    return session_.isRecording();
}

bool CompleteStepModel::showsError() const
{
    return session_.errorMessage().has_value() && session_.displayedTranscript().isEmpty();
}

bool CompleteStepModel::showsPreparing() const
{
    return session_.isPreparing();
}

QString CompleteStepModel::preparingText() const
{
    return setuptexts::preparingEngine();
}

bool CompleteStepModel::recordActive() const
{
    return session_.isRecording() || session_.isPreparing();
}

QString CompleteStepModel::recordTitle() const
{
    return recordActive() ? setuptexts::stop() : setuptexts::record();
}

bool CompleteStepModel::recordEnabled() const
{
    return !session_.isFinishing();
}

bool CompleteStepModel::skipEnabled() const
{
    return !session_.isRecording() && !session_.isFinishing() && !session_.isCleaning();
}

bool CompleteStepModel::continueEnabled() const
{
    return session_.hasCompletedDemo();
}

QVariantList CompleteStepModel::barHeights(float level)
{
    const double v = level <= 0.08f ? 0.08 : std::min(1.0, static_cast<double>(level));
    QVariantList heights;
    for (int i = 0; i < 6; ++i)
        heights.append(v * ((i % 3) + 1) * 8.0 + 8.0);
    return heights;
}

QVariantList CompleteStepModel::waveformHeights() const
{
    return barHeights(audio_ ? audio_->audioLevel() : 0.0f);
}

void CompleteStepModel::toggleRecording()
{
    if (!recordEnabled())
        return;
    session_.toggleRecording();
}

void CompleteStepModel::skip()
{
    if (!skipEnabled())
        return;
    session_.skipDemo();
    complete();
}

void CompleteStepModel::finish()
{
    if (!continueEnabled())
        return;
    complete();
}

void CompleteStepModel::complete()
{
    if (completed_)
        return;
    completed_ = true;
    keyMonitor_.remove();
    session_.releaseManagers();
    if (onComplete_)
        onComplete_();
}

void CompleteStepModel::appear()
{
    if (completed_)
        return;
    keyMonitor_.install([this](std::uint32_t flags) { session_.handleFlagsChanged(flags); });
}

void CompleteStepModel::disappear()
{
    keyMonitor_.remove();
    session_.cancel();
}

}  // namespace murmo
