#pragma once

#include "speech/ScreenTextContextProvider.h"
#include "capture/ScreenTextRecognition.h"
#include "core/PermissionState.h"
#include "core/Scheduler.h"
#include "core/Subject.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace murmo {

// What the manager needs of the permission manager's screen-capture permission.
struct ScreenCapturePermission {
    std::function<PermissionState()> currentState;
    // Delivers the current state to a new subscriber, then each new one.
    Publisher<PermissionState>& statePublisher;
    // Re-reads the permission and publishes it; runs on the main thread.
    std::function<void()> recheck;
};

// Screen-text context: while it runs, a picture of every screen is taken at once and then 8 s
// after each pass ends, its text is recognised on the device, and up to 100 distinctive words
// are published as recognition hints. Pictures and text live only in memory for the length of
// a pass and never leave the process. The speech manager decides when it runs.
//
// start, stop and every published value belong to the main thread; a pass runs on the capture
// queue. A pass that ends after stop() (or after a newer start) publishes nothing, so a stop
// always ends with an empty word list; a stop also abandons a recognition in progress.
class VisualContextManager final : public ScreenTextContextProvider {
public:
    static constexpr Duration captureInterval = Duration(8000);
    static constexpr int maximumContextWords = 100;

    VisualContextManager(Scheduler& main, Scheduler& captureQueue, ScreenCapturePermission permission,
                         std::shared_ptr<ScreenImageSource> screen, std::shared_ptr<TextRecognizer> recognizer);
    ~VisualContextManager() override;
    VisualContextManager(const VisualContextManager&) = delete;
    VisualContextManager& operator=(const VisualContextManager&) = delete;

    void start() override;
    void stop() override;

    QStringList currentContextWords() const override { return currentContextWords_; }
    Publisher<QStringList>& currentContextWordsPublisher() override { return wordsSubject_; }
    PermissionState permissionState() const override { return permissionState_; }
    Publisher<PermissionState>& permissionStatePublisher() override { return permissionSubject_; }
    bool isRunning() const { return isRunning_; }

    // Words that never become context words (47 common English words, lower case).
    static const QSet<QString>& stopwords();
    // The best distinct words of the recognised lines: tokens split at every character that is
    // not a letter, mark or digit; at least 3 characters and no stopword; scored by length, +5
    // for an upper-case first character, +2 when a digit is in it; best first, ties in
    // case-insensitive locale order; one spelling per word (the best); at most 100.
    static QStringList extractContextWords(const QStringList& lines);

private:
    struct Loop;
    struct Outcome;

    void runPass(const std::shared_ptr<Loop>& loop);
    void finishPass(const std::shared_ptr<Loop>& loop, const Outcome& outcome);
    void handlePermission(PermissionState state);
    void setRunning(bool running);
    void setWords(const QStringList& words);

    Scheduler& main_;
    Scheduler& captureQueue_;
    ScreenCapturePermission permission_;
    std::shared_ptr<ScreenImageSource> screen_;
    std::shared_ptr<TextRecognizer> recognizer_;
    // The permission as the capture queue reads it (the permission manager itself is not
    // thread-safe).
    std::shared_ptr<std::atomic<PermissionState>> passPermission_;

    PermissionState permissionState_;
    QStringList currentContextWords_;
    bool isRunning_ = false;
    Subject<PermissionState> permissionSubject_;
    Subject<QStringList> wordsSubject_;

    std::shared_ptr<Loop> captureTask_;
    DelayedWork nextPass_;
    Subscription permissionSubscription_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace murmo
