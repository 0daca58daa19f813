// Every window used from the keyboard alone: real key events through the real QML, checking where
// the focus goes and what each key does.

#include "MainWindowRig.h"
#include "SetupWindowRig.h"
#include "support/QtTestUtils.h"
#include "ui/common/MurmoDropdownModel.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "data/notes/TranscriptionStore.h"
#include "ui/settings/GeneralTabModel.h"
#include "ui/settings/PreferencesViewModel.h"

#include <QAccessible>
#include <QKeySequence>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <functional>

namespace murmo {
namespace {

using test::waitUntil;

// The name of the item that has the keyboard focus: its accessible name, or (offscreen there is
// no accessibility bridge to give controls their names from their texts) its text.
QString focusedName(QQuickWindow& window)
{
    QQuickItem* item = window.activeFocusItem();
    if (!item)
        return QStringLiteral("<nothing>");
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    QString name = face ? face->text(QAccessible::Name) : QString();
    // A control with a label (a combo box, whose own name is its value) is known by the label.
    if (face) {
        for (const auto& [label, relation] : face->relations(QAccessible::Label)) {
            if (!label->text(QAccessible::Name).isEmpty())
                name = label->text(QAccessible::Name);
        }
    }
    if (name.isEmpty())
        name = item->property("text").toString();
    return name.isEmpty() ? QStringLiteral("<unnamed %1 %2>")
                                .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName())
                          : name;
}

// Presses Tab until the focus comes back to where it started (or `limit` presses); the names of
// the controls it passed, the first included.
QStringList tabWalk(QQuickWindow& window, int limit = 60)
{
    QStringList names;
    QQuickItem* first = window.activeFocusItem();
    names << focusedName(window);
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(&window, Qt::Key_Tab);
        QCoreApplication::processEvents();
        if (window.activeFocusItem() == first)
            break;
        names << focusedName(window);
    }
    return names;
}

QQuickItem* byName(QQuickItem* root, const QString& objectName)
{
    return root->findChild<QQuickItem*>(objectName);
}

class WindowKeys : public ::testing::Test {
protected:
    void key(QQuickWindow& window, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Delivered at once; what the key set going for later (a list scrolling to its new
        // selection) runs before the test looks.
        QTest::keyClick(&window, k, modifiers);
        ASSERT_TRUE(test::deliverPostedEvents());
    }
};

class MainWindowKeys : public WindowKeys {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        rig = std::make_unique<MainWindowRig>(folder.path());
        rig->addSampleNotes();
        ASSERT_EQ(rig->createView().status(), QQuickView::Ready);
        rig->showAndWait();
        ASSERT_TRUE(rig->window().selectedNoteID());
    }
    void TearDown() override { rig.reset(); }
    QQuickView& view() { return *rig->view(); }
    QQuickItem* item(const char* name) { return byName(view().rootObject(), QString::fromLatin1(name)); }
    int selectedRow() { return rig->window().notesModel()->rowOf(*rig->window().selectedNoteID()); }

    QTemporaryDir folder;
    std::unique_ptr<MainWindowRig> rig;
};

