#pragma once

#include "core/Scheduler.h"

#include <QObject>
#include <QThread>

#include <memory>
#include <string>

namespace murmo {

// Runs work on the thread of a Qt event loop: the main thread, or a SerialQueue's thread.
// Posted work is FIFO (queued events to one object keep their order).
class QtScheduler : public Scheduler {
public:
    ~QtScheduler() override;

    void post(std::function<void()> fn) override;
    DelayedWork postAfter(Duration delay, std::function<void()> fn) override;
    DelayedWork startTimer(Duration interval, std::function<void()> fn) override;
    bool isCurrent() const override;
    std::string label() const override { return label_; }
    Duration now() const override;

protected:
    QtScheduler(std::string label, QObject* context);
    QObject* context() const { return context_; }
    // Deletes the context; call once its thread no longer runs.
    void releaseContext();

private:
    std::string label_;
    QObject* context_;
};

// The Qt main thread (the thread of QCoreApplication). Create it on the main thread, after the
// application object exists.
class MainThreadScheduler final : public QtScheduler {
public:
    MainThreadScheduler();
    ~MainThreadScheduler() override;

    // Process-wide instance, made on first use (which must be on the main thread).
    static MainThreadScheduler& instance();
};

// A labelled serial queue ("com.murmo.audio.capture"): one thread with its own event loop,
// work runs strictly in order, one item at a time. Destroying the queue drops work that has
// not started and waits for the running item to finish.
class SerialQueue final : public QtScheduler {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue() override;

    // Runs fn on the queue and waits for it (directly when already on the queue). For tests
    // and shut-down paths; never from a thread the queue's work may wait for.
    void sync(const std::function<void()>& fn);

private:
    std::unique_ptr<QThread> thread_;
};

}  // namespace murmo
