#pragma once

#include <QString>

#include <memory>

namespace murmo {

// The user's previous clipboard contents, kept to be put back after a paste.
class ClipboardSnapshot {
public:
    virtual ~ClipboardSnapshot() = default;
};

// The desktop clipboard (the CLIPBOARD selection).
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Puts plain text on the clipboard as this application's offer.
    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;
    // How often another application has fetched the current offer since setText. A paste that
    // has been fetched is under way even when it does not show yet.
    virtual int fetchCount() const = 0;
    // Whether the clipboard still holds the offer made by the last setText.
    virtual bool ownsOffer() const = 0;

    // Copies of every format of the current contents (empty clipboard included).
    virtual std::shared_ptr<ClipboardSnapshot> snapshot() const = 0;
    virtual void restore(const std::shared_ptr<ClipboardSnapshot>& snapshot) = 0;
};

// QClipboard (needs a QGuiApplication).
std::unique_ptr<Clipboard> createClipboard();

}  // namespace murmo
