#include "shell/HostedWindow.h"

#include "shell/SingleInstance.h"
#include "core/Diagnostics.h"
#include "platform/windows/StartupNotification.h"
#include "platform/windows/TaskbarPresence.h"
#include "platform/windows/WindowStacking.h"
#include "ui/common/WindowTitleAnnouncer.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

namespace murmo {

HostedWindow::HostedWindow(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

HostedWindow::~HostedWindow() = default;

void HostedWindow::createView()
{
    if (view_)
        return;
    view_ = std::make_unique<QQuickView>();
    view_->setTitle(options_.title);
    announceTitleChanges(*view_);
    view_->resize(options_.size);
    view_->setMinimumSize(options_.minimumSize.isValid() ? options_.minimumSize
                                                         : QSize(640, 480).boundedTo(options_.size));
    view_->setColor(options_.background);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    centre();
    connect(view_.get(), &QWindow::visibleChanged, this, &HostedWindow::visibilityChanged);
}

bool HostedWindow::isVisible() const { return view_ && view_->isVisible(); }

bool HostedWindow::installContent()
{
    if (contentInstalled_)
        return true;
    createView();
    if (options_.prepareEngine)
        options_.prepareEngine(*view_->engine());
    for (auto it = options_.contextProperties.cbegin(); it != options_.contextProperties.cend(); ++it)
        view_->rootContext()->setContextProperty(it.key(), it.value());
    view_->setSource(options_.source);
    if (view_->status() == QQuickView::Error) {
        QStringList problems;
        for (const QQmlError& error : view_->errors())
            problems << error.toString();
        diag::line("⚠️", "HostedWindow", QStringLiteral("Could not load %1: %2").arg(options_.source.toString(), problems.join(QStringLiteral("; "))));
        return false;
    }
    contentInstalled_ = true;
    return true;
}

void HostedWindow::present(const QVariantMap& platformData, Focus focus)
{
    createView();
    installContent();
    // Wayland lets a window take the focus only with the launcher's token; Qt reads it from the
    // environment when the window asks to be activated.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    // On X11 the launch that asked for the window ends here, whether the window was hidden or not.
    completeStartup(view_.get(), SingleInstance::startupId(platformData));
    if (!view_->isVisible()) {
        // Asked at every showing: the window manager forgets a hidden window's state.
        if (options_.inTaskbar)
            setTaskbarPresence(*view_, options_.inTaskbar());
        centre();
        // A zero user time on X11: the window manager maps the window without focusing it.
        view_->setProperty("_q_showWithoutActivating", focus == Focus::leave);
        view_->show();
        // Nor does it cover the window the user is in, which a new window otherwise would.
        if (focus == Focus::leave)
            stackBelowActiveWindow(*view_);
    }
    if (focus == Focus::leave)
        return;
    view_->raise();
    view_->requestActivate();
}

void HostedWindow::hide()
{
    if (view_)
        view_->hide();
}

void HostedWindow::setTitle(const QString& title)
{
    options_.title = title;
    if (view_)
        view_->setTitle(title);
}

QString HostedWindow::title() const { return options_.title; }

void HostedWindow::centre()
{
    QScreen* screen = view_->screen() ? view_->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect place = placeOnScreen(view_->size(), screen->availableGeometry());
    // A minimum larger than the screen would hold the window past its edge.
    view_->setMinimumSize(view_->minimumSize().boundedTo(place.size()));
    if (place.size() != view_->size())
        view_->resize(place.size());
    view_->setPosition(place.topLeft());
}

QRect placeOnScreen(QSize wanted, const QRect& available)
{
    if (available.isEmpty())
        return QRect(QPoint(0, 0), wanted);
    // Room for the window manager's title bar and borders, which are not part of the window.
    const QSize frameRoom(16, 48);
    const QSize room = (available.size() - frameRoom).expandedTo(QSize(1, 1));
    QRect frame(QPoint(0, 0), wanted.boundedTo(room));
    frame.moveCenter(available.center());
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top() + frameRoom.height() - 8));
    return frame;
}

}  // namespace murmo
