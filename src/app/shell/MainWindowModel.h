#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace murmo {

// What the hosted main-window view reads: the listening state, the live preview, the pane to
// show and how many notes there are; and the one action it offers. QML only draws this.
class MainWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool listening READ listening NOTIFY changed)
    Q_PROPERTY(QString livePreview READ livePreview NOTIFY changed)
    Q_PROPERTY(QString destination READ destination NOTIFY changed)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY changed)
    Q_PROPERTY(QString mostRecentNoteTitle READ mostRecentNoteTitle NOTIFY changed)
public:
    using Action = std::function<void()>;
    explicit MainWindowModel(QObject* parent = nullptr) : QObject(parent) {}

    bool listening() const { return listening_; }
    QString livePreview() const { return livePreview_; }
    QString destination() const { return destination_; }
    int noteCount() const { return noteCount_; }
    QString mostRecentNoteTitle() const { return mostRecentNoteTitle_; }

    void setState(bool listening, const QString& livePreview, const QString& destination, int noteCount,
                  const QString& mostRecentNoteTitle)
    {
        if (listening == listening_ && livePreview == livePreview_ && destination == destination_
            && noteCount == noteCount_ && mostRecentNoteTitle == mostRecentNoteTitle_)
            return;
        listening_ = listening;
        livePreview_ = livePreview;
        destination_ = destination;
        noteCount_ = noteCount;
        mostRecentNoteTitle_ = mostRecentNoteTitle;
        emit changed();
    }
    void setToggleListening(Action action) { toggleListening_ = std::move(action); }

    Q_INVOKABLE void toggleListening()
    {
        if (toggleListening_)
            toggleListening_();
    }

signals:
    void changed();

private:
    bool listening_ = false;
    QString livePreview_;
    QString destination_ = QStringLiteral("notes");
    int noteCount_ = 0;
    QString mostRecentNoteTitle_;
    Action toggleListening_;
};

// The first-run window's view: it reports when the user finishes.
class SetupWindowModel : public QObject {
    Q_OBJECT
public:
    explicit SetupWindowModel(std::function<void()> onFinish, QObject* parent = nullptr)
        : QObject(parent), onFinish_(std::move(onFinish))
    {
    }
    Q_INVOKABLE void finish()
    {
        if (onFinish_)
            onFinish_();
    }

private:
    std::function<void()> onFinish_;
};

}  // namespace murmo
