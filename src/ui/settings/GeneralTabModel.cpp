#include "ui/settings/GeneralTabModel.h"

#include "app/cues/SoundCueManager.h"
#include "capture/AudioManager.h"
#include "core/Diagnostics.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "ui/common/MurmoDropdownModel.h"
#include "ui/settings/HotkeySettingsModel.h"
#include "ui/settings/LaunchAtLogin.h"
#include "ui/settings/SettingsTexts.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QWindow>

namespace murmo {

namespace {

void say(std::string_view symbol, const QString& message)
{
    diag::line(symbol, "GeneralTab", message);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

MurmoDropdownModel::Configuration pickerConfiguration(double maxMenuHeight,
                                                      MurmoDropdownModel::OpeningDirection direction)
{
    MurmoDropdownModel::Configuration c;
    c.controlWidth = 260;
    c.maxMenuHeight = maxMenuHeight;
    c.openingDirection = direction;
    c.isSearchEnabled = false;
    c.searchPrompt = settings_texts::searchPrompt();
    c.emptySearchTitle = settings_texts::noMatchesFound();
    return c;
}

}  // namespace

std::vector<GeneralTabModel::RetentionOption> GeneralTabModel::retentionOptions()
{
    // Built on each call so the titles follow the language the application runs in.
    return {
        {1, settings_texts::retentionOneDay()},       {7, settings_texts::retentionSevenDays()},
        {30, settings_texts::retentionThirtyDays()},  {90, settings_texts::retentionNinetyDays()},
        {180, settings_texts::retentionSixMonths()},  {365, settings_texts::retentionOneYear()},
        {0, settings_texts::retentionForever()},
    };
}

GeneralTabModel::GeneralTabModel(const SettingsServices& services, QObject* parent)
    : QObject(parent), services_(services)
{
    SettingsStore& settings = *services_.settings;
    Scheduler& main = *services_.mainScheduler;
    hotkeys_ = new HotkeySettingsModel(settings, *services_.notifications,
                                       services_.hotkeySource ? services_.hotkeySource() : HotkeySource(),
                                       services_.keyName, this);
    if (services_.hotkeySource && services_.watchHotkeySource)
        services_.watchHotkeySource(hotkeys_, [this] { hotkeys_->setSource(services_.hotkeySource()); });

    using Direction = MurmoDropdownModel::OpeningDirection;
    microphone_ = new MurmoDropdownModel(
        pickerConfiguration(180, Direction::down), [this] { return QVariant(currentMicrophoneSelection()); },
        [this](const QVariant& value) { applyMicrophoneSelection(value.toString()); }, main, this);
    microphone_->setOptions(microphoneOptions());

    std::vector<MurmoDropdownOption> sounds;
    for (const auto& sound : SoundCueManager::availableSounds())
        sounds.push_back({sound.name, sound.label});
    startSound_ = new MurmoDropdownModel(
        pickerConfiguration(170, Direction::down),
        [&settings] { return QVariant(settings.string(settings_keys::startSoundCue)); },
        [&settings](const QVariant& value) { settings.setString(settings_keys::startSoundCue, value.toString()); },
        main, this);
    startSound_->setOptions(sounds);
    stopSound_ = new MurmoDropdownModel(
        pickerConfiguration(170, Direction::down),
        [&settings] { return QVariant(settings.string(settings_keys::stopSoundCue)); },
        [&settings](const QVariant& value) { settings.setString(settings_keys::stopSoundCue, value.toString()); },
        main, this);
    stopSound_->setOptions(sounds);

    std::vector<MurmoDropdownOption> retention;
    for (const auto& option : retentionOptions())
        retention.push_back({option.days, option.title});
    retention_ = new MurmoDropdownModel(
        pickerConfiguration(180, Direction::up), [this] { return QVariant(retentionDays()); },
        [this](const QVariant& value) { chooseRetention(value.toInt()); }, main, this);
    retention_->setOptions(retention);

    lastRetention_ = settings.integer(settings_keys::retentionDays);
    lastShowInDock_ = settings.boolean(settings_keys::showInDock);
    connect(&settings, &SettingsStore::changed, this, &GeneralTabModel::watchSetting);
    connect(&settings, &SettingsStore::problemChanged, this, &GeneralTabModel::changed);
    if (AudioManager* audio = services_.audioManager) {
        auto refresh = [this] {
            microphone_->setOptions(microphoneOptions());
            emit changed();
        };
        connect(audio, &AudioManager::availableInputDevicesChanged, this, refresh);
        connect(audio, &AudioManager::microphoneSelectionModeChanged, this, refresh);
        connect(audio, &AudioManager::selectedMicrophoneUIDChanged, this, refresh);
        connect(audio, &AudioManager::systemDefaultInputUIDChanged, this, refresh);
    }
    if (TranscriptionStore* store = services_.transcriptionStore)
        connect(store, &TranscriptionStore::clockDoubtChanged, this, &GeneralTabModel::changed);
}

GeneralTabModel::~GeneralTabModel() = default;

QString GeneralTabModel::settingsProblem() const
{
    return services_.settings->problem();
}

void GeneralTabModel::watchSetting(const QString& key)
{
    SettingsStore& settings = *services_.settings;
    if (key == settings_keys::retentionDays.key()) {
        const qint64 now = settings.integer(settings_keys::retentionDays);
        retention_->refreshSelection();
        if (now != lastRetention_) {
            lastRetention_ = now;
            applyRetentionChange(static_cast<int>(now));
        }
    } else if (key == settings_keys::showInDock.key()) {
        const bool now = settings.boolean(settings_keys::showInDock);
        if (now != lastShowInDock_) {
            lastShowInDock_ = now;
            say("🔧", QStringLiteral("Show in Dock toggled to ") + boolText(now));
            applyDockVisibility(now);
        }
    } else if (key == settings_keys::startSoundCue.key()) {
        startSound_->refreshSelection();
    } else if (key == settings_keys::stopSoundCue.key()) {
        stopSound_->refreshSelection();
    }
    emit changed();
}

bool GeneralTabModel::launchAtLogin() const
{
    return services_.launchAtLogin ? services_.launchAtLogin->isEnabled()
                                   : services_.settings->boolean(settings_keys::launchAtLogin);
}

void GeneralTabModel::toggleLaunchAtLogin()
{
    const bool wanted = !launchAtLogin();
    launchAtLoginError_.clear();
    if (services_.launchAtLogin) {
        QString error;
        if (!services_.launchAtLogin->setEnabled(wanted, &error)) {
            launchAtLoginError_ = settings_texts::launchAtLoginFailed(error);
            say("⚠️", launchAtLoginError_);
            emit changed();
            return;
        }
    }
    services_.settings->setBool(settings_keys::launchAtLogin, wanted);
    emit changed();
}

bool GeneralTabModel::showInTaskbar() const
{
    return services_.settings->boolean(settings_keys::showInDock) || !showInTaskbarChoosable();
}

bool GeneralTabModel::showInTaskbarChoosable() const
{
    return showInTaskbarNote().isEmpty();
}

QString GeneralTabModel::showInTaskbarNote() const
{
    switch (services_.taskbarChoice ? services_.taskbarChoice() : TaskbarChoice::free) {
    case TaskbarChoice::free:
        break;
    case TaskbarChoice::keptWithoutStatusArea:
        return settings_texts::taskbarNeededWithoutStatusArea();
    case TaskbarChoice::keptByDesktop:
        return settings_texts::taskbarKeptByDesktop();
    }
    return {};
}

void GeneralTabModel::taskbarChoiceChanged()
{
    emit changed();
}

QString GeneralTabModel::showInTaskbarTitle() const
{
    return settings_texts::showInTaskbar();
}

void GeneralTabModel::toggleShowInTaskbar()
{
    // A row that cannot change anything is no switch.
    if (!showInTaskbarChoosable())
        return;
    services_.settings->setBool(settings_keys::showInDock, !showInTaskbar());
}

void GeneralTabModel::applyDockVisibility(bool show)
{
    say("🔧", QStringLiteral("Updating dock visibility to: ") + boolText(show));
    std::vector<QPointer<QWindow>> visible;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            visible.emplace_back(window);
    }
    say("🔧", QStringLiteral("Found %1 visible windows before policy change").arg(visible.size()));
    say("🔧", show ? QStringLiteral("Setting activation policy to .regular (show in dock)")
                   : QStringLiteral("Setting activation policy to .accessory (hide from dock)"));
    if (services_.setWindowInTaskbar) {
        for (const auto& window : visible) {
            if (window)
                services_.setWindowInTaskbar(window, show);
        }
    }
    for (const auto& window : visible) {
        if (window) {
            window->requestActivate();
            break;
        }
    }
    say("🔧", QStringLiteral("Activated app"));
    restorations_.push_back(services_.mainScheduler->postAfter(
        seconds(windowRestoreDelay), [this, visible] { restoreWindowsAfterPolicyChange(visible); }));
}

void GeneralTabModel::restoreWindowsAfterPolicyChange(const std::vector<QPointer<QWindow>>& windows)
{
    for (const auto& window : windows) {
        if (window && !window->isVisible()) {
            say("🔧", QStringLiteral("Restoring window: ") + window->title());
            window->show();
            window->raise();
            window->requestActivate();
        }
    }
    QWindow* settingsWindow = nullptr;
    for (const QString& needle : {QStringLiteral("Settings"), QStringLiteral("Preferences")}) {
        for (const auto& window : windows) {
            if (window && window->title().contains(needle, Qt::CaseSensitive)) {
                settingsWindow = window;
                break;
            }
        }
        if (settingsWindow)
            break;
    }
    if (settingsWindow) {
        say("🔧", QStringLiteral("Bringing preferences to front"));
        settingsWindow->raise();
        settingsWindow->requestActivate();
    }
    say("✅", QStringLiteral("Dock visibility update complete"));
}

bool GeneralTabModel::soundCuesEnabled() const
{
    return services_.settings->boolean(settings_keys::soundCuesEnabled);
}

void GeneralTabModel::toggleSoundCues()
{
    services_.settings->setBool(settings_keys::soundCuesEnabled, !soundCuesEnabled());
}

void GeneralTabModel::previewSoundCue(const QString& name)
{
    if (services_.soundCues)
        services_.soundCues->play(name, previewVolume);
}

void GeneralTabModel::previewStartSound()
{
    previewSoundCue(services_.settings->string(settings_keys::startSoundCue));
}

void GeneralTabModel::previewStopSound()
{
    previewSoundCue(services_.settings->string(settings_keys::stopSoundCue));
}

std::vector<MurmoDropdownOption> GeneralTabModel::microphoneOptions() const
{
    std::vector<MurmoDropdownOption> options{{QStringLiteral("auto"), settings_texts::automaticMicrophone()}};
    if (services_.audioManager) {
        for (const auto& device : services_.audioManager->availableInputDevices())
            options.push_back({QStringLiteral("manual:") + device.uid, device.name});
    }
    return options;
}

QString GeneralTabModel::currentMicrophoneSelection() const
{
    const AudioManager* audio = services_.audioManager;
    if (!audio || audio->microphoneSelectionMode() != MicrophoneSelectionMode::manual)
        return QStringLiteral("auto");
    return QStringLiteral("manual:") + audio->selectedMicrophoneUID().value_or(QString());
}

void GeneralTabModel::applyMicrophoneSelection(const QString& value)
{
    AudioManager* audio = services_.audioManager;
    if (!audio)
        return;
    if (value == QLatin1String("auto"))
        audio->selectAutoMicrophone();
    else if (value.startsWith(QLatin1String("manual:")))
        audio->selectManualMicrophone(value.mid(7));
}

QString GeneralTabModel::microphoneHelpText() const
{
    const AudioManager* audio = services_.audioManager;
    if (audio && audio->microphoneSelectionMode() == MicrophoneSelectionMode::manual) {
        if (const auto name = audio->inputDeviceName(audio->selectedMicrophoneUID()))
            return settings_texts::manualMicrophone(*name);
        return settings_texts::manualMicrophoneUnavailable();
    }
    if (audio && audio->systemDefaultInputUID()) {
        if (const auto name = audio->inputDeviceName(audio->systemDefaultInputUID()))
            return settings_texts::followSystemMicrophone(*name);
    }
    return settings_texts::followSystemDefaultMicrophone();
}

bool GeneralTabModel::noMicrophones() const
{
    return !services_.audioManager || services_.audioManager->availableInputDevices().empty();
}

// The value the launch purge acts on: an absent key purges nothing, so the picker says "Forever"
// rather than naming a period no purge follows.
int GeneralTabModel::retentionDays() const
{
    return static_cast<int>(services_.settings->integer(settings_keys::retentionDays));
}

int GeneralTabModel::notesOlderThan(int days) const
{
    if (days < 1 || !services_.transcriptionStore)
        return 0;
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(days) * 86400);
    const NotesClockDoubt::Ages ages = services_.transcriptionStore->noteAges();
    int count = 0;
    for (const auto& note : services_.transcriptionStore->notes()) {
        if (ages.isOld(note.updatedAt, cutoff))
            ++count;
    }
    return count;
}

