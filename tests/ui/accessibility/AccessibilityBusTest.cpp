// Every window as a screen reader meets it on the accessibility bus (the suite's AT-SPI, asked by
// murmo-atspi-walker): each control the keyboard reaches is there with a role, a name and an
// action, and the actions work through the bus.

#include "AccessibilityBusFixture.h"
#include "MainWindowRig.h"
#include "SetupWindowRig.h"
#include "speech/ModelVariant.h"
#include "support/QtTestUtils.h"
#include "ui/common/KeyboardFocus.h"
#include "ui/common/MurmoDropdownModel.h"
#include "ui/common/MurmoDropdownRows.h"
#include "ui/main/NoteBodyEditor.h"
#include "ui/settings/EngineTabModel.h"
#include "ui/settings/GeneralTabModel.h"
#include "ui/settings/PreferencesViewModel.h"
#include "ui/settings/SettingsTexts.h"
#include "ui/setup/CompleteStepModel.h"
#include "ui/setup/FirstRunSetupModel.h"

#include "core/SettingsKeys.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <functional>

namespace murmo {
namespace {

using test::AccessibilityBus;
using test::AccessibleNode;
using test::AtspiWalkerClient;
using test::FocusHeard;
using test::labelledItem;
using test::waitUntil;

TEST_F(AccessibilityBus, TheMainWindowsPagesAndDialogsShowEveryControl)
{
    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    rig.addSampleNotes();
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();
    QQuickView& view = *rig.view();

    // A control of the pane shown: a pane that failed to load has none.
    const auto paneRow = [&](const char* list, const char* field) {
        for (const QVariant& row : rig.settingsRig().preferences()->pane()->property(list).toList()) {
            const QString text = row.toMap().value(QString::fromLatin1(field)).toString();
            if (!text.isEmpty())
                return text;
        }
        return QStringLiteral("<none>");
    };
    struct Case {
        const char* state;
        std::function<void()> arrange;
        std::function<QString()> anchor;
    };
    const auto named = [](const char* name) { return [name] { return QString::fromLatin1(name); }; };
    const Case cases[] = {
        {"notes", [] {}, named("New Note")},
        {"no search match", [&] { rig.window().setSearchText(QStringLiteral("nothing matches this")); }, named("Clear search")},
        {"delete question", [&] { rig.window().clearSearch(); rig.window().requestDelete(); }, named("Cancel")},
        {"insights", [&] { rig.window().cancelDelete(); rig.window().showUsagePage(); }, named("Notes")},
        {"settings: General", [&] { rig.window().showSettingsPage(); }, named("Launch at login")},
        {"settings: General, clearing all notes",
         [&] { qobject_cast<GeneralTabModel*>(rig.settingsRig().preferences()->pane())->requestClearAllData(); }, named("Cancel")},
        {"settings: Models", [&] { rig.settingsRig().preferences()->selectTab(QStringLiteral("engine")); }, named("Recognition language")},
        {"settings: Permissions", [&] { rig.settingsRig().preferences()->selectTab(QStringLiteral("permissions")); },
         [&] { return paneRow("rows", "buttonTitle"); }},
        {"settings: Advanced", [&] { rig.settingsRig().preferences()->selectTab(QStringLiteral("advanced")); },
         [&] { return paneRow("rows", "title"); }},
        {"settings: Support", [&] { rig.settingsRig().preferences()->selectTab(QStringLiteral("support")); },
         [&] { return paneRow("rows", "question"); }},
    };
    for (const Case& c : cases) {
        c.arrange();
        // The page is made at once; its controls are laid out at the window's next polish.
        ASSERT_TRUE(test::deliverPostedEvents());
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&view, 30000));
        expectEveryControlReachable(view, QString::fromLatin1(c.state), c.anchor());
    }
}

