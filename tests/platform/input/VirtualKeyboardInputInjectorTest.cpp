// The compositor's virtual keyboard against a real compositor: the suite's headless sway, with
// the field app as a native Wayland client that has no accessibility, so whatever reaches its
// fields came through the keys.

#include "platform/input/VirtualKeyboardInputInjector.h"

#include "insertion_app/InsertionRig.h"
#include "support/QtTestUtils.h"
#include "support/WaylandRig.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>

namespace murmo {
namespace {

using namespace std::chrono_literals;

class VirtualKeyboardInputInjectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::WaylandRig::available())
            GTEST_SKIP() << "needs the suite's Wayland rig (sway)";
        ASSERT_EQ(test::startWithVirtualKeyboard(app_, injector_, QStringLiteral(MURMO_FIELD_APP)), QString());
    }

    bool type(const QString& text)
    {
        std::atomic<int> result{-1};
        injector_->typeText(text, [&](bool ok) { result = ok ? 1 : 0; });
        return test::waitUntil([&] { return result.load() >= 0; }, 20s) && result.load() == 1;
    }

    test::FieldApp app_;
    std::unique_ptr<VirtualKeyboardInputInjector> injector_;
};

TEST_F(VirtualKeyboardInputInjectorTest, TypesTheFirstCharacterAndEveryCharacterAfterIt)
{
    EXPECT_EQ(injector_->name(), "virtual-keyboard");
    EXPECT_TRUE(injector_->isAvailable());
    // The keyboard has typed nothing yet, as at Murmo's first dictation.
    ASSERT_TRUE(type(QStringLiteral("hello from wayland")));
    EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == "hello from wayland"; }, 5s)) << app_.text("single").toStdString();

    // Latin-1 and typographic marks have keys from the start; Polish, Czech and the check mark
    // take spare keys; the Cyrillic and Greek alphabets need more spare keys than there are.
    const QStringList lines = {
        QStringLiteral("Grüße, déjà vu — “naïve” café… 42 €"),
        QStringLiteral("Łódź, Dvořák ✓"),
        QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ αβγδεζηθικλμνξοπρστυφχψω"),
    };
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        ASSERT_TRUE(app_.clear());
        ASSERT_TRUE(type(line));
        EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == line; }, 5s)) << app_.text("single").toStdString();
    }
}

TEST_F(VirtualKeyboardInputInjectorTest, ReturnStartsANewLineInAMultiLineField)
{
    ASSERT_TRUE(app_.focus("multi"));
    ASSERT_TRUE(type(QStringLiteral("first line\nsecond line")));
    EXPECT_TRUE(test::waitUntil([&] { return app_.text("multi") == "first line\nsecond line"; }, 5s))
        << app_.text("multi").toStdString();
}

// The last look, right before each key: the key it says no to is not sent, nor any after it, and
// the typing tells how many went out. Shift is never left held, also where the typing stops
// between two capitals.
TEST_F(VirtualKeyboardInputInjectorTest, TheKeyTheLastLookSaysNoToIsNotSent)
{
    struct Case {
        const char* text;
        int looksSaidYes;
        const char* received;
    };
    const Case cases[] = {
        {"HelloWorld", 5, "Hello"},
        {"HELLO world", 2, "HE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(app_.focus("single"));
        ASSERT_TRUE(app_.clear());
        std::atomic<int> looks{0};
        std::atomic<qsizetype> leftAt{-1};
        std::atomic<int> result{-1};
        TypingPlan plan;
        plan.windowLeft = [&](qsizetype typed) { leftAt = typed; };
        plan.lastLook = [&] { return ++looks <= c.looksSaidYes; };
        injector_->typeTextInRuns(QString::fromLatin1(c.text), std::move(plan), [&](bool ok) { result = ok ? 1 : 0; });
        ASSERT_TRUE(test::waitUntil([&] { return result.load() >= 0; }, 20s));
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(leftAt.load(), c.looksSaidYes);
        EXPECT_EQ(looks.load(), c.looksSaidYes + 1);
        EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == c.received; }, 5s))
            << app_.text("single").toStdString();
        QThread::msleep(100);
        EXPECT_EQ(app_.text("single"), QString::fromLatin1(c.received));
        ASSERT_TRUE(app_.clear());
        ASSERT_TRUE(type(QStringLiteral("after")));
        EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == "after"; }, 5s))
            << app_.text("single").toStdString();
    }
}

