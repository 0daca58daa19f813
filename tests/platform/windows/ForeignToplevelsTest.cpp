// The active window as a wlroots compositor tells it, from a compositor of the test's own that
// sends a switch the way wlroots does: each window's new state at once, its "done" apart. Its
// virtual keyboard hands each key to the window active as the key is handled.
#include "platform/windows/ForeignToplevels.h"

#include "platform/input/VirtualKeyboardInputInjector.h"

#include "support/QtTestUtils.h"
#include "support/ScopedEnvironment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <wayland-server.h>

#include "virtual-keyboard-unstable-v1-server.h"
#include "wlr-foreign-toplevel-management-unstable-v1-server.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murmo {
namespace {

using namespace std::chrono_literals;

// A compositor with two windows, "notes" (active) and "mail", and a seat with a virtual
// keyboard, on a thread of its own.
class ToplevelCompositor {
public:
    ToplevelCompositor()
    {
        display_ = wl_display_create();
        wl_global_create(display_, &zwlr_foreign_toplevel_manager_v1_interface, 3, this, &ToplevelCompositor::bind);
        wl_global_create(display_, &wl_seat_interface, 1, this, &ToplevelCompositor::bindSeat);
        wl_global_create(display_, &zwp_virtual_keyboard_manager_v1_interface, 1, this,
                         &ToplevelCompositor::bindKeyboards);
        socket_ = dir_.filePath(QStringLiteral("wayland-test")).toStdString();
        ok_ = dir_.isValid() && wl_display_add_socket(display_, socket_.c_str()) == 0;
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        wakeSource_ = wl_event_loop_add_fd(wl_display_get_event_loop(display_), wake_, WL_EVENT_READABLE,
                                           &ToplevelCompositor::runPosted, this);
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_display_flush_clients(display_);
                wl_event_loop_dispatch(loop, 20);
            }
        });
    }
    ~ToplevelCompositor()
    {
        stop_ = true;
        thread_.join();
        wl_display_destroy_clients(display_);
        if (wakeSource_)
            wl_event_source_remove(wakeSource_);
        wl_display_destroy(display_);
        close(wake_);
    }

    bool ok() const { return ok_; }
    const std::string& socket() const { return socket_; }

    // Makes `window` the active one: every window's state goes out at once, their "done"
    // only with `closed` (as wlroots sends it from an idle callback).
    void activate(int window, bool closed)
    {
        run([this, window, closed] {
            active_ = window;
            for (int i = 0; i < kWindows; ++i)
                for (wl_resource* handle : handles_[i])
                    sendState(handle, i == window);
            if (closed)
                sendDone();
        });
    }
    void sendDoneNow()
    {
        run([this] { sendDone(); });
    }

    // Called on the compositor's thread as it handles each key press (counted from 0), before
    // the key goes to the window active then.
    void onKeyPress(std::function<void(ToplevelCompositor&, int press)> hook)
    {
        run([this, hook = std::move(hook)] { keyHook_ = hook; });
    }
    // Ends the connection of any client that asks for a virtual keyboard from now on, as a
    // compositor that keeps it to trusted clients does.
    void refuseKeyboards()
    {
        run([this] { refuseKeyboards_ = true; });
    }
    // Which window each key press went to, in order.
    std::vector<int> pressesTo()
    {
        std::vector<int> to;
        run([this, &to] { to = pressesTo_; });
        return to;
    }
    // On the compositor's thread: makes `window` active at once, as a switch the compositor
    // handled just before the key (between its answer to the look and the key).
    void activateNow(int window)
    {
        active_ = window;
        for (int i = 0; i < kWindows; ++i)
            for (wl_resource* handle : handles_[i])
                sendState(handle, i == window);
    }
    // On the compositor's thread: makes `window` active once everything the client wrote with
    // this key is handled (a switch that comes from elsewhere right after the key), telling the
    // state first and its "done" later, as wlroots does.
    void activateAfterwards(int window)
    {
        post([this, window] {
            activateNow(window);
            post([this] { sendDone(); });
        });
    }

    static constexpr int kWindows = 2;

