// The data-control clipboard with a real compositor: the suite's headless sway, and the field app
// as the application in front that copies and pastes. Murmo's side never has the keyboard focus.

#include "platform/clipboard/DataControlClipboard.h"

#include "insertion_app/InsertionRig.h"
#include "support/QtTestUtils.h"
#include "support/WaylandRig.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

using namespace std::chrono_literals;

class DataControlClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::WaylandRig::available())
            GTEST_SKIP() << "needs the suite's Wayland rig (sway)";
        ASSERT_EQ(test::startWithVirtualKeyboard(app_, keyboard_, QStringLiteral(MURMO_FIELD_APP)), QString());
        QString reason;
        clipboard_ = DataControlClipboard::open(&reason);
        ASSERT_TRUE(clipboard_) << reason.toStdString();
    }

    // The app copies as a user does: right after a key press (a Wayland client sets the
    // clipboard only with the serial of an input event newer than the clipboard's own).
    bool appCopies(const QString& text)
    {
        const int before = app_.keyPresses();
        if (before < 0 || !keyboard_->postPasteChord(PasteChord::ctrlV))
            return false;
        // Copied once both presses of the chord have reached the app.
        return test::waitUntil([&] { return app_.keyPresses() >= before + 2; }) && app_.copy(text);
    }
    bool appReads(const QString& text)
    {
        return test::waitUntil([&] { return app_.clipboard() == text; }, 5s);
    }

    test::FieldApp app_;
    std::unique_ptr<DataControlClipboard> clipboard_;
    std::unique_ptr<VirtualKeyboardInputInjector> keyboard_;
};

TEST_F(DataControlClipboardTest, SetsTheClipboardWithoutFocusAndCountsTheFetches)
{
    EXPECT_EQ(clipboard_->name(), "data-control");
    ASSERT_TRUE(clipboard_->setText(QStringLiteral("Grüße aus Łódź ✓")));
    EXPECT_TRUE(clipboard_->ownsOffer());
    EXPECT_EQ(clipboard_->fetchCount(), 0);
    EXPECT_TRUE(appReads(QStringLiteral("Grüße aus Łódź ✓")));
    EXPECT_TRUE(test::waitUntil([&] { return clipboard_->fetchCount() > 0; }, 5s));
    EXPECT_EQ(clipboard_->text(), QStringLiteral("Grüße aus Łódź ✓"));

    // The application copies: the offer is no longer ours, and its text is read back.
    ASSERT_TRUE(appCopies(QStringLiteral("copied in the app")));
    EXPECT_TRUE(test::waitUntil([&] { return !clipboard_->ownsOffer(); }, 5s));
    EXPECT_EQ(clipboard_->fetchCount(), 0);
    EXPECT_EQ(clipboard_->text(), QStringLiteral("copied in the app"));
}

TEST_F(DataControlClipboardTest, ASnapshotPutsTheUsersClipboardBackAfterABorrowedPaste)
{
    ASSERT_TRUE(appCopies(QStringLiteral("the user's own clipboard")));
    ASSERT_TRUE(test::waitUntil([&] { return clipboard_->text() == "the user's own clipboard"; }, 5s));
    const auto saved = clipboard_->snapshot();
    ASSERT_TRUE(clipboard_->setText(QStringLiteral("dictated")));
    EXPECT_TRUE(appReads(QStringLiteral("dictated")));
    clipboard_->restore(saved);
    EXPECT_TRUE(appReads(QStringLiteral("the user's own clipboard")));
    // Restored contents are served by us now, so they outlive the application that copied them.
    app_.stop();
    EXPECT_EQ(clipboard_->text(), QStringLiteral("the user's own clipboard"));
}

TEST_F(DataControlClipboardTest, APrimarySelectionIsSetApartFromTheClipboard)
{
    ASSERT_TRUE(clipboard_->setText(QStringLiteral("on the clipboard")));
    ASSERT_TRUE(clipboard_->setText(QStringLiteral("selected"), Selection::primary));
    EXPECT_EQ(clipboard_->text(Selection::primary), QStringLiteral("selected"));
    EXPECT_TRUE(appReads(QStringLiteral("on the clipboard")));
}

}  // namespace
}  // namespace murmo
