// Which window is in front on Wayland. Where the compositor names its windows (sway), the window
// is its; the process comes from the accessibility bus only where the focused element belongs to
// that window. Where it does not (KWin, GNOME Shell), the bus's own windows, each saying whether it
// is active, name the window; a focus the bus last reported in a window no longer active is not
// the front.

#include "platform/accessibility/AccessibilityService.h"
#include "platform/windows/AccessibilityFocusWindowSystem.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace murmo {
namespace {

TEST(FrontApplicationTest, AnAppIdAndAProgramNameAreOneApplicationWhenTheirNamesAgree)
{
    struct Case {
        const char* appId;
        const char* program;
        bool same;
    };
    for (const Case& c : {
             Case{"org.xfce.mousepad", "mousepad", true},
             Case{"foot", "foot", true},
             Case{"org.gnome.TextEditor", "gnome-text-editor", true},
             Case{"org.kde.kwrite", "kwrite", true},
             Case{"murmo-field-app", "murmo-field-app", true},
             Case{"chromium", "chromium", true},
             // The focus a window reported last, while another window is in front.
             Case{"foot", "mousepad", false},
             Case{"org.xfce.mousepad", "murmo-field-app", false},
             Case{"", "mousepad", false},
             Case{"foot", "", false},
         }) {
        SCOPED_TRACE(std::string(c.appId) + " / " + c.program);
        EXPECT_EQ(sameApplication(QString::fromLatin1(c.appId), QString::fromLatin1(c.program)), c.same);
    }
}

// An element as the bus gives it: its application and the window holding it. The process ids are
// ones no process has, so the program's name comes from the application's own name.
class BusElement final : public AccessibleElement {
public:
    BusElement(qint32 pid, QString application, std::optional<AccessibleWindow> window)
        : pid_(pid), application_(std::move(application)), window_(std::move(window))
    {}
    std::optional<qint32> processId() override { return pid_; }
    QString applicationName() override { return application_; }
    std::optional<AccessibleWindow> window() override
    {
        ++windowAsked;
        return window_;
    }
    std::optional<AccessibleWindow> windowWhenFound() override { return found; }
    bool isTerminal() override { return false; }
    bool isPassword() override { return false; }
    bool isMultiLine() override { return false; }
    std::optional<QString> stringValue() override { return std::nullopt; }
    std::optional<TextRange> selectedRange() override { return std::nullopt; }
    bool canReplaceSelection() override { return false; }
    bool replaceSelection(const QString&) override { return false; }
    bool isValueSettable() override { return false; }
    bool setValue(const QString&) override { return false; }
    bool setSelectedRange(const TextRange&) override { return false; }

    // The window as the question that found the element read it.
    std::optional<AccessibleWindow> found;
    int windowAsked = 0;

private:
    qint32 pid_;
    QString application_;
    std::optional<AccessibleWindow> window_;
};

class Bus final : public AccessibilityService {
public:
    bool isEnabled() override { return true; }
    bool enable() override { return true; }
    AccessibleElementPtr focusedElement() override
    {
        if (focusUnanswered) {
            ++unanswered;
            return nullptr;
        }
        return focused;
    }
    std::vector<AccessibleElementPtr> activeWindows() override
    {
        if (activeUnanswered) {
            ++unanswered;
            return {};
        }
        return active;
    }
    quint64 unansweredQuestions() override { return unanswered; }