// The search box's button and the list's "no match" action do the same: one name for both.
TEST_F(AccessibilityBus, BothButtonsThatClearTheSearchHaveOneName)
{
    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    rig.addSampleNotes();
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();
    rig.window().setSearchText(QStringLiteral("nothing matches this"));
    ASSERT_TRUE(test::deliverPostedEvents());
    ASSERT_TRUE(QQuickTest::qWaitForPolish(rig.view(), 30000));
    QStringList names;
    for (const AccessibleNode& node : treeShowing(QStringLiteral("Clear search"))) {
        if (node.role == QLatin1String("push button") && node.name.startsWith(QStringLiteral("Clear"), Qt::CaseInsensitive))
            names << node.name;
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Clear search"), QStringLiteral("Clear search")}));
}

TEST_F(AccessibilityBus, EverySetupStepShowsEveryControl)
{
    SetupWindowRig rig({QStringLiteral("GNOME"), false});
    rig.settings().setString(QStringLiteral("selectedEngine"), QStringLiteral("whisper"));
    rig.models().progress[QStringLiteral("whisper-small")] = 0.42;
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready) << rig.warnings().join('\n').toStdString();
    rig.showAndWait();
    for (int step = 0; step <= 6; ++step) {
        rig.flow().restoreStep(step);
        ASSERT_TRUE(waitUntil([&] { return rig.pageShown(step); })) << step;
        const QString anchor = step == 6 ? QStringLiteral("Skip") : rig.flow().primaryButtonTitle();
        expectEveryControlReachable(*rig.view(), QStringLiteral("setup step %1").arg(step), anchor);
    }
}

TEST_F(AccessibilityBus, ControlsActThroughTheBus)
{
    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    rig.addSampleNotes();
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();

    const qsizetype notes = rig.store().notes().size();
    EXPECT_TRUE(press(QStringLiteral("push button"), QStringLiteral("New Note")));
    EXPECT_TRUE(waitUntil([&] { return rig.store().notes().size() == notes + 1; }));

    // A note of the list opened through the bus.
    const QUuid other = rig.window().notesModel()->noteAt(3).id;
    EXPECT_TRUE(press(QStringLiteral("list item"), rig.window().notesModel()->noteAt(3).title));
    EXPECT_TRUE(waitUntil([&] { return rig.window().selectedNoteID() == other; }));

    // The delete question: named by its question, its buttons by their words.
    EXPECT_TRUE(press(QStringLiteral("push button"), QStringLiteral("Delete note")));
    ASSERT_TRUE(waitUntil([&] { return rig.window().isConfirmingDelete(); }));
    EXPECT_TRUE(walker->find(QStringLiteral("dialog"), rig.window().deleteQuestion()).has_value());
    EXPECT_TRUE(press(QStringLiteral("push button"), QStringLiteral("Cancel")));
    EXPECT_TRUE(waitUntil([&] { return !rig.window().isConfirmingDelete(); }));

    // Settings: the Back button has its name; a check row toggles; the question is a dialog.
    rig.window().showSettingsPage();
    const auto generalPane = [&]() -> GeneralTabModel* {
        PreferencesViewModel* preferences = rig.settingsRig().preferences();
        return preferences ? qobject_cast<GeneralTabModel*>(preferences->pane()) : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return generalPane() != nullptr; }));
    GeneralTabModel* general = generalPane();
    const bool cues = general->soundCuesEnabled();
    std::optional<AccessibleNode> row;
    waitUntil([&] {
        return (row = walker->find(QStringLiteral("check box"), QStringLiteral("Play sounds when listening starts and stops")))
            .has_value();
    }, std::chrono::seconds(10));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->has("checked"), cues);
    EXPECT_TRUE(press(QStringLiteral("check box"), QStringLiteral("Play sounds when listening starts and stops"),
                      row->actions.contains(QStringLiteral("Toggle")) ? QStringLiteral("Toggle") : QStringLiteral("Press")));
    EXPECT_TRUE(waitUntil([&] { return general->soundCuesEnabled() != cues; }));
    EXPECT_TRUE(press(QStringLiteral("push button"), QStringLiteral("Clear all notes")));
    ASSERT_TRUE(waitUntil([&] { return general->confirmationVisible(); }));
    EXPECT_TRUE(walker->find(QStringLiteral("dialog"), general->confirmationTitle()).has_value());
    EXPECT_TRUE(press(QStringLiteral("push button"), QStringLiteral("Cancel")));
    EXPECT_TRUE(waitUntil([&] { return !general->confirmationVisible(); }));
    EXPECT_TRUE(press(QStringLiteral("page tab"), QStringLiteral("Advanced")));
    EXPECT_TRUE(waitUntil([&] { return rig.settingsRig().preferences()->selectedTabRaw() == QStringLiteral("advanced"); }));
    EXPECT_TRUE(press(QStringLiteral("push button"), QStringLiteral("Notes")));
    EXPECT_TRUE(waitUntil([&] { return rig.window().destination() == MainWindowDestination::notes; }));
}

