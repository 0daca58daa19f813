#include "platform/clipboard/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <atomic>
#include <utility>
#include <vector>

namespace murmo {

namespace {

// Our offer on the clipboard. Another application's paste makes the platform ask it for data,
// which is how a paste that is under way is told from one that never happened.
class TrackedMimeData final : public QMimeData {
public:
    explicit TrackedMimeData(std::shared_ptr<std::atomic<int>> fetches) : fetches_(std::move(fetches)) {}
    void setInternalRead(bool internal) { internal_ = internal; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (!internal_)
            fetches_->fetch_add(1);
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<std::atomic<int>> fetches_;
    bool internal_ = false;
};

class Snapshot final : public ClipboardSnapshot {
public:
    std::vector<std::pair<QString, QByteArray>> formats;
};

class QtClipboard final : public Clipboard {
public:
    void setText(const QString& text) override
    {
        fetches_ = std::make_shared<std::atomic<int>>(0);
        auto* data = new TrackedMimeData(fetches_);
        data->setText(text);
        offer_ = data;
        QGuiApplication::clipboard()->setMimeData(data);
    }

    QString text() const override { return QGuiApplication::clipboard()->text(); }

    int fetchCount() const override { return fetches_ && ownsOffer() ? fetches_->load() : 0; }

    bool ownsOffer() const override
    {
        return offer_ && QGuiApplication::clipboard()->mimeData() == static_cast<const QMimeData*>(offer_.data());
    }

    std::shared_ptr<ClipboardSnapshot> snapshot() const override
    {
        auto snapshot = std::make_shared<Snapshot>();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data)
            return snapshot;
        const bool ours = ownsOffer();
        if (ours)
            offer_->setInternalRead(true);
        for (const QString& format : data->formats()) {
            // Formats Qt keeps for itself are rebuilt from the others when set again.
            if (format.startsWith(QLatin1String("application/x-qt-")))
                continue;
            snapshot->formats.emplace_back(format, data->data(format));
        }
        if (ours)
            offer_->setInternalRead(false);
        return snapshot;
    }

    void restore(const std::shared_ptr<ClipboardSnapshot>& snapshot) override
    {
        auto* saved = dynamic_cast<Snapshot*>(snapshot.get());
        offer_ = nullptr;
        fetches_.reset();
        if (!saved || saved->formats.empty()) {
            QGuiApplication::clipboard()->clear();
            return;
        }
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : saved->formats)
            data->setData(format, bytes);
        QGuiApplication::clipboard()->setMimeData(data);
    }

private:
    QPointer<TrackedMimeData> offer_;
    std::shared_ptr<std::atomic<int>> fetches_;
};

}  // namespace

std::unique_ptr<Clipboard> createClipboard()
{
    return std::make_unique<QtClipboard>();
}

}  // namespace murmo
