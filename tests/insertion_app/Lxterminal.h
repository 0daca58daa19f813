#pragma once

// LXTerminal as the application in front: a VTE terminal on the accessibility bus that runs all
// its windows in one process, as GNOME Terminal, Konsole and xfce4-terminal do. Needs the suite's
// X server (DISPLAY set for the process) and a running Qt application. X11's headers stay in
// Lxterminal.cpp (their macros clash with GoogleTest's).

#include "platform/windows/X11WindowSystem.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace murmo::test {

// Windows of one LXTerminal process, each running `cat` into a file of its own (the terminal does
// not wait for a line's end, so the file shows every character that reached the program).
class Lxterminal {
public:
    ~Lxterminal();

    // Opens `count` windows, the first starting the process and the others joining it; the last
    // one has the keyboard focus. Returns an empty string or what went wrong.
    QString start(X11WindowSystem& windows, int count);

    const RunningApplication& window(int index) const { return windows_.at(static_cast<std::size_t>(index)); }
    QString received(int index) const;

private:
    QString output(int index) const;

    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    std::vector<RunningApplication> windows_;
};

}  // namespace murmo::test