TEST_F(MainWindowKeys, TabReachesEveryControlInReadingOrderAndTheBodyTypesATab)
{
    item("recordButton")->forceActiveFocus(Qt::TabFocusReason);
    const QStringList walk = tabWalk(view(), 11);
    // The list holds the focus on its selected note, which a screen reader names.
    const QString selected = rig->window().notesModel()->noteAt(selectedRow()).title;
    EXPECT_EQ(walk, (QStringList{QStringLiteral("Record"), QStringLiteral("New Note"), QStringLiteral("Insights"),
                                 QStringLiteral("Settings"), QStringLiteral("Menu"), QStringLiteral("Sort notes by creation date"),
                                 QStringLiteral("Search notes"), selected, QStringLiteral("Title"),
                                 QStringLiteral("Copy note"), QStringLiteral("Delete note"), QStringLiteral("Note")}))
        << walk.join(QStringLiteral(" | ")).toStdString();

    // In the body Tab types a tab, as the desktop's editors do; Ctrl+Tab moves on, Shift+Tab back.
    QQuickItem* body = item("bodyEditor");
    ASSERT_TRUE(body->hasActiveFocus());
    key(view(), Qt::Key_End, Qt::ControlModifier);
    key(view(), Qt::Key_Tab);
    EXPECT_TRUE(body->hasActiveFocus());
    EXPECT_TRUE(rig->window().draftBody().endsWith(QLatin1Char('\t'))) << rig->window().draftBody().toStdString();
    key(view(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(focusedName(view()), QStringLiteral("Record"));
    key(view(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(body->hasActiveFocus());
    key(view(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(view()), QStringLiteral("Delete note"));
}

TEST_F(MainWindowKeys, UpAndDownFromTheSearchBoxAndTheListOpenTheNextNote)
{
    item("searchField")->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_EQ(selectedRow(), 0);
    key(view(), Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 1);
    key(view(), Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 2);
    key(view(), Qt::Key_Up);
    EXPECT_EQ(selectedRow(), 1);
    EXPECT_TRUE(item("searchField")->hasActiveFocus()) << "the search box keeps the focus";

    // The list itself, after the search box.
    key(view(), Qt::Key_Tab);
    ASSERT_TRUE(item("notesList")->hasActiveFocus());
    key(view(), Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 2);
    EXPECT_EQ(focusedName(view()), rig->window().notesModel()->noteAt(2).title) << "the focus follows the selection";
    key(view(), Qt::Key_Up);
    key(view(), Qt::Key_Up);
    key(view(), Qt::Key_Up);
    EXPECT_EQ(selectedRow(), 0) << "the first row stays the first";

    // A search narrows the list; Down goes through what it shows.
    item("searchField")->forceActiveFocus(Qt::TabFocusReason);
    for (const char c : {'t', 'h', 'e'})
        QTest::keyClick(&view(), c);
    ASSERT_TRUE(waitUntil([&] { return rig->window().searchText() == QStringLiteral("the"); }));
    const int shown = rig->window().notesModel()->count();
    ASSERT_GT(shown, 1);
    for (int i = 0; i < shown + 2; ++i)
        key(view(), Qt::Key_Down);
    EXPECT_EQ(selectedRow(), shown - 1);
}

TEST_F(MainWindowKeys, ButtonsAnswerSpaceAndReturnAndEscapeClosesTheDeleteQuestion)
{
    const qsizetype before = rig->store().notes().size();
    item("newNoteButton")->forceActiveFocus(Qt::TabFocusReason);
    key(view(), Qt::Key_Return);
    EXPECT_EQ(rig->store().notes().size(), before + 1);
    item("newNoteButton")->forceActiveFocus(Qt::TabFocusReason);
    key(view(), Qt::Key_Space);
    EXPECT_EQ(rig->store().notes().size(), before + 2);

    // Delete asks first; the question takes the focus on Cancel, and Escape closes it.
    const QUuid doomed = *rig->window().selectedNoteID();
    item("deleteButton")->forceActiveFocus(Qt::TabFocusReason);
    key(view(), Qt::Key_Return);
    ASSERT_TRUE(rig->window().isConfirmingDelete());
    ASSERT_TRUE(waitUntil([&] { return focusedName(view()) == QStringLiteral("Cancel"); }))
        << focusedName(view()).toStdString();
    key(view(), Qt::Key_Escape);
    EXPECT_FALSE(rig->window().isConfirmingDelete());
    EXPECT_TRUE(rig->store().findNote(doomed));
    // Answered, the focus is back on the button that asked.
    EXPECT_TRUE(waitUntil([&] { return focusedName(view()) == QStringLiteral("Delete note"); }))
        << focusedName(view()).toStdString();

    item("deleteButton")->forceActiveFocus(Qt::TabFocusReason);
    key(view(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return focusedName(view()) == QStringLiteral("Cancel"); }));
    key(view(), Qt::Key_Tab);
    EXPECT_EQ(focusedName(view()), QStringLiteral("Delete"));
    key(view(), Qt::Key_Return);
    EXPECT_FALSE(rig->store().findNote(doomed));
    EXPECT_EQ(rig->store().notes().size(), before + 1);
    // The note is gone; the button of the one shown now has the focus, and Tab goes on from it.
    EXPECT_TRUE(waitUntil([&] { return focusedName(view()) == QStringLiteral("Delete note"); }))
        << focusedName(view()).toStdString();
    key(view(), Qt::Key_Tab);
    EXPECT_EQ(focusedName(view()), QStringLiteral("Note"));
}

// The list answers the keys a list does: Home and End, Page Up and Page Down, and Return goes
// into the selected note.
TEST_F(MainWindowKeys, TheListAnswersHomeEndPageUpPageDownAndReturn)
{
    const int last = rig->window().notesModel()->count() - 1;
    item("searchField")->forceActiveFocus(Qt::TabFocusReason);
    key(view(), Qt::Key_Tab);
    ASSERT_TRUE(item("notesList")->hasActiveFocus());
    struct Case {
        Qt::Key key;
        int row;
    };
    // Six notes fit in the list's height: a page goes to the end.
    for (const Case& c : {Case{Qt::Key_End, last}, Case{Qt::Key_Home, 0}, Case{Qt::Key_PageDown, last},
                          Case{Qt::Key_PageUp, 0}}) {
        key(view(), c.key);
        EXPECT_EQ(selectedRow(), c.row) << QKeySequence(c.key).toString().toStdString();
        EXPECT_TRUE(item("notesList")->hasActiveFocus());
    }
    key(view(), Qt::Key_Return);
    EXPECT_TRUE(item("bodyEditor")->hasActiveFocus()) << focusedName(view()).toStdString();
    EXPECT_EQ(selectedRow(), 0);
}

// Delete on the list's focused note does what the note's Delete button does: it asks first, and
// the focus comes back to the list however the question is answered.
TEST_F(MainWindowKeys, DeleteOnTheListAsksToDeleteTheFocusedNote)
{
    const qsizetype before = rig->store().notes().size();
    item("searchField")->forceActiveFocus(Qt::TabFocusReason);
    key(view(), Qt::Key_Tab);
    ASSERT_TRUE(item("notesList")->hasActiveFocus());
    key(view(), Qt::Key_Down);
    const QUuid doomed = *rig->window().selectedNoteID();
    const QString title = rig->store().findNote(doomed)->title;

    key(view(), Qt::Key_Delete);
    ASSERT_TRUE(rig->window().isConfirmingDelete());
    EXPECT_TRUE(rig->window().deleteQuestion().contains(title)) << rig->window().deleteQuestion().toStdString();
    ASSERT_TRUE(waitUntil([&] { return focusedName(view()) == QStringLiteral("Cancel"); })) << focusedName(view()).toStdString();
    key(view(), Qt::Key_Escape);
    EXPECT_TRUE(rig->store().findNote(doomed));
    EXPECT_TRUE(waitUntil([&] { return item("notesList")->hasActiveFocus(); })) << focusedName(view()).toStdString();
    EXPECT_EQ(focusedName(view()), title);

    key(view(), Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return focusedName(view()) == QStringLiteral("Cancel"); }));
    key(view(), Qt::Key_Tab);
    ASSERT_EQ(focusedName(view()), QStringLiteral("Delete"));
    key(view(), Qt::Key_Return);
    EXPECT_FALSE(rig->store().findNote(doomed));
    EXPECT_EQ(rig->store().notes().size(), before - 1);
    EXPECT_TRUE(waitUntil([&] { return item("notesList")->hasActiveFocus(); })) << focusedName(view()).toStdString();

    // In the search box Delete deletes a character, never a note.
    item("searchField")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&view(), 'a');
    key(view(), Qt::Key_Home);
    key(view(), Qt::Key_Delete);
    EXPECT_FALSE(rig->window().isConfirmingDelete());
    EXPECT_EQ(rig->store().notes().size(), before - 1);
}

// Insights: Tab reaches the explanation of "Time saved", and Return shows it.
TEST_F(MainWindowKeys, TabReachesTheInsightsExplanation)
{
    rig->window().showUsagePage();
    ASSERT_TRUE(test::deliverPostedEvents());
    const QStringList walk = tabWalk(view(), 10);
    EXPECT_TRUE(walk.contains(QStringLiteral("Time saved calculation"))) << walk.join(QStringLiteral(" | ")).toStdString();
}

// Settings or Insights opened while the note body has the focus (by the status menu or
// `murmoctl show`, which set the page through the controller, or by the header's buttons): the
// page shown takes the focus, and what is typed there never reaches the hidden note, not even a
// Tab over the body's selected text. Back on the notes the button that left them has it.
TEST_F(MainWindowKeys, APageOpenedTakesTheFocusAndKeysNeverReachTheHiddenNote)
{
    struct Case {
        const char* how;
        std::function<void()> open;
        const char* backOn;
    };
    const Case cases[] = {
        {"settings by the controller", [&] { rig->controller().setMainWindowDestination(MainWindowDestination::settings); },
         "settingsButton"},
        {"insights by the controller", [&] { rig->controller().setMainWindowDestination(MainWindowDestination::usage); },
         "insightsButton"},
        {"settings by its button", [&] { rig->window().showSettingsPage(); }, "settingsButton"},
        {"insights by its button", [&] { rig->window().showUsagePage(); }, "insightsButton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QQuickItem* body = item("bodyEditor");
        body->forceActiveFocus(Qt::TabFocusReason);
        key(view(), Qt::Key_A, Qt::ControlModifier);
        const QString before = rig->window().draftBody();
        ASSERT_FALSE(before.isEmpty());

        c.open();
        ASSERT_TRUE(test::deliverPostedEvents());
        EXPECT_EQ(focusedName(view()), QStringLiteral("Notes")) << "the page's first control, its Back button";
        for (const Qt::Key k : {Qt::Key_X, Qt::Key_Y, Qt::Key_Z, Qt::Key_Tab, Qt::Key_Backspace})
            key(view(), k);
        EXPECT_EQ(rig->window().draftBody(), before);
        EXPECT_FALSE(rig->window().hasDraftChanges());

        item("backButton")->forceActiveFocus(Qt::TabFocusReason);
        key(view(), Qt::Key_Space);
        ASSERT_EQ(rig->window().destination(), MainWindowDestination::notes);
        EXPECT_EQ(view().activeFocusItem(), item(c.backOn)) << focusedName(view()).toStdString();
        EXPECT_EQ(rig->window().draftBody(), before);
    }
}

// The window starts with the focus on a control: the list's selected note.
TEST_F(MainWindowKeys, TheWindowStartsWithTheFocusOnTheSelectedNote)
{
    ASSERT_TRUE(waitUntil([&] { return view().activeFocusItem() && view().activeFocusItem() != view().contentItem(); }));
    EXPECT_EQ(focusedName(view()), rig->window().notesModel()->noteAt(selectedRow()).title);
}

class SettingsKeys : public MainWindowKeys {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        rig = std::make_unique<MainWindowRig>(folder.path());
        rig->window().showSettingsPage();
        ASSERT_EQ(rig->createView(QSize(960, 760)).status(), QQuickView::Ready);
        rig->showAndWait();
        ASSERT_TRUE(waitUntil([&] { return rig->settingsRig().preferences() != nullptr; }));
    }
    PreferencesViewModel& preferences() { return *rig->settingsRig().preferences(); }
    QQuickItem* focusByName(const QString& name)
    {
        for (int i = 0; i < 60 && focusedName(view()) != name; ++i)
            key(view(), Qt::Key_Tab);
        return focusedName(view()) == name ? view().activeFocusItem() : nullptr;
    }
};

TEST_F(SettingsKeys, TabReachesThePaneListAndEveryControlOfTheGeneralPaneInReadingOrder)
{
    item("backButton")->forceActiveFocus(Qt::TabFocusReason);
    const QStringList walk = tabWalk(view());
    const QStringList expected{QStringLiteral("Notes"),
                               QStringLiteral("General"),
                               QStringLiteral("Launch at login"),
                               QStringLiteral("Microphone"),
                               QStringLiteral("Play sounds when listening starts and stops"),
                               QStringLiteral("Start sound"),
                               QStringLiteral("Preview start sound"),
                               QStringLiteral("Stop sound"),
                               QStringLiteral("Preview stop sound"),
                               QStringLiteral("Custom hotkey"),
                               QStringLiteral("Keep notes for"),
                               QStringLiteral("Clear all notes")};
    // In this order, with nothing unnamed between.
    qsizetype at = 0;
    for (const QString& name : expected) {
        const qsizetype found = walk.indexOf(name, at);
        EXPECT_GE(found, 0) << name.toStdString() << " in " << walk.join(QStringLiteral(" | ")).toStdString();
        if (found >= 0)
            at = found + 1;
    }
    for (const QString& name : walk)
        EXPECT_FALSE(name.startsWith(QLatin1Char('<'))) << walk.join(QStringLiteral(" | ")).toStdString();
}

// While old notes are kept because the clock is doubted, the line saying so and its button come
// between the retention and "Clear all notes" on the keyboard's way; the button asks first, naming
// the clock, and Escape keeps every note.
TEST_F(SettingsKeys, TheButtonForNotesADoubtedClockKeptIsReachedAndAsksFirst)
{
    // Notes written 40 days ago, under the clock of then.
    rig.reset();
    rig = std::make_unique<MainWindowRig>(folder.path(), QDateTime::currentDateTime().addDays(-40));
    rig->addSampleNotes();
    rig->settings().setInteger(settings_keys::retentionDays, 30);
    rig->settings().setString(settings_keys::notesClockDoubt,
                              QStringLiteral("2026-01-01T00:00:00.000Z/2026-03-01T00:00:00.000Z"));
    rig->window().showSettingsPage();
    ASSERT_EQ(rig->createView(QSize(960, 760)).status(), QQuickView::Ready);
    rig->showAndWait();
    ASSERT_TRUE(waitUntil([&] { return rig->settingsRig().preferences() != nullptr; }));
    auto* general = qobject_cast<GeneralTabModel*>(preferences().pane());
    ASSERT_TRUE(general);
    const qsizetype notes = rig->store().notes().size();

    item("backButton")->forceActiveFocus(Qt::TabFocusReason);
    const QStringList walk = tabWalk(view());
    const qsizetype retention = walk.indexOf(QStringLiteral("Keep notes for"));
    const qsizetype button = walk.indexOf(QStringLiteral("Delete older notes..."));
    EXPECT_TRUE(retention >= 0 && button == retention + 1 && walk.value(button + 1) == QStringLiteral("Clear all notes"))
        << walk.join(QStringLiteral(" | ")).toStdString();

    item("backButton")->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focusByName(QStringLiteral("Delete older notes...")));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(view().activeFocusItem())
                    ->text(QAccessible::Description)
                    .startsWith(QStringLiteral("Old notes are kept: the clock says it is")));
    key(view(), Qt::Key_Return);
    ASSERT_TRUE(general->confirmationVisible());
    EXPECT_EQ(general->confirmationTitle(), QStringLiteral("Delete older notes?"));
    EXPECT_TRUE(general->confirmationMessage().startsWith(QStringLiteral("The clock says it is ")))
        << general->confirmationMessage().toStdString();
    EXPECT_EQ(focusedName(view()), QStringLiteral("Cancel"));
    key(view(), Qt::Key_Escape);
    EXPECT_FALSE(general->confirmationVisible());
    EXPECT_EQ(rig->store().notes().size(), notes);
    EXPECT_TRUE(rig->store().clockDoubt());
}

