// Insertion into a real Qt application under Xvfb with the accessibility bus: by accessibility,
// by verified paste and by keystrokes, each checked by reading the field back.
#include "app/insertion/TextInsertionManager.h"

#include "core/QtScheduler.h"
#include "core/SettingsStore.h"
#include "insertion_app/InsertionRig.h"
#include "insertion_app/Xterm.h"
#include "support/QtTestUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace murmo {
namespace {

using namespace std::chrono_literals;

const char* const kTexts[] = {
    "Hello from Murmo",
    "Grüße, ß und é — 中文 😀👍🏽",
};

class InsertionIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (qEnvironmentVariableIsEmpty("MURMO_TEST_X11_DISPLAY") || qEnvironmentVariableIsEmpty("MURMO_TEST_ATSPI")) {
            skipReason_ = "needs Xvfb and the accessibility bus (scripts/testenv)";
            return;
        }
        QString reason;
        windows_ = X11WindowSystem::open(&reason).release();
        input_ = XTestInputInjector::open(&reason).release();
        if (!windows_ || !input_) {
            skipReason_ = reason.toStdString();
            return;
        }
        accessibility_ = new AtspiAccessibilityService;
        if (!accessibility_->start()) {
            skipReason_ = accessibility_->unavailableReason().toStdString();
            return;
        }
        clipboard_ = createClipboard().release();
        app_ = new test::FieldApp;
        const QString problem = app_->start(QStringLiteral(MURMO_FIELD_APP), qEnvironmentVariable("MURMO_TEST_X11_DISPLAY"));
        if (!problem.isEmpty())
            failure_ = problem.toStdString();
    }

    static void TearDownTestSuite()
    {
        delete app_;
        delete clipboard_;
        delete accessibility_;
        delete input_;
        delete windows_;
    }

    void SetUp() override
    {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(failure_.empty()) << failure_;
        settings_ = SettingsStore::inMemory();
    }

    // Clears both fields, focuses one and waits until the window system and the accessibility
    // bus both report it.
    void prepare(const char* field)
    {
        ASSERT_TRUE(app_->clear());
        ASSERT_TRUE(app_->focus(field));
        ASSERT_TRUE(test::spinUntil(
            [&] {
                const auto front = windows_->frontmostApplication();
                const auto element = accessibility_->focusedElement();
                return front && front->processId == app_->pid() && element && element->processId() == app_->pid() &&
                       element->stringValue() == QString();
            },
            5s))
            << "the field app did not get the focus";
    }

    std::unique_ptr<TextInsertionManager> manager(AccessibilityService& accessibility, InputInjector& input,
                                                  UserNotifier* notifier = nullptr)
    {
        return std::make_unique<TextInsertionManager>(
            MainThreadScheduler::instance(), *settings_,
            TextInsertionManager::Platform{*windows_, accessibility, input, *clipboard_, notifier ? *notifier : notifier_},
            TextInsertionManager::OwnIdentity{static_cast<qint32>(getpid()), QStringLiteral("com.murmo.Murmo"), {}});
    }

    bool fieldBecomes(const char* field, const QString& expected)
    {
        return test::spinUntil([&] { return app_->text(field) == expected; }, 5s);
    }

    // Whether the manager has ended the insertion: nothing it does comes after this, no second
    // method and no clipboard put back.
    static bool insertionEnded(const TextInsertionManager& m)
    {
        return test::spinUntil([&] { return !m.isInserting(); }, 10s);
    }

    // Taps `keysym` through a connection of the test's own once the insertion has ended. The
    // manager's keys were synced to the server before it ended, so the tap reaches the front
    // window after every one of them: once the window has it, whatever a second method typed has
    // landed too.
    static bool tapAfterTheInsertion(const TextInsertionManager& m, KeySym keysym)
    {
        if (!insertionEnded(m))
            return false;
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        const KeyCode code = XKeysymToKeycode(display, keysym);
        if (code) {
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XSync(display, False);
        }
        XCloseDisplay(display);
        return code != 0;
    }

    // Every key the insertion sent has reached the field app: a Shift tap sent after them has.
    static bool fieldAppHasEveryKey(const TextInsertionManager& m)
    {
        const int before = app_->keyPresses();
        return before >= 0 && tapAfterTheInsertion(m, XK_Shift_L) &&
               test::spinUntil([&] { return app_->keyPresses() > before; }, 5s);
    }

    // What xterm got from the insertion, once a full stop typed after it has come through.
    static QString xtermReceivedAfter(const TextInsertionManager& m, const test::Xterm& xterm)
    {
        if (!tapAfterTheInsertion(m, XK_period) ||
            !test::spinUntil([&] { return xterm.received().endsWith(QLatin1Char('.')); }, 5s))
            return QStringLiteral("<the full stop typed after the insertion never came>");
        return xterm.received().chopped(1);
    }

    static inline test::FieldApp* app_ = nullptr;
    static inline X11WindowSystem* windows_ = nullptr;
    static inline XTestInputInjector* input_ = nullptr;
    static inline AtspiAccessibilityService* accessibility_ = nullptr;
    static inline Clipboard* clipboard_ = nullptr;
    static inline std::string skipReason_;
    static inline std::string failure_;
    std::unique_ptr<SettingsStore> settings_;
    test::RecordingNotifier notifier_;
};

