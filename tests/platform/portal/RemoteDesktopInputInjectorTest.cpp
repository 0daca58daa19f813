// Keys through the RemoteDesktop portal: the real xdg-desktop-portal frontend on a private bus,
// the suite's backend behind it.
#include "app/permissions/PermissionManager.h"
#include "core/ManualScheduler.h"
#include "core/SettingsStore.h"
#include "platform/accessibility/AccessibilityService.h"
#include "platform/input/InputTexts.h"
#include "platform/input/RemoteDesktopInputInjector.h"
#include "platform/permissions/AccessTexts.h"
#include "platform/permissions/LinuxPermissionBackend.h"
#include "support/FakePortal.h"
#include "support/QtTestUtils.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <string>

namespace murmo {
namespace {

using Key = test::FakePortalBackend::Key;
using test::PortalRig;
using test::waitUntil;

class RemoteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rig.isRunning())
            GTEST_SKIP() << rig.why().toStdString();
    }

    std::unique_ptr<RemoteDesktopInputInjector> open()
    {
        QString reason;
        RestoreTokenStore tokens{[this] { return storedToken; }, [this](const QString& token) { storedToken = token; }};
        auto injector = RemoteDesktopInputInjector::open(rig.clientBus(QStringLiteral("murmo")), tokens, &reason);
        EXPECT_TRUE(injector) << reason.toStdString();
        return injector;
    }

    static bool typed(RemoteDesktopInputInjector& injector, const QString& text)
    {
        std::atomic<int> result{-1};
        injector.typeText(text, [&](bool ok) { result = ok ? 1 : 0; });
        waitUntil([&] { return result.load() >= 0; });
        return result.load() == 1;
    }

    static QList<Key> taps(std::initializer_list<int> keysyms)
    {
        QList<Key> keys;
        for (int keysym : keysyms)
            keys << Key{keysym, 1} << Key{keysym, 0};
        return keys;
    }

    PortalRig rig;
    QString storedToken;
};

TEST_F(RemoteDesktopTest, OneKeyboardSessionTypesTextByKeysymAndPastes)
{
    auto injector = open();
    ASSERT_TRUE(injector);
    // Not at once: the desktop asks the user first.
    EXPECT_FALSE(injector->isAvailable());
    EXPECT_EQ(injector->unavailableReason(), input_texts::remoteDesktopAsking());
    ASSERT_TRUE(waitUntil([&] { return !injector->isAsking(); }));
    ASSERT_TRUE(injector->isAvailable()) << injector->unavailableReason().toStdString();
    EXPECT_EQ(rig.backend().record().selectedTypes, 1u) << "the keyboard, nothing else";

    ASSERT_TRUE(typed(*injector, QStringLiteral("Hé ✓\n")));
    const QList<Key> text = taps({XKB_KEY_H, XKB_KEY_eacute, XKB_KEY_space, int(xkb_utf32_to_keysym(U'✓')), XKB_KEY_Return});
    // The frontend answers before its backend has the key.
    ASSERT_TRUE(waitUntil([&] { return rig.backend().record().keysyms.size() >= text.size(); }));
    EXPECT_EQ(rig.backend().record().keysyms, text);

    rig.backend().clearKeys();
    ASSERT_TRUE(injector->postPasteChord(PasteChord::ctrlV));
    ASSERT_TRUE(waitUntil([&] { return rig.backend().record().keysyms.size() >= 4; }));
    EXPECT_EQ(rig.backend().record().keysyms,
              (QList<Key>{{XKB_KEY_Control_L, 1}, {XKB_KEY_v, 1}, {XKB_KEY_v, 0}, {XKB_KEY_Control_L, 0}}));
}

// The desktop types a keysym with a key of its layout and drops one without a key (mutter): the
// characters the desktop's keymap lacks are known before typing.
TEST_F(RemoteDesktopTest, TheCharactersTheDesktopsLayoutLacksAreKnownBeforeTyping)
{
    auto injector = open();
    ASSERT_TRUE(injector);
    ASSERT_TRUE(waitUntil([&] { return !injector->isAsking(); }));
    KeysymSet us;
    for (const char32_t c : std::u32string(U"abcdefghijklmnopqrstuvwxyzZ .,"))
        us.insert(xkb_utf32_to_keysym(c));
    injector->setKeymapSource([us] { return std::optional<KeysymSet>(us); });
    EXPECT_EQ(injector->untypable(QStringLiteral("café Zürich naïve\nü")), QStringLiteral("éüï"));
    EXPECT_EQ(injector->untypable(QStringLiteral("cafe")), QString());
}

// A seat with no keyboard of its own (GNOME with none plugged in) gets the session's keyboard, and
// its clients a keymap, only once a key of it was pressed: Murmo wakes it with a lone Shift before
// it judges or types anything, and where the keymap never comes nothing is typed and nothing is
// reported as typed.
TEST_F(RemoteDesktopTest, TheFirstTextWaitsForTheDesktopsKeymapOfTheNewKeyboard)
{
    auto injector = open();
    ASSERT_TRUE(injector);
    ASSERT_TRUE(waitUntil([&] { return !injector->isAsking(); }));
    KeysymSet us;
    for (const char32_t c : std::u32string(U"abcdefghijklmnopqrstuvwxyzGK "))
        us.insert(xkb_utf32_to_keysym(c));
    PortalRig* rigOf = &rig;
    injector->setKeymapSource([us, rigOf]() -> std::optional<KeysymSet> {
        if (rigOf->backend().record().keysyms.contains(Key{XKB_KEY_Shift_L, 0}))
            return us;
        return std::nullopt;
    });
    EXPECT_EQ(injector->untypable(QStringLiteral("Grüße aus Köln")), QStringLiteral("üßö"));
    EXPECT_EQ(rig.backend().record().keysyms, taps({XKB_KEY_Shift_L}));

    rig.backend().clearKeys();
    injector->setKeymapSource([] { return std::optional<KeysymSet>(); });
    EXPECT_FALSE(typed(*injector, QStringLiteral("aus")));
    EXPECT_EQ(rig.backend().record().keysyms, taps({XKB_KEY_Shift_L})) << "nothing but the wake";
}

