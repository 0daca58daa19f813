#pragma once

#include <QColor>
#include <QObject>
#include <QRect>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace murmo {

// One top-level Qt Quick window that is made once and then only hidden and shown again, never
// destroyed while the application runs (closing it hides it; what it holds stays). The window and
// its QML are made at the first showing, not at start-up: a status-item application may never
// open it, and Qt Quick costs start-up time and memory. Main thread only.
// Where a window of `wanted` size goes on a screen whose free area is `available`: centred, no
// larger than that area (a window bigger than the screen, at a large scale, would otherwise open
// with its title bar above the screen's edge, out of reach), its top left corner on the area.
QRect placeOnScreen(QSize wanted, const QRect& available);

class HostedWindow : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QSize size;
        QColor background;
        QUrl source;
        // Objects the QML reads, by name (view models; QML only draws).
        QVariantMap contextProperties;
        // Runs once, on the first showing, before the QML loads (image providers, view models
        // made only when the window is first needed).
        std::function<void(QQmlEngine&)> prepareEngine = {};
        // The smallest size; 640 × 480 (or `size` when smaller) when not given.
        QSize minimumSize = {};
        // Asked each time the hidden window is shown: false makes it a window the taskbar leaves out.
        std::function<bool()> inTaskbar = {};
    };

    explicit HostedWindow(Options options, QObject* parent = nullptr);
    ~HostedWindow() override;

    bool isVisible() const;
    // Loads the QML when it is not loaded yet. False (and a line on standard output) when it
    // could not be loaded.
    bool installContent();
    enum class Focus {
        take,   // raised and activated: the user asked for the window
        leave,  // shown where the focus stays with the application in front (X11 window managers
                // honour it; a Wayland compositor such as sway focuses every new window)
    };
    // Shows the window, and raises and activates it unless told to leave the focus. A hidden
    // window comes back centred; a visible one keeps its place. `platformData` may carry the
    // launcher's activation token and X11 startup id.
    void present(const QVariantMap& platformData = {}, Focus focus = Focus::take);
    void hide();
    void setTitle(const QString& title);
    QString title() const;
    // Null until the first showing.
    QQuickView* view() const { return view_.get(); }

signals:
    void visibilityChanged(bool visible);

private:
    void createView();
    void centre();

    Options options_;
    std::unique_ptr<QQuickView> view_;
    bool contentInstalled_ = false;
};

}  // namespace murmo