TEST_F(SettingsKeys, CheckRowsButtonsAndThePaneListAnswerTheirKeys)
{
    auto* general = qobject_cast<GeneralTabModel*>(preferences().pane());
    ASSERT_TRUE(general);
    item("backButton")->forceActiveFocus(Qt::TabFocusReason);

    // A check row: Space flips it, and the focus stays on it.
    ASSERT_TRUE(focusByName(QStringLiteral("Play sounds when listening starts and stops")));
    // With MURMO_SCREENSHOT_DIR set, the focus ring is saved there to be looked at.
    if (const QString shots = qEnvironmentVariable("MURMO_SCREENSHOT_DIR"); !shots.isEmpty())
        view().grabWindow().save(shots + QStringLiteral("/settings-keyboard-focus.png"));
    const bool cues = general->soundCuesEnabled();
    key(view(), Qt::Key_Space);
    EXPECT_NE(general->soundCuesEnabled(), cues);
    key(view(), Qt::Key_Return);
    EXPECT_EQ(general->soundCuesEnabled(), cues);
    EXPECT_EQ(focusedName(view()), QStringLiteral("Play sounds when listening starts and stops"));

    // Clear all notes asks first; the question has the focus on Cancel, Tab stays in it, and
    // Escape closes it.
    ASSERT_TRUE(focusByName(QStringLiteral("Clear all notes")));
    key(view(), Qt::Key_Return);
    ASSERT_TRUE(general->confirmationVisible());
    EXPECT_EQ(focusedName(view()), QStringLiteral("Cancel"));
    key(view(), Qt::Key_Tab);
    EXPECT_NE(focusedName(view()), QStringLiteral("Cancel"));
    key(view(), Qt::Key_Tab);
    EXPECT_EQ(focusedName(view()), QStringLiteral("Cancel")) << "Tab stays on the question's buttons";
    key(view(), Qt::Key_Escape);
    EXPECT_FALSE(general->confirmationVisible());

    // The pane list: Down shows the next pane and keeps the focus in the list.
    item("backButton")->forceActiveFocus(Qt::TabFocusReason);
    key(view(), Qt::Key_Tab);
    ASSERT_EQ(focusedName(view()), QStringLiteral("General"));
    key(view(), Qt::Key_Down);
    EXPECT_EQ(preferences().selectedTabRaw(), QStringLiteral("engine"));
    EXPECT_NE(view().activeFocusItem()->objectName().indexOf(QStringLiteral("paneTab_engine")), -1)
        << focusedName(view()).toStdString();
    key(view(), Qt::Key_Down);
    key(view(), Qt::Key_Down);
    EXPECT_EQ(preferences().selectedTabRaw(), QStringLiteral("advanced"));
    key(view(), Qt::Key_Up);
    EXPECT_EQ(preferences().selectedTabRaw(), QStringLiteral("permissions"));
    // Tab from the list goes into the pane shown.
    key(view(), Qt::Key_Tab);
    EXPECT_TRUE(view().activeFocusItem() && !view().activeFocusItem()->objectName().startsWith(QStringLiteral("paneTab_")));
}