TEST_F(RemoteDesktopTest, TheSecondStartRestoresTheSessionWithoutAskingAgain)
{
    {
        auto first = open();
        if (first && first->portalVersion() < 2)
            GTEST_SKIP() << "this xdg-desktop-portal offers RemoteDesktop version " << first->portalVersion()
                         << ", which keeps no sessions between runs";
        ASSERT_TRUE(waitUntil([&] { return !first->isAsking(); }));
        ASSERT_TRUE(first->isAvailable()) << first->unavailableReason().toStdString();
    }
    EXPECT_EQ(rig.backend().record().persistModeAsked, 2u);
    EXPECT_EQ(rig.backend().record().dialogsShown, 1);
    ASSERT_FALSE(storedToken.isEmpty()) << "the portal gave no restore token";
    const QString firstToken = storedToken;

    auto second = open();
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitUntil([&] { return !second->isAsking(); }));
    ASSERT_TRUE(second->isAvailable()) << second->unavailableReason().toStdString();
    EXPECT_EQ(rig.backend().record().restoreDataGiven, "murmotest/granted-keyboard");
    EXPECT_EQ(rig.backend().record().dialogsShown, 1) << "the user was asked again";
    EXPECT_NE(storedToken, firstToken) << "a token serves one restore; the new one is kept";
}

TEST_F(RemoteDesktopTest, ARefusalOrAnEndedSessionArrivesLaterAndNothingIsTyped)
{
    struct Case {
        const char* name;
        test::FakePortalBackend::Answers answers;
        QString reason;
    };
    const Case cases[] = {
        {"declined in the dialog", {0, 0, 0, 1}, input_texts::remoteDesktopDeclined()},
        {"devices refused", {0, 0, 1, 0}, input_texts::remoteDesktopDeclined()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.backend().setAnswers(c.answers);
        rig.backend().setAnswerDelayMs(300);
        auto injector = open();
        ASSERT_TRUE(injector);
        EXPECT_TRUE(injector->isAsking());
        ASSERT_TRUE(waitUntil([&] { return !injector->isAsking(); }));
        EXPECT_FALSE(injector->isAvailable());
        EXPECT_EQ(injector->unavailableReason(), c.reason);
        EXPECT_FALSE(injector->postPasteChord(PasteChord::ctrlV));
        EXPECT_FALSE(typed(*injector, QStringLiteral("x")));
        EXPECT_TRUE(rig.backend().record().keysyms.isEmpty());
    }

    rig.backend().setAnswers({});
    auto injector = open();
    ASSERT_TRUE(injector);
    ASSERT_TRUE(waitUntil([&] { return injector->isAvailable(); }));
    rig.backend().closeRemoteSession();
    ASSERT_TRUE(waitUntil([&] { return !injector->isAvailable(); }));
    EXPECT_EQ(injector->unavailableReason(), input_texts::remoteDesktopClosed());
    EXPECT_FALSE(typed(*injector, QStringLiteral("x")));
}


class BusOn final : public AccessibilityService {
public:
    bool isEnabled() override { return true; }
    bool enable() override { return true; }
    AccessibleElementPtr focusedElement() override { return nullptr; }
};

class SomeMicrophone final : public MicrophoneProbe {
public:
    MicrophonePresence presence() override { return MicrophonePresence::present; }
};

// The setup's accessibility step and the Permissions pane show what the permission manager says
// insertion can do. The desktop answers the portal's question while Murmo runs: the manager says
// so as soon as it answers, with no check of its own in between.
TEST_F(RemoteDesktopTest, ThePermissionsSayWhatTheDesktopAnsweredAsSoonAsItAnswers)
{
    qputenv("XDG_SESSION_TYPE", "wayland");
    struct Case {
        const char* name;
        uint start;
        QString detail;
    };
    for (const Case& c : {Case{"allowed", 0, access_texts::remoteDesktop()},
                          Case{"declined", 1, input_texts::remoteDesktopDeclined()}}) {
        SCOPED_TRACE(c.name);
        rig.backend().setAnswers({.start = c.start});
        rig.backend().setAnswerDelayMs(300);
        auto injector = open();
        ASSERT_TRUE(injector);
        ManualScheduler main{"main"};
        auto settings = SettingsStore::inMemory();
        BusOn accessibility;
        LinuxPermissionBackend backend(main, accessibility, *injector, std::make_unique<SomeMicrophone>());
        PermissionManager permissions(main, *settings, backend, nullptr, false);
        ASSERT_TRUE(permissions.accessibilityDetail().contains(input_texts::remoteDesktopAsking()))
            << permissions.accessibilityDetail().toStdString();
        int told = 0;
        QObject::connect(&permissions, &PermissionManager::accessibilityStateChanged, [&] { ++told; });

        ASSERT_TRUE(waitUntil([&] { return !injector->isAsking(); }));
        EXPECT_EQ(told, 1);
        EXPECT_TRUE(permissions.accessibilityDetail().contains(c.detail)) << permissions.accessibilityDetail().toStdString();
        EXPECT_FALSE(permissions.accessibilityDetail().contains(input_texts::remoteDesktopAsking()));
    }
    qunsetenv("XDG_SESSION_TYPE");
}

}  // namespace
}  // namespace murmo
