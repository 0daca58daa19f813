#include "OpenboxDesktop.h"

#include "support/QtTestUtils.h"
#include "support/TestProcesses.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

#include <algorithm>
#include <iterator>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace murmo::test {

namespace {

using namespace std::chrono_literals;

Display* xDisplay(void* x)
{
    return static_cast<Display*>(x);
}

const char* const letters = "abcdefghijklmnopqrstuvwxyz";

}  // namespace

OpenboxDesktop::~OpenboxDesktop()
{
    if (x_)
        XCloseDisplay(xDisplay(x_));
    for (QProcess* process : {&openbox_, &server_}) {
        process->kill();
        process->waitForFinished(5000);
    }
}

QString OpenboxDesktop::start()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        return QStringLiteral("openbox is not installed (scripts/setup installs it)");
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return QStringLiteral("Xvfb is not installed (scripts/setup installs it)");
    if (!dir_.isValid())
        return QStringLiteral("no temporary folder");
    for (const auto step :
         {&OpenboxDesktop::writeConfiguration, &OpenboxDesktop::startServer, &OpenboxDesktop::startOpenbox})
        if (const QString problem = (this->*step)(); !problem.isEmpty())
            return problem;
    return {};
}

QString OpenboxDesktop::writeConfiguration()
{
    QDir().mkpath(dir_.filePath(QStringLiteral("run")));
    QString items;
    for (const char* letter = letters; *letter; ++letter)
        items += QStringLiteral("<item label=\"%1 item\"><action name=\"Execute\"><command>touch '%2/%1'</command>"
                                "</action></item>\n")
                     .arg(QLatin1Char(*letter))
                     .arg(dir_.filePath(QStringLiteral("run")));
    QFile menu(dir_.filePath(QStringLiteral("menu.xml")));
    if (!menu.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write openbox's menu");
    menu.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<openbox_menu xmlns=\"http://openbox.org/3.4/menu\">\n"
                              "<menu id=\"root-menu\" label=\"Desktop\">\n%1</menu>\n</openbox_menu>\n")
                   .arg(items)
                   .toUtf8());
    // No key bindings: the window manager grabs no key of its own, only the menu takes the keyboard.
    QFile rc(dir_.filePath(QStringLiteral("rc.xml")));
    if (!rc.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write openbox's configuration");
    rc.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                            "<menu><file>%1</file></menu>\n"
                            "<mouse><context name=\"Root\"><mousebind button=\"Right\" action=\"Press\">"
                            "<action name=\"ShowMenu\"><menu>root-menu</menu></action></mousebind></context></mouse>\n"
                            "</openbox_config>\n")
                 .arg(menu.fileName())
                 .toUtf8());
    return {};
}

QString OpenboxDesktop::startServer()
{
    // The server writes the display number it picked once it accepts clients.
    const QString number = dir_.filePath(QStringLiteral("display"));
    endWithTheTest(server_);
    // It says which display numbers it tried and found taken.
    server_.setStandardOutputFile(QProcess::nullDevice());
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>'%1'").arg(number)});
    QFile file(number);
    if (!server_.waitForStarted(5000) ||
        !waitUntil([&] { return file.size() > 0 || server_.state() == QProcess::NotRunning; }, 30s) ||
        file.size() == 0 || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("the private X server did not start");
    display_ = ':' + file.readAll().trimmed();
    x_ = XOpenDisplay(display_.constData());
    return x_ ? QString() : QStringLiteral("cannot open the private X server's display");
}

QString OpenboxDesktop::startOpenbox()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    openbox_.setProcessEnvironment(env);
    openbox_.setProcessChannelMode(QProcess::ForwardedChannels);
    endWithTheTest(openbox_);
    openbox_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"),
                                               dir_.filePath(QStringLiteral("rc.xml"))});
    if (!openbox_.waitForStarted(5000))
        return QStringLiteral("openbox did not start");
    // A window manager announces itself on the root window once it manages the screen.
    Display* x = xDisplay(x_);
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    const auto managing = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type,
                                              &format, &count, &after, &data) == Success &&
                           count == 1;
        if (data)
            XFree(data);
        return found || openbox_.state() == QProcess::NotRunning;
    };
    if (!waitUntil(managing, 30s) || openbox_.state() == QProcess::NotRunning)
        return QStringLiteral("openbox did not take the screen");
    return {};
}

bool OpenboxDesktop::rightClickOnTheDesktop()
{
    Display* x = xDisplay(x_);
    // With a key still down the click would be another binding (Ctrl and the button): a release
    // sent on another connection just before is waited for.
    const auto noKeyDown = [&] {
        char keys[32] = {};
        XQueryKeymap(x, keys);
        return std::all_of(std::begin(keys), std::end(keys), [](char byte) { return byte == 0; });
    };
    if (!waitUntil(noKeyDown, 5s))
        return false;
    const int screenWidth = DisplayWidth(x, DefaultScreen(x));
    const int screenHeight = DisplayHeight(x, DefaultScreen(x));
    // The bottom right corner: the windows the tests open start at the top left.
    XTestFakeMotionEvent(x, -1, screenWidth - 20, screenHeight - 20, CurrentTime);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) ||
        child != None)
        return false;
    XTestFakeButtonEvent(x, Button3, True, CurrentTime);
    XTestFakeButtonEvent(x, Button3, False, CurrentTime);
    XFlush(x);
    return true;
}

bool OpenboxDesktop::menuIsOpen()
{
    Display* x = xDisplay(x_);
    const Atom type = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
    const Atom popupMenu = XInternAtom(x, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return false;
    // A window gone since the listing answers BadWindow, which must not end the test.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool open = false;
    for (unsigned int i = 0; i < count && !open; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, children[i], type, 0, 1, False, XA_ATOM, &actual, &format, &items, &after, &data) ==
                Success &&
            data) {
            open = format == 32 && items == 1 && *reinterpret_cast<Atom*>(data) == popupMenu;
            XFree(data);
        }
    }
    XSync(x, False);
    XSetErrorHandler(previous);
    if (children)
        XFree(children);
    return open;
}

bool OpenboxDesktop::keyboardIsGrabbed()
{
    Display* x = xDisplay(x_);
    const int status = XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess)
        XUngrabKeyboard(x, CurrentTime);
    XSync(x, False);
    return status == AlreadyGrabbed;
}

QStringList OpenboxDesktop::itemsRun() const
{
    return QDir(dir_.filePath(QStringLiteral("run"))).entryList(QDir::Files, QDir::Name);
}

bool OpenboxDesktop::saveScreenshot(const QString& path)
{
    Display* x = xDisplay(x_);
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x, root, &attributes))
        return false;
    XImage* image = XGetImage(x, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int row = 0; row < attributes.height; ++row)
        for (int column = 0; column < attributes.width; ++column)
            picture.setPixel(column, row, static_cast<QRgb>(XGetPixel(image, column, row)));
    XDestroyImage(image);
    return picture.save(path);
}

}  // namespace murmo::test