// A question holds the focus while it is open and gives it back to the control that asked: Tab,
// Space and Escape never go to the pane behind it, and after it nothing is stranded. The question
// of a shorter retention is asked as the drop-down's menu closes, which gives the focus back to
// the drop-down: the question keeps it.
TEST_F(SettingsKeys, AQuestionHoldsTheFocusAndGivesItBackToTheControlThatAsked)
{
    auto* general = qobject_cast<GeneralTabModel*>(preferences().pane());
    ASSERT_TRUE(general);
    rig->addSampleNotes();
    struct Case {
        const char* control;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"Clear all notes", [&] { key(view(), Qt::Key_Return); }},
        // From "Forever" up to "7 days", which would delete the older notes.
        {"Keep notes for", [&] {
             key(view(), Qt::Key_Space);
             for (int i = 0; i < 5; ++i)
                 key(view(), Qt::Key_Up);
             key(view(), Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        item("backButton")->forceActiveFocus(Qt::TabFocusReason);
        QQuickItem* control = focusByName(QString::fromLatin1(c.control));
        ASSERT_TRUE(control);
        c.ask();
        ASSERT_TRUE(general->confirmationVisible());
        EXPECT_EQ(focusedName(view()), QStringLiteral("Cancel"));
        // Space presses Cancel rather than reopening a menu behind; asked again, Tab keeps to
        // the question's two buttons.
        key(view(), Qt::Key_Space);
        EXPECT_FALSE(general->confirmationVisible());
        EXPECT_FALSE(general->retentionDropdown()->isExpanded());
        EXPECT_EQ(view().activeFocusItem(), control) << focusedName(view()).toStdString();

        c.ask();
        ASSERT_TRUE(general->confirmationVisible());
        QStringList seen;
        for (int i = 0; i < 4; ++i) {
            key(view(), Qt::Key_Tab);
            seen << focusedName(view());
        }
        EXPECT_EQ(seen, (QStringList{general->confirmationButton(), QStringLiteral("Cancel"),
                                     general->confirmationButton(), QStringLiteral("Cancel")}));
        key(view(), Qt::Key_Escape);
        EXPECT_FALSE(general->confirmationVisible());
        EXPECT_EQ(view().activeFocusItem(), control) << focusedName(view()).toStdString();
        // Not stranded: Tab moves on from the control.
        key(view(), Qt::Key_Tab);
        EXPECT_NE(view().activeFocusItem(), control);
        EXPECT_FALSE(focusedName(view()).startsWith(QLatin1Char('<'))) << focusedName(view()).toStdString();
    }
    EXPECT_EQ(rig->store().notes().size(), 6u) << "every question was cancelled";

    // Another pane chosen (by the pointer, or through the bus) while a question is open: the
    // question goes with its pane, and the focus to the pane list's tab of the pane shown.
    ASSERT_TRUE(focusByName(QStringLiteral("Clear all notes")));
    key(view(), Qt::Key_Return);
    ASSERT_EQ(focusedName(view()), QStringLiteral("Cancel"));
    preferences().selectTab(QStringLiteral("engine"));
    ASSERT_TRUE(test::deliverPostedEvents());
    EXPECT_EQ(view().activeFocusItem()->objectName(), QStringLiteral("paneTab_engine")) << focusedName(view()).toStdString();
    key(view(), Qt::Key_Tab);
    EXPECT_FALSE(focusedName(view()).startsWith(QLatin1Char('<'))) << focusedName(view()).toStdString();
}

// In the narrowest window every pane's texts wrap inside it (the Permissions pane's explanations
// ran on as one line, cut at the window's edge).
TEST_F(SettingsKeys, EveryPanesTextsWrapInsideTheWindow)
{
    view().resize(view().minimumSize());
    for (const char* tab : {"general", "engine", "permissions", "advanced", "support"}) {
        SCOPED_TRACE(tab);
        preferences().selectTab(QString::fromLatin1(tab));
        // The pane is made at once; its texts are laid out at the window's next polish.
        ASSERT_TRUE(test::deliverPostedEvents());
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&view(), 30000));
        const qreal right = view().width();
        QList<QQuickItem*> texts;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (QByteArray(item->metaObject()->className()).contains("Text") && !item->property("text").toString().isEmpty())
                texts << item;
            for (QQuickItem* child : item->childItems())
                collect(child);
        };
        collect(view().contentItem());
        for (QQuickItem* text : texts) {
            const qreal drawn = std::min(text->width(), text->property("contentWidth").toReal());
            const qreal end = text->mapToScene(QPointF(drawn, 0)).x();
            EXPECT_LE(end, right) << text->property("text").toString().toStdString();
        }
    }
}

