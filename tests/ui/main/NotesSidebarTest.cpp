#include "ui/main/MainWindowFixture.h"

#include "core/SettingsKeys.h"
#include "data/DataTexts.h"
#include "ui/main/NoteFormatting.h"
#include "ui/main/NoteListModel.h"

#include <QAbstractItemModelTester>

using namespace murmo;
using namespace murmo::test;

namespace {

class NotesSidebarTest : public MainWindowFixture {
protected:
    QStringList listedBodies() const
    {
        QStringList bodies;
        for (const NoteData& note : window->filteredNotes())
            bodies << note.body;
        return bodies;
    }
};

TEST(NoteFormattingTest, RelativeTimestamps)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime now(QDate(2026, 3, 14), QTime(0, 1));
    struct Case {
        QDateTime created;
        const char* expected;
    };
    const Case cases[] = {
        {QDateTime(QDate(2026, 3, 14), QTime(0, 0, 30)), "Today at 12:00 AM"},
        {QDateTime(QDate(2026, 3, 13), QTime(23, 59)), "Yesterday at 11:59 PM"},
        {QDateTime(QDate(2026, 3, 13), QTime(20, 30)), "Yesterday at 8:30 PM"},
        {QDateTime(QDate(2025, 3, 3), QTime(16, 7)), "Mar 3, 2025 at 4:07 PM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relativeTimestamp(c.created, now, english), QString::fromUtf8(c.expected));
    EXPECT_EQ(relativeTimestamp(QDateTime(QDate(2026, 3, 14), QTime(9, 5)), now, english),
              QStringLiteral("Today at 9:05 AM"));
}

TEST(NoteFormattingTest, PreviewCountAndJoin)
{
    EXPECT_EQ(notePreviewText(QStringLiteral("first line\nsecond line\n")), QStringLiteral("first line second line"));
    EXPECT_EQ(notePreviewText(QStringLiteral("\n \n\t")), QStringLiteral("No content"));
    EXPECT_EQ(noteCountLabel(0), QStringLiteral("0 notes"));
    EXPECT_EQ(noteCountLabel(1), QStringLiteral("1 note"));
    EXPECT_EQ(noteCountLabel(2), QStringLiteral("2 notes"));
    EXPECT_EQ(joinDictationText(QStringLiteral(" one\n"), QStringLiteral("\ttwo ")), QStringLiteral("one two"));
    EXPECT_EQ(joinDictationText(QString(), QStringLiteral(" two ")), QStringLiteral("two"));
    EXPECT_EQ(joinDictationText(QStringLiteral(" one "), QStringLiteral(" \n")), QStringLiteral("one"));
}

TEST_F(NotesSidebarTest, NotesOfOneInstantKeepTheirOrderInBothDirections)
{
    const NoteData a = store->createNote(std::nullopt, QStringLiteral("a"), 1.0f, std::nullopt, std::nullopt);
    const NoteData b = store->createNote(std::nullopt, QStringLiteral("b"), 1.0f, std::nullopt, std::nullopt);
    advance(5);
    addNote(QStringLiteral("later"));
    makeWindow();
    const bool aFirst = a.id.toString(QUuid::WithoutBraces).toUpper() < b.id.toString(QUuid::WithoutBraces).toUpper();
    const QString tied = aFirst ? QStringLiteral("a,b") : QStringLiteral("b,a");

    EXPECT_EQ(listedBodies().join(QLatin1Char(',')), QStringLiteral("later,") + tied);
    window->toggleSortOrder();
    EXPECT_EQ(listedBodies().join(QLatin1Char(',')), tied + QStringLiteral(",later"));
}

TEST_F(NotesSidebarTest, SortButtonTextsAndUnknownStoredValues)
{
    makeWindow();
    struct Case {
        const char* stored;
        const char* help;
        const char* value;
        const char* afterClick;
    };
    const Case cases[] = {
        {"oldestFirst", "Showing oldest notes first", "Oldest notes first", "newestFirst"},
        {"newestFirst", "Showing newest notes first", "Newest notes first", "oldestFirst"},
        {"sideways", "Showing newest notes first", "Newest notes first", "oldestFirst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings->setString(settings_keys::notesSidebarSortOrder, QString::fromLatin1(c.stored));
        EXPECT_EQ(window->sortHelp(), QString::fromLatin1(c.help));
        EXPECT_EQ(window->sortAccessibilityValue(), QString::fromLatin1(c.value));
        EXPECT_EQ(settings->string(settings_keys::notesSidebarSortOrder), QString::fromLatin1(c.stored))
            << "an unknown value is not rewritten on its own";
        window->toggleSortOrder();
        EXPECT_EQ(settings->string(settings_keys::notesSidebarSortOrder), QString::fromLatin1(c.afterClick));
    }
}

TEST_F(NotesSidebarTest, SearchNarrowsTheListButNotTheCount)
{
    addNote(QStringLiteral("Buy milk"));
    addNote(QStringLiteral("Call the bank"));
    makeWindow();
    EXPECT_EQ(window->noteCountText(), QStringLiteral("2 notes"));

    window->setSearchText(QStringLiteral("  MILK "));
    EXPECT_EQ(listedBodies(), QStringList{QStringLiteral("Buy milk")});
    EXPECT_EQ(window->notesModel()->count(), 1);
    EXPECT_EQ(window->noteCountText(), QStringLiteral("2 notes"));
    EXPECT_FALSE(window->showsNoMatches());

    window->setSearchText(QStringLiteral("zebra"));
    EXPECT_TRUE(window->showsNoMatches());
    window->clearSearch();
    EXPECT_FALSE(window->showsNoMatches());
    EXPECT_EQ(window->notesModel()->count(), 2);
}

TEST_F(NotesSidebarTest, TypingNarrowsAndWideningOrNewNotesSearchAgain)
{
    addNote(QStringLiteral("Buy milk"));
    addNote(QStringLiteral("Mild weather"));
    addNote(QStringLiteral("Straße fegen"));
    makeWindow();
    struct Step {
        const char* query;
        const char* expected;
    };
    const Step steps[] = {
        {"mi", "Mild weather,Buy milk"}, {"mil", "Mild weather,Buy milk"}, {"milk", "Buy milk"},
        {"mi", "Mild weather,Buy milk"}, {"STRASSE", "Straße fegen"},     {"", "Straße fegen,Mild weather,Buy milk"},
    };
    for (const Step& step : steps) {
        window->setSearchText(QString::fromUtf8(step.query));
        EXPECT_EQ(listedBodies().join(QLatin1Char(',')), QString::fromUtf8(step.expected)) << step.query;
    }
    window->setSearchText(QStringLiteral("milk"));
    advance(1);
    store->createNote(std::nullopt, QStringLiteral("More milk"), 1.0f, std::nullopt, std::nullopt);
    EXPECT_EQ(listedBodies().join(QLatin1Char(',')), QStringLiteral("More milk,Buy milk"));
    window->setSearchText(QStringLiteral("milk!"));
    EXPECT_TRUE(window->showsNoMatches());
}

TEST_F(NotesSidebarTest, NoNotesAndAnEmptySearchShowAnEmptyListWithoutThePlaceholder)
{
    makeWindow();
    EXPECT_FALSE(window->showsNoMatches());
    EXPECT_EQ(window->notesModel()->count(), 0);
    EXPECT_EQ(window->noteCountText(), QStringLiteral("0 notes"));
}

TEST_F(NotesSidebarTest, RowsShowTitlePreviewTimeAndTheSelection)
{
    const NoteData note = addNote(QStringLiteral("line one\nline two"), QStringLiteral("Lines"));
    addNote(QStringLiteral("other"));
    makeWindow();
    window->selectNote(note.id);
    NoteListModel& rows = *window->notesModel();
    const int row = rows.rowOf(note.id.toString(QUuid::WithoutBraces));
    ASSERT_GE(row, 0);
    const QModelIndex at = rows.index(row);
    EXPECT_EQ(rows.data(at, NoteListModel::TitleRole).toString(), QStringLiteral("Lines"));
    EXPECT_EQ(rows.data(at, NoteListModel::PreviewRole).toString(), QStringLiteral("line one line two"));
    EXPECT_EQ(rows.data(at, NoteListModel::TimestampRole).toString(), QStringLiteral("Today at 9:30 AM"));
    EXPECT_TRUE(rows.data(at, NoteListModel::IsSelectedRole).toBool());

    window->showSettingsPage();
    EXPECT_FALSE(rows.data(at, NoteListModel::IsSelectedRole).toBool()) << "only while the notes page shows";
}

TEST_F(NotesSidebarTest, TheDetailPaneShowsCreationTimeAndSavingState)
{
    const NoteData note = addNote(QStringLiteral("made yesterday"));
    now = now.addDays(1);
    makeWindow();
    EXPECT_EQ(window->selectedNoteTimestamp(), QStringLiteral("Yesterday at 9:30 AM"));
    window->setDraftBody(QStringLiteral("edited today"));
    EXPECT_TRUE(window->hasDraftChanges());
    advance(MainWindow::saveDelay);
    EXPECT_FALSE(window->hasDraftChanges());
    EXPECT_EQ(window->selectedNoteTimestamp(), QStringLiteral("Yesterday at 9:30 AM"));
    EXPECT_EQ(storedBody(note.id), QStringLiteral("edited today"));
}

TEST_F(NotesSidebarTest, ChangesOfTheNotesUpdateTheRowsInPlace)
{
    const NoteData a = addNote(QStringLiteral("alpha milk"));
    const NoteData b = addNote(QStringLiteral("bravo"));
    addNote(QStringLiteral("charlie milk"));
    makeWindow();
    NoteListModel& rows = *window->notesModel();
    // Checks every signal against the rows (begin/end pairs, counts, data).
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList events;
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { events << QStringLiteral("reset"); });
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { events << QStringLiteral("+%1-%2").arg(first).arg(last); });
    QObject::connect(&rows, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { events << QStringLiteral("-%1-%2").arg(first).arg(last); });
    // A row's texts changed (the highlight moving to a new note is not counted).
    QObject::connect(&rows, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                         if (roles.contains(NoteListModel::PreviewRole))
                             events << QStringLiteral("~%1").arg(from.row());
                     });
    const auto shown = [&] {
        QStringList bodies;
        for (int row = 0; row < rows.count(); ++row)
            bodies << rows.noteAt(row).body;
        return bodies.join(QLatin1Char(','));
    };
    const struct Step {
        const char* name;
        std::function<void()> change;
        const char* events;
        const char* rows;
    } steps[] = {
        {"an edit redraws its row", [&] { window->setDraftBody(QStringLiteral("charlie milk!")); advance(MainWindow::saveDelay); },
         "~0", "charlie milk!,bravo,alpha milk"},
        {"a new note comes in at the top", [&] { addNote(QStringLiteral("delta")); }, "+0-0", "delta,charlie milk!,bravo,alpha milk"},
        {"a note deleted elsewhere goes", [&] { otherWriter(storePath, *settings)->deleteNote(b.id); store->reloadNotes(); }, "-2-2",
         "delta,charlie milk!,alpha milk"},
        {"a new search starts the list afresh", [&] { window->setSearchText(QStringLiteral("milk")); }, "reset",
         "charlie milk!,alpha milk"},
        {"a matching note made during a search comes in", [&] { addNote(QStringLiteral("echo milk")); }, "+0-0",
         "echo milk,charlie milk!,alpha milk"},
        {"a note edited out of the search goes",
         [&] { store->updateNote(a.id, QString(), QStringLiteral("alpha"), data_texts::noteNotUpdated()); }, "-2-2",
         "echo milk,charlie milk!"},
        {"a new order starts the list afresh", [&] { window->toggleSortOrder(); }, "reset", "charlie milk!,echo milk"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        events.clear();
        step.change();
        EXPECT_EQ(events.join(QLatin1Char(' ')).toStdString(), step.events);
        EXPECT_EQ(shown().toStdString(), step.rows);
    }
}

}  // namespace