TEST_F(FocusHeard, EveryPageAndQuestionOfTheMainWindowPutsTheFocusOnAControl)
{
    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    rig.addSampleNotes();
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();
    MainWindow& window = rig.window();
    expectFocusHeard(QStringLiteral("the window shown"), window.notesModel()->noteAt(0).title);

    const auto general = [&] { return qobject_cast<GeneralTabModel*>(rig.settingsRig().preferences()->pane()); };
    struct Case {
        const char* change;
        std::function<void()> act;
        const char* heard;
    };
    const Case cases[] = {
        {"settings shown", [&] { rig.controller().setMainWindowDestination(MainWindowDestination::settings); }, "Notes"},
        {"clearing all notes asked", [&] { general()->requestClearAllData(); }, "Cancel"},
        {"clearing all notes cancelled", [&] { general()->cancelConfirmation(); }, "Notes"},
        {"back on the notes", [&] { window.showNotesPage(); }, "Settings"},
        {"insights shown", [&] { window.showUsagePage(); }, "Notes"},
        {"back on the notes from insights", [&] { window.showNotesPage(); }, "Insights"},
        {"a delete asked", [&] { window.requestDelete(); }, "Cancel"},
        {"the delete cancelled", [&] { window.cancelDelete(); }, "Insights"},
    };
    for (const Case& c : cases) {
        c.act();
        expectFocusHeard(QString::fromLatin1(c.change), QString::fromLatin1(c.heard));
        EXPECT_FALSE(KeyboardFocus::stranded(rig.view()->contentItem())) << c.change;
    }
}

TEST_F(FocusHeard, EverySetupStepPutsTheFocusOnAControl)
{
    SetupWindowRig rig({QStringLiteral("GNOME"), false});
    rig.settings().setString(QStringLiteral("selectedEngine"), QStringLiteral("whisper"));
    rig.models().progress[QStringLiteral("whisper-small")] = 0.42;
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready) << rig.warnings().join('\n').toStdString();
    rig.showAndWait();
    expectFocusHeard(QStringLiteral("the window shown"), rig.flow().primaryButtonTitle());
    for (int step = 1; step <= 6; ++step) {
        rig.flow().restoreStep(step);
        ASSERT_TRUE(waitUntil([&] { return rig.pageShown(step); })) << step;
        // The primary button when it can be pressed, else the step's first control.
        QString expected = rig.flow().isPrimaryButtonEnabled() && rig.flow().showsFooter() ? rig.flow().primaryButtonTitle() : QString();
        if (expected.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return !KeyboardFocus::stranded(rig.view()->contentItem()); })) << step;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(rig.view()->activeFocusItem());
            expected = face ? face->text(QAccessible::Name) : QString();
            EXPECT_NE(rig.view()->activeFocusItem()->objectName(), QStringLiteral("primaryButton")) << step;
        }
        expectFocusHeard(QStringLiteral("setup step %1").arg(step), expected);
    }
}

