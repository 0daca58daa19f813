#include "FakeIntentHost.h"

#include "core/Diagnostics.h"
#include "intents/IntentTexts.h"
#include "intents/MurmoDestination.h"
#include "intents/MurmoIntentController.h"
#include "intents/MurmoIntents.h"
#include "intents/MurmoNoteEntity.h"
#include "intents/MurmoNoteEntityQuery.h"
#include "intents/NoteSearchIndex.h"
#include "support/QtTestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace murmo;
using namespace murmo::test;

namespace {

class IntentControllerTest : public ::testing::Test {
protected:
    FakeIntentHost host;
    IntentHost* attached = &host;
    MurmoIntentController controller{[this] { return attached; }};
};

template <typename T>
std::string errorOf(const IntentOutcome<T>& outcome)
{
    return outcome.ok() ? std::string("ok") : description(outcome.error()).toStdString();
}

// The answer of a paste, once the host has ended it.
IntentOutcome<QString> pasted(const MurmoIntentController& controller)
{
    std::optional<IntentOutcome<QString>> answer;
    controller.pasteLatestNote([&](const IntentOutcome<QString>& outcome) { answer = outcome; });
    murmo::test::waitUntil([&] { return answer.has_value(); });
    return answer.value_or(IntentOutcome<QString>(QStringLiteral("no answer")));
}

TEST_F(IntentControllerTest, EveryOperationSaysStillStartingBeforeTheMainSetUp)
{
    NoteData note = host.addNote(QStringLiteral("kept"));
    const std::vector<std::pair<const char*, std::function<std::string()>>> operations{
        {"start", [&] { return errorOf(controller.startRecording()); }},
        {"stop", [&] { return errorOf(controller.stopRecording()); }},
        {"toggle", [&] { return errorOf(controller.toggleRecording()); }},
        {"all", [&] { return errorOf(controller.allNotes()); }},
        {"matching", [&] { return errorOf(controller.matchingNotes(QStringLiteral("k"))); }},
        {"create", [&] { return errorOf(controller.createAndOpenNote(std::nullopt, QStringLiteral("x"))); }},
        {"open", [&] { return errorOf(controller.openNoteWithId(note.id)); }},
        {"paste", [&] { return errorOf(pasted(controller)); }},
        {"copy", [&] { return errorOf(controller.copyLatestNote()); }},
        {"latest", [&] { return errorOf(controller.latestNoteText()); }},
        {"text", [&] { return errorOf(controller.noteTextWithId(note.id)); }},
        {"destination", [&] { return errorOf(controller.openDestination(MurmoDestination::usage)); }},
        {"suggested", [&] { return errorOf(MurmoNoteEntityQuery(controller).suggestedNotes()); }},
    };
    for (bool hostPresent : {false, true}) {
        attached = hostPresent ? &host : nullptr;
        host.ready = false;
        for (const auto& [name, run] : operations) {
            SCOPED_TRACE(name);
            EXPECT_EQ(run(), "Murmo is still starting. Open Murmo once and try again.");
        }
    }
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_FALSE(host.clipboard);
    EXPECT_EQ(host.store->notes().size(), 1);
}

TEST_F(IntentControllerTest, StartAndStopGoThroughTheControllersListeningPath)
{
    EXPECT_EQ(controller.startRecording().value(), "Transcribing with Murmo.");
    EXPECT_EQ(controller.startRecording().value(), "Murmo is already transcribing.");
    EXPECT_EQ(controller.stopRecording().value(), "Stopped transcribing with Murmo.");
    EXPECT_EQ(controller.stopRecording().value(), "Murmo is not transcribing.");
    // One start and one stop reached the controller: the repeated ones changed nothing.
    EXPECT_EQ(host.calls, (QStringList{"setListening(true)", "setListening(false)"}));
    EXPECT_EQ(controller.toggleRecording().value(), "Transcribing with Murmo.");
    EXPECT_EQ(controller.toggleRecording().value(), "Stopped transcribing with Murmo.");
}

TEST_F(IntentControllerTest, AStartThatDidNotHappenIsNotReportedAsTranscribing)
{
    host.captureStarts = false;
    const auto started = controller.startRecording();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), MurmoIntentError::recordingNotStarted);
    const auto toggled = controller.toggleRecording();
    ASSERT_FALSE(toggled.ok());
    EXPECT_EQ(toggled.error(), MurmoIntentError::recordingNotStarted);
    EXPECT_FALSE(host.listening);
}

