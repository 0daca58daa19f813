#pragma once

#include <QObject>

#include <functional>

class QGuiApplication;

namespace murmo {

// What the desktop's session manager asks of Murmo. Before a logout (which the user may still
// cancel) and at every checkpoint it asks the application to commit its data: what the user typed
// is saved then, and nothing quits. The session really ends with the manager's last message, which
// Qt turns into a quit of its own; that quit goes through Murmo's own quit (a running dictation is
// stopped and its text kept) instead of ending the event loop at once. Main thread only.
class SessionEnd : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        // Saves what is waiting to be saved; quits nothing.
        std::function<void()> commitData;
        // Murmo's own quit; it ends the event loop itself once it is done.
        std::function<void()> requestQuit;
        // True once Murmo's own quit runs: its quit of the event loop then passes.
        std::function<bool()> isQuitting;
    };

    SessionEnd(QGuiApplication& application, Handlers handlers, QObject* parent = nullptr);
    ~SessionEnd() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGuiApplication& application_;
    Handlers handlers_;
};

}  // namespace murmo