// The setup's buttons through the bus, and a button drawn disabled says so there.
TEST_F(AccessibilityBus, TheSetupsButtonsActThroughTheBusAndTellTheirState)
{
    SetupWindowRig rig({QStringLiteral("GNOME"), false});
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready) << rig.warnings().join('\n').toStdString();
    rig.showAndWait();
    ASSERT_EQ(rig.flow().activeStepIndex(), 0);
    EXPECT_TRUE(press(QStringLiteral("push button"), rig.flow().primaryButtonTitle()));
    EXPECT_TRUE(waitUntil([&] {
        rig.scheduler().runUntilIdle();
        return rig.flow().activeStepIndex() == 1;
    }));

    // The engine cards are radio buttons, the chosen one checked.
    rig.flow().restoreStep(4);
    ASSERT_TRUE(waitUntil([&] { return rig.pageShown(4); }));
    std::optional<AccessibleNode> whisper;
    waitUntil([&] { return (whisper = walker->find(QStringLiteral("radio button"), QStringLiteral("Whisper"))).has_value(); },
              std::chrono::seconds(10));
    ASSERT_TRUE(whisper);
    EXPECT_FALSE(whisper->has("checked"));
    EXPECT_TRUE(walker->act(*whisper, QStringLiteral("Press")));
    EXPECT_TRUE(waitUntil([&] { return rig.settings().string(QStringLiteral("selectedEngine")) == QStringLiteral("whisper"); }));
    EXPECT_TRUE(waitUntil([&] {
        const auto now = walker->find(QStringLiteral("radio button"), QStringLiteral("Whisper"));
        return now && now->has("checked");
    }));

    // The trial: Continue is drawn disabled until a take worked, and says so on the bus.
    rig.flow().restoreStep(6);
    ASSERT_TRUE(waitUntil([&] { return rig.pageShown(6); }));
    CompleteStepModel* complete = rig.flow().completeStep();
    ASSERT_TRUE(complete);
    ASSERT_FALSE(complete->continueEnabled());
    std::optional<AccessibleNode> next;
    waitUntil([&] { return (next = walker->find(QStringLiteral("push button"), QStringLiteral("Continue"))).has_value(); });
    ASSERT_TRUE(next);
    // Qt 6.4 shows every Qt Quick control as enabled: the button says it is unavailable in its
    // description, and pressing it does nothing.
    EXPECT_EQ(next->description, QStringLiteral("Unavailable"));
    // The walker answers once this process has taken the action; what the press set going is
    // posted or on the flow's virtual clock by then.
    EXPECT_TRUE(press(QStringLiteral("push button"), QStringLiteral("Continue")));
    ASSERT_TRUE(test::deliverPostedEvents());
    rig.scheduler().runUntilIdle();
    ASSERT_TRUE(test::deliverPostedEvents());
    EXPECT_EQ(rig.completions(), 0);
    EXPECT_TRUE(press(QStringLiteral("push button"), QStringLiteral("Skip")));
    EXPECT_TRUE(waitUntil([&] {
        rig.scheduler().runUntilIdle();
        return rig.completions() == 1;
    }));
}