TEST_F(IntentControllerTest, LatestNoteSkipsBlankBodiesAndKeepsTheTextAsStored)
{
    const auto copied = controller.copyLatestNote();
    EXPECT_EQ(errorOf(copied), "That Murmo note could not be found.");
    EXPECT_EQ(errorOf(pasted(controller)), "That Murmo note could not be found.");
    host.addNote(QStringLiteral("  first text \n"));
    host.addNote(QStringLiteral(" \n\t \n"));
    EXPECT_EQ(controller.latestNoteText().value(), "  first text \n");
    EXPECT_EQ(controller.copyLatestNote().value(), "Copied the latest Murmo note.");
    EXPECT_EQ(host.clipboard, QStringLiteral("  first text \n"));
    EXPECT_EQ(pasted(controller).value(), "Pasted the latest Murmo note.");
    EXPECT_EQ(host.calls, QStringList{"paste"});
}

// Only what happened is told: a paste that ended elsewhere, or a clipboard that refused the
// note, is a failure with its own sentence.
TEST_F(IntentControllerTest, APasteOrCopyThatDidNotHappenIsAFailure)
{
    host.addNote(QStringLiteral("text"));
    struct Case {
        IntentHost::PasteResult result;
        const char* answer;
        QString keyboardProblem = {};
    };
    const QString refused = QStringLiteral("Murmo was not allowed to control the keyboard.");
    for (const Case& c : {
             Case{IntentHost::PasteResult::unconfirmed,
                  "Murmo sent the paste keys, but could not confirm that the latest note arrived."},
             Case{IntentHost::PasteResult::onClipboard,
                  "Murmo could not paste the latest note here. It is on the clipboard; paste it yourself."},
             Case{IntentHost::PasteResult::partlyTyped,
                  "Murmo typed the latest note here without the characters your keyboard layout has no keys for. "
                  "The whole note is in your notes."},
             Case{IntentHost::PasteResult::notDelivered,
                  "Murmo could neither paste the latest note here nor put it on the clipboard. It is still in your "
                  "notes."},
             // The desktop refused Murmo the keyboard: the answer says so.
             Case{IntentHost::PasteResult::notDelivered,
                  "Murmo could neither paste the latest note here nor put it on the clipboard. It is still in your "
                  "notes. Murmo was not allowed to control the keyboard.",
                  refused},
             Case{IntentHost::PasteResult::onClipboard,
                  "Murmo could not paste the latest note here. It is on the clipboard; paste it yourself. Murmo was "
                  "not allowed to control the keyboard.",
                  refused},
         }) {
        SCOPED_TRACE(c.answer);
        host.pasteResult = c.result;
        host.keyboardProblem = c.keyboardProblem;
        const auto answer = pasted(controller);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), MurmoIntentError::notPasted);
        EXPECT_EQ(answer.errorDescription().toStdString(), c.answer);
    }
    host.clipboardRefuses = true;
    const auto copied = controller.copyLatestNote();
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), MurmoIntentError::notCopied);
    EXPECT_FALSE(controller.copyNoteWithId(host.store->notes().first().id).ok());
    EXPECT_FALSE(host.clipboard);
}

