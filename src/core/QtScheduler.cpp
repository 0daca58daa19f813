#include "core/QtScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <pthread.h>

#if MURMO_TSAN
#include <future>
#include <mutex>
#endif

namespace murmo {

namespace {

// The object a scheduler's work is queued to. Qt's event queue is not instrumented, so under
// ThreadSanitizer a post holds `handOver` while Qt stores the work, and delivery takes it before
// the work runs: ThreadSanitizer then sees that everything the poster wrote, the queued closure
// included, happens before the work, as the queue guarantees.
class SchedulerContext final : public QObject {
public:
#if MURMO_TSAN
    std::mutex handOver;

    bool event(QEvent* event) override
    {
        { std::lock_guard lock(handOver); }
        return QObject::event(event);
    }
#endif
};

Duration steadyNow()
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

QTimer* makeTimer(QObject* context, Duration interval, bool repeating)
{
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    timer->setInterval(std::chrono::milliseconds(std::max<Duration::rep>(0, interval.count())));
    return timer;
}

}  // namespace

QtScheduler::QtScheduler(std::string label, QObject* context) : label_(std::move(label)), context_(context) {}

QtScheduler::~QtScheduler() = default;

void QtScheduler::releaseContext()
{
    delete context_;
    context_ = nullptr;
}

void QtScheduler::post(std::function<void()> fn)
{
    if (!context_)
        return;
#if MURMO_TSAN
    std::lock_guard lock(static_cast<SchedulerContext*>(context_)->handOver);
#endif
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

DelayedWork QtScheduler::postAfter(Duration delay, std::function<void()> fn)
{
    auto token = std::make_shared<CancelToken>();
    QObject* context = context_;
    // Timers must be created on the thread that runs them, so the timer is made there.
    post([context, delay, token, fn = std::move(fn)]() mutable {
        if (token->isCancelled())
            return;
        QTimer* timer = makeTimer(context, delay, false);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, token, fn = std::move(fn)] {
            timer->deleteLater();
            token->runIfActive(fn);
        });
        timer->start();
    });
    return DelayedWork(token);
}

DelayedWork QtScheduler::startTimer(Duration interval, std::function<void()> fn)
{
    auto token = std::make_shared<CancelToken>();
    QObject* context = context_;
    post([context, interval, token, fn = std::move(fn)]() mutable {
        if (token->isCancelled())
            return;
        QTimer* timer = makeTimer(context, interval, true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, token, fn = std::move(fn)] {
            if (!token->runIfActive(fn)) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    });
    return DelayedWork(token);
}

bool QtScheduler::isCurrent() const
{
    return context_ && QThread::currentThread() == context_->thread();
}

Duration QtScheduler::now() const
{
    return steadyNow();
}

MainThreadScheduler::MainThreadScheduler() : QtScheduler("main", new SchedulerContext)
{
    if (auto* app = QCoreApplication::instance(); app && context()->thread() != app->thread())
        context()->moveToThread(app->thread());
}

MainThreadScheduler::~MainThreadScheduler()
{
    releaseContext();
}

MainThreadScheduler& MainThreadScheduler::instance()
{
    static MainThreadScheduler* scheduler = new MainThreadScheduler;  // lives for the process
    return *scheduler;
}

namespace {

class LabelledThread final : public QThread {
public:
    explicit LabelledThread(std::string label) : label_(std::move(label))
    {
        setObjectName(QString::fromStdString(label_));
    }

protected:
    void run() override
    {
        // The kernel keeps 15 characters; the tail of a reverse-domain label is the telling part.
        std::string shortName = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
        pthread_setname_np(pthread_self(), shortName.c_str());
        exec();
    }

private:
    std::string label_;
};

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : QtScheduler(label, new SchedulerContext), thread_(std::make_unique<LabelledThread>(label))
{
    context()->moveToThread(thread_.get());
    thread_->start();
}

SerialQueue::~SerialQueue()
{
    // Drop what has not started; the item that runs now finishes before the thread ends.
    QCoreApplication::removePostedEvents(context());
    // Timers left by the queue's work (a cancelled repeating timer lives until its next tick)
    // can only be stopped on the queue's own thread.
    if (thread_->isRunning() && !isCurrent()) {
        QObject* context = this->context();
        sync([context] { qDeleteAll(context->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)); });
    }
    thread_->quit();
    thread_->wait();
    releaseContext();
}

void SerialQueue::sync(const std::function<void()>& fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
#if MURMO_TSAN
    // Qt's blocking call waits on a semaphore ThreadSanitizer cannot see; a future it can.
    std::promise<void> done;
    post([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
#else
    QMetaObject::invokeMethod(context(), fn, Qt::BlockingQueuedConnection);
#endif
}

}  // namespace murmo
