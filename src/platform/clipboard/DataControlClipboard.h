#pragma once

#include "platform/clipboard/Clipboard.h"

#include <memory>

namespace murmo {

// The Wayland clipboard through the data-control protocol (ext_data_control_v1, or wlroots'
// zwlr_data_control_manager_v1 where the compositor has only that: sway, Hyprland, KDE Plasma...).
// Unlike a window's clipboard it needs no keyboard focus, so Murmo can set and restore the
// clipboard while another application is in front. Events are handled on the main thread.
class DataControlClipboard final : public Clipboard {
public:
    // Null with `reason` set when there is no compositor or it offers neither protocol.
    static std::unique_ptr<DataControlClipboard> open(QString* reason);
    ~DataControlClipboard() override;

    QString name() const override { return QStringLiteral("data-control"); }
    bool setText(const QString& text, Selection selection = Selection::clipboard) override;
    QString text(Selection selection = Selection::clipboard) const override;
    int fetchCount(Selection selection = Selection::clipboard) const override;
    bool ownsOffer(Selection selection = Selection::clipboard) const override;
    // Asks the owner for one text format through a pipe read on a thread of its own: a snapshot
    // reads every format here, a second at most each, which a stopped owner would take in full.
    void whenOwnerAnswers(Selection selection, std::function<void(bool answered)> answered) override;
    std::shared_ptr<ClipboardSnapshot> snapshot(Selection selection = Selection::clipboard) const override;
    void restore(const std::shared_ptr<ClipboardSnapshot>& snapshot, Selection selection = Selection::clipboard) override;

    struct Impl;

private:
    explicit DataControlClipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace murmo