// A field that stops answering holds only the accessibility bus's own thread: a question asked
// from here meanwhile is not held behind a call waiting on it (it gets no answer instead, and is
// counted as unanswered, not as "no focus"); once a call went unanswered the application is asked
// nothing more, and the bus answers again once it runs.
TEST_F(InsertionIntegrationTest, AFieldThatStopsAnsweringHoldsOnlyTheBusThread)
{
    prepare("single");
    const quint64 unansweredBefore = accessibility_->unansweredQuestions();
    const AccessibleElementPtr field = accessibility_->focusedElement();
    ASSERT_TRUE(field);
    EXPECT_EQ(accessibility_->unansweredQuestions(), unansweredBefore) << "an answered question counted as unanswered";
    Scheduler* bus = accessibility_->callQueue();
    ASSERT_NE(bus, nullptr);
    const auto pid = static_cast<pid_t>(app_->pid());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    std::atomic<bool> begun = false;
    std::atomic<bool> answered = false;
    bus->post([&begun, &answered, field] {
        begun = true;
        field->stringValue();
        answered = true;
    });
    ASSERT_TRUE(test::spinUntil([&] { return begun.load(); }, 5s));
    EXPECT_EQ(accessibility_->focusedElement(), nullptr);
    EXPECT_FALSE(answered) << "the question waited behind the call to the stopped field";
    EXPECT_EQ(accessibility_->unansweredQuestions(), unansweredBefore + 1);
    ASSERT_TRUE(test::spinUntil([&] { return answered.load(); }, 10s));

    // Known to be silent now, it is asked nothing more (nothing waits on it) until it runs again.
    std::atomic<bool> askedAgain = false;
    std::optional<QString> again = QStringLiteral("not asked");
    bus->post([&askedAgain, &again, field] {
        again = field->stringValue();
        askedAgain = true;
    });
    ASSERT_TRUE(test::spinUntil([&] { return askedAgain.load(); }, 5s));
    EXPECT_EQ(again, std::nullopt);
    EXPECT_EQ(accessibility_->focusedElement(), nullptr);
    EXPECT_EQ(accessibility_->unansweredQuestions(), unansweredBefore + 2)
        << "the focus of a silent application is not told, not none";

    ::kill(pid, SIGCONT);
    ASSERT_TRUE(test::spinUntil([&] { return answered.load(); }, 10s));
    EXPECT_TRUE(test::spinUntil(
        [&] {
            const auto element = accessibility_->focusedElement();
            return element && element->processId() == app_->pid();
        },
        5s));
}

