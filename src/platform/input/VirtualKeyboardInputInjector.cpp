#include "platform/input/VirtualKeyboardInputInjector.h"

#include "core/QtScheduler.h"
#include "platform/input/InputTexts.h"
#include "platform/input/VirtualKeymap.h"
#include "platform/wayland/WaylandConnection.h"

#include "wayland/virtual-keyboard-unstable-v1-client.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace murmo {

namespace {

constexpr std::uint32_t kKeymapFormatXkbV1 = 1;
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;
// Applications read the keys as they come; a short pause between characters keeps a busy one
// from coalescing or reordering nothing, and costs a few milliseconds per dictation.
constexpr auto kPauseBetweenCharacters = std::chrono::milliseconds(1);

std::uint32_t nowMs()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The keymap in a sealed memory file the compositor maps.
int keymapFile(const std::string& text)
{
    const int fd = memfd_create("murmo-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    const char* data = text.c_str();
    std::size_t left = text.size() + 1;  // with the terminating zero XKB expects
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

// Whether the compositor lets this client have a virtual keyboard. One that keeps the protocol
// to trusted clients ends the connection that asks for it, and the shared connection carries the
// window list as well: a connection of its own asks first. Yes where it cannot ask (the shared
// connection then gives the reason).
bool keyboardAllowed()
{
    const auto probe = wayland::Connection::open(nullptr);
    if (!probe || !probe->seat())
        return true;
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        probe->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!manager)
        return true;
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, probe->seat());
    const bool allowed = probe->roundtrip() && !probe->isBroken();
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    return allowed;
}

}  // namespace

struct VirtualKeyboardInputInjector::Impl {
    // The connection is shared with the window list (the foreign toplevels), so that where a
    // key went can be told (see ForeignToplevels::lookAndSend); its mutex guards the keyboard
    // and the keymap as well, used from the main thread (the paste chord) and the typing queue.
    std::shared_ptr<wayland::SharedConnection> shared;
    wayland::Connection* connection = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    VirtualKeymap keymap;

    ~Impl()
    {
        if (!shared)
            return;
        std::lock_guard lock(shared->mutex);
        if (keyboard)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        connection->roundtrip();
    }

    bool uploadKeymap()
    {
        const std::string text = keymap.text();
        const int fd = keymapFile(text);
        if (fd < 0)
            return false;
        zwp_virtual_keyboard_v1_keymap(keyboard, kKeymapFormatXkbV1, fd, static_cast<std::uint32_t>(text.size() + 1));
        close(fd);
        // The compositor has read the keymap before any key of it is sent.
        return connection->roundtrip();
    }

    void key(std::uint32_t code, std::uint32_t state) { zwp_virtual_keyboard_v1_key(keyboard, nowMs(), code, state); }
    void modifiers(std::uint32_t depressed) { zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, 0, 0, 0); }
    void tap(std::uint32_t code)
    {
        key(code, kPressed);
        key(code, kReleased);
    }
    bool flush() { return connection->flush(); }

    bool type(const std::u32string& text, TypingRuns& runs)
    {
        std::size_t pos = 0;
        // Shift is held as the keyboard's own modifier state, as a real keyboard's is; it is let
        // go wherever the typing stops, or the next text would come in capitals.
        bool shifted = false;
        std::unique_lock lock(shared->mutex, std::defer_lock);
        const auto stop = [&] {
            if (shifted) {
                modifiers(0);
                flush();
            }
            return false;
        };
        while (pos < text.size()) {
            lock.lock();
            VirtualKeymap::Chunk chunk = keymap.plan(text, pos);
            if (chunk.consumed == 0)
                return stop();
            if (chunk.keymapChanged && !uploadKeymap())
                return stop();
            for (std::size_t i = 0; i < chunk.keys.size(); ++i) {
                const VirtualKeymap::Key key = chunk.keys[i];
                if (!pauseBetweenRuns(lock, runs, static_cast<qsizetype>(pos + i), shifted))
                    return stop();
                // The compositor moves the keyboard the moment the user switches windows: its
                // last word on the window in front comes right before the key, or with it where
                // the window list shares this connection.
                const auto writeKeys = [&] {
                    if (key.shifted != shifted) {
                        shifted = key.shifted;
                        modifiers(shifted ? VirtualKeymap::shiftMask : 0);
                    }
                    tap(key.code);
                };
                if (!runs.sendAt(static_cast<qsizetype>(pos + i), writeKeys) || !flush())
                    return stop();
                // The window list reads its news meanwhile.
                lock.unlock();
                std::this_thread::sleep_for(kPauseBetweenCharacters);
                lock.lock();
            }
            if (shifted) {
                shifted = false;
                modifiers(0);
                if (!flush())
                    return false;
            }
            pos += chunk.consumed;
            lock.unlock();
        }
        std::lock_guard done(shared->mutex);
        return connection->roundtrip();
    }

    // Before the character at `position`: where a run starts, Shift is let go and the check is
    // asked without the lock (the paste chord may need the keyboard meanwhile). Whether to go on.
    bool pauseBetweenRuns(std::unique_lock<std::recursive_mutex>& lock, TypingRuns& runs, qsizetype position,
                          bool& shifted)
    {
        if (!runs.isRunStart(position))
            return true;
        if (shifted) {
            shifted = false;
            modifiers(0);
            if (!flush())
                return false;
        }
        lock.unlock();
        const bool goOn = runs.goOnAt(position);
        lock.lock();
        return goOn;
    }
};

