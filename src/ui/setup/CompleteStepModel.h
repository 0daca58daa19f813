#pragma once

#include "ui/setup/DictationKeyMonitor.h"
#include "ui/setup/OnboardingDictationSession.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace murmo {

class AudioManager;
class SettingsStore;

// The setup's last page: the trial dictation of the sample sentence and the end of the setup.
// It owns the trial session (one for its whole life) and the dictation-key monitor, which runs
// exactly while the page is on screen. Ending the setup (Skip or Continue) tears the trial down
// before handing over, so the application's own recognizer and key monitor are the only ones.
class CompleteStepModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* session READ sessionObject CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool showsKeyHint READ showsKeyHint NOTIFY changed)
    Q_PROPERTY(QString hintBefore READ hintBefore NOTIFY changed)
    Q_PROPERTY(QString keyName READ keyName NOTIFY changed)
    Q_PROPERTY(QString hintAfter READ hintAfter NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt CONSTANT)
    Q_PROPERTY(bool showsTranscript READ showsTranscript NOTIFY changed)
    Q_PROPERTY(bool showsWaveform READ showsWaveform NOTIFY changed)
    Q_PROPERTY(bool showsPreparing READ showsPreparing NOTIFY changed)
    Q_PROPERTY(QString preparingText READ preparingText CONSTANT)
    Q_PROPERTY(bool recordActive READ recordActive NOTIFY changed)
    Q_PROPERTY(bool showsError READ showsError NOTIFY changed)
    Q_PROPERTY(QString recordTitle READ recordTitle NOTIFY changed)
    Q_PROPERTY(bool recordEnabled READ recordEnabled NOTIFY changed)
    Q_PROPERTY(bool skipEnabled READ skipEnabled NOTIFY changed)
    Q_PROPERTY(bool continueEnabled READ continueEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList waveformHeights READ waveformHeights NOTIFY levelChanged)

public:
    struct Dependencies {
        OnboardingDictationSession::Dependencies session;
        // Level of the microphone for the waveform (may be null).
        AudioManager* audio = nullptr;
        DictationKeyMonitor::MonitorFactory makeKeyMonitor;
        std::function<void()> onComplete;
    };

    explicit CompleteStepModel(Dependencies dependencies, QObject* parent = nullptr);
    ~CompleteStepModel() override;

    OnboardingDictationSession& session() { return session_; }
    QObject* sessionObject() { return &session_; }
    DictationKeyMonitor& keyMonitor() { return keyMonitor_; }

    QString title() const;
    bool showsKeyHint() const;
    QString hintBefore() const;
    QString keyName() const;
    QString hintAfter() const;
    QString subtitle() const;
    QString prompt() const;
    bool showsTranscript() const;
    bool showsWaveform() const;
    // The take waits for the speech model: the card says so where the waveform will be.
    bool showsPreparing() const;
    QString preparingText() const;
    // Record reads Stop (and looks pressed) while a take runs or waits for its engine.
    bool recordActive() const;
    bool showsError() const;
    QString recordTitle() const;
    bool recordEnabled() const;
    bool skipEnabled() const;
    bool continueEnabled() const;
    QVariantList waveformHeights() const;

    // The six bar heights of the waveform for an input level (clamped to 0.08…1).
    static QVariantList barHeights(float level);

    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void skip();
    Q_INVOKABLE void finish();

    // The page came on screen (the key monitor starts) or left it (it stops, the take ends).
    void appear();
    void disappear();

signals:
    void changed();
    void levelChanged();

private:
    void complete();
    bool fnKeyEnabled() const;
    bool isHoldMode() const;

    SettingsStore& settings_;
    OnboardingDictationSession session_;
    DictationKeyMonitor keyMonitor_;
    AudioManager* audio_;
    std::function<void()> onComplete_;
    bool completed_ = false;
};

}  // namespace murmo