// An option that cannot be changed now is drawn with a cross: the bus tells it unchecked and
// unavailable, since Qt 6.4 shows every Qt Quick control as enabled.
TEST_F(AccessibilityBus, AnOptionThatCannotBeChangedSaysSo)
{
    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();
    rig.window().showSettingsPage();
    ASSERT_TRUE(waitUntil([&] { return rig.settingsRig().preferences() != nullptr; }));
    rig.settingsRig().preferences()->selectTab(QStringLiteral("advanced"));
    // The rig has no language model: titles cannot be made, though the setting is on.
    ASSERT_TRUE(rig.settings().boolean(settings_keys::enableAITitleGeneration));

    std::optional<AccessibleNode> titles;
    waitUntil([&] { return (titles = walker->find(QStringLiteral("check box"), settings_texts::titlesTitle())).has_value(); },
              std::chrono::seconds(10));
    ASSERT_TRUE(titles);
    EXPECT_FALSE(titles->has("checked"));
    EXPECT_TRUE(titles->description.startsWith(QStringLiteral("Unavailable"))) << titles->description.toStdString();
    // What the row says about why stays readable.
    EXPECT_GT(titles->description.size(), QStringLiteral("Unavailable").size());

    const auto copy = walker->find(QStringLiteral("check box"), settings_texts::copyToClipboardTitle());
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->description.contains(QStringLiteral("Unavailable"))) << copy->description.toStdString();
    EXPECT_EQ(copy->has("checked"), rig.settings().boolean(settings_keys::copyTranscriptionsToClipboard));
}

// The words of the main window's pages and questions are labels a screen reader reads.
// A long line is shown in paragraphs of a few thousand characters, broken at a space or, with
// no space near, between two characters; a screen reader reads the note as it is written, with
// no line break it does not have and no character more.
TEST_F(AccessibilityBus, ALongNoteIsReadAsWritten)
{
    QString spaced;
    while (spaced.size() < 3 * NoteBodyEditor::longLine)
        spaced += QStringLiteral("Words run on in one line. ");
    QString unspaced;
    for (int i = 0; unspaced.size() < 3 * NoteBodyEditor::longLine; ++i)
        unspaced += QString::number(i * 7919 % 1000003, 36);
    const QString body = QStringLiteral("A first line\n") + spaced + QLatin1Char('\n') + unspaced + QStringLiteral("\nThe end");

    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    const QUuid id = rig.store().createNote(std::nullopt, body, 1.0f, std::nullopt, std::nullopt).id;
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();
    rig.window().selectNote(id);
    ASSERT_TRUE(waitUntil([&] { return rig.window().bodyEditor()->isComplete(); }));

    std::optional<AccessibleNode> editor;
    ASSERT_TRUE(waitUntil([&] {
        editor = walker->find(QStringLiteral("text"), QStringLiteral("Note"));
        return editor && editor->text.startsWith(QStringLiteral("A first line"));
    }, std::chrono::seconds(10)));
    const QString read = walker->wholeText(*editor);
    qsizetype at = 0;
    while (at < std::min(read.size(), body.size()) && read[at] == body[at])
        ++at;
    EXPECT_EQ(read.size(), body.size());
    EXPECT_EQ(at, body.size()) << "differs from " << at << ": \"" << read.mid(at, 20).toStdString() << "\"";
}

TEST_F(AccessibilityBus, TheMainWindowsTextsAreRead)
{
    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    rig.addSampleNotes();
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();

    rig.window().requestDelete();
    EXPECT_TRUE(labelShowing(QStringLiteral("The note is removed from this computer. This cannot be undone.")));
    rig.window().cancelDelete();

    rig.window().showUsagePage();
    EXPECT_TRUE(labelShowing(QStringLiteral("App activity will appear here after your first dictation.")));

    // Each permission row: its title, what it is for and whether it is granted.
    rig.window().showSettingsPage();
    ASSERT_TRUE(waitUntil([&] { return rig.settingsRig().preferences() != nullptr; }));
    rig.settingsRig().preferences()->selectTab(QStringLiteral("permissions"));
    ASSERT_TRUE(waitUntil([&] { return rig.settingsRig().preferences()->selectedTabRaw() == QStringLiteral("permissions"); }));
    const QVariantList rows = rig.settingsRig().preferences()->pane()->property("rows").toList();
    ASSERT_FALSE(rows.isEmpty());
    for (const QVariant& row : rows) {
        const QVariantMap fields = row.toMap();
        SCOPED_TRACE(fields.value(QStringLiteral("title")).toString().toStdString());
        EXPECT_TRUE(labelShowing(fields.value(QStringLiteral("title")).toString()));
        EXPECT_TRUE(labelShowing(fields.value(QStringLiteral("description")).toString()));
        const QString state = fields.value(QStringLiteral("granted")).toBool() ? settings_texts::permissionGranted()
                                                                              : fields.value(QStringLiteral("stateTitle")).toString();
        EXPECT_FALSE(state.isEmpty());
        EXPECT_TRUE(labelShowing(state));
    }
}