// A window that hangs while its program's D-Bus thread goes on (Qt and GTK 4 answer pings there):
// a question asked from here is given up on long before the call into it times out, and once a
// call went unanswered the application is asked nothing more, however long after, until it
// answers a call again.
TEST_F(InsertionIntegrationTest, AWindowThatHangsWhileItsDBusThreadRunsIsAskedNothingUntilItAnswersACall)
{
    prepare("single");
    const AccessibleElementPtr field = accessibility_->focusedElement();
    ASSERT_TRUE(field);
    Scheduler* bus = accessibility_->callQueue();
    ASSERT_NE(bus, nullptr);
    constexpr int hangMs = 4000;
    ASSERT_TRUE(app_->hang(hangMs));
    test::spinFor(100ms);

    const quint64 unansweredBefore = accessibility_->unansweredQuestions();
    QElapsedTimer asked;
    asked.start();
    EXPECT_EQ(field->stringValue(), std::nullopt);
    EXPECT_EQ(accessibility_->unansweredQuestions(), unansweredBefore + 1);
    EXPECT_LT(asked.elapsed(), AtspiAccessibilityService::callTimeoutMs / 2)
        << "the main thread waited for the call into the hung window";

    // Past that call's time-out, and long past a ping's answer.
    test::spinFor(std::chrono::milliseconds(AtspiAccessibilityService::callTimeoutMs + 600));
    std::atomic<bool> done = false;
    std::atomic<qint64> tookMs = -1;
    std::optional<QString> again = QStringLiteral("not asked");
    bus->post([&done, &tookMs, &again, field] {
        QElapsedTimer took;
        took.start();
        again = field->stringValue();
        tookMs = took.elapsed();
        done = true;
    });
    ASSERT_TRUE(test::spinUntil([&] { return done.load(); }, 5s));
    EXPECT_EQ(again, std::nullopt);
    EXPECT_LT(tookMs.load(), AtspiAccessibilityService::callTimeoutMs / 2)
        << "the hung application was asked again and waited for";

    // Running again, it answers the call that waited for it, and is asked again.
    EXPECT_TRUE(test::spinUntil([&] { return field->stringValue() == QString(); }, std::chrono::milliseconds(2 * hangMs)));
}

TEST_F(InsertionIntegrationTest, AccessibilityInsertsIntoBothFields)
{
    for (const char* field : {"single", "multi"}) {
        for (const char* raw : kTexts) {
            const QString text = QString::fromUtf8(raw);
            prepare(field);
            auto m = manager(*accessibility_, *input_);
            m->captureInsertionTarget();
            m->insertText(text);
            EXPECT_TRUE(fieldBecomes(field, text)) << field << ": " << app_->text(field).toStdString();
        }
    }
    EXPECT_TRUE(notifier_.shown.empty());
}

// The accessibility bus tells when the focus moves, also to another field of the same window:
// where the desktop names no window in front, that is what tells a new place from the same one.
TEST_F(InsertionIntegrationTest, TheFocusMovingToAnotherFieldIsHeard)
{
    prepare("single");
    // Events of the focusing itself may still be on their way.
    test::spinFor(300ms);
    const auto before = accessibility_->focusChanges();
    ASSERT_TRUE(before.has_value()) << "focus events are not followed";
    test::spinFor(300ms);
    EXPECT_EQ(accessibility_->focusChanges(), before) << "nothing moved the focus";
    ASSERT_TRUE(app_->focus("multi"));
    EXPECT_TRUE(test::spinUntil([&] { return accessibility_->focusChanges() > before; }, 5s));
}

// The focused element comes with its window as the same question read it: the window that asked
// now describes, active.
TEST_F(InsertionIntegrationTest, TheFocusedFieldComesWithItsActiveWindow)
{
    prepare("single");
    const auto element = accessibility_->focusedElement();
    ASSERT_TRUE(element);
    const std::optional<AccessibleWindow> found = element->windowWhenFound();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->active);
    EXPECT_EQ(found, element->window());
}

TEST_F(InsertionIntegrationTest, VerifiedPasteInsertsOnce)
{
    test::ReadOnlyAccessibility readOnly(*accessibility_);
    for (const char* raw : kTexts) {
        const QString text = QString::fromUtf8(raw);
        prepare("single");
        auto m = manager(readOnly, *input_);
        m->captureInsertionTarget();
        m->insertText(text);
        EXPECT_TRUE(fieldBecomes("single", text)) << app_->text("single").toStdString();
        ASSERT_TRUE(fieldAppHasEveryKey(*m));
        EXPECT_EQ(app_->text("single").toStdString(), text.toStdString());
    }
}

