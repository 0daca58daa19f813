#include "MainWindowRig.h"

#include "data/notes/PersistentNoteData.h"
#include "ui/main/MainWindowView.h"

#include "data/notes/NotesTestSupport.h"
#include "support/QuickTestUtils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QClipboard>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QTimeZone>

#include <cstdio>
#include <vector>

namespace murmo {

MainWindowRig::MainWindowRig(const QString& folder, QDateTime now)
    : storePath_(folder + QStringLiteral("/notes.store")), now_(std::move(now))
{
    store_ = std::make_unique<TranscriptionStore>(
        TranscriptionStore::StoreLocation::url(storePath_), *settings_, std::nullopt,
        QStringLiteral("legacyNotesMigrated.v1"), [this] { return now_; });
    usage_ = std::make_unique<UsageTracker>(*settings_, 730,
                                            UsageTracker::Environment{[this] { return now_; }, {}, folder});
    controller_ = std::make_unique<MenuBarController>(MenuBarController::Dependencies{
        main_, *settings_, notifications_, *store_, *usage_, capture_, speech_, insertion_, permissions_, cues_,
        tidying_, [this] { return now_; }});
    controller_->setUp();
    window_ = std::make_unique<MainWindow>(MainWindow::Dependencies{
        main_, *settings_, notifications_, *controller_, *usage_,
        [](const QString& text) { QGuiApplication::clipboard()->setText(text); }, [this] { return now_; },
        QLocale::system()});
    settingsRig_ = std::make_unique<SettingsRig>(folder, *settings_, notifications_, main_, *store_);
}

MainWindowRig::~MainWindowRig()
{
    view_.reset();
    settingsRig_.reset();
    window_.reset();
    controller_.reset();
}

void MainWindowRig::addSampleNotes()
{
    struct Sample {
        int minutesAgo;
        const char* title;
        const char* body;
    };
    const Sample samples[] = {
        {60 * 24 * 9, "Garden plans", "Move the tomatoes to the sunny bed and order two bags of compost before the weekend."},
        {60 * 24 * 3, "Book club", "Finish chapters seven to nine. Bring the question about the narrator's brother."},
        {60 * 26, "Email to Priya",
         "Hi Priya, thanks for the draft. The numbers on page four look right to me; could you add last "
         "quarter's totals for comparison? Talk soon."},
        {60 * 5, "Standup notes",
         "Yesterday: finished the export fix.\nToday: review the onboarding copy and pair with Sam on the "
         "sync bug.\nBlocked: waiting on the staging credentials."},
        {42, "Groceries", "Oat milk, lemons, basil, sourdough, coffee beans, and something for Friday's dinner."},
        {7, "Idea for the talk",
         "Open with the story about the broken train ticket machine, then show how small delays add up over a "
         "week of commuting."},
    };
    std::vector<PersistentNoteData> notes;
    for (const Sample& sample : samples) {
        PersistentNoteData note;
        note.id = QUuid::createUuid();
        note.title = QString::fromUtf8(sample.title);
        note.body = QString::fromUtf8(sample.body);
        note.createdAt = now_.addSecs(-60 * sample.minutesAgo);
        note.updatedAt = note.createdAt;
        note.lastEngineTypeRaw = QStringLiteral("appleSpeechAnalyzer");
        notes.push_back(note);
    }
    storeAsGiven(notes);
    store_->selectNote(notes.back().id);
}

void MainWindowRig::addGeneratedNotes(int count)
{
    static const char* words[] = {"meeting", "garden", "invoice", "travel", "recipe", "project", "reminder",
                                  "call", "budget", "review", "design", "draft", "coffee", "weekend"};
    QRandomGenerator random(42);
    std::vector<PersistentNoteData> notes;
    notes.reserve(count);
    for (int i = 0; i < count; ++i) {
        QStringList body;
        for (int w = 0; w < 40; ++w)
            body << QString::fromLatin1(words[random.bounded(int(std::size(words)))]);
        PersistentNoteData note;
        note.id = QUuid::createUuid();
        note.body = body.join(QLatin1Char(' ')) + QStringLiteral(" note %1").arg(i);
        note.title = body.mid(0, 3).join(QLatin1Char(' '));
        note.createdAt = now_.addSecs(-60LL * (count - i));
        note.updatedAt = note.createdAt;
        notes.push_back(note);
    }
    storeAsGiven(notes);
}

void MainWindowRig::storeAsGiven(const std::vector<PersistentNoteData>& notes)
{
    test::otherWriter(storePath_, *settings_)->upsertNotes(notes);
    store_->reloadNotes();
}

void MainWindowRig::addSampleUsage()
{
    struct App {
        const char* id;
        const char* name;
        int weight;
    };
    const App apps[] = {{"macos_app:org.gnome.TextEditor", "Text Editor", 5},
                        {"macos_app:firefox", "Firefox", 3},
                        {"macos_app:org.kde.konsole", "Konsole", 1},
                        {"macos_app:Murmo", "Murmo", 2}};
    QRandomGenerator random(7);
    const UsageCalendar calendar = UsageCalendar::current();
    for (int daysAgo = 13; daysAgo >= 0; --daysAgo) {
        if (daysAgo == 9 || daysAgo == 4)
            continue;  // days off break the streak
        for (const App& app : apps) {
            const int sessions = int(random.bounded(app.weight + 1));
            for (int s = 0; s < sessions; ++s) {
                const int words = 20 + int(random.bounded(90));
                QStringList text;
                for (int w = 0; w < words; ++w)
                    text << QStringLiteral("word");
                usage_->recordSession(text.join(QLatin1Char(' ')), QString::fromLatin1(app.id),
                                      QString::fromLatin1(app.name), QStringLiteral("appleSpeechAnalyzer"),
                                      words / 2.4, calendar, now_.addDays(-daysAgo).addSecs(-600 * s));
            }
        }
    }
}

QQuickView& MainWindowRig::createView(QSize size)
{
    view_ = std::make_unique<QQuickView>();
    prepareMainWindowEngine(*view_->engine(), *window_);
    settingsRig_->factory().install(*view_->rootContext());
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setMinimumSize(QSize(840, 620));
    view_->resize(size);
    view_->setTitle(QStringLiteral("Murmo"));
    view_->setSource(mainWindowSource());
    for (const QQmlError& error : view_->errors())
        std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
    return *view_;
}

void MainWindowRig::showAndWait()
{
    if (!test::showAndWaitForFirstFrame(*view_))
        std::fprintf(stderr, "The window was not drawn within 30 s\n");
}

void MainWindowRig::settle(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void MainWindowRig::startPreview(const QString& partialText)
{
    controller_->toggleListening();
    // Recognition starts a moment after listening does; a partial result comes only from it.
    test::waitUntil([this] { return speech_.isTranscribing(); });
    controller_->updateLiveTranscriptPreview(
        TranscriptionResult{partialText, false, 0.9f, EngineType::appleSpeechAnalyzer});
}

}  // namespace murmo
