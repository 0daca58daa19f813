#pragma once

#include "app/hotkeys/HotkeyEventTranslator.h"
#include "platform/keys/KeyMonitor.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace murmo {

class Scheduler;

// The dictation key for the setup's trial, before the application's hotkeys exist: the same key
// monitor and the same reading of the dictation key (Fn, or Right Ctrl held alone) as the hotkey
// manager, reporting every change of the held modifiers. The desktop-wide monitor also sees
// Murmo's own windows; where it cannot run, the keys typed into Murmo's windows stand in, so
// every change arrives once either way. Events always continue to where they were going.
// Main thread only.
class DictationKeyMonitor : public QObject {
    Q_OBJECT
public:
    using MonitorFactory = std::function<std::unique_ptr<KeyMonitor>()>;
    using FlagsHandler = std::function<void(std::uint32_t modifierFlags)>;

    // `makeMonitor` empty: the session's own key monitor (createKeyMonitor).
    DictationKeyMonitor(Scheduler& main, MonitorFactory makeMonitor, QObject* parent = nullptr);
    ~DictationKeyMonitor() override;

    // Nothing when already installed.
    void install(FlagsHandler onFlagsChanged);
    // Stops and releases the key monitor (its keyboards are closed).
    void remove();
    bool isInstalled() const { return installed_; }
    // A keyboard has reported a real Fn key, so that is the dictation key to name.
    bool hasSeenFnKey() const { return sawFnKey_; }
    // Empty while the key monitor sees the keys on the whole desktop; otherwise why it cannot
    // (the sentence says what to do instead). Only keys typed into Murmo's own windows reach the
    // trial then, and no key starts a dictation elsewhere once the setup is done.
    QString problem() const { return problem_; }

signals:
    void fnKeySeen();
    void problemChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handle(const KeyEvent& event);
    void setProblem(const QString& problem);

    Scheduler& main_;
    MonitorFactory makeMonitor_;
    HotkeyEventTranslator translator_;
    std::unique_ptr<KeyMonitor> monitor_;
    FlagsHandler onFlagsChanged_;
    bool installed_ = false;
    bool localFilter_ = false;
    bool sawFnKey_ = false;
    QString problem_;
};

}  // namespace murmo