void GeneralTabModel::chooseRetention(int days)
{
    const int count = notesOlderThan(days);
    const bool clockDoubted = services_.transcriptionStore && services_.transcriptionStore->clockDoubt();
    if (days >= 1 && (days != retentionDays() || clockDoubted) && count > 0) {
        pending_ = Pending::retention;
        pendingDays_ = days;
        pendingCount_ = count;
        emit confirmationChanged();
        return;
    }
    services_.settings->setInteger(settings_keys::retentionDays, days);
}

void GeneralTabModel::requestOldNotesDeletion()
{
    const int days = retentionDays();
    if (notesOlderThan(days) > 0) {
        chooseRetention(days);
        return;
    }
    // Nothing is that old by the clock now: the cleanup sees whether it is to be believed again.
    applyRetentionChange(days);
}

void GeneralTabModel::applyRetentionChange(int days, bool confirmed)
{
    say("📅", QStringLiteral("Retention days changed to %1").arg(days));
    if (days < 1 || !services_.transcriptionStore)
        return;
    using Trigger = TranscriptionStore::CleanupTrigger;
    const auto cleanup =
        services_.transcriptionStore->cleanupOldNotes(days, confirmed ? Trigger::confirmed : Trigger::automatic);
    if (cleanup.clockDoubted)
        say("⚠️", QStringLiteral("Old notes kept: the clock would make even the newest note older than %1 days").arg(days));
    else if (cleanup.longBreak)
        say("🗒️", QStringLiteral("Deleted %1 old notes: none was changed in the last %2 days, and the system clock is "
                                 "synchronized")
                      .arg(cleanup.deleted)
                      .arg(days));
    say("✅", QStringLiteral("Cleanup complete (remaining notes: %1)").arg(services_.transcriptionStore->notes().size()));
}