class SetupKeys : public WindowKeys {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rig.createView().status(), QQuickView::Ready) << rig.warnings().join('\n').toStdString();
        rig.showAndWait();
    }
    QQuickView& view() { return *rig.view(); }
    SetupWindowRig rig;
};

TEST_F(SetupKeys, ReturnAndSpacePressTheFocusedButtonAndChooseTheFocusedEngine)
{
    ASSERT_EQ(rig.flow().activeStepIndex(), 0);
    key(view(), Qt::Key_Tab);
    ASSERT_EQ(focusedName(view()), rig.flow().primaryButtonTitle());
    key(view(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] {
        rig.scheduler().runUntilIdle();
        return rig.flow().activeStepIndex() == 1;
    })) << rig.flow().activeStepIndex();

    // The engine page: Tab reaches each card; Space chooses the focused one and keeps the focus.
    rig.flow().restoreStep(4);
    ASSERT_TRUE(waitUntil([&] { return rig.pageShown(4); }));
    const QString chosen = rig.settings().string(QStringLiteral("selectedEngine"));
    QString unchosen;
    for (const QVariant& card : rig.flow().engineSelection().cards()) {
        if (!card.toMap().value(QStringLiteral("selected")).toBool())
            unchosen = card.toMap().value(QStringLiteral("name")).toString();
    }
    ASSERT_FALSE(unchosen.isEmpty());
    for (int i = 0; i < 8 && focusedName(view()) != unchosen; ++i)
        key(view(), Qt::Key_Tab);
    ASSERT_EQ(focusedName(view()), unchosen);
    QQuickItem* card = view().activeFocusItem();
    key(view(), Qt::Key_Space);
    EXPECT_NE(rig.settings().string(QStringLiteral("selectedEngine")), chosen);
    EXPECT_EQ(view().activeFocusItem(), card) << "the focus stays on the card chosen";
}