private:
    // Runs `fn` on the compositor's thread and waits for it.
    void run(std::function<void()> fn)
    {
        std::promise<void> ran;
        post([&] {
            fn();
            ran.set_value();
        });
        ran.get_future().wait();
    }
    // Runs `fn` on the compositor's thread in a later turn of its loop, not waiting for it.
    void post(std::function<void()> fn)
    {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(fn));
        }
        const std::uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    static int runPosted(int fd, std::uint32_t, void* data)
    {
        auto* self = static_cast<ToplevelCompositor*>(data);
        std::uint64_t count = 0;
        (void)!read(fd, &count, sizeof count);
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard lock(self->mutex_);
            posted.swap(self->posted_);
        }
        for (auto& fn : posted)
            fn();
        return 0;
    }

    void sendDone()
    {
        for (const auto& handles : handles_)
            for (wl_resource* handle : handles)
                zwlr_foreign_toplevel_handle_v1_send_done(handle);
    }
    static void sendState(wl_resource* handle, bool activated)
    {
        wl_array states;
        wl_array_init(&states);
        if (activated)
            *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t))) =
                ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        zwlr_foreign_toplevel_handle_v1_send_state(handle, &states);
        wl_array_release(&states);
    }

    static void bind(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct zwlr_foreign_toplevel_manager_v1_interface manager = {
            [](wl_client*, wl_resource* resource) {
                zwlr_foreign_toplevel_manager_v1_send_finished(resource);
                wl_resource_destroy(resource);
            },
        };
        static const struct zwlr_foreign_toplevel_handle_v1_interface handle = {
            [](wl_client*, wl_resource*) {},
            [](wl_client*, wl_resource*) {},
            [](wl_client*, wl_resource*) {},
            [](wl_client*, wl_resource*) {},
            [](wl_client*, wl_resource*, wl_resource*) {},
            [](wl_client*, wl_resource*) {},
            [](wl_client*, wl_resource*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {},
            [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
            [](wl_client*, wl_resource*, wl_resource*) {},
            [](wl_client*, wl_resource*) {},
        };
        auto* self = static_cast<ToplevelCompositor*>(data);
        wl_resource* resource = wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface, int(version), id);
        wl_resource_set_implementation(resource, &manager, self, nullptr);
        static const char* const titles[kWindows] = {"notes", "mail"};
        for (int i = 0; i < kWindows; ++i) {
            wl_resource* toplevel = wl_resource_create(client, &zwlr_foreign_toplevel_handle_v1_interface, int(version), 0);
            self->handles_[i].push_back(toplevel);
            wl_resource_set_implementation(toplevel, &handle, self, [](wl_resource* gone) {
                auto* owner = static_cast<ToplevelCompositor*>(wl_resource_get_user_data(gone));
                for (auto& handles : owner->handles_)
                    std::erase(handles, gone);
            });
            zwlr_foreign_toplevel_manager_v1_send_toplevel(resource, toplevel);
            zwlr_foreign_toplevel_handle_v1_send_title(toplevel, titles[i]);
            zwlr_foreign_toplevel_handle_v1_send_app_id(toplevel, "org.example.app");
            sendState(toplevel, i == self->active_);
            zwlr_foreign_toplevel_handle_v1_send_done(toplevel);
        }
    }

    static void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
    {
        static const struct wl_seat_interface seat = {
            [](wl_client*, wl_resource*, std::uint32_t) {},
            [](wl_client*, wl_resource*, std::uint32_t) {},
            [](wl_client*, wl_resource*, std::uint32_t) {},
            [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
        };
        wl_resource* resource = wl_resource_create(client, &wl_seat_interface, int(version), id);
        wl_resource_set_implementation(resource, &seat, nullptr, nullptr);
        wl_seat_send_capabilities(resource, WL_SEAT_CAPABILITY_KEYBOARD);
    }
    static void bindKeyboards(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        static const struct zwp_virtual_keyboard_v1_interface keyboard = {
            [](wl_client*, wl_resource*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); },
            [](wl_client*, wl_resource* resource, std::uint32_t, std::uint32_t, std::uint32_t state) {
                if (state != WL_KEYBOARD_KEY_STATE_PRESSED)
                    return;
                auto* self = static_cast<ToplevelCompositor*>(wl_resource_get_user_data(resource));
                if (self->keyHook_)
                    self->keyHook_(*self, static_cast<int>(self->pressesTo_.size()));
                self->pressesTo_.push_back(self->active_);
            },
            [](wl_client*, wl_resource*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
            [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
        };
        static const struct zwp_virtual_keyboard_manager_v1_interface manager = {
            [](wl_client* client, wl_resource* resource, wl_resource*, std::uint32_t id) {
                if (static_cast<ToplevelCompositor*>(wl_resource_get_user_data(resource))->refuseKeyboards_) {
                    wl_resource_post_error(resource, 0, "not for you");
                    return;
                }
                wl_resource* created = wl_resource_create(client, &zwp_virtual_keyboard_v1_interface,
                                                          wl_resource_get_version(resource), id);
                wl_resource_set_implementation(created, &keyboard, wl_resource_get_user_data(resource), nullptr);
            },
        };
        wl_resource* resource = wl_resource_create(client, &zwp_virtual_keyboard_manager_v1_interface, int(version), id);
        wl_resource_set_implementation(resource, &manager, data, nullptr);
    }

    QTemporaryDir dir_;
    std::string socket_;
    wl_display* display_ = nullptr;
    bool ok_ = false;
    int wake_ = -1;
    wl_event_source* wakeSource_ = nullptr;
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    std::vector<wl_resource*> handles_[kWindows];  // compositor thread only
    int active_ = 0;
    std::function<void(ToplevelCompositor&, int)> keyHook_;
    std::vector<int> pressesTo_;
    bool refuseKeyboards_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ForeignToplevelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(compositor_.ok());
        environment_.set("WAYLAND_DISPLAY", QByteArray::fromStdString(compositor_.socket()));
        toplevels_ = ForeignToplevels::open();
        ASSERT_TRUE(toplevels_);
        toplevels_->setActivationHandler([this](const ForeignToplevels::Toplevel& toplevel) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            heard_.push_back(toplevel.title);
        });
        const auto active = toplevels_->active();
        ASSERT_TRUE(active);
        ASSERT_EQ(active->title, QStringLiteral("notes"));
        notes_ = active->id;
    }

    // The look a typing thread makes right before a key.
    static bool lookFromAnotherThread(const std::function<bool()>& check)
    {
        return std::async(std::launch::async, check).get();
    }

    ToplevelCompositor compositor_;
    ScopedEnvironment environment_;
    std::unique_ptr<ForeignToplevels> toplevels_;
    quint64 notes_ = 0;
    QStringList heard_;
};

