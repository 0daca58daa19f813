// What a screen reader meets on the accessibility bus as things change: a choice made through the
// bus is made, lists are read in the order they are shown, text that comes and goes is told,
// and every step, menu, question and failure is heard where it happens.

#include "AccessibilityBusFixture.h"
#include "MainWindowRig.h"
#include "SetupWindowRig.h"
#include "core/SettingsKeys.h"
#include "data/notes/TranscriptionStore.h"
#include "speech/ModelVariant.h"
#include "speech/types/EngineType.h"
#include "ui/common/KeyboardFocus.h"
#include "ui/common/MurmoDropdownModel.h"
#include "ui/common/MurmoDropdownRows.h"
#include "ui/main/NoteBodyEditor.h"
#include "ui/main/NoteListModel.h"
#include "ui/settings/EngineTabModel.h"
#include "ui/settings/GeneralTabModel.h"
#include "ui/settings/HotkeySettingsModel.h"
#include "ui/settings/PreferencesViewModel.h"
#include "ui/settings/SupportTabModel.h"
#include "ui/setup/FirstRunSetupModel.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

namespace murmo {
namespace {

using test::AccessibilityBus;
using test::AccessibleEvent;
using test::AccessibleNode;
using test::labelledItem;
using test::waitUntil;

QString modelName(const char* id) { return ModelVariant::variant(QString::fromLatin1(id))->displayName; }

// The settings pane shown now, once it is of type `Pane`.
template <typename Pane>
Pane* paneOf(MainWindowRig& rig)
{
    Pane* pane = nullptr;
    waitUntil([&] {
        PreferencesViewModel* preferences = rig.settingsRig().preferences();
        return (pane = preferences ? qobject_cast<Pane*>(preferences->pane()) : nullptr) != nullptr;
    });
    return pane;
}

// The main window made, shown and on its settings page, General first.
bool showSettings(MainWindowRig& rig, QSize size = QSize(960, 700))
{
    if (rig.createView(size).status() != QQuickView::Ready)
        return false;
    rig.showAndWait();
    rig.window().showSettingsPage();
    return paneOf<GeneralTabModel>(rig) != nullptr;
}

// A choice made through the bus is made as a click makes it: Toggle, which a screen reader or a
// switch offers for radio buttons and check boxes, as well as Press.
TEST_F(AccessibilityBus, AChoiceToggledThroughTheBusIsMade)
{
    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    rig.settings().setString(settings_keys::selectedEngine, QStringLiteral("whisper"));
    rig.settings().setString(settings_keys::selectedModelId, QStringLiteral("whisper-tiny"));
    ASSERT_TRUE(showSettings(rig));
    GeneralTabModel* general = paneOf<GeneralTabModel>(rig);
    HotkeySettingsModel* hotkeys = general->hotkeys();
    ASSERT_TRUE(hotkeys->fnKeyEnabled());
    const bool launching = general->launchAtLogin();

    struct Case {
        const char* tab;
        QString role;
        QString name;
        std::function<bool()> made;
        bool checked;  // what the bus then tells of the control
    };
    const Case cases[] = {
        {"general", QStringLiteral("check box"), QStringLiteral("Launch at login"),
         [&] { return general->launchAtLogin() != launching; }, !launching},
        {"general", QStringLiteral("radio button"), hotkeys->toggleModeTitle(),
         [&] { return hotkeys->fnKeyMode() == QLatin1String("double"); }, true},
        {"engine", QStringLiteral("radio button"), modelName("whisper-base"),
         [&] { return rig.settings().string(settings_keys::selectedModelId) == QLatin1String("whisper-base"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        rig.settingsRig().preferences()->selectTab(QString::fromLatin1(c.tab));
        std::optional<AccessibleNode> node;
        ASSERT_TRUE(waitUntil([&] { return (node = walker->find(c.role, c.name)).has_value(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(node->actions.contains(QStringLiteral("Toggle"))) << node->actions.join(',').toStdString();
        EXPECT_TRUE(walker->act(*node, QStringLiteral("Toggle")));
        EXPECT_TRUE(waitUntil(c.made));
        EXPECT_TRUE(waitUntil([&] {
            const auto now = walker->find(c.role, c.name);
            return now && now->has("checked") == c.checked;
        }, std::chrono::seconds(10)));
    }
    // The model chosen is the one the next dictation runs on.
    EXPECT_EQ(rig.settings().string(settings_keys::selectedModelId), QStringLiteral("whisper-base"));

    // The engines are options of their own: Toggle on the other one switches the engine.
    EngineTabModel* engine = paneOf<EngineTabModel>(rig);
    ASSERT_TRUE(engine);
    QString other;
    for (const QVariant& row : engine->engines()) {
        if (!row.toMap().value(QStringLiteral("selected")).toBool())
            other = row.toMap().value(QStringLiteral("name")).toString();
    }
    ASSERT_FALSE(other.isEmpty());
    std::optional<AccessibleNode> row;
    ASSERT_TRUE(waitUntil([&] { return (row = walker->find(QStringLiteral("check box"), other)).has_value(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(walker->act(*row, QStringLiteral("Toggle")));
    EXPECT_TRUE(waitUntil([&] { return rig.settings().string(settings_keys::selectedEngine) != QLatin1String("whisper"); }));
}

TEST_F(AccessibilityBus, ASetupChoiceToggledThroughTheBusIsMade)
{
    SetupWindowRig rig({QStringLiteral("GNOME"), false});
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready) << rig.warnings().join('\n').toStdString();
    rig.showAndWait();
    struct Case {
        int step;
        QString name;
        const SettingKey* key;
        QString value;
    };
    const Case cases[] = {
        {4, QStringLiteral("Whisper"), &settings_keys::selectedEngine, QStringLiteral("whisper")},
        {5, modelName("whisper-tiny"), &settings_keys::selectedModelId, QStringLiteral("whisper-tiny")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        rig.flow().restoreStep(c.step);
        ASSERT_TRUE(waitUntil([&] { return rig.pageShown(c.step); }));
        ASSERT_NE(rig.settings().string(*c.key), c.value);
        std::optional<AccessibleNode> card;
        ASSERT_TRUE(waitUntil([&] { return (card = walker->find(QStringLiteral("radio button"), c.name)).has_value(); },
                              std::chrono::seconds(10)));
        EXPECT_TRUE(walker->act(*card, QStringLiteral("Toggle")));
        EXPECT_TRUE(waitUntil([&] { return rig.settings().string(*c.key) == c.value; }));
        EXPECT_TRUE(waitUntil([&] {
            const auto now = walker->find(QStringLiteral("radio button"), c.name);
            return now && now->has("checked");
        }, std::chrono::seconds(10)));
    }
}


}  // namespace
}  // namespace murmo