// The microphone step's Continue has the focus when the permission is taken away: the button
// turns unavailable, and the focus goes on to the step's own control instead of to nothing.
TEST_F(SetupKeys, APrimaryButtonTurningUnavailableHandsTheFocusOnToTheStep)
{
    rig.flow().restoreStep(1);
    ASSERT_TRUE(waitUntil([&] { return rig.pageShown(1); }));
    ASSERT_TRUE(waitUntil([&] { return focusedName(view()) == rig.flow().primaryButtonTitle(); }))
        << focusedName(view()).toStdString();
    rig.backend().microphone = PlatformAuthorization::denied;
    rig.permissions().checkMicrophonePermission();
    ASSERT_TRUE(test::deliverPostedEvents());
    ASSERT_FALSE(rig.flow().isPrimaryButtonEnabled());
    QQuickItem* focused = view().activeFocusItem();
    ASSERT_TRUE(focused && focused != view().contentItem()) << focusedName(view()).toStdString();
    EXPECT_NE(focused->objectName(), QStringLiteral("primaryButton"));
    EXPECT_TRUE(focused->isVisible() && focused->isEnabled());
    EXPECT_FALSE(focusedName(view()).startsWith(QLatin1Char('<'))) << focusedName(view()).toStdString();
}

}  // namespace
}  // namespace murmo

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