TEST_F(InsertionIntegrationTest, KeystrokesTypeUnicodeAndLines)
{
    test::ReadOnlyAccessibility readOnly(*accessibility_);
    test::NoPasteInput noPaste(*input_);
    struct Case {
        const char* field;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"single", QString::fromUtf8(kTexts[1]), QString::fromUtf8(kTexts[1])},
        {"single", QStringLiteral("Mixed Case; symbols: #@!?"), QStringLiteral("Mixed Case; symbols: #@!?")},
        {"multi", QStringLiteral("first line\nsecond línea"), QStringLiteral("first line\nsecond línea")},
        {"single", QStringLiteral("one\ntwo"), QStringLiteral("one two")},
    };
    for (const Case& c : cases) {
        prepare(c.field);
        auto m = manager(readOnly, noPaste);
        m->captureInsertionTarget();
        m->insertText(c.text);
        EXPECT_TRUE(fieldBecomes(c.field, c.expected)) << c.field << ": " << app_->text(c.field).toStdString();
    }
}

// Turns a lock modifier on for the test's lifetime and sees every keymap change meanwhile.
class LockedModifier {
public:
    explicit LockedModifier(KeySym lockKey)
    {
        display_ = XOpenDisplay(qgetenv("DISPLAY").constData());
        if (!display_)
            return;
        mask_ = XkbKeysymToModifiers(display_, lockKey);
        if (mask_)
            XkbLockModifiers(display_, XkbUseCoreKbd, mask_, mask_);
        // The server announces a keymap when synthesized keys first follow another keyboard's;
        // one harmless key now keeps that announcement out of what the test counts.
        if (const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L)) {
            XTestFakeKeyEvent(display_, shift, True, CurrentTime);
            XTestFakeKeyEvent(display_, shift, False, CurrentTime);
        }
        XSync(display_, False);
    }
    ~LockedModifier()
    {
        if (!display_)
            return;
        if (mask_)
            XkbLockModifiers(display_, XkbUseCoreKbd, mask_, 0);
        XCloseDisplay(display_);
    }
    bool isOn() const
    {
        XkbStateRec state{};
        return display_ && mask_ && XkbGetState(display_, XkbUseCoreKbd, &state) == Success &&
               (state.locked_mods & mask_) == mask_;
    }
    // Keyboard mapping changes announced since the last call.
    int keymapChanges()
    {
        XSync(display_, False);
        int changes = 0;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard)
                ++changes;
        }
        return changes;
    }

private:
    Display* display_ = nullptr;
    unsigned int mask_ = 0;
};

TEST_F(InsertionIntegrationTest, KeystrokesWithNumLockOnUseTheLayoutsOwnKeys)
{
    test::ReadOnlyAccessibility readOnly(*accessibility_);
    test::NoPasteInput noPaste(*input_);
    LockedModifier numLock(XK_Num_Lock);
    if (!numLock.isOn())
        GTEST_SKIP() << "the X server's keymap has no Num Lock modifier";
    const QString text = QStringLiteral("Hello, World 42; ok?");
    prepare("single");
    numLock.keymapChanges();
    auto m = manager(readOnly, noPaste);
    m->captureInsertionTarget();
    m->insertText(text);
    EXPECT_TRUE(fieldBecomes("single", text)) << app_->text("single").toStdString();
    // Every character is on the layout: no keycode had to be given a character.
    EXPECT_EQ(numLock.keymapChanges(), 0);
}