// The look right before a key says yes while the window stays active, and no from the moment the
// compositor has told of the switch: closed by its "done" or not yet, as wlroots moves the
// keyboard with the first and sends the second only later.
TEST_F(ForeignToplevelsTest, TheLookBeforeAKeySeesASwitchTheMomentTheCompositorTellsIt)
{
    const std::function<bool()> notesActive = toplevels_->activeCheck(notes_);
    EXPECT_TRUE(lookFromAnotherThread(notesActive));
    EXPECT_TRUE(notesActive());

    compositor_.activate(1, /*closed=*/false);
    EXPECT_FALSE(lookFromAnotherThread(notesActive)) << "the switch counts before its done";
    EXPECT_FALSE(toplevels_->active()) << "between two windows, none is surely active";

    compositor_.sendDoneNow();
    EXPECT_FALSE(lookFromAnotherThread(notesActive));
    // What the other thread read is told on the main thread.
    EXPECT_TRUE(test::waitUntil([&] { return heard_ == QStringList{QStringLiteral("mail")}; }, 5s))
        << heard_.join(',').toStdString();
    const auto active = toplevels_->active();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->title, QStringLiteral("mail"));
    EXPECT_TRUE(lookFromAnotherThread(toplevels_->activeCheck(active->id)));

    // Back to the first window, the switch closed at once.
    compositor_.activate(0, /*closed=*/true);
    EXPECT_TRUE(lookFromAnotherThread(notesActive));
    EXPECT_TRUE(test::waitUntil([&] { return heard_.size() == 2; }, 5s));
    EXPECT_EQ(heard_.back(), QStringLiteral("notes"));
}

