#include "shell/StatusItem.h"

#include "shell/ShellTexts.h"
#include "murmo/Version.h"
#include "platform/statusarea/DBusMenuExporter.h"
#include "platform/statusarea/StatusNotifierItem.h"
#include "platform/statusarea/XEmbedTrayWatch.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace murmo {
namespace {

const QString statusIconResource = QStringLiteral(":/murmo/icons/murmo-status.svg");
const QString warningIconResource = QStringLiteral(":/murmo/icons/murmo-status-warning.svg");

// The hint sits in the action's text after a tab, as menus draw shortcut columns; the key is not
// bound in the menu itself (the paste key is a global hotkey).
QString withHint(const QString& title, const QString& hint) { return title + QLatin1Char('\t') + hint; }

}  // namespace

StatusItem::StatusItem(Scheduler& main, Model& model, QDBusConnection bus, QObject* parent)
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
    currentIcon_ = plainIcon_;
    toolTip_ = shelltexts::applicationName();
    notifier_ = std::make_unique<statusarea::StatusNotifierItem>(
        main_, bus, QString::fromLatin1(version::kApplicationIdentifier), shelltexts::applicationName(), *menu_,
        statusarea::StatusNotifierItem::Handlers{[this] { activate(); }, [this] { menuOpened(); },
                                                 [this] { model_.menuDidClose(); }});
    notifier_->setIcon(currentIcon_);
    notifier_->setToolTip(shelltexts::applicationName(), QString());
    connect(notifier_.get(), &statusarea::StatusNotifierItem::shownChanged, this, [this] { refreshPresence(); });
    // The X11 tray of the older protocol; Qt draws the item there itself.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        xembed_ = std::make_unique<statusarea::XEmbedTrayWatch>();
        connect(xembed_.get(), &statusarea::XEmbedTrayWatch::trayChanged, this, [this] { refreshPresence(); });
    }
    updateStatusIcon();
    updateMenu();
}

StatusItem::~StatusItem()
{
    pulse_.cancel();
    if (tray_)
        tray_->hide();
}

bool StatusItem::show()
{
    shown_ = true;
    refreshPresence();
    return available_;
}

void StatusItem::refreshPresence()
{
    if (!shown_)
        return;
    const bool notifierShown = notifier_ && notifier_->isShown();
    // The X11 tray only while no StatusNotifierItem host shows the item: never twice.
    const bool inTray = !notifierShown && xembed_ && xembed_->isTrayPresent();
    if (inTray && !tray_)
        createTrayIcon();
    else if (!inTray && tray_)
        tray_.reset();
    const bool available = notifierShown || inTray;
    if (available == available_)
        return;
    available_ = available;
    emit availabilityChanged(available_);
}

void StatusItem::createTrayIcon()
{
    tray_ = std::make_unique<QSystemTrayIcon>(currentIcon_);
    tray_->setToolTip(toolTip_);
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A right click opens the menu (the tray does that); only a plain click shows the window.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            activate();
    });
    tray_->show();
}

void StatusItem::activate() { model_.showMainWindow(); }

void StatusItem::menuOpened()
{
    model_.menuWillOpen();
    updateMenu();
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
    // Qt's own menus (the X11 tray) show the tooltips the items carry: why paste is off, the note
    // it pastes, the warning.
    menu_->setToolTipsVisible(true);
    microphoneMenu_->setToolTipsVisible(true);

    listenItem_ = menu_->addAction(shelltexts::startListening());
    connect(listenItem_, &QAction::triggered, this, [this] { model_.toggleListening(); });

    warningItem_ = menu_->addAction(warningIcon_, QString());
    warningItem_->setEnabled(false);
    warningItem_->setVisible(false);

    standInItem_ = menu_->addAction(QString());
    standInItem_->setEnabled(false);
    standInItem_->setVisible(false);

    microphoneItem_ = menu_->addMenu(microphoneMenu_.get());
    microphoneItem_->setText(shelltexts::microphone());

    separators_.push_back(menu_->addSeparator());
    pasteMostRecentNoteItem_ = menu_->addAction(withHint(shelltexts::pasteMostRecentNote(), shelltexts::pasteShortcutHint()));
    connect(pasteMostRecentNoteItem_, &QAction::triggered, this, [this] { model_.pasteMostRecentNote(); });
    showHistoryItem_ = menu_->addAction(shelltexts::showNotes());
    connect(showHistoryItem_, &QAction::triggered, this, [this] { model_.showTranscriptionHistory(); });
    preferencesItem_ = menu_->addAction(shelltexts::settings());
    connect(preferencesItem_, &QAction::triggered, this, [this] { model_.openPreferences(); });
    updatesItem_ = menu_->addAction(shelltexts::checkForUpdates());
    connect(updatesItem_, &QAction::triggered, this, [this] { model_.checkForUpdates(); });
    continueSetupItem_ = menu_->addAction(shelltexts::continueSetup());
    continueSetupItem_->setVisible(false);
    connect(continueSetupItem_, &QAction::triggered, this, [this] { model_.continueSetup(); });

    separators_.push_back(menu_->addSeparator());
    quitItem_ = menu_->addAction(shelltexts::quit());
    quitItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitItem_->setMenuRole(QAction::QuitRole);
    connect(quitItem_, &QAction::triggered, this, [this] { model_.quitApp(); });

    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { menuOpened(); });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] { model_.menuDidClose(); });
}

void StatusItem::setSetupMode(bool setup)
{
    setupMode_ = setup;
    continueSetupItem_->setVisible(setup);
    for (QAction* action : {listenItem_, microphoneItem_, pasteMostRecentNoteItem_, showHistoryItem_, preferencesItem_,
                            updatesItem_})
        action->setVisible(!setup);
    separators_.front()->setVisible(!setup);
    updateMenu();
    updateStatusIcon();
}

void StatusItem::setIcon(const QIcon& icon)
{
    currentIcon_ = icon;
    notifier_->setIcon(icon);
    if (tray_)
        tray_->setIcon(icon);
}

void StatusItem::setToolTip(const QString& text)
{
    toolTip_ = text;
    // A panel shows the item's name as the tooltip's title and what stands (a warning) below it.
    notifier_->setToolTip(shelltexts::applicationName(),
                          text == shelltexts::applicationName() ? QString() : text);
    if (tray_)
        tray_->setToolTip(text);
}

void StatusItem::updateStatusIcon()
{
    const std::optional<QString> warning = model_.activeWarning();
    if (warning) {
        setIcon(warningIcon_);
        setToolTip(*warning);
    } else {
        setIcon(plainIcon_);
        setToolTip(setupMode_ ? shelltexts::setupNotFinishedToolTip() : shelltexts::applicationName());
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

void StatusItem::showPulseFrame() { setIcon(pulseFrames_[static_cast<size_t>(pulseFrame_)]); }

void StatusItem::updateMenu()
{
    showHistoryItem_->setVisible(!setupMode_);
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
    // Screen readers hear what the warning is about, not only its icon.
    warningItem_->setProperty(statusarea::DBusMenuExporter::accessibleDescriptionProperty,
                              warning ? shelltexts::warningAccessibleName(*warning) : QString());
    warningItem_->setStatusTip(warning ? shelltexts::warningAccessibleName(*warning) : QString());
    warningItem_->setVisible(warning.has_value() && !setupMode_);

    const std::optional<QString> standIn = model_.recognizerStandIn();
    standInItem_->setText(standIn.value_or(QString()));
    standInItem_->setToolTip(standIn.value_or(QString()));
    standInItem_->setVisible(standIn.has_value() && !setupMode_);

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
