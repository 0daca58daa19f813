#include "shell/StatusItem.h"

#include "shell/ShellTexts.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cmath>

namespace murmo {
namespace {

const QString statusIconResource = QStringLiteral(":/murmo/icons/murmo-status.svg");
const QString warningIconResource = QStringLiteral(":/murmo/icons/murmo-status-warning.svg");

// The hint sits in the action's text after a tab, as menus draw shortcut columns; the key is not
// bound in the menu itself (the paste key is a global hotkey).
QString withHint(const QString& title, const QString& hint) { return title + QLatin1Char('\t') + hint; }

}  // namespace

StatusItem::StatusItem(Scheduler& main, Model& model, QObject* parent)
    : QObject(parent), main_(main), model_(model), menu_(std::make_unique<QMenu>()),
      microphoneMenu_(std::make_unique<QMenu>(shelltexts::microphone()))
{
    plainIcon_ = renderIcon(statusIconResource, 1.0);
    warningIcon_ = renderIcon(warningIconResource, 1.0);
    // Opacity 0.5 → 1.0 → back, evenly spaced, as a loop of frames.
    for (int i = 0; i < pulseFrameCount; ++i) {
        const double phase = double(i) / (pulseFrameCount / 2);
        const double opacity = 0.5 + 0.5 * (phase <= 1.0 ? phase : 2.0 - phase);
        pulseFrames_.push_back(renderIcon(statusIconResource, opacity));
    }
    buildMenu();
    tray_ = std::make_unique<QSystemTrayIcon>(plainIcon_);
    tray_->setToolTip(shelltexts::applicationName());
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A right click opens the menu (the panel does that); only a plain click shows the window.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            model_.showMainWindow();
    });
    updateStatusIcon();
    updateMenu();
}

StatusItem::~StatusItem()
{
    pulse_.cancel();
    if (tray_)
        tray_->hide();
}

bool StatusItem::isStatusAreaAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool StatusItem::show()
{
    if (!isStatusAreaAvailable())
        return false;
    tray_->show();
    return true;
}

QIcon StatusItem::renderIcon(const QString& resource, double opacity)
{
    const QIcon source(resource);
    QIcon icon;
    for (int scale : {1, 2}) {
        const int side = iconSize * scale;
        QPixmap frame(side, side);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        painter.setOpacity(opacity);
        painter.drawPixmap(0, 0, source.pixmap(side, side));
        painter.end();
        icon.addPixmap(frame);
    }
    return icon;
}

void StatusItem::buildMenu()
{
    listenItem_ = menu_->addAction(shelltexts::startListening());
    connect(listenItem_, &QAction::triggered, this, [this] { model_.toggleListening(); });

    warningItem_ = menu_->addAction(warningIcon_, QString());
    warningItem_->setEnabled(false);
    warningItem_->setVisible(false);

    microphoneItem_ = menu_->addMenu(microphoneMenu_.get());
    microphoneItem_->setText(shelltexts::microphone());

    menu_->addSeparator();
    pasteMostRecentNoteItem_ = menu_->addAction(withHint(shelltexts::pasteMostRecentNote(), shelltexts::pasteShortcutHint()));
    connect(pasteMostRecentNoteItem_, &QAction::triggered, this, [this] { model_.pasteMostRecentNote(); });
    showHistoryItem_ = menu_->addAction(shelltexts::showNotes());
    connect(showHistoryItem_, &QAction::triggered, this, [this] { model_.showTranscriptionHistory(); });
    preferencesItem_ = menu_->addAction(shelltexts::settings());
    connect(preferencesItem_, &QAction::triggered, this, [this] { model_.openPreferences(); });
    updatesItem_ = menu_->addAction(shelltexts::checkForUpdates());
    connect(updatesItem_, &QAction::triggered, this, [this] { model_.checkForUpdates(); });

    menu_->addSeparator();
    quitItem_ = menu_->addAction(shelltexts::quit());
    quitItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitItem_->setMenuRole(QAction::QuitRole);
    connect(quitItem_, &QAction::triggered, this, [this] { model_.quitApp(); });

    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        model_.menuWillOpen();
        updateMenu();
    });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] { model_.menuDidClose(); });
}

void StatusItem::updateStatusIcon()
{
    const std::optional<QString> warning = model_.activeWarning();
    if (warning) {
        tray_->setIcon(warningIcon_);
        tray_->setToolTip(*warning);
    } else {
        tray_->setIcon(plainIcon_);
        tray_->setToolTip(shelltexts::applicationName());
    }
    // A warning stops the pulse even while listening.
    setPulsing(model_.isListening() && !warning);
}

void StatusItem::setPulsing(bool on)
{
    if (!on) {
        pulse_.cancel();
        pulseFrame_ = 0;
        return;
    }
    if (pulse_.isPending())
        return;
    pulseFrame_ = 0;
    showPulseFrame();
    pulse_ = main_.startTimer(seconds(pulseFrameInterval), [this] {
        pulseFrame_ = (pulseFrame_ + 1) % pulseFrameCount;
        showPulseFrame();
    });
}

void StatusItem::showPulseFrame() { tray_->setIcon(pulseFrames_[static_cast<size_t>(pulseFrame_)]); }

void StatusItem::updateMenu()
{
    showHistoryItem_->setVisible(true);
    showHistoryItem_->setText(shelltexts::showNotes());
    preferencesItem_->setEnabled(true);
    microphoneItem_->setEnabled(true);
    listenItem_->setText(model_.isListening() ? shelltexts::stopListening() : shelltexts::startListening());

    const PasteItemState paste = pasteItemState(model_.mostRecentNonEmptyNote());
    pasteMostRecentNoteItem_->setEnabled(paste.enabled);
    pasteMostRecentNoteItem_->setToolTip(paste.toolTip);

    const std::optional<QString> warning = model_.activeWarning();
    warningItem_->setText(warning ? shelltexts::warningPrefix() + *warning : QString());
    warningItem_->setToolTip(warning.value_or(QString()));
    warningItem_->setVisible(warning.has_value());

    rebuildMicrophoneMenu();
}

void StatusItem::rebuildMicrophoneMenu()
{
    using Kind = MicrophoneMenuEntry::Kind;
    microphoneMenu_->clear();
    for (const MicrophoneMenuEntry& entry : model_.microphoneEntries()) {
        if (entry.kind == Kind::separator) {
            microphoneMenu_->addSeparator();
            continue;
        }
        QAction* action = microphoneMenu_->addAction(entry.title);
        action->setEnabled(entry.enabled);
        if (entry.kind == Kind::empty)
            continue;
        action->setCheckable(true);
        action->setChecked(entry.checked);
        if (entry.kind == Kind::automatic) {
            connect(action, &QAction::triggered, this, [this] { model_.selectAutomaticMicrophone(); });
        } else {
            const QString uid = entry.uid;
            connect(action, &QAction::triggered, this, [this, uid] { model_.selectManualMicrophone(uid); });
        }
    }
}

}  // namespace murmo