// The user holds a modifier or has a lock on while Murmo types (the key pressed for the next
// dictation, Caps Lock): each character arrives as dictated, never a shortcut or a capital, and
// the key is still down (the lock still on) afterwards.
TEST_F(InsertionIntegrationTest, KeystrokesArriveExactlyWhateverTheUserHoldsOrLocks)
{
    test::ReadOnlyAccessibility readOnly(*accessibility_);
    test::NoPasteInput noPaste(*input_);
    struct Case {
        const char* name;
        KeySym held;  // NoSymbol: none
        KeySym locked;
    };
    const Case cases[] = {
        {"Right Ctrl held", XK_Control_R, NoSymbol},
        {"Shift held", XK_Shift_L, NoSymbol},
        {"Alt held", XK_Alt_L, NoSymbol},
        {"Caps Lock on", NoSymbol, XK_Caps_Lock},
        {"Caps Lock on and Right Ctrl held", XK_Control_R, XK_Caps_Lock},
    };
    const QString text = QStringLiteral("Mixed Case hello, World 42; ok?");
    Display* display = XOpenDisplay(qgetenv("DISPLAY").constData());
    ASSERT_NE(display, nullptr);
    const auto isDown = [&](KeyCode keycode) {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare("single");
        const KeyCode held = c.held == NoSymbol ? 0 : XKeysymToKeycode(display, c.held);
        std::optional<LockedModifier> lock;
        if (c.locked != NoSymbol) {
            lock.emplace(c.locked);
            ASSERT_TRUE(lock->isOn());
        }
        if (held) {
            XTestFakeKeyEvent(display, held, True, CurrentTime);
            XSync(display, False);
        }
        auto m = manager(readOnly, noPaste);
        m->captureInsertionTarget();
        m->insertText(text);
        EXPECT_TRUE(fieldBecomes("single", text)) << app_->text("single").toStdString();
        if (held) {
            EXPECT_TRUE(isDown(held));
            XTestFakeKeyEvent(display, held, False, CurrentTime);
            XSync(display, False);
        }
        if (lock) {
            EXPECT_TRUE(lock->isOn());
        }
    }
    XCloseDisplay(display);
}

// Another client grabs the keyboard (an open menu: the test plays it on a connection of its own)
// while the field app stays the focused, active window. Neither the paste keys nor typed keys
// reach the menu; a menu closed within the bound gets the text to the field after all, one left
// open leaves it on the clipboard with the notice.
TEST_F(InsertionIntegrationTest, AMenuHoldingTheKeyboardGetsNoKeys)
{
    test::ReadOnlyAccessibility readOnly(*accessibility_);
    test::NoPasteInput noPaste(*input_);
    const QString text = QStringLiteral("the weather today");
    struct Case {
        const char* name;
        InputInjector* input;
        int closesAfterMs;  // 0: stays open
    };
    const Case cases[] = {
        {"paste, the menu closes after 1 s", input_, 1000},
        {"typed, the menu closes after 1 s", &noPaste, 1000},
        {"typed, the menu stays open", &noPaste, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare("single");
        Display* menu = XOpenDisplay(nullptr);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(XGrabKeyboard(menu, DefaultRootWindow(menu), False, GrabModeAsync, GrabModeAsync, CurrentTime),
                  GrabSuccess);
        XSync(menu, False);
        int keysToMenu = 0;
        const auto readMenu = [&] {
            XEvent event;
            while (XCheckTypedEvent(menu, KeyPress, &event))
                ++keysToMenu;
        };
        bool open = true;
        const auto close = [&] {
            readMenu();
            XUngrabKeyboard(menu, CurrentTime);
            XSync(menu, False);
            open = false;
        };
        if (c.closesAfterMs > 0)
            QTimer::singleShot(c.closesAfterMs, [&] { close(); });
        test::RecordingNotifier notifier;
        auto m = manager(readOnly, *c.input, &notifier);
        m->captureInsertionTarget();
        m->insertText(text);
        if (c.closesAfterMs > 0) {
            EXPECT_TRUE(fieldBecomes("single", text)) << app_->text("single").toStdString();
            EXPECT_TRUE(insertionEnded(*m));
            EXPECT_TRUE(notifier.shown.empty());
        } else {
            EXPECT_TRUE(insertionEnded(*m));
            EXPECT_EQ(app_->text("single"), QString());
            EXPECT_EQ(clipboard_->text(Selection::clipboard), text);
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].first, QStringLiteral("Text Copied"));
            close();
        }
        EXPECT_FALSE(open);
        readMenu();
        EXPECT_EQ(keysToMenu, 0);
        XCloseDisplay(menu);
    }
}

// Posts nothing, as a terminal that binds no paste to the chord does nothing with it.
class IgnoredPasteInput final : public InputInjector {
public:
    explicit IgnoredPasteInput(InputInjector& inner) : inner_(inner) {}
    bool isAvailable() const override { return inner_.isAvailable(); }
    QString unavailableReason() const override { return inner_.unavailableReason(); }
    bool postPasteChord(PasteChord) override { return true; }
    void typeText(const QString& text, std::function<void(bool)> done) override { inner_.typeText(text, std::move(done)); }
    void typeTextInRuns(const QString& text, TypingPlan plan, std::function<void(bool)> done) override
    {
        inner_.typeTextInRuns(text, std::move(plan), std::move(done));
    }

private:
    InputInjector& inner_;
};