// Typing may outlast the window list (Murmo quitting): its look then says no.
TEST_F(ForeignToplevelsTest, TheLookSaysNoOnceTheWindowListIsGone)
{
    const std::function<bool()> notesActive = toplevels_->activeCheck(notes_);
    ASSERT_TRUE(notesActive());
    toplevels_.reset();
    EXPECT_FALSE(lookFromAnotherThread(notesActive));
}

// Each typed character goes out with the look in one step: where a switch the compositor made
// between the look and the key took the key, the typing stops and counts it apart from the keys
// the text's window got; a switch right after a key stops the typing before the next.
TEST_F(ForeignToplevelsTest, EachTypedKeyIsCountedForTheWindowThatGotIt)
{
    QString reason;
    const auto keyboard = VirtualKeyboardInputInjector::open(&reason);
    ASSERT_TRUE(keyboard) << reason.toStdString();
    enum class Switch { none, beforeTheThirdKey, afterTheThirdKey };
    struct Case {
        const char* name;
        Switch change;
        std::vector<int> pressesTo;  // 0: notes, 1: mail
        qsizetype windowLeftAt;      // -1: the whole text went in
        qsizetype strayAt;           // -1: no key went elsewhere
    };
    const Case cases[] = {
        {"no switch", Switch::none, {0, 0, 0, 0, 0, 0}, -1, -1},
        {"a switch just before the third key", Switch::beforeTheThirdKey, {0, 0, 1}, 2, 2},
        {"a switch right after the third key", Switch::afterTheThirdKey, {0, 0, 0}, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compositor_.activate(0, /*closed=*/true);
        ASSERT_TRUE(test::waitUntil([&] { return toplevels_->active() && toplevels_->active()->id == notes_; }, 5s));
        const std::size_t before = compositor_.pressesTo().size();
        compositor_.onKeyPress([&c, before](ToplevelCompositor& compositor, int press) {
            if (static_cast<std::size_t>(press) != before + 2)
                return;
            if (c.change == Switch::beforeTheThirdKey)
                compositor.activateNow(1);
            else if (c.change == Switch::afterTheThirdKey)
                compositor.activateAfterwards(1);
        });
        std::atomic<qsizetype> leftAt{-1};
        std::atomic<qsizetype> strayAt{-1};
        std::atomic<int> result{-1};
        TypingPlan plan;
        plan.window = notes_;
        plan.windowLeft = [&](qsizetype typed) { leftAt = typed; };
        plan.keyWentElsewhere = [&](qsizetype typed) { strayAt = typed; };
        plan.lookAndSend = toplevels_->lookAndSend(notes_);
        keyboard->typeTextInRuns(QStringLiteral("abcdef"), std::move(plan), [&](bool ok) { result = ok ? 1 : 0; });
        ASSERT_TRUE(test::waitUntil([&] { return result.load() >= 0; }, 10s));
        compositor_.onKeyPress({});
        const std::vector<int> all = compositor_.pressesTo();
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.pressesTo);
        EXPECT_EQ(result.load(), c.windowLeftAt < 0 ? 1 : 0);
        EXPECT_EQ(leftAt.load(), c.windowLeftAt);
        EXPECT_EQ(strayAt.load(), c.strayAt);
    }
    // Once the window list is gone, nothing is sent.
    const LookAndSendKeys lookAndSend = toplevels_->lookAndSend(notes_);
    toplevels_.reset();
    bool wrote = false;
    EXPECT_EQ(std::async(std::launch::async, [&] { return lookAndSend([&] { wrote = true; }); }).get(),
              KeyLanding::notSent);
    EXPECT_FALSE(wrote);
}

// A compositor that refuses the virtual keyboard ends the connection that asks for it: the
// window list, which would share that connection with the keyboard, still sees its windows.
TEST_F(ForeignToplevelsTest, ARefusedKeyboardLeavesTheWindowListWorking)
{
    compositor_.refuseKeyboards();
    QString reason;
    EXPECT_FALSE(VirtualKeyboardInputInjector::open(&reason));
    EXPECT_FALSE(reason.isEmpty());
    const auto active = toplevels_->active();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, notes_);
    EXPECT_TRUE(std::async(std::launch::async, toplevels_->activeCheck(notes_)).get());
}

}  // namespace
}  // namespace murmo
