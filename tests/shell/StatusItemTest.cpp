#include "FakeStatusModel.h"

#include "core/ManualScheduler.h"

#include <QAction>
#include <QMenu>
#include <QDBusConnection>

#include <gtest/gtest.h>

namespace murmo {
namespace {

using Kind = MicrophoneMenuEntry::Kind;

// The menu's rows as one line ("---" for a separator), so a failure prints readably.
std::string titles(const QMenu& menu)
{
    QStringList out;
    for (QAction* action : menu.actions())
        out << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return out.join(" | ").toStdString();
}

QAction* item(const QMenu& menu, const QString& prefix)
{
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator() && action->text().startsWith(prefix))
            return action;
    }
    return nullptr;
}

class StatusItemTest : public ::testing::Test {
protected:
    // The item as a menu only: no status area is asked.
    static QDBusConnection noBus() { return QDBusConnection(QStringLiteral("no-bus")); }

    ManualScheduler scheduler;
    test::FakeStatusModel model;
};

TEST_F(StatusItemTest, MenuItemsInOrderAndTheirStatesFollowTheModel)
{
    StatusItem status(scheduler, model, noBus());
    QMenu& menu = *status.menu();
    EXPECT_EQ(titles(menu), "Start Listening |  |  | Microphone | --- | Paste Most Recent Note\tSuper+Caps Lock+V | "
                            "Show Notes | Settings... | Check for Updates... | Continue Setup... | --- | Quit Murmo");
    EXPECT_FALSE(item(menu, "Continue Setup")->isVisible());
    QAction* warning = menu.actions().at(1);
    EXPECT_FALSE(warning->isVisible());
    EXPECT_FALSE(warning->isEnabled());
    EXPECT_EQ(item(menu, "Quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QAction* paste = item(menu, "Paste");
    EXPECT_FALSE(paste->isEnabled());
    EXPECT_EQ(paste->toolTip(), "No saved notes yet");

    model.listening = true;
    model.warning = QStringLiteral("Microphone disconnected");
    NoteData note;
    note.title = "Groceries";
    note.body = "milk";
    model.note = note;
    status.updateMenu();
    EXPECT_EQ(menu.actions().at(0)->text(), "Stop Listening");
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), "Warning: Microphone disconnected");
    EXPECT_EQ(warning->toolTip(), "Microphone disconnected");
    EXPECT_TRUE(paste->isEnabled());
    EXPECT_EQ(paste->toolTip(), "Paste \"Groceries\"");

    model.warning.reset();
    status.updateMenu();
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(warning->text().isEmpty());

    // While the built-in recognizer stands in for the chosen engine, a line below says so and why.
    QAction* standIn = menu.actions().at(2);
    EXPECT_FALSE(standIn->isVisible());
    model.standIn = QStringLiteral("Dictating with Built-in speech: the Whisper model Small is not downloaded.");
    status.updateMenu();
    EXPECT_TRUE(standIn->isVisible());
    EXPECT_FALSE(standIn->isEnabled());
    EXPECT_EQ(standIn->text(), *model.standIn);
    model.standIn.reset();
    status.updateMenu();
    EXPECT_FALSE(standIn->isVisible());
}

TEST_F(StatusItemTest, ChoicesReachTheModelAndOpeningTheMenuCapturesTheTargetFirst)
{
    model.microphones = {{Kind::automatic, "Auto", {}, true, true},
                         {Kind::separator, {}, {}, false, false},
                         {Kind::device, "USB Mic", "usb", false, true}};
    model.note = NoteData{};
    model.note->body = "text";
    StatusItem status(scheduler, model, noBus());
    QMenu& menu = *status.menu();
    for (const char* title : {"Start Listening", "Paste", "Show Notes", "Settings", "Check for Updates", "Quit"})
        item(menu, title)->trigger();
    emit menu.aboutToShow();
    emit menu.aboutToHide();
    QMenu* microphones = item(menu, "Microphone")->menu();
    ASSERT_NE(microphones, nullptr);
    EXPECT_EQ(titles(*microphones), "Auto | --- | USB Mic");
    EXPECT_TRUE(microphones->actions().at(0)->isChecked());
    microphones->actions().at(2)->trigger();
    microphones->actions().at(0)->trigger();
    EXPECT_EQ(model.calls.join(", ").toStdString(),
              "toggleListening, pasteMostRecentNote, showTranscriptionHistory, openPreferences, checkForUpdates, "
              "quitApp, menuWillOpen, menuDidClose, selectManualMicrophone:usb, selectAutomaticMicrophone");
}

// While the first-run setup is not finished, the menu is the way back to it and nothing else.
TEST_F(StatusItemTest, DuringTheSetupTheMenuOffersTheWayBackToIt)
{
    StatusItem status(scheduler, model, noBus());
    QMenu& menu = *status.menu();
    auto visibleRows = [&] {
        QStringList out;
        for (QAction* action : menu.actions()) {
            if (action->isVisible())
                out << (action->isSeparator() ? QStringLiteral("---") : action->text());
        }
        return out.join(" | ").toStdString();
    };
    status.setSetupMode(true);
    model.warning = QStringLiteral("Microphone disconnected");
    status.updateMenu();
    EXPECT_EQ(visibleRows(), "Continue Setup... | --- | Quit Murmo");
    item(menu, "Continue Setup")->trigger();
    status.activate();
    EXPECT_EQ(model.calls.join(", ").toStdString(), "continueSetup, showMainWindow");

    status.setSetupMode(false);
    EXPECT_EQ(visibleRows(), "Start Listening | Warning: Microphone disconnected | Microphone | --- | "
                             "Paste Most Recent Note\tSuper+Caps Lock+V | Show Notes | Settings... | "
                             "Check for Updates... | --- | Quit Murmo");
}

TEST_F(StatusItemTest, PulsesWhileListeningUnlessAWarningStands)
{
    StatusItem status(scheduler, model, noBus());
    EXPECT_FALSE(status.isPulsing());

    model.listening = true;
    status.updateStatusIcon();
    EXPECT_TRUE(status.isPulsing());
    const int frames = StatusItem::pulseFrameCount;
    for (int i = 0; i < frames + 1; ++i)
        scheduler.advance(seconds(StatusItem::pulseFrameInterval));
    EXPECT_EQ(status.pulseFrame(), 1);  // the loop came round once
    EXPECT_EQ(status.toolTip(), "Murmo");

    model.warning = QStringLiteral("Lid closed");
    status.updateStatusIcon();
    EXPECT_FALSE(status.isPulsing());
    EXPECT_EQ(status.toolTip(), "Lid closed");

    // The warning clears while listening goes on: the pulse is back at once.
    model.warning.reset();
    status.updateStatusIcon();
    EXPECT_TRUE(status.isPulsing());

    model.listening = false;
    status.updateStatusIcon();
    EXPECT_FALSE(status.isPulsing());
}

}  // namespace
}  // namespace murmo