QString GeneralTabModel::clockDoubt() const
{
    const TranscriptionStore* store = services_.transcriptionStore;
    const int days = retentionDays();
    if (!store || days < 1)
        return {};
    const std::optional<NotesClockDoubt::Doubt> doubt = store->clockDoubt();
    if (!doubt)
        return {};
    const QLocale locale;
    return settings_texts::oldNotesKeptForTheClock(
        locale.toString(QDateTime::currentDateTime(), QLocale::ShortFormat),
        locale.toString(doubt->newestNote.toLocalTime(), QLocale::ShortFormat), days);
}

void GeneralTabModel::requestClearAllData()
{
    say("🗑️", QStringLiteral("Clear all data requested"));
    pending_ = Pending::clearAll;
    emit confirmationChanged();
}

QString GeneralTabModel::confirmationTitle() const
{
    switch (pending_) {
    case Pending::clearAll:
        return settings_texts::clearAllTitle();
    case Pending::retention:
        return settings_texts::retentionConfirmTitle();
    case Pending::none:
        break;
    }
    return {};
}

QString GeneralTabModel::confirmationMessage() const
{
    switch (pending_) {
    case Pending::clearAll:
        return settings_texts::clearAllMessage();
    case Pending::retention: {
        QString period = settings_texts::retentionDays(pendingDays_);
        for (const auto& option : retentionOptions()) {
            if (option.days == pendingDays_)
                period = option.title;
        }
        const QString message = settings_texts::retentionConfirmMessage(pendingCount_, period);
        const std::optional<NotesClockDoubt::Doubt> doubt =
            services_.transcriptionStore ? services_.transcriptionStore->clockDoubt() : std::nullopt;
        if (!doubt)
            return message;
        // The user is about to overrule the doubt: what it is about comes first.
        const QLocale locale;
        return settings_texts::retentionConfirmClockDoubt(
                   locale.toString(QDateTime::currentDateTime(), QLocale::ShortFormat),
                   locale.toString(doubt->newestNote.toLocalTime(), QLocale::ShortFormat))
            + QLatin1Char(' ') + message;
    }
    case Pending::none:
        break;
    }
    return {};
}