std::unique_ptr<VirtualKeyboardInputInjector> VirtualKeyboardInputInjector::open(QString* reason)
{
    if (!keyboardAllowed()) {
        if (reason)
            *reason = input_texts::virtualKeyboardRefused();
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    std::shared_ptr<wayland::SharedConnection> shared = wayland::sharedConnection(reason);
    if (!shared)
        return nullptr;
    std::lock_guard lock(shared->mutex);
    impl->shared = shared;
    impl->connection = shared->connection.get();
    if (!impl->connection->seat()) {
        if (reason)
            *reason = input_texts::noSeat();
        return nullptr;
    }
    impl->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        impl->connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!impl->manager) {
        if (reason)
            *reason = input_texts::noVirtualKeyboard();
        return nullptr;
    }
    impl->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(impl->manager, impl->connection->seat());
    if (!impl->uploadKeymap() || impl->connection->isBroken()) {
        impl->keyboard = nullptr;
        impl->manager = nullptr;
        if (reason)
            *reason = input_texts::virtualKeyboardRefused();
        return nullptr;
    }
    return std::unique_ptr<VirtualKeyboardInputInjector>(new VirtualKeyboardInputInjector(std::move(impl)));
}

VirtualKeyboardInputInjector::VirtualKeyboardInputInjector(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

VirtualKeyboardInputInjector::~VirtualKeyboardInputInjector() = default;

bool VirtualKeyboardInputInjector::isAvailable() const
{
    // libwayland reads the connection's error under its own lock: typing under way is not waited for.
    return !impl_->connection->isBroken();
}

QString VirtualKeyboardInputInjector::unavailableReason() const
{
    return isAvailable() ? QString() : input_texts::virtualKeyboardLost();
}

bool VirtualKeyboardInputInjector::postPasteChord(PasteChord chord)
{
    std::lock_guard lock(impl_->shared->mutex);
    Impl& k = *impl_;
    const std::uint32_t shift = k.keymap.shiftKey();
    if (chord == PasteChord::shiftInsert) {
        k.key(shift, kPressed);
        k.modifiers(VirtualKeymap::shiftMask);
        k.tap(k.keymap.insertKey());
        k.key(shift, kReleased);
        k.modifiers(0);
        return k.flush();
    }
    const bool withShift = chord == PasteChord::ctrlShiftV;
    const std::uint32_t control = k.keymap.controlKey();
    k.key(control, kPressed);
    if (withShift)
        k.key(shift, kPressed);
    k.modifiers(VirtualKeymap::controlMask | (withShift ? VirtualKeymap::shiftMask : 0));
    k.tap(k.keymap.keyFor(U'v').code);
    if (withShift)
        k.key(shift, kReleased);
    k.key(control, kReleased);
    k.modifiers(0);
    return k.flush();
}

void VirtualKeyboardInputInjector::typeText(const QString& text, std::function<void(bool ok)> done)
{
    typeTextInRuns(text, {}, std::move(done));
}

void VirtualKeyboardInputInjector::typeTextInRuns(const QString& text, TypingPlan plan, std::function<void(bool ok)> done)
{
    if (!queue_)
        queue_ = std::make_unique<SerialQueue>("com.murmo.input.typing");
    const QList<uint> ucs4 = text.toUcs4();
    std::u32string codePoints(ucs4.begin(), ucs4.end());
    queue_->post([impl = impl_, codePoints = std::move(codePoints), done = std::move(done),
                  runs = std::make_shared<TypingRuns>(std::move(plan))] {
        done(impl->type(codePoints, *runs));
    });
}

}  // namespace murmo