TEST_F(InsertionIntegrationTest, DictationReachesXtermOnceAndNeverRunsAsCommands)
{
    struct Case {
        const char* name;
        QString text;
        bool pasteIgnored;
    };
    const Case cases[] = {
        {"one line", QStringLiteral("echo dictated into xterm"), false},
        {"two lines", QStringLiteral("first line\nsecond line"), false},
        {"one line, paste ignored", QStringLiteral("echo typed instead"), true},
        {"two lines, paste ignored", QStringLiteral("rm -rf build\nmake"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Xterm xterm;
        const QString problem = xterm.start(*windows_);
        if (problem.startsWith(QLatin1String("xterm is not installed")))
            GTEST_SKIP() << problem.toStdString();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        IgnoredPasteInput ignoring(*input_);
        test::RecordingNotifier notifier;
        auto m = manager(*accessibility_, c.pasteIgnored ? static_cast<InputInjector&>(ignoring) : *input_, &notifier);
        m->captureInsertionTarget();
        ASSERT_EQ(m->currentUsageSource().name, TextInsertionManager::applicationDisplayName(xterm.application()));
        m->insertText(c.text);
        const bool multiLine = c.text.contains(QLatin1Char('\n'));
        if (c.pasteIgnored && multiLine) {
            // Never typed where a line break would run a command: left on the clipboard, said so.
            EXPECT_TRUE(test::spinUntil([&] { return !notifier.shown.empty(); }, 5s));
            EXPECT_EQ(xtermReceivedAfter(*m, xterm).toStdString(), "");
            ASSERT_EQ(notifier.shown.size(), 1u);
            EXPECT_EQ(notifier.shown[0].second, QStringLiteral("Text has been copied to clipboard. Press Shift+Insert to paste."));
            EXPECT_EQ(clipboard_->text(Selection::primary), c.text);
            continue;
        }
        EXPECT_TRUE(test::spinUntil([&] { return xterm.received() == c.text; }, 5s)) << xterm.received().toStdString();
        EXPECT_EQ(xtermReceivedAfter(*m, xterm).toStdString(), c.text.toStdString());
        EXPECT_TRUE(notifier.shown.empty());
    }
}

TEST_F(InsertionIntegrationTest, PreviousClipboardIsRestoredWhenTheSettingIsOff)
{
    test::ReadOnlyAccessibility readOnly(*accessibility_);
    const QString previous = QStringLiteral("the user's own clipboard ✂");
    const QString text = QStringLiteral("dictated text");

    settings_->setBool(QStringLiteral("copyTranscriptionsToClipboard"), false);
    prepare("single");
    ASSERT_TRUE(app_->copy(previous));
    auto m = manager(readOnly, *input_);
    m->captureInsertionTarget();
    m->insertText(text);
    EXPECT_TRUE(fieldBecomes("single", text));
    EXPECT_TRUE(test::spinUntil([&] { return app_->clipboard() == previous; }, 5s)) << app_->clipboard().toStdString();

    settings_->setBool(QStringLiteral("copyTranscriptionsToClipboard"), true);
    prepare("single");
    ASSERT_TRUE(app_->copy(previous));
    m->captureInsertionTarget();
    m->insertText(text);
    EXPECT_TRUE(fieldBecomes("single", text));
    ASSERT_TRUE(insertionEnded(*m));
    EXPECT_EQ(app_->clipboard(), text);
}

// The field application is starved right after the paste keys reach it (stopped, as a process
// that gets no processor for seconds on a loaded machine) and takes the paste once it runs again.
// It answers the ping after the keys only then: the paste is waited for, not typed a second time.
class StallingInput final : public InputInjector {
public:
    StallingInput(InputInjector& inner, qint32 target, std::chrono::milliseconds stall)
        : inner_(inner), target_(target), stall_(stall)
    {
    }
    ~StallingInput() override { ::kill(target_, SIGCONT); }
    bool isAvailable() const override { return inner_.isAvailable(); }
    QString unavailableReason() const override { return inner_.unavailableReason(); }
    bool postPasteChord(PasteChord chord) override
    {
        const bool posted = inner_.postPasteChord(chord);
        ::kill(target_, SIGSTOP);
        QTimer::singleShot(stall_, [target = target_] { ::kill(target, SIGCONT); });
        return posted;
    }
    void typeText(const QString& text, std::function<void(bool)> done) override { inner_.typeText(text, std::move(done)); }
    void typeTextInRuns(const QString& text, TypingPlan plan, std::function<void(bool)> done) override
    {
        inner_.typeTextInRuns(text, std::move(plan), std::move(done));
    }

private:
    InputInjector& inner_;
    qint32 target_;
    std::chrono::milliseconds stall_;
};

TEST_F(InsertionIntegrationTest, APasteTakenLateByAStarvedApplicationLandsOnce)
{
    test::ReadOnlyAccessibility readOnly(*accessibility_);
    const QString text = QStringLiteral("taken late");
    prepare("single");
    StallingInput stalling(*input_, app_->pid(), 3s);
    auto m = manager(readOnly, stalling);
    m->captureInsertionTarget();
    m->insertText(text);
    EXPECT_TRUE(fieldBecomes("single", text)) << app_->text("single").toStdString();
    ASSERT_TRUE(fieldAppHasEveryKey(*m));
    EXPECT_EQ(app_->text("single").toStdString(), text.toStdString());
    EXPECT_TRUE(notifier_.shown.empty());
}

// The user copied in an application that then stopped answering (stopped here with SIGSTOP, as a
// hung one), and dictates into another. Its clipboard can be neither read nor given back: it is
// not borrowed, and the text is typed. The question to the stopped owner is answered "no" within
// its bound, where Qt would wait five seconds per format on the main thread.
TEST_F(InsertionIntegrationTest, AStoppedClipboardOwnerKeepsItsClipboardAndTheTextIsTyped)
{
    test::ReadOnlyAccessibility readOnly(*accessibility_);
    const QString copied = QStringLiteral("copied before it hung");
    const QString text = QStringLiteral("dictated meanwhile");
    settings_->setBool(QStringLiteral("copyTranscriptionsToClipboard"), false);
    test::FieldApp owner;
    ASSERT_EQ(owner.start(QStringLiteral(MURMO_FIELD_APP), qEnvironmentVariable("MURMO_TEST_X11_DISPLAY")), QString());
    ASSERT_TRUE(owner.copy(copied));
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const Atom clipboardAtom = XInternAtom(x, "CLIPBOARD", False);
    const Window ownerWindow = XGetSelectionOwner(x, clipboardAtom);
    ASSERT_NE(ownerWindow, Window(None));
    prepare("single");

    const auto ownerAnswers = [](Selection selection) {
        auto answer = std::make_shared<std::optional<bool>>();
        clipboard_->whenOwnerAnswers(selection, [answer](bool answered) { *answer = answered; });
        test::spinUntil([&] { return answer->has_value(); }, 5s);
        return *answer;
    };
    EXPECT_EQ(ownerAnswers(Selection::clipboard), true) << "a running owner answers";
    {
        ::kill(static_cast<pid_t>(owner.pid()), SIGSTOP);
        const auto resume = qScopeGuard([&] { ::kill(static_cast<pid_t>(owner.pid()), SIGCONT); });
        EXPECT_EQ(ownerAnswers(Selection::clipboard), false);

        test::RecordingNotifier notifier;
        auto m = manager(readOnly, *input_, &notifier);
        m->captureInsertionTarget();
        m->insertText(text);
        EXPECT_TRUE(fieldBecomes("single", text)) << app_->text("single").toStdString();
        EXPECT_TRUE(insertionEnded(*m));
        EXPECT_EQ(XGetSelectionOwner(x, clipboardAtom), ownerWindow) << "Murmo took the clipboard over";
        EXPECT_TRUE(notifier.shown.empty());
    }
    XCloseDisplay(x);
    EXPECT_EQ(owner.clipboard(), copied);

    // Murmo's own offer is read without asking anyone.
    ASSERT_TRUE(clipboard_->setText(QStringLiteral("Murmo's own"), Selection::clipboard));
    std::optional<bool> own;
    clipboard_->whenOwnerAnswers(Selection::clipboard, [&](bool answered) { own = answered; });
    EXPECT_EQ(own, true);
}

}  // namespace
}  // namespace murmo

