#include "capture/VisualContextManager.h"

#include "core/Graphemes.h"

#include <QCollator>
#include <QLocale>
#include <QStringView>

#include <algorithm>

namespace murmo {

// One run of the capture loop, from a start to the stop that ends it. Passes of a loop that is
// no longer the current one publish nothing.
struct VisualContextManager::Loop {
    std::atomic<bool> cancelled{false};
};

struct VisualContextManager::Outcome {
    enum class Kind { cancelled, noPermission, screenshotFailed, recognized } kind = Kind::cancelled;
    QStringList words;
};

namespace {

bool isAlphanumeric(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

struct ScoredWord {
    QString word;
    int score = 0;
};

}  // namespace

VisualContextManager::VisualContextManager(Scheduler& main, Scheduler& captureQueue, ScreenCapturePermission permission,
                                           std::shared_ptr<ScreenImageSource> screen,
                                           std::shared_ptr<TextRecognizer> recognizer)
    : main_(main), captureQueue_(captureQueue), permission_(std::move(permission)), screen_(std::move(screen)),
      recognizer_(std::move(recognizer)),
      passPermission_(std::make_shared<std::atomic<PermissionState>>(permission_.currentState())),
      permissionState_(permission_.currentState())
{
    permissionSubscription_ =
        permission_.statePublisher.subscribe(main_, [this](PermissionState state) { handlePermission(state); });
}

VisualContextManager::~VisualContextManager()
{
    permissionSubscription_.cancel();
    if (captureTask_)
        captureTask_->cancelled = true;
    nextPass_.cancel();
}

void VisualContextManager::handlePermission(PermissionState state)
{
    permissionState_ = state;
    passPermission_->store(state);
    permissionSubject_.send(state);
    if (state != PermissionState::granted)
        stop();
}

void VisualContextManager::start()
{
    if (permission_.currentState() != PermissionState::granted) {
        stop();
        return;
    }
    if (captureTask_)
        return;
    captureTask_ = std::make_shared<Loop>();
    setRunning(true);
    runPass(captureTask_);
}

void VisualContextManager::stop()
{
    if (captureTask_) {
        captureTask_->cancelled = true;
        captureTask_.reset();
    }
    nextPass_.cancel();
    std::weak_ptr<int> alive = lifetime_;
    main_.post([this, alive] {
        if (alive.expired())
            return;
        // A start that came in meanwhile runs on; its first pass publishes after this.
        if (!captureTask_)
            setRunning(false);
        setWords({});
    });
}

void VisualContextManager::runPass(const std::shared_ptr<Loop>& loop)
{
    if (loop->cancelled)
        return;
    const QString locale = localeIdentifier();
    std::weak_ptr<int> alive = lifetime_;
    captureQueue_.post([this, alive, loop, locale, screen = screen_, recognizer = recognizer_,
                        permission = passPermission_, &main = main_] {
        Outcome outcome;
        if (loop->cancelled)
            return;
        if (permission->load() != PermissionState::granted) {
            outcome.kind = Outcome::Kind::noPermission;
        } else {
            ScreenImage shot = screen->captureScreenImage();
            if (shot.error || shot.image.isNull()) {
                outcome.kind = Outcome::Kind::screenshotFailed;
            } else {
                RecognizedText text = recognizer->recognizeText(shot.image, locale, loop->cancelled);
                shot.image = QImage();
                outcome.kind = Outcome::Kind::recognized;
                // A failed recognition publishes an empty list.
                if (!text.error)
                    outcome.words = extractContextWords(text.lines);
            }
        }
        if (loop->cancelled)
            return;
        main.post([this, alive, loop, outcome = std::move(outcome)] {
            if (!alive.expired())
                finishPass(loop, outcome);
        });
    });
}

void VisualContextManager::finishPass(const std::shared_ptr<Loop>& loop, const Outcome& outcome)
{
    // Stopped, or restarted, since this pass began: what it found is stale.
    if (loop != captureTask_ || loop->cancelled)
        return;
    switch (outcome.kind) {
    case Outcome::Kind::cancelled:
        return;
    case Outcome::Kind::noPermission:
        setRunning(false);
        setWords({});
        break;
    case Outcome::Kind::screenshotFailed:
        // A lost permission comes back through the subscription and stops the loop.
        if (permission_.recheck)
            permission_.recheck();
        setWords({});
        break;
    case Outcome::Kind::recognized:
        setRunning(true);
        setWords(outcome.words);
        break;
    }
    if (loop != captureTask_ || loop->cancelled)
        return;
    nextPass_ = main_.postAfter(captureInterval, [this, loop] { runPass(loop); });
}

void VisualContextManager::setRunning(bool running)
{
    isRunning_ = running;
}

void VisualContextManager::setWords(const QStringList& words)
{
    currentContextWords_ = words;
    wordsSubject_.send(words);
}

const QSet<QString>& VisualContextManager::stopwords()
{
    static const QSet<QString> words = {
        QStringLiteral("about"), QStringLiteral("after"), QStringLiteral("all"),   QStringLiteral("also"),
        QStringLiteral("and"),   QStringLiteral("any"),   QStringLiteral("are"),   QStringLiteral("back"),
        QStringLiteral("been"),  QStringLiteral("being"), QStringLiteral("but"),   QStringLiteral("can"),
        QStringLiteral("did"),   QStringLiteral("does"),  QStringLiteral("for"),   QStringLiteral("from"),
        QStringLiteral("had"),   QStringLiteral("has"),   QStringLiteral("have"),  QStringLiteral("into"),
        QStringLiteral("its"),   QStringLiteral("just"),  QStringLiteral("not"),   QStringLiteral("now"),
        QStringLiteral("off"),   QStringLiteral("one"),   QStringLiteral("onto"),  QStringLiteral("our"),
        QStringLiteral("out"),   QStringLiteral("over"),  QStringLiteral("that"),  QStringLiteral("the"),
        QStringLiteral("their"), QStringLiteral("them"),  QStringLiteral("then"),  QStringLiteral("there"),
        QStringLiteral("these"), QStringLiteral("they"),  QStringLiteral("this"),  QStringLiteral("two"),
        QStringLiteral("use"),   QStringLiteral("was"),   QStringLiteral("what"),  QStringLiteral("when"),
        QStringLiteral("with"),  QStringLiteral("you"),   QStringLiteral("your"),
    };
    return words;
}

QStringList VisualContextManager::extractContextWords(const QStringList& lines)
{
    std::vector<ScoredWord> scored;
    for (const QString& line : lines) {
        const std::u32string codePoints = line.toStdU32String();
        std::size_t begin = 0;
        for (std::size_t i = 0; i <= codePoints.size(); ++i) {
            if (i < codePoints.size() && isAlphanumeric(codePoints[i]))
                continue;
            if (i > begin) {
                const QString token =
                    QString::fromStdU32String(codePoints.substr(begin, i - begin)).trimmed();
                const int length = graphemeCount(token);
                if (length >= 3 && !stopwords().contains(token.toLower())) {
                    const std::u32string chars = token.toStdU32String();
                    int score = length;
                    if (QChar::isUpper(chars.front()))
                        score += 5;
                    if (std::any_of(chars.begin(), chars.end(), [](char32_t c) { return QChar::isNumber(c); }))
                        score += 2;
                    scored.push_back({token, score});
                }
            }
            begin = i + 1;
        }
    }

    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(scored.begin(), scored.end(), [&](const ScoredWord& a, const ScoredWord& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return collator.compare(a.word, b.word) < 0;
    });

    QStringList words;
    QSet<QString> kept;
    for (const ScoredWord& entry : scored) {
        if (words.size() >= maximumContextWords)
            break;
        const QString lower = entry.word.toLower();
        if (kept.contains(lower))
            continue;
        kept.insert(lower);
        words << entry.word;
    }
    return words;
}

}  // namespace murmo
