#pragma once

#include "core/KeyLanding.h"
#include "core/Subject.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace murmo {

// One running application as seen through its top-level window. Every string may be empty:
// many X clients set only some of the hints.
struct RunningApplication {
    // 0: not known (a Wayland window whose application is not on the accessibility bus).
    qint32 processId = 0;
    // The top-level window: the same while it lives, different for two windows of one process;
    // 0: not known.
    quint64 windowId = 0;
    // The desktop entry id without ".desktop" ("org.gnome.TextEditor"), when it could be found.
    QString desktopId;
    // The desktop entry's Name, when there is one.
    QString localizedName;
    // WM_CLASS class ("Gnome-terminal"); also used to recognise terminals.
    QString windowClass;
    // The executable (from /proc/<pid>/exe), when readable.
    QString executablePath;
    // A normal application window: not a dock, panel, desktop or notification, and not ours.
    bool regular = true;

    bool operator==(const RunningApplication&) const = default;
};

// The frontmost application. Which window has the keyboard is the user's choice: nothing here
// changes it.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The application whose window is active, or none (no window manager hint and no focus).
    // Where namesWindows(), none means that no window is in front; elsewhere it may also mean
    // that the window in front cannot be told.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Whether the last frontmostApplication() named none only because an application left a
    // question about the front unanswered (busy with keys, hung): asked again a moment later, it
    // may name one. False where none was its answer, and for a backend that asks no application.
    virtual bool frontLeftUntold() const { return false; }
    // Whether this backend tells windows apart and knows where the keys go: every application it
    // names carries its windowId, and no front application means keys would reach no window (X11,
    // a Wayland compositor that names its windows).
    virtual bool namesWindows() const { return false; }
    // Every change of the active application (delivered on the main thread).
    virtual Publisher<RunningApplication>& activations() = 0;
    // Empty when the backend works; otherwise why it cannot see windows.
    virtual QString unavailableReason() const { return {}; }
    // Whether an application's process id (as its window gives it) and a process id from the
    // accessibility bus name one process. They differ for an application in a sandbox with
    // its own PID namespace (Flatpak), which knows itself by another id than we do.
    virtual bool matchesProcess(qint32 windowProcessId, qint32 processId) const;
    // Asks the client of a top-level window to answer once it has handled what was sent to it
    // before (on X11 the window manager's ping, _NET_WM_PING). `answered` runs on the main thread
    // when it does: never for a client that hangs, and not after this object is gone. False when
    // the window does not answer such requests (nothing runs then).
    virtual bool ping(quint64 windowId, std::function<void()> answered);
    // Whether ping() can reach windows at all (X11). Where it cannot (Wayland), a target's silence
    // says nothing of whether it has handled what was sent to it.
    virtual bool pingsWindows() const { return false; }
    // Whether the top-level window is still there (its application may be stopped or busy, but
    // has not closed it); none where the backend cannot tell.
    virtual std::optional<bool> windowExists(quint64 windowId);
    // The title of a top-level window as its application sets it; empty where it has none or the
    // backend cannot tell.
    virtual QString windowTitle(quint64 windowId)
    {
        (void)windowId;
        return {};
    }
    // Whether the process sleeps waiting for input, having handled what was sent to it before
    // (false: it runs, or is stopped); none where that cannot be told. Read from /proc.
    virtual std::optional<bool> isWaitingForInput(qint32 processId);
    // Whether the process holds the master side of a pseudo-terminal, as a terminal emulator
    // does; none where that cannot be told. Read from /proc.
    virtual std::optional<bool> runsTerminal(qint32 processId);
    // Whether another client holds the whole keyboard now (an open menu, a window switcher or a
    // screen locker grabbing it on X11), so that keys sent would reach it and not the window in
    // front, which still looks active; none where that cannot be told.
    virtual std::optional<bool> keyboardHeldElsewhere();
    // A look at whether window `windowId` is still the active one, made afresh each time it is
    // called, from any thread, also after this object is gone (then it says no): typed keys go
    // out right after it, so the moment in which a switch can slip between look and key is as
    // short as the window system allows. Empty where the backend has no such look (X11 looks at
    // the focus in the same step as its keys).
    virtual std::function<bool()> activeWindowCheck(quint64 windowId)
    {
        (void)windowId;
        return {};
    }
    // The same look, made in one step with the keys of a character, where the keys and the look
    // share one connection to the desktop (a wlroots compositor and its virtual keyboard): it
    // also tells whether a switch made after the look took the keys. Empty where the backend has
    // no such step; only the route whose keys go on that connection may use it.
    virtual LookAndSendKeys lookAndSendKeys(quint64 windowId)
    {
        (void)windowId;
        return {};
    }
};

class AccessibilityService;

// Chooses the backend for this session: X11 (EWMH) when a display can be opened; in a Wayland
// session the accessibility focus; otherwise a backend that sees nothing.
// MURMO_WINDOWS=x11|accessibility|null forces one.
std::unique_ptr<WindowSystem> createWindowSystem(AccessibilityService& accessibility);

// Whether `front` is the window `target` names: the same window where both name one, else the
// same known process. An unknown identity (no window, process id 0) is never the target: two
// windows the desktop cannot tell apart are not taken to be one.
bool isSameWindow(const RunningApplication& front, const RunningApplication& target);

// Whether WM_CLASS or the desktop id names a terminal emulator (pasting there needs
// Ctrl+Shift+V and a typed newline would run a command).
bool isKnownTerminal(const RunningApplication& application);
// Whether it is one of the X terminals that bind no Ctrl+Shift+V and paste the PRIMARY
// selection with Shift+Insert (xterm, rxvt-unicode, st).
bool pastesWithShiftInsert(const RunningApplication& application);

}  // namespace murmo