// Typing in runs waits at each run's start for the check, sends nothing meanwhile, and stops
// where the check says no. Shift is let go at a pause, and the spare keys a run needs are in the
// keymap across pauses.
TEST_F(VirtualKeyboardInputInjectorTest, TypingInRunsWaitsForEachLookAndStopsWhereItSaysNo)
{
    const QString text = QStringLiteral("HELLO Łódź AbCdEfGh АБВГД");  // runs of 6 code points
    const QList<uint> codePoints = text.toUcs4();
    std::vector<qsizetype> ends;
    for (qsizetype end = 6; end < codePoints.size(); end += 6)
        ends.push_back(end);
    ends.push_back(codePoints.size());
    const auto prefix = [&](qsizetype n) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), n);
    };

    for (const bool stopAtThird : {false, true}) {
        SCOPED_TRACE(stopAtThird ? "stopped at the third run" : "every run allowed");
        ASSERT_TRUE(app_.clear());
        std::mutex mutex;
        std::vector<std::pair<qsizetype, std::function<void(bool)>>> asked;
        std::atomic<int> result{-1};
        injector_->typeTextInRuns(
            text,
            {ends,
             [&](qsizetype typed, std::function<void(bool)> answer) {
                 std::lock_guard lock(mutex);
                 asked.emplace_back(typed, std::move(answer));
             },
             0,
             {},
             {},
             {},
             {}},
            [&](bool ok) { result = ok ? 1 : 0; });
        for (std::size_t run = 1; run < ends.size(); ++run) {
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    std::lock_guard lock(mutex);
                    return asked.size() == run;
                },
                10s));
            std::function<void(bool)> answer;
            {
                std::lock_guard lock(mutex);
                EXPECT_EQ(asked.back().first, ends[run - 1]);
                answer = asked.back().second;
            }
            // Nothing more arrives while the look is under way.
            EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == prefix(ends[run - 1]); }, 5s))
                << app_.text("single").toStdString();
            QThread::msleep(100);
            EXPECT_EQ(app_.text("single"), prefix(ends[run - 1]));
            const bool goOn = !(stopAtThird && run == 2);
            answer(goOn);
            if (!goOn)
                break;
        }
        ASSERT_TRUE(test::waitUntil([&] { return result.load() >= 0; }, 20s));
        EXPECT_EQ(result.load(), stopAtThird ? 0 : 1);
        const QString expected = stopAtThird ? prefix(ends[1]) : text;
        EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == expected; }, 5s))
            << app_.text("single").toStdString();
    }
    // The keyboard is left as it was: Shift is not held.
    ASSERT_TRUE(app_.clear());
    ASSERT_TRUE(type(QStringLiteral("after")));
    EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == "after"; }, 5s))
        << app_.text("single").toStdString();
}

TEST_F(VirtualKeyboardInputInjectorTest, CtrlVPastesTheClipboardIntoTheField)
{
    // The app puts the text on its clipboard itself (it has the keyboard focus).
    ASSERT_TRUE(app_.copy(QStringLiteral("pasted through the virtual keyboard")));
    ASSERT_TRUE(injector_->postPasteChord(PasteChord::ctrlV));
    EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == "pasted through the virtual keyboard"; }, 5s))
        << app_.text("single").toStdString();
    // The modifiers are let go: what is typed next arrives as plain characters.
    ASSERT_TRUE(type(QStringLiteral(" v")));
    EXPECT_TRUE(test::waitUntil([&] { return app_.text("single") == "pasted through the virtual keyboard v"; }, 5s))
        << app_.text("single").toStdString();
}

}  // namespace
}  // namespace murmo