// Each setup page's title and explanation are read, the window is named after the page, and
// moving on tells a screen reader the new name.
TEST_F(AccessibilityBus, EverySetupStepIsReadAndItsChangeAnnounced)
{
    SetupWindowRig rig({QStringLiteral("GNOME"), false});
    rig.settings().setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    rig.settings().setString(settings_keys::selectedModelId, QStringLiteral("whisper-small"));
    rig.models().errors[QStringLiteral("whisper-small")] = QStringLiteral("The download stopped: the disk is full.");
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready) << rig.warnings().join('\n').toStdString();
    rig.showAndWait();

    const auto windowNamed = [&](const QString& name) {
        return waitUntil([&] {
            const std::vector<AccessibleNode> nodes = walker->tree();
            return std::any_of(nodes.begin(), nodes.end(), [&](const AccessibleNode& node) {
                return node.role == QLatin1String("frame") && node.name == name;
            });
        }, std::chrono::seconds(10));
    };
    struct Page {
        int step;
        std::function<QString()> title;
        std::function<QString()> explanation;
        QString role = QStringLiteral("label");
    };
    FirstRunSetupModel& flow = rig.flow();
    const Page pages[] = {
        {0, [&] { return flow.welcomeTitle(); }, [&] { return flow.welcomeFeatures().value(0).toMap().value(QStringLiteral("text")).toString(); }},
        {1, [&] { return flow.microphone().title(); }, [&] { return flow.microphone().description(); }},
        {3, [&] { return flow.accessibility().title(); }, [&] { return flow.accessibility().description(); }},
        {4, [&] { return flow.engineSelection().title(); }, [&] { return flow.engineSelection().subtitle(); }},
        // A failed download is an alert, named by its model.
        {5, [&] { return flow.modelDownload().title(); },
         [] {
             return ModelVariant::variant(QStringLiteral("whisper-small"))->displayName
                    + QStringLiteral(": The download stopped: the disk is full.");
         },
         QStringLiteral("alert")},
        {6, [&] { return flow.completeStep()->title(); }, [&] { return flow.completeStep()->prompt(); }},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.step);
        flow.restoreStep(page.step);
        ASSERT_TRUE(waitUntil([&] { return rig.pageShown(page.step); }));
        EXPECT_TRUE(labelShowing(page.title()));
        EXPECT_FALSE(page.explanation().isEmpty());
        EXPECT_TRUE(labelShowing(page.explanation(), page.role));
        EXPECT_TRUE(windowNamed(page.step == 0 ? QStringLiteral("Welcome to Murmo") : page.title()));
    }

    // Continue on the welcome page, pressed from the keyboard: the window's new name is told.
    flow.restoreStep(0);
    ASSERT_TRUE(waitUntil([&] { return rig.pageShown(0); }));
    ASSERT_TRUE(walker->listen());
    walker->events();
    auto* primary = rig.view()->rootObject()->findChild<QQuickItem*>(QStringLiteral("primaryButton"));
    ASSERT_TRUE(primary);
    primary->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(rig.view(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] {
        rig.scheduler().runUntilIdle();
        return flow.activeStepIndex() == 1;
    }));
    const QString next = flow.microphone().title();
    std::vector<test::AccessibleEvent> heard;
    EXPECT_TRUE(waitUntil([&] {
        for (const test::AccessibleEvent& event : walker->events()) {
            heard.push_back(event);
            if (event.type == QLatin1String("object:property-change:accessible-name") && event.role == QLatin1String("frame")
                && event.name == next)
                return true;
        }
        return false;
    }, std::chrono::seconds(10))) << heard.size() << " events, none naming the window \"" << next.toStdString() << "\"";
}

