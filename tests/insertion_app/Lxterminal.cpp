#include "insertion_app/Lxterminal.h"

#include "insertion_app/InsertionRig.h"

#include <QFile>
#include <QStandardPaths>

#include <X11/Xlib.h>

namespace murmo::test {

namespace {

// The mapped top-level window whose name is `title`; 0 when there is none yet.
quint64 viewableWindowNamed(Display* display, const QString& title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    quint64 found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (QString::fromLocal8Bit(name) == title)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

Lxterminal::~Lxterminal()
{
    for (auto& process : processes_) {
        process->kill();
        process->waitForFinished(3000);
    }
}

QString Lxterminal::output(int index) const
{
    return dir_.filePath(QStringLiteral("out%1").arg(index));
}

QString Lxterminal::received(int index) const
{
    QFile file(output(index));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Lxterminal::start(X11WindowSystem& windows, int count)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("lxterminal"));
    if (program.isEmpty())
        return QStringLiteral("lxterminal is not installed (scripts/setup installs it)");
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return QStringLiteral("cannot open the X display");
    const auto wait = std::chrono::seconds(30);
    QString problem;
    for (int i = 0; i < count && problem.isEmpty(); ++i) {
        const QString title = QStringLiteral("murmo-terminal-%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // The first one stays as the process of every window; the others hand their window to it
        // and end.
        process->start(program, {QStringLiteral("--title=") + title, QStringLiteral("-e"), QStringLiteral("sh"),
                                 QStringLiteral("-c"), QStringLiteral("stty -icanon -echo; exec cat > '%1'").arg(output(i))});
        if (!process->waitForStarted(5000)) {
            problem = QStringLiteral("lxterminal did not start");
            break;
        }
        processes_.push_back(std::move(process));
        quint64 id = 0;
        if (!spinUntil([&] { return QFile::exists(output(i)) && (id = viewableWindowNamed(display, title)) != 0; }, wait)) {
            problem = QStringLiteral("lxterminal's window %1 did not show its command").arg(i);
            break;
        }
        const auto app = windows.applicationForWindow(id);
        if (!app || app->processId <= 0) {
            problem = QStringLiteral("lxterminal's window %1 names no process").arg(i);
            break;
        }
        windows_.push_back(*app);
    }
    XCloseDisplay(display);
    if (!problem.isEmpty())
        return problem;
    for (const RunningApplication& window : windows_) {
        if (window.processId != windows_.front().processId)
            return QStringLiteral("lxterminal opened its windows in more than one process");
    }
    windows.activate(windows_.back());
    const auto inFront = [&] {
        const auto front = windows.frontmostApplication();
        return front && front->windowId == windows_.back().windowId;
    };
    if (!spinUntil(inFront, wait))
        return QStringLiteral("lxterminal did not get the focus");
    return {};
}

}  // namespace murmo::test
