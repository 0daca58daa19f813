// The compositor's virtual keyboard against a real compositor: the suite's headless sway, with
// the field app as a native Wayland client that has no accessibility, so whatever reaches its
// fields came through the keys.

#include "platform/input/VirtualKeyboardInputInjector.h"

#include "insertion_app/InsertionRig.h"
#include "support/QtTestUtils.h"
#include "support/WaylandRig.h"

#include <gtest/gtest.h>

#include <atomic>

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
