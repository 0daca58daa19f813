#include "platform/input/UinputInputInjector.h"

#include "support/QtTestUtils.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace murmo {
namespace {

using namespace std::chrono_literals;

struct Event {
    std::uint16_t code;
    bool pressed;
    bool operator==(const Event&) const = default;
};

// Records what would be written to /dev/uinput; `failAfter` makes the device go away.
class FakeUinputDevice final : public UinputDevice {
public:
    struct Log {
        std::mutex mutex;
        std::vector<Event> events;
        int failAfter = -1;
    };
    explicit FakeUinputDevice(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool emitKey(std::uint16_t code, bool pressed) override
    {
        std::lock_guard lock(log_->mutex);
        if (log_->failAfter >= 0 && static_cast<int>(log_->events.size()) >= log_->failAfter)
            return false;
        log_->events.push_back({code, pressed});
        return true;
    }

private:
    std::shared_ptr<Log> log_;
};

struct Rig {
    std::shared_ptr<FakeUinputDevice::Log> log = std::make_shared<FakeUinputDevice::Log>();
    std::unique_ptr<UinputInputInjector> injector;

    explicit Rig(const QString& layout)
    {
        injector = std::make_unique<UinputInputInjector>(std::make_unique<FakeUinputDevice>(log),
                                                         KeyboardLayout::fromNames(layout));
    }
    // Types and waits for the answer.
    std::optional<bool> type(const QString& text)
    {
        std::atomic<int> result{-1};
        injector->typeText(text, [&](bool ok) { result = ok ? 1 : 0; });
        if (!test::waitUntil([&] { return result.load() >= 0; }, 5s))
            return std::nullopt;
        return result.load() == 1;
    }
    std::vector<Event> events()
    {
        std::lock_guard lock(log->mutex);
        return log->events;
    }
};

std::vector<Event> tap(std::uint16_t code)
{
    return {{code, true}, {code, false}};
}
std::vector<Event> shifted(std::uint16_t code)
{
    return {{KEY_LEFTSHIFT, true}, {code, true}, {code, false}, {KEY_LEFTSHIFT, false}};
}
std::vector<Event> join(std::initializer_list<std::vector<Event>> parts)
{
    std::vector<Event> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(UinputInputInjectorTest, TypesEachCharacterWithTheLayoutsKeysAndModifiers)
{
    struct Case {
        const char* layout;
        QString text;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"us", QStringLiteral("Hi!\n"), join({shifted(KEY_H), tap(KEY_I), shifted(KEY_1), tap(KEY_ENTER)})},
        // The German layout swaps Y and Z and has its umlauts on keys of their own; @ is AltGr+Q.
        {"de", QStringLiteral("zü@"),
         join({tap(KEY_Y), tap(KEY_LEFTBRACE), {{KEY_RIGHTALT, true}, {KEY_Q, true}, {KEY_Q, false}, {KEY_RIGHTALT, false}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        Rig rig(QString::fromLatin1(c.layout));
        EXPECT_EQ(rig.type(c.text), true);
        EXPECT_EQ(rig.events(), c.events);
    }
}

TEST(UinputInputInjectorTest, ATextTheLayoutCannotTypeIsNotTypedInPart)
{
    Rig rig(QStringLiteral("us"));
    EXPECT_EQ(rig.type(QStringLiteral("café")), false);
    EXPECT_TRUE(rig.events().empty());
}

TEST(UinputInputInjectorTest, ADeviceThatGoesAwayFailsTheTyping)
{
    Rig rig(QStringLiteral("us"));
    rig.log->failAfter = 2;
    EXPECT_EQ(rig.type(QStringLiteral("abc")), false);
}

TEST(UinputInputInjectorTest, PasteChordsHoldTheirModifiersAroundTheKey)
{
    struct Case {
        PasteChord chord;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {PasteChord::ctrlV, {{KEY_LEFTCTRL, true}, {KEY_V, true}, {KEY_V, false}, {KEY_LEFTCTRL, false}}},
        {PasteChord::ctrlShiftV, join({{{KEY_LEFTCTRL, true}}, shifted(KEY_V), {{KEY_LEFTCTRL, false}}})},
        {PasteChord::shiftInsert, shifted(KEY_INSERT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.chord));
        Rig rig(QStringLiteral("us"));
        EXPECT_TRUE(rig.injector->postPasteChord(c.chord));
        EXPECT_EQ(rig.events(), c.events);
    }
}

}  // namespace
}  // namespace murmo
