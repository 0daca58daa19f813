#pragma once

#include "platform/keys/KeyMonitor.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace murmo {

// Opens one device node as a keyboard. The real one asks the kernel through libevdev; tests
// hand back one end of a socketpair and write real `input_event` records into the other.
class EvdevDeviceOpener {
public:
    struct Keyboard {
        // Owned by the monitor from here on; read as a stream of `input_event` records.
        int fd = -1;
        QString name;
        // The keyboard has a Caps Lock light, whose events say the lock state. Without one the
        // lock state follows the Caps Lock key's presses.
        bool hasCapsLockLight = false;
        bool capsLockOn = false;
        // The keys down as the device was opened.
        std::vector<std::uint16_t> heldKeys;
        // The device's identity as the kernel gives it (linux/input.h's BUS_* and its ids).
        QString phys;
        std::uint16_t bus = 0;
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
    };

    virtual ~EvdevDeviceOpener() = default;
    // The keyboard behind `path`, or nothing when it is not a keyboard or cannot be read;
    // `accessDenied` is set when the node exists but the user may not read it.
    virtual std::optional<Keyboard> open(const QString& path, bool* accessDenied) = 0;
};

// The keyboard Murmo makes through uinput to type on Wayland (UinputInputInjector): its keys are
// Murmo's own, never the user's, whichever Murmo (of this session or another) sent them.
namespace own_keyboard {
inline constexpr const char* name = "Murmo virtual keyboard";
inline constexpr const char* phys = "murmo/virtual-keyboard";
inline constexpr std::uint16_t bus = 0x06;  // BUS_VIRTUAL
inline constexpr std::uint16_t vendor = 0x4d75;
inline constexpr std::uint16_t product = 0x0001;
}  // namespace own_keyboard

// Whether the keyboard is one Murmo made (its name and ids are all Murmo's: a keyboard remapper's
// virtual keyboard, which carries the user's keys, is read as any other).
bool isOwnVirtualKeyboard(const EvdevDeviceOpener::Keyboard& keyboard);

// The opener for /dev/input/event*: a device counts as a keyboard when it has a space bar, a
// Right Ctrl or an Fn key (some laptops report Fn from a device of its own).
std::unique_ptr<EvdevDeviceOpener> makeLibevdevOpener();

// Every readable keyboard under a folder (normally /dev/input), keyboards plugged in later
// included (inotify on the folder; a node whose permissions udev sets a moment after it appears
// is opened then). Reads on a thread of its own and delivers on the given scheduler.
class EvdevKeyMonitor final : public KeyMonitor {
public:
    explicit EvdevKeyMonitor(QString folder = QStringLiteral("/dev/input"),
                             std::unique_ptr<EvdevDeviceOpener> opener = makeLibevdevOpener());
    ~EvdevKeyMonitor() override;

    // Whether at least one keyboard under the folder can be read now; `why` says otherwise.
    static bool canReadKeyboards(const QString& folder, EvdevDeviceOpener& opener, QString* why);

    QString name() const override { return QStringLiteral("evdev"); }
    QString unavailableReason() const override { return {}; }
    bool start(Scheduler& deliverOn, Handler handler) override;
    void stop() override;
    void deliverKeysHeldAtNextStart() override { deliverHeldKeys_ = true; }

    // Keyboards open right now (for tests and the log).
    int openKeyboardCount() const { return openCount_.load(); }

private:
    class Reader;

    QString folder_;
    std::shared_ptr<EvdevDeviceOpener> opener_;
    std::unique_ptr<Reader> reader_;
    std::shared_ptr<std::atomic<bool>> delivering_;
    std::atomic<int> openCount_{0};
    bool deliverHeldKeys_ = false;
};

}  // namespace murmo