TEST_F(IntentControllerTest, EveryBlankNoteLeavesTheClipboardAlone)
{
    host.addNote(QStringLiteral("   "));
    host.clipboard = QStringLiteral("mine");
    EXPECT_EQ(errorOf(controller.copyLatestNote()), "That Murmo note could not be found.");
    EXPECT_EQ(errorOf(controller.latestNoteText()), "That Murmo note could not be found.");
    EXPECT_EQ(host.clipboard, QStringLiteral("mine"));
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(IntentControllerTest, OpeningAndReadingANoteById)
{
    const NoteData note = host.addNote(QStringLiteral(" body "), QStringLiteral("Groceries"));
    const NoteData untitled = host.addNote(QStringLiteral("x"), QString());
    EXPECT_EQ(controller.openNoteWithId(note.id).value(), "Opened Groceries in Murmo.");
    EXPECT_EQ(host.calls.last(), "openNote(" + note.id.toString(QUuid::WithoutBraces) + ")");
    EXPECT_EQ(controller.noteTextWithId(note.id).value(), " body ");
    EXPECT_EQ(controller.openNoteWithId(untitled.id).value(), "Opened  in Murmo.");

    host.calls.clear();
    for (const QUuid& missing : {QUuid::createUuid(), QUuid()}) {
        EXPECT_EQ(errorOf(controller.openNoteWithId(missing)), "That Murmo note could not be found.");
        EXPECT_EQ(errorOf(controller.noteTextWithId(missing)), "That Murmo note could not be found.");
    }
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(IntentControllerTest, DestinationsOpenTheirPanes)
{
    struct Case {
        const char* raw;
        const char* sentence;
        const char* call;
        const char* title;
    };
    const Case cases[] = {
        {"notes", "Opened Murmo notes.", "showNotes", "Notes"},
        {"usage", "Opened Murmo usage.", "showUsageInsights", "Insights"},
        {"settings", "Opened Murmo settings.", "openPreferences", "Settings"},
        {"transcriptionSettings", "Opened Murmo settings.", "openPreferences", "Transcription Settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::optional<MurmoDestination> destination = destinationFromRawValue(QString::fromLatin1(c.raw));
        ASSERT_TRUE(destination);
        EXPECT_EQ(displayTitle(*destination), c.title);
        EXPECT_EQ(controller.openDestination(*destination).value(), c.sentence);
        EXPECT_EQ(host.calls.last(), c.call);
    }
    for (const char* raw : {"Notes", "insights", "", " notes"})
        EXPECT_FALSE(destinationFromRawValue(QString::fromLatin1(raw))) << raw;
}

TEST_F(IntentControllerTest, TextNoteTrimsAndRefusesBlankText)
{
    struct Case {
        const char* text;
        std::optional<const char*> title;
        const char* answer;
        const char* body;
        const char* storedTitle;
    };
    const Case cases[] = {
        {"  \n\t ", std::nullopt, "Enter note text before creating a Murmo note.", nullptr, nullptr},
        {"\n  buy milk and bread \n", std::nullopt, "Created buy milk and in Murmo.", "buy milk and bread",
         "buy milk and"},
        {"call mum", "   ", "Created call mum in Murmo.", "call mum", "call mum"},
        {"call mum", "  Family \n", "Created Family in Murmo.", "call mum", "Family"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const qsizetype before = host.store->notes().size();
        const std::optional<QString> title = c.title ? std::optional<QString>(QString::fromUtf8(*c.title)) : std::nullopt;
        const auto outcome = createNoteIntent(controller, QString::fromUtf8(c.text), title);
        if (!c.body) {
            EXPECT_EQ(errorOf(outcome), c.answer);
            EXPECT_EQ(host.store->notes().size(), before);
            continue;
        }
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(outcome.value(), c.answer);
        const NoteData& created = host.store->notes().first();
        EXPECT_EQ(created.body, c.body);
        EXPECT_EQ(created.title, c.storedTitle);
        EXPECT_EQ(created.lastConfidence, 1.0f);
        EXPECT_EQ(host.calls.last(), "openNote(" + created.id.toString(QUuid::WithoutBraces) + ")");
    }
}

TEST_F(IntentControllerTest, LauncherFormsOfTextNoteAndOpenNote)
{
    host.clipboard = QStringLiteral("  from the clipboard ");
    EXPECT_EQ(createNoteFromClipboardIntent(controller, std::nullopt).value(), "Created from the clipboard in Murmo.");
    // An empty clipboard, one with only an image (no text), one with only blanks.
    for (const std::optional<QString>& clipboard :
         {std::optional<QString>(), std::optional(QString()), std::optional(QStringLiteral(" \n"))}) {
        host.clipboard = clipboard;
        const auto outcome = createNoteFromClipboardIntent(controller, std::nullopt);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), MurmoIntentError::emptyNote);
        EXPECT_EQ(outcome.errorDescription(),
                  "The clipboard holds no text, so no Murmo note was created. Copy some text, then try again.");
    }
    EXPECT_EQ(openLatestNoteIntent(controller).value(), "Opened from the clipboard in Murmo.");
}

TEST(NoteEntityTest, PreviewIsTheBodyOnOneLine)
{
    struct Case {
        const char* body;
        const char* preview;
    };
    const Case cases[] = {
        {"first line\nsecond line\n", "first line second line"},
        {"  \n \n", ""},
        {"a\n\nb", "a  b"},
        {" keep  inner  spaces ", "keep  inner  spaces"},
    };
    for (const Case& c : cases) {
        NoteData note;
        note.id = QUuid::createUuid();
        note.title = QStringLiteral(" as stored ");
        note.body = QString::fromUtf8(c.body);
        const MurmoNoteEntity entity = makeNoteEntity(note);
        EXPECT_EQ(entity.bodyPreview, c.preview) << c.body;
        EXPECT_EQ(entity.title, " as stored ");
        EXPECT_EQ(entity.id, note.id);
    }
}

TEST_F(IntentControllerTest, EntityQueryKeepsListOrderAndDropsUnknownIds)
{
    QList<NoteData> notes;
    for (int i = 0; i < 25; ++i)
        notes.prepend(host.addNote(QStringLiteral("note %1").arg(i)));
    ASSERT_EQ(host.store->notes().first().id, notes.first().id);
    const MurmoNoteEntityQuery query(controller);

    const auto suggested = query.suggestedNotes().value();
    ASSERT_EQ(suggested.size(), 10);
    EXPECT_EQ(suggested.first().body, "note 24");
    EXPECT_EQ(suggested.last().body, "note 15");

    host.deleteNote(notes.at(3).id);
    const auto found = query.notesFor({notes.at(5).id, notes.at(3).id, notes.at(1).id, notes.at(1).id}).value();
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.at(0).id, notes.at(1).id);
    EXPECT_EQ(found.at(1).id, notes.at(5).id);

    EXPECT_EQ(query.notesMatching(QString()).value().size(), 24);
    // "note 2" and "note 20" to "note 24", but the deleted "note 21".
    EXPECT_EQ(query.notesMatching(QStringLiteral("NOTE 2")).value().size(), 5);
}

TEST_F(IntentControllerTest, TheSearchIndexHoldsExactlyTheStoresNotes)
{
    NoteSearchIndex index;
    const NoteData milk = host.addNote(QStringLiteral("Buy milk\nand eggs"), QStringLiteral("Shopping"));
    const NoteData call = host.addNote(QStringLiteral("call the garage about the milk van"));
    controller.indexNotesInSpotlight(index);
    ASSERT_EQ(index.size(), 2);

    const auto both = index.search({QStringLiteral("MILK")}, 50);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both.at(0).result.id, call.id);
    EXPECT_FALSE(both.at(0).inTitle);
    // Every term must be found, in the title or the text.
    const auto shopping = index.search({QStringLiteral("shopping"), QStringLiteral("eggs")}, 50);
    ASSERT_EQ(shopping.size(), 1);
    EXPECT_EQ(shopping.at(0).result.preview, "Buy milk and eggs");
    EXPECT_TRUE(index.search({QStringLiteral(" ")}, 50).isEmpty());
    EXPECT_EQ(index.search({QStringLiteral("milk")}, 1).size(), 1);
    const QString callId = NoteSearchIndex::idText(call.id);
    const QString milkId = NoteSearchIndex::idText(milk.id);
    EXPECT_EQ(index.searchWithin({milkId, QStringLiteral("nonsense")}, {QStringLiteral("milk")}, 50).size(), 1);

    // Deleting every note empties the index: nothing deleted is ever answered.
    host.deleteNote(call.id);
    host.deleteNote(milk.id);
    controller.indexNotesInSpotlight(index);
    EXPECT_TRUE(index.isEmpty());
    EXPECT_FALSE(index.result(callId));
}

