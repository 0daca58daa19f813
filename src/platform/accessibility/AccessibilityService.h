#pragma once

#include "core/Scheduler.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace murmo {

// A span of text in characters (Unicode code points), the unit AT-SPI offsets count in.
struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const TextRange&) const = default;
};

// The top-level window (frame, dialog or window) of an application's accessibility tree.
struct AccessibleWindow {
    // Nonzero, the same while the window lives, different for two windows (also of one process).
    quint64 key = 0;
    QString title;
    // The window says it is the active one, as its application says now.
    bool active = false;
    bool operator==(const AccessibleWindow&) const = default;
};

// One element of another application's accessibility tree (normally the focused text field).
// Every call is bounded in time: a hung application makes it fail, never block for long. Calls
// made on the service's call queue go straight to the application; from another thread they wait
// for the queue.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;

    // The owning process, when it can be read.
    virtual std::optional<qint32> processId() = 0;
    // The name the owning application gives itself on the accessibility bus ("Mousepad"), when
    // it gives one.
    virtual QString applicationName() { return {}; }
    // The top-level window holding the element, its title and active state read now; none where
    // it cannot be found (an element of this process, or an application that does not answer).
    virtual std::optional<AccessibleWindow> window() { return std::nullopt; }
    // That window as the question that handed out this element read it, last of all it asked;
    // none where that question did not read it (then ask window()). Spares a look at the window in
    // front a second round of calls into an application that may be slow to answer.
    virtual std::optional<AccessibleWindow> windowWhenFound() { return std::nullopt; }
    virtual bool isTerminal() = 0;
    virtual bool isPassword() = 0;
    // True only when the element says it is multi-line (a line break may be typed into it).
    virtual bool isMultiLine() = 0;

    // The whole text; none for password fields (never read) or elements without text.
    virtual std::optional<QString> stringValue() = 0;
    // The first selection, or the caret as an empty range when nothing is selected.
    virtual std::optional<TextRange> selectedRange() = 0;

    // Whether the selection can be replaced in place (the element is editable text).
    virtual bool canReplaceSelection() = 0;
    // Replaces the current selection (or inserts at the caret) and puts the caret after it.
    virtual bool replaceSelection(const QString& text) = 0;
    // Whether the whole text can be set.
    virtual bool isValueSettable() = 0;
    virtual bool setValue(const QString& text) = 0;
    virtual bool setSelectedRange(const TextRange& range) = 0;
};

using AccessibleElementPtr = std::shared_ptr<AccessibleElement>;

// The desktop's accessibility service (AT-SPI on Linux).
class AccessibilityService {
public:
    virtual ~AccessibilityService() = default;

    // Whether the accessibility bus is enabled, so applications expose their elements.
    virtual bool isEnabled() = 0;
    // Turns the accessibility bus on (applications started afterwards expose their elements;
    // most running toolkits pick it up at once). Returns whether it is on now.
    virtual bool enable() = 0;
    // The element that has the keyboard focus on the desktop, when known.
    virtual AccessibleElementPtr focusedElement() = 0;
    // How often the keyboard focus moved as far as this service knows: an element said it gained
    // or lost the focus, or the element that had it turned out gone or hidden. Equal counts mean
    // the focus stayed where it was; none while focus changes are not followed, when nothing can
    // be said of where the focus went.
    virtual std::optional<quint64> focusChanges() { return std::nullopt; }
    // The top-level windows of other applications that say now that they are active, each as an
    // element (its window() is itself). More than one means some application has not told yet that
    // its window lost the activation.
    virtual std::vector<AccessibleElementPtr> activeWindows() { return {}; }
    // How many questions asked on the calling thread got nothing only because an application
    // they went to said nothing in time (busy, hung or stopped): their "none" means "not told",
    // and asked again a moment later they may well be answered. A caller compares the count
    // before and after its question.
    virtual quint64 unansweredQuestions() { return 0; }
    // Empty when the service works; otherwise why it cannot.
    virtual QString unavailableReason() const { return {}; }
    // Where calls into other applications are made (the service's own thread), for callers that
    // must not wait for them: work posted here may call the service and its elements directly,
    // and hands its answer back by posting it. Null where the service answers at once (it asks
    // no other program), so calls are made in place.
    virtual Scheduler* callQueue() { return nullptr; }
};

// AT-SPI when its bus can be reached, else a service that finds nothing.
// MURMO_ACCESSIBILITY=atspi|null forces one.
std::unique_ptr<AccessibilityService> createAccessibilityService();

}  // namespace murmo
