#pragma once

#include "core/ManualScheduler.h"
#include "platform/keys/EvdevKeyMonitor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <linux/input.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace murmo::test {

// A keyboard whose kernel side is a socketpair: the monitor reads real `input_event` records
// from one end, the test writes them into the other.
class SocketKeyboard {
public:
    SocketKeyboard()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            monitorEnd = ends[0];
            testEnd = ends[1];
        }
    }
    ~SocketKeyboard()
    {
        unplug();
        if (monitorEnd >= 0)
            ::close(monitorEnd);
    }
    SocketKeyboard(const SocketKeyboard&) = delete;
    SocketKeyboard& operator=(const SocketKeyboard&) = delete;

    void send(std::uint16_t type, std::uint16_t code, std::int32_t value)
    {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        if (::write(testEnd, &event, sizeof event) != static_cast<ssize_t>(sizeof event))
            throw std::runtime_error("could not write an input_event");
    }
    // One key change followed by its SYN_REPORT, as the kernel frames it.
    void key(std::uint16_t code, std::int32_t value)
    {
        send(EV_KEY, code, value);
        send(EV_SYN, SYN_REPORT, 0);
    }
    void press(std::uint16_t code) { key(code, 1); }
    void release(std::uint16_t code) { key(code, 0); }
    void capsLockLight(bool on)
    {
        send(EV_LED, LED_CAPSL, on ? 1 : 0);
        send(EV_SYN, SYN_REPORT, 0);
    }
    // The kernel side goes away, as when the keyboard is pulled out.
    void unplug()
    {
        if (testEnd >= 0)
            ::close(testEnd);
        testEnd = -1;
    }

    int monitorEnd = -1;
    int testEnd = -1;
};

// Hands out socket keyboards for device nodes in a temporary folder. A node registered as
// denied is refused until allow() is called, as when udev sets the group a moment after the
// node appears.
class SocketKeyboardOpener final : public EvdevDeviceOpener {
public:
    struct State {
        std::mutex mutex;
        std::map<QString, Keyboard> keyboards;
        std::map<QString, bool> denied;
        int attempts = 0;
    };

    explicit SocketKeyboardOpener(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::optional<Keyboard> open(const QString& path, bool* accessDenied) override
    {
        std::lock_guard lock(state_->mutex);
        ++state_->attempts;
        if (state_->denied[path]) {
            if (accessDenied)
                *accessDenied = true;
            return std::nullopt;
        }
        auto found = state_->keyboards.find(path);
        if (found == state_->keyboards.end())
            return std::nullopt;
        Keyboard keyboard = found->second;
        keyboard.fd = ::dup(found->second.fd);
        return keyboard;
    }

private:
    std::shared_ptr<State> state_;
};

// A folder of fake device nodes and the opener that serves them.
class SocketKeyboardFolder {
public:
    SocketKeyboardFolder() : state(std::make_shared<SocketKeyboardOpener::State>()) {}

    std::unique_ptr<EvdevDeviceOpener> opener() { return std::make_unique<SocketKeyboardOpener>(state); }
    QString path() const { return dir.path(); }

    // Registers the keyboard under `node` and makes the node appear. `identity` gives its name and
    // ids (the node's name and none by default).
    void plug(const QString& node, SocketKeyboard& keyboard, bool hasCapsLockLight = true, bool denied = false,
              std::optional<EvdevDeviceOpener::Keyboard> identity = std::nullopt)
    {
        {
            std::lock_guard lock(state->mutex);
            EvdevDeviceOpener::Keyboard entry = identity.value_or(EvdevDeviceOpener::Keyboard{});
            entry.fd = keyboard.monitorEnd;
            if (!identity)
                entry.name = node;
            entry.hasCapsLockLight = hasCapsLockLight;
            state->keyboards[dir.filePath(node)] = entry;
            state->denied[dir.filePath(node)] = denied;
        }
        QFile file(dir.filePath(node));
        file.open(QIODevice::WriteOnly);
    }
    // Lets the node be opened and changes its permissions, as udev does.
    void allow(const QString& node)
    {
        {
            std::lock_guard lock(state->mutex);
            state->denied[dir.filePath(node)] = false;
        }
        QFile::setPermissions(dir.filePath(node), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    }
    void removeNode(const QString& node) { QFile::remove(dir.filePath(node)); }

    QTemporaryDir dir;
    std::shared_ptr<SocketKeyboardOpener::State> state;
};

// Runs the manual scheduler until pred() holds: the monitors post from their own threads.
inline bool pumpUntil(ManualScheduler& scheduler, const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        scheduler.runUntilIdle();
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QThread::msleep(1);
    }
}

}  // namespace murmo::test
