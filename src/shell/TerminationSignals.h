#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace murmo {

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C, a closed terminal) into a Qt
// signal on the main thread, so the process shuts down through its normal path (capture stopped,
// the last dictation saved) instead of dying inside a signal handler. The handler only writes the
// signal number into a socket pair; the event loop reads it. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the socket pair or a handler could not be installed (the signals then keep
    // their default action).
    bool isActive() const { return active_; }

signals:
    void received(int signalNumber);

private:
    void readPending();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool active_ = false;
    int installed_[8] = {};
    int installedCount_ = 0;
};

}  // namespace murmo
