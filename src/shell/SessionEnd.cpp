#include "shell/SessionEnd.h"

#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

namespace murmo {

SessionEnd::SessionEnd(QGuiApplication& application, Handlers handlers, QObject* parent)
    : QObject(parent), application_(application), handlers_(std::move(handlers))
{
    connect(&application_, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (handlers_.commitData)
            handlers_.commitData();
    });
    application_.installEventFilter(this);
}

SessionEnd::~SessionEnd() { application_.removeEventFilter(this); }

bool SessionEnd::eventFilter(QObject* watched, QEvent* event)
{
    // Every quit of the event loop arrives as this event: Murmo's own (which passes) and the one
    // the session manager's last message sends.
    if (watched == &application_ && event->type() == QEvent::Quit && handlers_.isQuitting && !handlers_.isQuitting()) {
        if (handlers_.requestQuit)
            handlers_.requestQuit();
        // The quit asked for above ends the loop itself when it is done; when it already ran to
        // its end, its own quit event has gone through meanwhile.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace murmo
