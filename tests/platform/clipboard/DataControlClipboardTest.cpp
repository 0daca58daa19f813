// The data-control clipboard with a real compositor: the suite's headless sway, and the field app
// as the application in front that copies and pastes. Murmo's side never has the keyboard focus.

#include "platform/clipboard/DataControlClipboard.h"

#include "insertion_app/InsertionRig.h"
#include "support/QtTestUtils.h"
#include "support/WaylandRig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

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

// Whether the application holding the clipboard answers is asked without waiting here: a stopped
// one is told as not answering within the bound (a snapshot would wait a second per format on it),
// one that runs again answers, and Murmo's own offer is not asked about.
TEST_F(DataControlClipboardTest, AStoppedOwnerIsToldAsNotAnsweringWithoutWaitingHere)
{
    ASSERT_TRUE(appCopies(QStringLiteral("copied before it stopped")));
    ASSERT_TRUE(test::waitUntil([&] { return clipboard_->text() == "copied before it stopped"; }, 5s));
    const auto ask = [this] {
        auto answer = std::make_shared<std::optional<bool>>();
        clipboard_->whenOwnerAnswers(Selection::clipboard, [answer](bool answered) { *answer = answered; });
        return answer;
    };
    const auto running = ask();
    EXPECT_TRUE(test::waitUntil([&] { return running->has_value(); }, 5s));
    EXPECT_EQ(*running, std::optional<bool>(true));

    const auto pid = static_cast<pid_t>(app_.pid());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto stopped = ask();
    // The question is out; nothing here waited for the answer.
    EXPECT_FALSE(stopped->has_value());
    EXPECT_TRUE(test::waitUntil([&] { return stopped->has_value(); }, 5s));
    EXPECT_EQ(*stopped, std::optional<bool>(false));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const auto again = ask();
    EXPECT_TRUE(test::waitUntil([&] { return again->has_value(); }, 5s));
    EXPECT_EQ(*again, std::optional<bool>(true));
    EXPECT_TRUE(appReads(QStringLiteral("copied before it stopped")));

    ASSERT_TRUE(clipboard_->setText(QStringLiteral("ours")));
    const auto own = ask();
    EXPECT_EQ(*own, std::optional<bool>(true));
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