    AccessibleElementPtr focused;
    std::vector<AccessibleElementPtr> active;
    // The application asked about the focus, or about its windows, says nothing in time.
    bool focusUnanswered = false;
    bool activeUnanswered = false;
    quint64 unanswered = 0;
};

constexpr qint32 kMousepad = 2000000001;
constexpr qint32 kEditor = 2000000002;

AccessibleElementPtr element(qint32 pid, const char* application, std::optional<AccessibleWindow> window)
{
    return std::make_shared<BusElement>(pid, QString::fromLatin1(application), std::move(window));
}

AccessibleWindow window(quint64 key, const char* title, bool active)
{
    return AccessibleWindow{key, QString::fromLatin1(title), active};
}

// sway: two foot windows outside the bus are two targets, each its own window of no known process;
// the focus Mousepad reported last never lends its process to a window that is not Mousepad's.
TEST(FrontApplicationTest, TheCompositorsWindowGetsAProcessOnlyWhereTheFocusedElementIsInIt)
{
    struct Case {
        const char* name;
        ForeignToplevels::Toplevel toplevel;
        AccessibleElementPtr focused;
        qint32 processId;
    };
    const ForeignToplevels::Toplevel notes{7, QStringLiteral("org.xfce.mousepad"), QStringLiteral("notes.txt - Mousepad")};
    for (const Case& c : {
             Case{"a terminal outside the bus", {3, QStringLiteral("foot"), QStringLiteral("one")}, nullptr, 0},
             Case{"a second terminal", {4, QStringLiteral("foot"), QStringLiteral("two")}, nullptr, 0},
             Case{"a terminal after Mousepad had the focus", {4, QStringLiteral("foot"), QStringLiteral("two")},
                  element(kMousepad, "Mousepad", window(11, "notes.txt - Mousepad", true)), 0},
             Case{"a terminal started with its own app id", {5, QStringLiteral("scratch"), QStringLiteral("scratch")},
                  element(kMousepad, "Mousepad", window(11, "notes.txt - Mousepad", true)), 0},
             Case{"Mousepad with its focus", notes, element(kMousepad, "Mousepad", window(11, "notes.txt - Mousepad", true)),
                  kMousepad},
             Case{"Mousepad whose other window reported the focus last", notes,
                  element(kMousepad, "Mousepad", window(12, "todo.txt - Mousepad", false)), 0},
             Case{"Mousepad whose window could not be read", notes, element(kMousepad, "Mousepad", std::nullopt), kMousepad},
         }) {
        SCOPED_TRACE(c.name);
        const RunningApplication app = applicationOfToplevel(c.toplevel, c.focused.get());
        EXPECT_EQ(app.windowId, c.toplevel.id);
        EXPECT_EQ(app.processId, c.processId);
        EXPECT_EQ(app.desktopId, c.toplevel.appId);
    }
}

// KWin and GNOME Shell name no windows: the bus's window that says it is active is the front.
// After a switch from one window of a program to another (one process: Konsole, GNOME Terminal),
// the focus the bus told last may still be in the first: it is not taken for the front.
TEST(FrontApplicationTest, WithoutTheCompositorTheActiveWindowOnTheBusIsTheFront)
{
    struct Case {
        const char* name;
        AccessibleElementPtr focused;
        std::vector<AccessibleElementPtr> active;
        std::optional<quint64> windowId;  // none: nothing in front is known
        qint32 processId = 0;
    };
    const auto firstEditor = window(21, "one", true);
    const auto secondEditor = window(22, "two", true);
    for (const Case& c : {
             Case{"the focused element's window is active", element(kEditor, "Text Editor", firstEditor), {}, 21, kEditor},
             Case{"another window of the same process became active",
                  element(kEditor, "Text Editor", window(21, "one", false)),
                  {element(kEditor, "Text Editor", secondEditor)}, 22, kEditor},
             Case{"another application's window became active",
                  element(kEditor, "Text Editor", window(21, "one", false)),
                  {element(kMousepad, "Mousepad", window(31, "notes", true))}, 31, kMousepad},
             Case{"an application outside the bus is in front", element(kEditor, "Text Editor", window(21, "one", false)),
                  {}, std::nullopt},
             Case{"two windows still say they are active", element(kEditor, "Text Editor", window(21, "one", false)),
                  {element(kEditor, "Text Editor", secondEditor), element(kMousepad, "Mousepad", window(31, "notes", true))},
                  std::nullopt},
             Case{"a window in front whose application names no focused element", nullptr,
                  {element(kMousepad, "Mousepad", window(31, "notes", true))}, 31, kMousepad},
             Case{"nothing focused, nothing active", nullptr, {}, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        Bus bus;
        bus.focused = c.focused;
        bus.active = c.active;
        AccessibilityFocusWindowSystem windows(bus, nullptr);
        EXPECT_FALSE(windows.namesWindows()) << "none may mean that the front cannot be told";
        const std::optional<RunningApplication> front = windows.frontmostApplication();
        ASSERT_EQ(front.has_value(), c.windowId.has_value());
        if (!front)
            continue;
        EXPECT_EQ(front->windowId, *c.windowId);
        EXPECT_EQ(front->processId, c.processId);
    }
}

// A front that names none because an application did not answer in time (a terminal busy
// printing) is told apart from one where none is: nobody on the bus says it is active (a client
// outside the bus in front, foot on GNOME).
TEST(FrontApplicationTest, NoFrontIsUntoldOnlyWhereAnApplicationLeftTheQuestionUnanswered)
{
    const auto away = window(21, "one", false);
    const auto terminal = window(51, "~ - Terminal", true);
    struct Case {
        const char* name;
        AccessibleElementPtr focused;
        bool focusUnanswered;
        std::vector<AccessibleElementPtr> active;
        bool activeUnanswered;
        bool front;
        bool untold;
    };
    for (const Case& c : {
             Case{"nobody on the bus says it is in front", element(kEditor, "Text Editor", away), false, {}, false, false,
                  false},
             Case{"nothing focused, nothing active", nullptr, false, {}, false, false, false},
             Case{"the focused application does not answer", nullptr, true, {}, false, false, true},
             Case{"the applications' windows are not told", element(kEditor, "Text Editor", away), false, {}, true,
                  false, true},
             Case{"the focus is not told but the active window is", nullptr, true,
                  {element(kEditor, "Terminal", terminal)}, false, true, false},
         }) {
        SCOPED_TRACE(c.name);
        Bus bus;
        bus.focused = c.focused;
        bus.focusUnanswered = c.focusUnanswered;
        bus.active = c.active;
        bus.activeUnanswered = c.activeUnanswered;
        AccessibilityFocusWindowSystem windows(bus, nullptr);
        EXPECT_EQ(windows.frontmostApplication().has_value(), c.front);
        EXPECT_EQ(windows.frontLeftUntold(), c.untold);
        // Answered the next time, it is told: the window in front, or none for certain.
        bus.focusUnanswered = bus.activeUnanswered = false;
        bus.active.clear();
        EXPECT_FALSE(windows.frontmostApplication());
        EXPECT_FALSE(windows.frontLeftUntold());
    }
}

// The question that found the focused element already read its window's states, last of all it
// asked: the front is that window, and the application (a terminal busy echoing the keys typed
// before) is not asked for it a second time. An element found without its window is asked.
TEST(FrontApplicationTest, TheWindowReadWithTheFocusIsNotAskedForAgain)
{
    struct Case {
        const char* name;
        std::optional<AccessibleWindow> found;
        quint64 windowId;
        int asked;
    };
    for (const Case& c : {
             Case{"found with its window", window(41, "~ - Terminal", true), 41, 0},
             Case{"found without it", std::nullopt, 42, 1},
         }) {
        SCOPED_TRACE(c.name);
        auto element = std::make_shared<BusElement>(kEditor, QStringLiteral("Terminal"), window(42, "~ - Terminal", true));
        element->found = c.found;
        Bus bus;
        bus.focused = element;
        AccessibilityFocusWindowSystem windows(bus, nullptr);
        const std::optional<RunningApplication> front = windows.frontmostApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->windowId, c.windowId);
        EXPECT_EQ(front->processId, kEditor);
        EXPECT_EQ(element->windowAsked, c.asked);
    }
}

// Murmo's own element names no window here (its windows are known through Qt): its process is.
TEST(FrontApplicationTest, MurmosOwnFocusIsItsProcessWithoutAWindow)
{
    Bus bus;
    const auto self = static_cast<qint32>(::getpid());
    bus.focused = element(self, "Murmo", std::nullopt);
    AccessibilityFocusWindowSystem windows(bus, nullptr);
    const std::optional<RunningApplication> front = windows.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processId, self);
    EXPECT_EQ(front->windowId, 0u);
}

}  // namespace
}  // namespace murmo
