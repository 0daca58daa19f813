#pragma once

// A desktop of its own for one test: a private X server with openbox as its window manager, so
// that the window manager's traces (reparented windows, its root properties) never reach the
// suite's server, where the other tests expect none. X11's headers stay in the .cpp (their
// macros clash with GoogleTest's).

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace murmo::test {

// openbox's desktop menu (a right click where no window is) grabs the keyboard while it is open,
// as desktop menus do. Its items here are one per letter, each leaving a file of that letter
// behind when run: a typed letter that reaches the menu runs the item of its letter, as the
// first letter of an item's label does in openbox's menus.
class OpenboxDesktop {
public:
    OpenboxDesktop() = default;
    ~OpenboxDesktop();
    OpenboxDesktop(const OpenboxDesktop&) = delete;
    OpenboxDesktop& operator=(const OpenboxDesktop&) = delete;

    // Starts the server and openbox; returns an empty string or what went wrong (beginning with
    // "openbox is not installed" or "Xvfb is not installed" when one is missing).
    QString start();
    QByteArray display() const { return display_; }

    // Once no key is down, moves the pointer where no window is and clicks the right button
    // there; false when a key stays down or a window covers that spot.
    bool rightClickOnTheDesktop();
    // Whether a menu of openbox's is on screen (a window of the popup menu type mapped).
    bool menuIsOpen();
    // Whether some client holds the keyboard grabbed (seen through a momentary grab of this one).
    bool keyboardIsGrabbed();
    // The letters of the menu items that ran.
    QStringList itemsRun() const;
    // Saves an image of the whole screen (PNG).
    bool saveScreenshot(const QString& path);

private:
    QString writeConfiguration();
    QString startServer();
    QString startOpenbox();

    QTemporaryDir dir_;
    QProcess server_;
    QProcess openbox_;
    QByteArray display_;
    void* x_ = nullptr;
};

}  // namespace murmo::test