// A drop-down from the keyboard as a screen reader follows it: the open menu is a list named like
// the control whose options are named, the chosen one selected; the highlighted option has the
// focus and each move sends its focus event. The control is a combo box labelled by what the
// choice is about, whose value (for AT-SPI its name, as Qt's and GTK's own combo boxes tell it)
// is the chosen option, and changes, with its event, when the keys choose another.
TEST_F(AccessibilityBus, ADropDownsOptionsAreReadAsTheKeysMove)
{
    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();
    rig.window().showSettingsPage();
    GeneralTabModel* general = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        PreferencesViewModel* preferences = rig.settingsRig().preferences();
        return (general = preferences ? qobject_cast<GeneralTabModel*>(preferences->pane()) : nullptr) != nullptr;
    }));
    MurmoDropdownModel* dropdown = general->microphoneDropdown();
    const QAbstractItemModel* rows = dropdown->rowsModel();
    QStringList titles;
    for (int row = 0; row < rows->rowCount(); ++row)
        titles << rows->index(row, 0).data(MurmoDropdownRows::titleRole).toString();
    ASSERT_GE(titles.size(), 2);
    const QString label = QStringLiteral("Microphone");
    const QString before = dropdown->selectedTitle();

    QQuickItem* control = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (control = labelledItem(rig.view()->contentItem(), QAccessible::ComboBox, label)) != nullptr; }));
    // The control on the bus, found by its label.
    const auto onBus = [&](const QString& labelName) {
        std::optional<AccessibleNode> found;
        for (const AccessibleNode& node : walker->tree()) {
            if (node.role == QLatin1String("combo box") && node.labelledBy == labelName && (!found || node.has("showing")))
                found = node;
        }
        return found;
    };
    std::optional<AccessibleNode> shown = onBus(label);
    ASSERT_TRUE(shown) << "no combo box labelled \"" << label.toStdString() << "\" on the bus";
    EXPECT_EQ(shown->name, before);
    EXPECT_EQ(shown->description, QString());
    ASSERT_TRUE(walker->listen());
    control->forceActiveFocus(Qt::TabFocusReason);
    const auto heard = [&](const std::function<bool(const test::AccessibleEvent&)>& wanted) {
        std::vector<test::AccessibleEvent> all;
        const bool found = waitUntil([&] {
            for (const test::AccessibleEvent& event : walker->events()) {
                all.push_back(event);
                if (wanted(event))
                    return true;
            }
            return false;
        }, std::chrono::seconds(10));
        if (!found) {
            for (const test::AccessibleEvent& event : all)
                ADD_FAILURE() << "heard " << event.type.toStdString() << " " << event.detail << " " << event.role.toStdString()
                              << " \"" << event.name.toStdString() << "\"";
        }
        return found;
    };
    EXPECT_TRUE(heard([&](const test::AccessibleEvent& event) { return event.focusOn(QStringLiteral("combo box"), before); }));

    QTest::keyClick(rig.view(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return dropdown->isExpanded(); }));
    const int first = dropdown->highlightedIndex();
    ASSERT_GE(first, 0);
    EXPECT_TRUE(heard([&](const test::AccessibleEvent& event) { return event.focusOn(QStringLiteral("list item"), titles[first]); }));

    // The list and its options as the bus shows them.
    std::vector<AccessibleNode> options;
    ASSERT_TRUE(waitUntil([&] {
        options.clear();
        std::optional<AccessibleNode> list;
        for (const AccessibleNode& node : walker->tree()) {
            if (node.role == QLatin1String("list") && node.name == label && node.has("showing"))
                list = node;
            else if (list && node.role == QLatin1String("list item") && node.path.startsWith(list->path + QLatin1Char('.')))
                options.push_back(node);
        }
        return options.size() == static_cast<std::size_t>(titles.size());
    }, std::chrono::seconds(10))) << options.size() << " options on the bus";
    for (std::size_t i = 0; i < options.size(); ++i) {
        SCOPED_TRACE(titles[static_cast<int>(i)].toStdString());
        EXPECT_EQ(options[i].name, titles[static_cast<int>(i)]);
        EXPECT_EQ(options[i].has("selected"), titles[static_cast<int>(i)] == before);
        EXPECT_EQ(options[i].has("focused"), static_cast<int>(i) == first);
    }

    // Each move is heard; Return chooses, and the control's value is the choice.
    const int next = (first + 1) % static_cast<int>(titles.size());
    QTest::keyClick(rig.view(), next > first ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_TRUE(heard([&](const test::AccessibleEvent& event) { return event.focusOn(QStringLiteral("list item"), titles[next]); }));
    QTest::keyClick(rig.view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !dropdown->isExpanded(); }));
    EXPECT_EQ(dropdown->selectedTitle(), titles[next]);
    bool renamed = false;
    bool refocused = false;
    EXPECT_TRUE(heard([&](const test::AccessibleEvent& event) {
        renamed = renamed
            || (event.type == QLatin1String("object:property-change:accessible-name") && event.role == QLatin1String("combo box")
                && event.name == titles[next]);
        refocused = refocused || event.focusOn(QStringLiteral("combo box"), titles[next]);
        return renamed && refocused;
    })) << "value change heard: " << renamed << ", focus back: " << refocused;
    EXPECT_TRUE(waitUntil([&] {
        shown = onBus(label);
        return shown && shown->name == titles[next];
    }, std::chrono::seconds(10))) << (shown ? shown->name.toStdString() : std::string("no combo box"));
    EXPECT_EQ(shown ? shown->description : QString(), QString());

    // With a search field the field has the keys; the arrows hand the focus to the highlighted
    // option, heard as before, and typing hands it back to the field.
    rig.settingsRig().preferences()->selectTab(QStringLiteral("engine"));
    EngineTabModel* engine = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (engine = qobject_cast<EngineTabModel*>(rig.settingsRig().preferences()->pane())) != nullptr; }));
    MurmoDropdownModel* languages = engine->languageDropdown();
    const QString languageLabel = QStringLiteral("Recognition language");
    ASSERT_TRUE(waitUntil([&] {
        return (control = labelledItem(rig.view()->contentItem(), QAccessible::ComboBox, languageLabel)) != nullptr;
    }));
    const QString languageBefore = languages->selectedTitle();
    EXPECT_TRUE(waitUntil([&] { return (shown = onBus(languageLabel)) && shown->name == languageBefore; }, std::chrono::seconds(10)))
        << (shown ? shown->name.toStdString() : std::string("no combo box"));
    control->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(rig.view(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return languages->isExpanded() && languages->isSearchFocused(); }));
    QTest::keyClick(rig.view(), Qt::Key_Down);
    const int highlighted = languages->highlightedIndex();
    ASSERT_GE(highlighted, 0);
    const QString language =
        languages->rowsModel()->index(highlighted, 0).data(MurmoDropdownRows::titleRole).toString();
    EXPECT_TRUE(heard([&](const test::AccessibleEvent& event) { return event.focusOn(QStringLiteral("list item"), language); }));
    QTest::keyClick(rig.view(), Qt::Key_E);
    EXPECT_TRUE(waitUntil([&] { return languages->isSearchFocused(); }));
    EXPECT_EQ(languages->searchText(), QStringLiteral("e"));
    QTest::keyClick(rig.view(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !languages->isExpanded(); }));
    EXPECT_TRUE(waitUntil([&] { return (shown = onBus(languageLabel)) && shown->name == languageBefore; }, std::chrono::seconds(10)));

}

}  // namespace
}  // namespace murmo