TEST(SearchResultPreviewTest, IsTheStartOfTheTextOnALineOrTwo)
{
    const QString words = QStringLiteral("word ").repeated(60);  // 300 characters
    const QString longWord = QStringLiteral("x").repeated(400);
    // A character outside the basic plane (two UTF-16 units) straddling the 160th unit.
    const QString astral = QStringLiteral("a").repeated(159) + QStringLiteral("\U0001F600") + QStringLiteral("tail");
    const struct Case {
        const char* name;
        QString body;
        QString preview;
    } cases[] = {
        {"short text as it is", QStringLiteral("Buy milk"), QStringLiteral("Buy milk")},
        {"lines joined, blanks at the ends gone", QStringLiteral("\n  first\nsecond \n\n"), QStringLiteral("first second")},
        {"only blanks", QStringLiteral(" \n\t "), QString()},
        {"long text cut at a word", words, QStringLiteral("word ").repeated(32).trimmed() + QChar(0x2026)},
        {"one long word cut where it must be", longWord, QStringLiteral("x").repeated(160) + QChar(0x2026)},
        {"a pair of surrogates is never split", astral, QStringLiteral("a").repeated(159) + QChar(0x2026)},
        {"blanks after the limit are no more text", QStringLiteral("b").repeated(160) + QStringLiteral("   \n"),
         QStringLiteral("b").repeated(160)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(searchResultPreview(c.body).toStdString(), c.preview.toStdString());
    }
}

TEST_F(IntentControllerTest, IndexingBeforeTheMainSetUpOnlyLogs)
{
    std::vector<std::string> lines;
    diag::setOutputSink([&](const std::string& line) { lines.push_back(line); });
    diag::setSystemLogSink([&](const std::string& line) { lines.push_back(line); });
    host.ready = false;
    NoteSearchIndex index;
    controller.indexNotesInSpotlight(index);
    diag::setOutputSink(nullptr);
    diag::setSystemLogSink(nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("Failed to index Murmo notes for desktop search: Murmo is still starting."),
              std::string::npos);
    EXPECT_TRUE(index.isEmpty());
}

}  // namespace
