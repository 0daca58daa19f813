#pragma once

#include "shell/StatusMenuModel.h"
#include "core/Scheduler.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace murmo {

// The status item in the panel's status area (StatusNotifierItem through QSystemTrayIcon) and
// its menu. It draws what its model says and sends the menu's choices back to it; it decides
// nothing about dictation. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT
public:
    // What the item shows and where its choices go (the dictation controller and the shell).
    class Model {
    public:
        virtual ~Model() = default;
        virtual bool isListening() const = 0;
        virtual std::optional<QString> activeWarning() const = 0;
        virtual std::optional<NoteData> mostRecentNonEmptyNote() const = 0;
        virtual std::vector<MicrophoneMenuEntry> microphoneEntries() const = 0;

        virtual void toggleListening() = 0;
        virtual void selectAutomaticMicrophone() = 0;
        virtual void selectManualMicrophone(const QString& uid) = 0;
        virtual void pasteMostRecentNote() = 0;
        virtual void showTranscriptionHistory() = 0;
        virtual void openPreferences() = 0;
        virtual void checkForUpdates() = 0;
        virtual void quitApp() = 0;
        // A left click on the item.
        virtual void showMainWindow() = 0;
        virtual void menuWillOpen() = 0;
        virtual void menuDidClose() = 0;
    };

    // The listening pulse: the icon's opacity goes 0.5 → 1.0 → 0.5 every 1.6 s, drawn as a few
    // pre-rendered frames, because every icon change is a message to the panel.
    static constexpr int pulseFrameCount = 6;
    static constexpr double pulseFrameInterval = 0.8 / 3.0;
    static constexpr int iconSize = 22;

    StatusItem(Scheduler& main, Model& model, QObject* parent = nullptr);
    ~StatusItem() override;

    // Shows the item. False when the desktop has no status area (the caller then keeps the main
    // window reachable instead).
    bool show();
    static bool isStatusAreaAvailable();

    // Redraws from the model.
    void updateStatusIcon();
    void updateMenu();
    void rebuildMicrophoneMenu();

    // For tests: the menu as built, and the icon frame shown.
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    bool isPulsing() const { return pulse_.isPending(); }
    int pulseFrame() const { return pulseFrame_; }

private:
    void buildMenu();
    void setPulsing(bool on);
    void showPulseFrame();
    static QIcon renderIcon(const QString& resource, double opacity);

    Scheduler& main_;
    Model& model_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> microphoneMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* listenItem_ = nullptr;
    QAction* warningItem_ = nullptr;
    QAction* microphoneItem_ = nullptr;
    QAction* pasteMostRecentNoteItem_ = nullptr;
    QAction* showHistoryItem_ = nullptr;
    QAction* preferencesItem_ = nullptr;
    QAction* updatesItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    QIcon plainIcon_;
    QIcon warningIcon_;
    std::vector<QIcon> pulseFrames_;
    DelayedWork pulse_;
    int pulseFrame_ = 0;
};

}  // namespace murmo
