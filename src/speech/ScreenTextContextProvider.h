#pragma once

#include "core/PermissionState.h"
#include "core/Subject.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace murmo {

// The screen-text capture as the speech manager, its consumer, sees it (an implementation lives
// with the capture): a periodic capture whose recognised
// words become recognition hints. start/stop and the published values belong to the main
// thread; the recognition language is written on the main thread and read by the capture
// thread at every pass, so it lives behind a lock here rather than in each implementation.
class ScreenTextContextProvider {
public:
    virtual ~ScreenTextContextProvider() = default;

    // Starts the periodic capture (at most one); without screen-capture permission it stops
    // instead.
    virtual void start() = 0;
    // Ends the capture and publishes an empty word list. Safe at any time.
    virtual void stop() = 0;

    // The words currently offered as hints, and their change stream (new values only; read
    // the current value when subscribing).
    virtual QStringList currentContextWords() const = 0;
    virtual Publisher<QStringList>& currentContextWordsPublisher() = 0;

    // The screen-capture permission, and its change stream (new values only).
    virtual PermissionState permissionState() const = 0;
    virtual Publisher<PermissionState>& permissionStatePublisher() = 0;

    QString localeIdentifier() const
    {
        std::lock_guard lock(localeMutex_);
        return localeIdentifier_;
    }
    void setLocaleIdentifier(const QString& identifier)
    {
        std::lock_guard lock(localeMutex_);
        localeIdentifier_ = identifier;
    }

private:
    mutable std::mutex localeMutex_;
    QString localeIdentifier_ = QStringLiteral("en-US");
};

}  // namespace murmo
