#pragma once

#include "shell/StatusMenuModel.h"
#include "core/Scheduler.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace murmo {

namespace statusarea {
class StatusNotifierItem;
class XEmbedTrayWatch;
}  // namespace statusarea

// The status item in the panel's status area and its menu. It draws what its model says and
// sends the menu's choices back to it; it decides nothing about dictation. A panel's status area
// may come and go while Murmo runs (a panel that starts after it at login, or restarts): the item
// follows a StatusNotifierItem host on the session bus, else the X11 tray (XEmbed), and says when
// it is seen and when no longer. Main thread only.
class StatusItem : public QObject {
    Q_OBJECT
public:
    // What the item shows and where its choices go (the dictation controller and the shell).
    class Model {
    public:
        virtual ~Model() = default;
        virtual bool isListening() const = 0;
        virtual std::optional<QString> activeWarning() const = 0;
        // Which recognizer really takes the dictations and why, while it is not the one the user
        // chose; nothing otherwise.
        virtual std::optional<QString> recognizerStandIn() const { return std::nullopt; }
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
        // "Continue Setup..." while the first-run setup is not finished.
        virtual void continueSetup() {}
    };

    // The listening pulse: the icon's opacity goes 0.5 → 1.0 → 0.5 every 1.6 s, drawn as a few
    // pre-rendered frames, because every icon change is a message to the panel.
    static constexpr int pulseFrameCount = 6;
    static constexpr double pulseFrameInterval = 0.8 / 3.0;
    static constexpr int iconSize = 22;

    // `bus` carries the StatusNotifierItem (the session bus in the application; tests may hand
    // in one that is not connected, and the item then lives only as its menu).
    StatusItem(Scheduler& main, Model& model, QDBusConnection bus = QDBusConnection::sessionBus(),
               QObject* parent = nullptr);
    ~StatusItem() override;

    // From now on the item is offered to every status area that appears. True when one shows it
    // already; the answer of a panel comes later, through availabilityChanged.
    bool show();
    // A status area shows the item now.
    bool isAvailable() const { return available_; }

    // While the first-run setup is not finished the menu offers only the way back to it.
    void setSetupMode(bool setup);

    // Redraws from the model.
    void updateStatusIcon();
    void updateMenu();
    void rebuildMicrophoneMenu();

    // For tests: the menu as built, the icon frame and the tooltip shown, and a click on the item.
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    bool isPulsing() const { return pulse_.isPending(); }
    int pulseFrame() const { return pulseFrame_; }
    QString toolTip() const { return toolTip_; }
    void activate();

signals:
    // A status area began or ceased to show the item.
    void availabilityChanged(bool available);

private:
    void buildMenu();
    void setPulsing(bool on);
    void showPulseFrame();
    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);
    void menuOpened();
    // Puts the item where a status area is now: a StatusNotifierItem host first, else the X11
    // tray, else nowhere; tells when that changes.
    void refreshPresence();
    void createTrayIcon();
    static QIcon renderIcon(const QString& resource, double opacity);

    Scheduler& main_;
    Model& model_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> microphoneMenu_;
    std::unique_ptr<statusarea::StatusNotifierItem> notifier_;
    std::unique_ptr<statusarea::XEmbedTrayWatch> xembed_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* listenItem_ = nullptr;
    QAction* warningItem_ = nullptr;
    QAction* standInItem_ = nullptr;
    QAction* microphoneItem_ = nullptr;
    QAction* pasteMostRecentNoteItem_ = nullptr;
    QAction* showHistoryItem_ = nullptr;
    QAction* preferencesItem_ = nullptr;
    QAction* updatesItem_ = nullptr;
    QAction* continueSetupItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    std::vector<QAction*> separators_;
    QIcon plainIcon_;
    QIcon warningIcon_;
    QIcon currentIcon_;
    QString toolTip_;
    std::vector<QIcon> pulseFrames_;
    DelayedWork pulse_;
    int pulseFrame_ = 0;
    bool shown_ = false;
    bool available_ = false;
    bool setupMode_ = false;
};

}  // namespace murmo
