#include "app/hotkeys/HotkeyFormat.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "ui/settings/HotkeySettingsModel.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace murmo {
namespace {

constexpr int kKeyR = 19;
constexpr int kKeyA = 30;
constexpr int kKeyEsc = 1;
constexpr int kKeyUp = 103;

class HotkeyRecorderTest : public ::testing::Test {
protected:
    std::unique_ptr<SettingsStore> settings = SettingsStore::inMemory();
    NotificationCenter center;
    QObject target;  // stands for a window of ours
    std::vector<QString> posts;  // "UpdateHotkey{...}" or "CustomHotkeyRecordingDidBegin"
    std::unique_ptr<HotkeySettingsModel> model;

    void SetUp() override
    {
        settings_keys::registerDefaults(*settings);
        QObject* context = &target;
        center.addObserver(context, QString::fromLatin1(notification_names::updateHotkey), [this](const QVariantMap& info) {
            posts.push_back(info.isEmpty() ? QStringLiteral("UpdateHotkey")
                                           : QStringLiteral("UpdateHotkey %1 %2")
                                                 .arg(info.value("hotkeyModifiers").toString(), info.value("hotkeyKey").toString()));
        });
        center.addObserver(context, QString::fromLatin1(notification_names::customHotkeyRecordingDidBegin),
                           [this](const QVariantMap&) { posts.push_back(QStringLiteral("Begin")); });
        model = std::make_unique<HotkeySettingsModel>(*settings, center, HotkeySource{QStringLiteral("Right Ctrl"), false, {}, {}});
    }

    // A key press as Qt delivers it on X11 and Wayland: the Linux code plus 8.
    bool press(int linuxCode, Qt::KeyboardModifiers modifiers, int qtKey = Qt::Key_R)
    {
        QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, static_cast<quint32>(linuxCode + 8), 0, 0);
        return QCoreApplication::sendEvent(&target, &event) && event.isAccepted() && !deliveredToTarget;
    }
    bool deliveredToTarget = false;
};

TEST_F(HotkeyRecorderTest, DisplayStringInLinuxNotation)
{
    struct Case {
        const char* modifiers;
        const char* key;
        const char* shown;
    };
    const Case cases[] = {
        {"opt+cmd", "space", "Alt + Super + Space"},
        {"cmd+opt", "r", "Super + Alt + R"},
        {"ctrl+shift", "f5", "Ctrl + Shift + F5"},
        {"alt+bogus++fn", "return", "Alt + Fn + Return"},
        {"", "tab", "TAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modifiers);
        EXPECT_EQ(HotkeySettingsModel::displayString(c.modifiers, c.key), QString::fromUtf8(c.shown));
    }
    EXPECT_EQ(model->hotkeyDisplayString(), QStringLiteral("Alt + Super + Space"));  // nothing stored
}

TEST_F(HotkeyRecorderTest, RecordingStoresSortedModifiersAndPostsValuesFirst)
{
    model->toggleHotkeyRecording();
    EXPECT_TRUE(model->isRecordingHotkey());
    press(kKeyR, Qt::AltModifier | Qt::MetaModifier);
    EXPECT_FALSE(model->isRecordingHotkey());
    EXPECT_EQ(settings->string(settings_keys::hotkeyModifiers), QStringLiteral("cmd+opt"));
    EXPECT_EQ(settings->string(settings_keys::hotkeyKey), QStringLiteral("r"));
    EXPECT_EQ(model->hotkeyDisplayString(), QStringLiteral("Super + Alt + R"));
    const std::vector<QString> expected{"Begin", "UpdateHotkey cmd+opt r", "UpdateHotkey", "UpdateHotkey"};
    EXPECT_EQ(posts, expected);

    // The same hotkey again changes no stored value: one post with the values only.
    posts.clear();
    model->toggleHotkeyRecording();
    press(kKeyR, Qt::AltModifier | Qt::MetaModifier);
    const std::vector<QString> again{"Begin", "UpdateHotkey cmd+opt r"};
    EXPECT_EQ(posts, again);
}

TEST_F(HotkeyRecorderTest, RejectedKeysKeepRecordingAndAreStillTaken)
{
    struct Case {
        const char* name;
        int code;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"no modifier", kKeyA, Qt::NoModifier},
        {"shift alone", kKeyA, Qt::ShiftModifier},
        {"key without a name", kKeyUp, Qt::ControlModifier},
        {"a modifier key on its way", 29, Qt::ControlModifier},
        {"the Fn key", HotkeySettingsModel::fnKeyCode, Qt::ControlModifier},
    };
    model->toggleHotkeyRecording();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, c.modifiers, static_cast<quint32>(c.code + 8), 0, 0);
        EXPECT_TRUE(QCoreApplication::sendEvent(&target, &event));  // taken by the recorder
        EXPECT_TRUE(model->isRecordingHotkey());
    }
    EXPECT_FALSE(settings->hasStoredValue(settings_keys::hotkeyKey));
    EXPECT_FALSE(model->recorderMessage().isEmpty());

    // Escape with a modifier is a hotkey like any other.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::ControlModifier, kKeyEsc + 8, 0, 0);
    QCoreApplication::sendEvent(&target, &escape);
    EXPECT_EQ(settings->string(settings_keys::hotkeyKey), QStringLiteral("escape"));
}