QString GeneralTabModel::confirmationButton() const
{
    return pending_ == Pending::clearAll ? settings_texts::clearAllButton() : settings_texts::deleteButton();
}

void GeneralTabModel::confirm()
{
    const Pending what = std::exchange(pending_, Pending::none);
    emit confirmationChanged();
    if (what == Pending::clearAll) {
        clearAllNotes();
    } else if (what == Pending::retention) {
        // The deletion the user confirmed, also of the retention already chosen (the notes a
        // doubted clock kept); the setting's change itself deletes nothing more.
        lastRetention_ = pendingDays_;
        services_.settings->setInteger(settings_keys::retentionDays, pendingDays_);
        applyRetentionChange(pendingDays_, /*confirmed=*/true);
    }
}

void GeneralTabModel::cancelConfirmation()
{
    const Pending what = std::exchange(pending_, Pending::none);
    emit confirmationChanged();
    if (what == Pending::clearAll)
        say("🔧", QStringLiteral("User cancelled clear operation"));
    retention_->refreshSelection();
}

void GeneralTabModel::clearAllNotes()
{
    say("✅", QStringLiteral("User confirmed - clearing all data"));
    TranscriptionStore* store = services_.transcriptionStore;
    if (!store)
        return;
    // A refusal is told by the store, with every note kept.
    if (store->deleteAllNotes())
        say("✅", QStringLiteral("All notes cleared (count: %1)").arg(store->notes().size()));
}

void GeneralTabModel::close()
{
    hotkeys_->cancelHotkeyRecording();
    // A closed pane no longer acts on setting changes (purges, taskbar, hotkey posts): the pane
    // shown next does.
    disconnect(services_.settings, nullptr, this, nullptr);
    disconnect(services_.settings, nullptr, hotkeys_, nullptr);
    microphone_->dismiss();
    startSound_->dismiss();
    stopSound_->dismiss();
    retention_->dismiss();
}

}  // namespace murmo
