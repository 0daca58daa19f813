#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace murmo {

// The user's previous clipboard contents, kept to be put back after a paste.
class ClipboardSnapshot {
public:
    virtual ~ClipboardSnapshot() = default;
};

// Which of the desktop's two selections: CLIPBOARD (Ctrl+V) or PRIMARY (the selected text,
// pasted by the middle button and by Shift+Insert in xterm-like terminals).
enum class Selection { clipboard, primary };

// The desktop clipboard. Every operation names its selection; where the desktop has no PRIMARY
// selection its operations do nothing and report nothing.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // "data-control" or "qt" (an empty name counts as unnamed).
    virtual QString name() const { return {}; }
    // Puts plain text on the selection as this application's offer. False when the desktop
    // refused it or cannot have taken it (a Wayland clipboard that needs the keyboard focus Murmo
    // does not have): the text is then not on the clipboard, whatever was there stays.
    virtual bool setText(const QString& text, Selection selection = Selection::clipboard) = 0;
    virtual QString text(Selection selection = Selection::clipboard) const = 0;
    // Changes the text of the offer made by the last setText while the selection still holds it,
    // keeping the offer itself: on X11 a paste asked for before (a stopped terminal's, still on
    // its way) is older than a new offer would be, and would be turned down. False where the
    // offer is gone or cannot be changed; setText is then the way.
    virtual bool replaceOfferedText(const QString& /*text*/, Selection /*selection*/ = Selection::clipboard)
    {
        return false;
    }
    // How often another application has fetched the current offer since setText. A paste that
    // has been fetched is under way even when it does not show yet.
    virtual int fetchCount(Selection selection = Selection::clipboard) const = 0;
    // How often the client that owns the X11 window `windowId` has fetched the current offer since
    // setText; a clipboard manager's reads are not among them. None where the clipboard cannot
    // tell who fetched (Wayland): fetchCount is all there is.
    virtual std::optional<int> fetchCountBy(quint64 /*windowId*/, Selection /*selection*/ = Selection::clipboard) const
    {
        return std::nullopt;
    }
    // Whether the selection still holds the offer made by the last setText.
    virtual bool ownsOffer(Selection selection = Selection::clipboard) const = 0;

    // Whether the application that holds the selection answers for it, asked without waiting
    // here: `answered` hears false when it did not within the clipboard's bound (a stopped or
    // hung application), where snapshot() would hold this thread for seconds and read nothing.
    // Heard at once, possibly before this returns, where nothing is to be asked: no owner, this
    // application's own offer, a clipboard that reads other applications with bounds of its own.
    virtual void whenOwnerAnswers(Selection /*selection*/, std::function<void(bool answered)> answered)
    {
        answered(true);
    }
    // Copies of every format of the current contents (empty selection included). Reads the
    // owner's data on this thread: ask whenOwnerAnswers first.
    virtual std::shared_ptr<ClipboardSnapshot> snapshot(Selection selection = Selection::clipboard) const = 0;
    virtual void restore(const std::shared_ptr<ClipboardSnapshot>& snapshot, Selection selection = Selection::clipboard) = 0;
};

// In a Wayland session the data-control clipboard where the compositor offers it, else (and on
// X11) QClipboard, which needs a QGuiApplication. MURMO_CLIPBOARD=data-control|qt forces one.
std::unique_ptr<Clipboard> createClipboard();
std::unique_ptr<Clipboard> createQtClipboard();

}  // namespace murmo
