#include "ui/setup/DictationKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <linux/input-event-codes.h>

namespace murmo {

DictationKeyMonitor::DictationKeyMonitor(Scheduler& main, MonitorFactory makeMonitor, QObject* parent)
    : QObject(parent), main_(main), makeMonitor_(std::move(makeMonitor)), translator_(main)
{
    translator_.setHandlers(
        [this](const HotkeyEvent& event) {
            if (installed_ && onFlagsChanged_)
                onFlagsChanged_(event.modifierFlags);
        },
        [](const HotkeyEvent&) {});
}

DictationKeyMonitor::~DictationKeyMonitor()
{
    remove();
}

void DictationKeyMonitor::install(FlagsHandler onFlagsChanged)
{
    if (installed_)
        return;
    installed_ = true;
    onFlagsChanged_ = std::move(onFlagsChanged);
    monitor_ = makeMonitor_ ? makeMonitor_() : createKeyMonitor();
    if (monitor_) {
        // A desktop that binds the shortcuts answers later, and may say no.
        monitor_->setChangeHandler([this] {
            if (monitor_)
                setProblem(monitor_->unavailableReason());
        });
        setProblem(monitor_->unavailableReason());
    }
    if (monitor_ && !monitor_->start(main_, [this](const KeyEvent& event) { handle(event); })) {
        setProblem(monitor_->unavailableReason());
        monitor_.reset();
    }
    if (!monitor_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        localFilter_ = true;
    }
}

void DictationKeyMonitor::remove()
{
    if (!installed_)
        return;
    installed_ = false;
    if (monitor_) {
        monitor_->stop();
        monitor_.reset();
    }
    if (localFilter_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    localFilter_ = false;
    translator_.reset();
    onFlagsChanged_ = nullptr;
}

void DictationKeyMonitor::setProblem(const QString& problem)
{
    if (problem == problem_)
        return;
    problem_ = problem;
    emit problemChanged();
}

void DictationKeyMonitor::handle(const KeyEvent& event)
{
    if (!installed_)
        return;
    if (event.code == KEY_FN && !sawFnKey_) {
        sawFnKey_ = true;
        emit fnKeySeen();
    }
    translator_.handle(event);
}

bool DictationKeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (localFilter_ && (type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        // Only the window's own copy of the event: Qt hands one key press to several objects.
        // An auto-repeated key comes as release and press pairs; only the press is kept.
        const bool repeatedRelease = type == QEvent::KeyRelease && key->isAutoRepeat();
        if (watched->isWindowType() && key->nativeScanCode() >= 8 && !repeatedRelease) {
            KeyEvent raw;
            raw.code = static_cast<std::uint16_t>(key->nativeScanCode() - 8);
            raw.action = type == QEvent::KeyRelease ? KeyAction::release
                : key->isAutoRepeat()               ? KeyAction::repeat
                                                    : KeyAction::press;
            handle(raw);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace murmo
