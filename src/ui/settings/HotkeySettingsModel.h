#pragma once

#include "ui/settings/SettingsServices.h"

#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace murmo {

class NotificationCenter;
class SettingsStore;

// The "Hotkeys" section of the General pane: the dictation key and its mode, the custom hotkey
// and its recorder. It stores the choices and tells the hotkey manager through "UpdateHotkey"
// and "CustomHotkeyRecordingDidBegin"; the hotkey manager reads the same keys.
//
// While recording, an application event filter takes every key press (and the shortcut check
// before it) addressed to Murmo's own windows. Escape alone cancels; closing the pane, leaving
// the window or the application deactivating ends the recording; once it ended no key is taken.
class HotkeySettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool fnKeyEnabled READ fnKeyEnabled NOTIFY changed)
    Q_PROPERTY(QString fnKeyMode READ fnKeyMode NOTIFY changed)
    Q_PROPERTY(bool customHotkeyEnabled READ customHotkeyEnabled NOTIFY changed)
    Q_PROPERTY(QString hotkeyDisplayString READ hotkeyDisplayString NOTIFY changed)
    Q_PROPERTY(bool isRecordingHotkey READ isRecordingHotkey NOTIFY changed)
    Q_PROPERTY(QString recorderMessage READ recorderMessage NOTIFY changed)
    Q_PROPERTY(QString dictationKeyTitle READ dictationKeyTitle CONSTANT)
    Q_PROPERTY(QString holdModeTitle READ holdModeTitle NOTIFY changed)
    Q_PROPERTY(QString toggleModeTitle READ toggleModeTitle NOTIFY changed)
    Q_PROPERTY(QString dictationKeyHelp READ dictationKeyHelp NOTIFY changed)
    Q_PROPERTY(QString hotkeySource READ hotkeySource NOTIFY changed)
    Q_PROPERTY(QString hotkeyProblem READ hotkeyProblem NOTIFY changed)
public:
    // The Linux input code of the Fn key (KEY_FN).
    static constexpr std::uint16_t fnKeyCode = 0x1d0;
    static constexpr std::uint16_t escapeKeyCode = 1;

    // Names a key (a Linux input code) as the hotkey manager matches it: by the active layout's
    // symbol for it.
    using KeyNamer = std::function<QString(std::uint16_t)>;

    // `keyName` empty: keys are named by their place on a US keyboard.
    HotkeySettingsModel(SettingsStore& settings, NotificationCenter& notifications, HotkeySource source,
                        KeyNamer keyName = {}, QObject* parent = nullptr);
    ~HotkeySettingsModel() override;

    bool fnKeyEnabled() const;
    QString fnKeyMode() const;
    bool customHotkeyEnabled() const;
    bool isRecordingHotkey() const { return isRecordingHotkey_; }
    QString recorderMessage() const { return recorderMessage_; }
    QString dictationKeyTitle() const;
    QString holdModeTitle() const;
    QString toggleModeTitle() const;
    QString dictationKeyHelp() const;
    // Where the keys come from in this session; empty when nothing is known.
    QString hotkeySource() const { return source_.description; }
    QString hotkeyProblem() const { return source_.problem; }
    // The desktop answered: the rows say what it bound.
    void setSource(HotkeySource source);

    // The stored hotkey in Linux notation: "Alt + Super + Space".
    QString hotkeyDisplayString() const;
    static QString displayString(const QString& modifiers, const QString& key);

    Q_INVOKABLE void toggleFnKey();
    Q_INVOKABLE void setFnKeyMode(const QString& mode);
    Q_INVOKABLE void toggleCustomHotkey();
    Q_INVOKABLE void toggleHotkeyRecording();
    // The pane closes (or the window is left): a recording ends without storing.
    Q_INVOKABLE void cancelHotkeyRecording();

    void startHotkeyRecording();
    void stopHotkeyRecording();
    // One key-down while recording: a Linux key code and the ModifierFlags bits.
    void handleRecordingKeyDown(std::uint16_t keyCode, std::uint32_t modifierFlags);
    void saveRecordedHotkey(const QSet<QString>& modifiers, const QString& key);
    void postHotkeyUpdate(const std::optional<QString>& modifiers = std::nullopt,
                          const std::optional<QString>& key = std::nullopt);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchSetting(const QString& key);
    QString storedValue(const QString& key) const;
    void setMessage(const QString& message);

    SettingsStore& settings_;
    NotificationCenter& notifications_;
    HotkeySource source_;
    KeyNamer keyName_;
    bool isRecordingHotkey_ = false;
    bool filterInstalled_ = false;
    QString recorderMessage_;
    // Values of the watched keys as last seen, so a write of the same value posts nothing.
    QHash<QString, QString> lastSeen_;
    // While a recording is saved, the watchers' posts wait until the one with values was made.
    bool saving_ = false;
    int deferredPosts_ = 0;
};

}  // namespace murmo