TEST_F(HotkeyRecorderTest, EscapeCancelsAndNothingIsTakenAfterwards)
{
    model->toggleHotkeyRecording();
    posts.clear();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, kKeyEsc + 8, 0, 0);
    QCoreApplication::sendEvent(&target, &escape);
    EXPECT_FALSE(model->isRecordingHotkey());
    EXPECT_EQ(posts, std::vector<QString>{"UpdateHotkey"});

    // A key after the end reaches the window again and stores nothing.
    QKeyEvent later(QEvent::KeyPress, Qt::Key_R, Qt::AltModifier, kKeyR + 8, 0, 0);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &later));
    EXPECT_FALSE(settings->hasStoredValue(settings_keys::hotkeyKey));
}

TEST_F(HotkeyRecorderTest, LeavingThePaneOrTheWindowEndsTheRecording)
{
    model->toggleHotkeyRecording();
    posts.clear();
    model->cancelHotkeyRecording();
    EXPECT_FALSE(model->isRecordingHotkey());
    EXPECT_EQ(posts, std::vector<QString>{"UpdateHotkey"});
    model->cancelHotkeyRecording();  // not recording: nothing
    EXPECT_EQ(posts.size(), 1u);

    // A pane dropped while recording lets go of the keyboard too.
    model->toggleHotkeyRecording();
    model.reset();
    QKeyEvent later(QEvent::KeyPress, Qt::Key_R, Qt::AltModifier, kKeyR + 8, 0, 0);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &later));
}

TEST_F(HotkeyRecorderTest, TriggerSwitchesPostOncePerChangeAndModeNotAtAll)
{
    model->toggleFnKey();
    model->toggleCustomHotkey();
    EXPECT_EQ(posts, (std::vector<QString>{"UpdateHotkey", "UpdateHotkey"}));
    model->setFnKeyMode(QStringLiteral("double"));
    EXPECT_EQ(posts.size(), 2u);
    EXPECT_EQ(settings->string(settings_keys::fnKeyMode), QStringLiteral("double"));
    settings->setBool(settings_keys::customHotkeyEnabled, true);  // the same value again
    EXPECT_EQ(posts.size(), 2u);
}

TEST_F(HotkeyRecorderTest, DictationKeyRowsNameTheKeyOfThisMachine)
{
    EXPECT_EQ(model->holdModeTitle(), QStringLiteral("Hold Right Ctrl to record, release to stop"));
    EXPECT_EQ(model->toggleModeTitle(), QStringLiteral("Right Ctrl + Left Ctrl to start/stop (for long recordings)"));
    // Not known yet: the rows speak of the dictation key and say which keys it can be.
    HotkeySettingsModel unknown(*settings, center, HotkeySource{});
    EXPECT_EQ(unknown.holdModeTitle(), QStringLiteral("Hold the dictation key to record, release to stop"));
    EXPECT_TRUE(unknown.dictationKeyHelp().contains(QStringLiteral("Right Ctrl")));
}

}  // namespace
}  // namespace murmo
