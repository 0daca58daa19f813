#pragma once

#include "core/Scheduler.h"
#include "ui/common/MurmoDropdownModel.h"
#include "ui/settings/HotkeySettingsModel.h"
#include "ui/settings/SettingsServices.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QWindow;

namespace murmo {


// The General pane: start-up and taskbar, the microphone, the sound cues, the hotkeys, how long
// notes stay and clearing all notes. Built afresh each time the pane is shown; opening it
// changes no setting and posts nothing.
class GeneralTabModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString settingsProblem READ settingsProblem NOTIFY changed)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY changed)
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginError NOTIFY changed)
    Q_PROPERTY(bool showInTaskbar READ showInTaskbar NOTIFY changed)
    Q_PROPERTY(QString showInTaskbarTitle READ showInTaskbarTitle CONSTANT)
    Q_PROPERTY(bool showInTaskbarChoosable READ showInTaskbarChoosable NOTIFY changed)
    Q_PROPERTY(QString showInTaskbarNote READ showInTaskbarNote NOTIFY changed)
    Q_PROPERTY(bool soundCuesEnabled READ soundCuesEnabled NOTIFY changed)
    Q_PROPERTY(QString microphoneHelpText READ microphoneHelpText NOTIFY changed)
    Q_PROPERTY(bool noMicrophones READ noMicrophones NOTIFY changed)
    Q_PROPERTY(QObject* microphoneDropdown READ microphoneDropdown CONSTANT)
    Q_PROPERTY(QObject* startSoundDropdown READ startSoundDropdown CONSTANT)
    Q_PROPERTY(QObject* stopSoundDropdown READ stopSoundDropdown CONSTANT)
    Q_PROPERTY(QObject* retentionDropdown READ retentionDropdown CONSTANT)
    Q_PROPERTY(QString clockDoubt READ clockDoubt NOTIFY changed)
    Q_PROPERTY(QObject* hotkeys READ hotkeys CONSTANT)
    Q_PROPERTY(bool confirmationVisible READ confirmationVisible NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationButton READ confirmationButton NOTIFY confirmationChanged)
public:
    static constexpr float previewVolume = 0.16f;
    static constexpr double windowRestoreDelay = 0.15;

    struct RetentionOption {
        int days;
        QString title;
    };
    static std::vector<RetentionOption> retentionOptions();

    explicit GeneralTabModel(const SettingsServices& services, QObject* parent = nullptr);
    ~GeneralTabModel() override;

    // What became of the user's settings (reset at start, not being saved); empty when nothing.
    QString settingsProblem() const;
    bool launchAtLogin() const;
    QString launchAtLoginError() const { return launchAtLoginError_; }
    // What the row shows: the setting, or "on" while the windows must stay in the taskbar.
    bool showInTaskbar() const;
    QString showInTaskbarTitle() const;
    // The row is a switch only while the user can choose; otherwise it says why not.
    bool showInTaskbarChoosable() const;
    QString showInTaskbarNote() const;
    void taskbarChoiceChanged();
    bool soundCuesEnabled() const;
    QString microphoneHelpText() const;
    bool noMicrophones() const;
    MurmoDropdownModel* microphoneDropdown() const { return microphone_; }
    MurmoDropdownModel* startSoundDropdown() const { return startSound_; }
    MurmoDropdownModel* stopSoundDropdown() const { return stopSound_; }
    MurmoDropdownModel* retentionDropdown() const { return retention_; }
    HotkeySettingsModel* hotkeys() const { return hotkeys_; }

    // The microphone drop-down's value: "auto" or "manual:<uid>".
    QString currentMicrophoneSelection() const;
    void applyMicrophoneSelection(const QString& value);
    // The drop-down's retention: the stored days, 0 ("Forever") while none is stored.
    int retentionDays() const;
    // A retention choice from the drop-down: one that would delete notes asks first, and while
    // the clock is doubted also the retention already chosen does (the old notes it kept).
    void chooseRetention(int days);
    // `confirmed`: the user confirmed the deletion; otherwise nothing is deleted while the clock
    // is doubted (TranscriptionStore::cleanupOldNotes).
    void applyRetentionChange(int days, bool confirmed = false);
    // Why old notes are kept although they are older than the retention (the clock is doubted);
    // empty when they are not.
    QString clockDoubt() const;
    // How many notes a retention of `days` would delete now.
    int notesOlderThan(int days) const;

    Q_INVOKABLE void toggleLaunchAtLogin();
    Q_INVOKABLE void toggleShowInTaskbar();
    Q_INVOKABLE void toggleSoundCues();
    Q_INVOKABLE void previewStartSound();
    Q_INVOKABLE void previewStopSound();
    Q_INVOKABLE void requestClearAllData();
    // The notes the doubted clock kept: asks, as a shorter retention does, and deletes them.
    Q_INVOKABLE void requestOldNotesDeletion();
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancelConfirmation();
    // The pane is leaving the screen.
    Q_INVOKABLE void close();

    bool confirmationVisible() const { return pending_ != Pending::none; }
    QString confirmationTitle() const;
    QString confirmationMessage() const;
    QString confirmationButton() const;

    void applyDockVisibility(bool show);
    void restoreWindowsAfterPolicyChange(const std::vector<QPointer<QWindow>>& windows);

signals:
    void changed();
    void confirmationChanged();

private:
    enum class Pending { none, clearAll, retention };
    void clearAllNotes();
    void watchSetting(const QString& key);
    std::vector<MurmoDropdownOption> microphoneOptions() const;
    void previewSoundCue(const QString& name);

    SettingsServices services_;
    HotkeySettingsModel* hotkeys_ = nullptr;
    MurmoDropdownModel* microphone_ = nullptr;
    MurmoDropdownModel* startSound_ = nullptr;
    MurmoDropdownModel* stopSound_ = nullptr;
    MurmoDropdownModel* retention_ = nullptr;
    QString launchAtLoginError_;
    Pending pending_ = Pending::none;
    int pendingDays_ = 0;
    int pendingCount_ = 0;
    qint64 lastRetention_ = 0;
    bool lastShowInDock_ = false;
    std::vector<DelayedWork> restorations_;
};

}  // namespace murmo
