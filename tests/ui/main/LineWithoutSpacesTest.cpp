// A note that is one long line without a space (a pasted log, base64, links run together), in
// the real editor: it is shown in paragraphs short enough to lay out at each keystroke, the line
// folded between two characters here and there, while the note, what is saved and what is
// copied stay the one line it is. Offscreen, with the software renderer.
#include "MainWindowRig.h"
#include "support/QtTestUtils.h"
#include "ui/main/NoteBodyEditor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace murmo {
namespace {

using test::waitUntil;

// `length` letters and digits, a "/" now and then as in a link.
QString withoutSpaces(qsizetype length)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString text;
    quint32 state = 7;
    while (text.size() < length) {
        state = state * 1664525u + 1013904223u;
        text += text.size() % 997 == 996 ? QLatin1Char('/') : alphabet[int((state >> 24) % 62)];
    }
    return text;
}

// Whether a text is the one expected, and where it differs (the texts are too long to print).
::testing::AssertionResult same(const QString& text, const QString& expected)
{
    if (text == expected)
        return ::testing::AssertionSuccess();
    qsizetype at = 0;
    while (at < std::min(text.size(), expected.size()) && text[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << text.size() << " characters, " << expected.size() << " expected; from "
                                         << at << " \"" << text.mid(at, 20).toStdString() << "\" for \""
                                         << expected.mid(at, 20).toStdString() << "\"";
}

class LineWithoutSpaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        rig = std::make_unique<MainWindowRig>(folder.path());
        body = withoutSpaces(3 * NoteBodyEditor::pieceLength);
        longNote = rig->store().createNote(std::nullopt, body, 1.0f, std::nullopt, std::nullopt).id;
        shortNote = rig->store().createNote(std::nullopt, QStringLiteral("A short note"), 1.0f, std::nullopt,
                                            std::nullopt).id;
        ASSERT_EQ(rig->createView().status(), QQuickView::Ready);
        rig->showAndWait();
        editor = rig->view()->rootObject()->findChild<QQuickItem*>(QStringLiteral("bodyEditor"));
        ASSERT_TRUE(editor);
        open(longNote);
    }
    void TearDown() override { rig.reset(); }

    void open(const QUuid& id)
    {
        rig->window().selectNote(id);
        ASSERT_TRUE(waitUntil([&] { return rig->window().bodyEditor()->isComplete(); }));
        editor->forceActiveFocus();
        settled();
    }
    // What the last event set going for later has run, and the window is laid out anew.
    void settled()
    {
        ASSERT_TRUE(test::deliverPostedEvents());
        ASSERT_TRUE(QQuickTest::qWaitForPolish(rig->view(), 30000));
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(rig->view(), k, modifiers);
        settled();
    }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(rig->view(), c.toLatin1());
        settled();
    }
    void select(int start, int end)
    {
        QMetaObject::invokeMethod(editor, "select", Q_ARG(int, start), Q_ARG(int, end));
    }
    QString shown() const { return editor->property("text").toString(); }
    QString draft() const { return rig->window().draftBody(); }
    QString saved()
    {
        rig->window().commitPendingDraft();
        return rig->store().findNote(rig->window().selectedNoteID())->body;
    }
    // Where the editor shows a paragraph break (editor positions): the note has no line break,
    // so each is a fold.
    std::vector<int> folds() const
    {
        std::vector<int> found;
        const QString text = shown();
        for (qsizetype at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1))
            found.push_back(int(at));
        return found;
    }
    // The editor holds the note as it is, in paragraphs no longer than it lets a paragraph grow
    // before showing it broken.
    ::testing::AssertionResult shownInShortParagraphs(const QString& note) const
    {
        QString text = shown();
        const QStringList paragraphs = text.split(QLatin1Char('\n'));
        for (const QString& paragraph : paragraphs) {
            if (paragraph.size() > 2 * NoteBodyEditor::longLine)
                return ::testing::AssertionFailure() << "a paragraph of " << paragraph.size() << " characters";
        }
        if (text.remove(QLatin1Char('\n')) != note)
            return ::testing::AssertionFailure() << "the editor shows other text than the note's";
        return ::testing::AssertionSuccess() << paragraphs.size() << " paragraphs";
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindowRig> rig;
    QString body;
    QUuid longNote;
    QUuid shortNote;
    QQuickItem* editor = nullptr;
};

TEST_F(LineWithoutSpaces, IsShownInShortParagraphsAndTypingKeepsTheOneLine)
{
    EXPECT_TRUE(shownInShortParagraphs(body));
    std::vector<int> at = folds();
    ASSERT_GE(at.size(), 5u);
    EXPECT_EQ(shown()[at[0] - 1], QLatin1Char('/')) << "folded after the \"/\" a little before";
    QString expected = body;

    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral("xyz"));
    expected += QStringLiteral("xyz");

    // In the second paragraph: its editor positions are one past the note's.
    editor->setProperty("cursorPosition", at[0] + 11);
    type(QStringLiteral("mid"));
    expected.insert(at[0] + 10, QStringLiteral("mid"));

    // Three characters either side of a fold replaced by what is typed.
    at = folds();
    select(at[1] - 3, at[1] + 4);
    EXPECT_EQ(editor->property("selectedText").toString().size(), 7);
    type(QStringLiteral("Q"));
    expected.replace(at[1] - 1 - 3, 6, QStringLiteral("Q"));
    ASSERT_TRUE(same(draft(), expected));

    // Backspace at the start of the paragraph after a fold takes the character before the
    // fold, and Delete at the end of the paragraph before it the one after, as at the start and
    // the end of a wrapped line.
    at = folds();
    editor->setProperty("cursorPosition", at[2] + 1);
    key(Qt::Key_Backspace);
    expected.remove(at[2] - 2 - 1, 1);
    ASSERT_TRUE(same(draft(), expected));
    at = folds();
    editor->setProperty("cursorPosition", at[2]);
    key(Qt::Key_Delete);
    expected.remove(at[2] - 2, 1);
    ASSERT_TRUE(same(draft(), expected));
    EXPECT_EQ(folds().size(), at.size()) << "the folds stay";

    EXPECT_TRUE(shownInShortParagraphs(expected));
    EXPECT_TRUE(same(saved(), expected));
}

TEST_F(LineWithoutSpaces, CopyCutUndoAndMiddleOfTheNoteAcrossAFoldKeepTheNotesText)
{
    const std::vector<int> at = folds();
    ASSERT_GE(at.size(), 2u);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The second fold stands before the note's character at[1] - 1.
    const QString across = body.mid(at[1] - 1 - 5, 10);

    select(at[1] - 5, at[1] + 6);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), across);
    EXPECT_EQ(rig->window().bodyEditor()->bodyPosition(at[1] + 6), at[1] + 4);
    EXPECT_EQ(rig->window().bodyEditor()->documentPosition(at[1] + 4), at[1] + 6);

    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), across);
    ASSERT_TRUE(same(draft(), QString(body).remove(at[1] - 1 - 5, 10)));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(same(draft(), body));

    // Undone and done again, the fold and the text come back as they were.
    key(Qt::Key_Z, Qt::ControlModifier, 2);
    EXPECT_TRUE(same(draft(), body));
    EXPECT_TRUE(shownInShortParagraphs(body));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 2);
    EXPECT_TRUE(same(draft(), body));

    // Select all and copy: the note exactly.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(same(clipboard->text(), body));
    EXPECT_TRUE(same(saved(), body));
}

TEST_F(LineWithoutSpaces, PastedIsShownInShortParagraphsAndUndoTakesItAway)
{
    open(shortNote);
    key(Qt::Key_End, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(body);
    key(Qt::Key_V, Qt::ControlModifier);
    const QString expected = QStringLiteral("A short note") + body;
    ASSERT_TRUE(same(draft(), expected));
    EXPECT_TRUE(shownInShortParagraphs(expected));
    EXPECT_EQ(editor->property("cursorPosition").toInt(), shown().size()) << "the caret after the paste";
    type(QStringLiteral("!"));
    ASSERT_TRUE(same(draft(), expected + QLatin1Char('!')));

    key(Qt::Key_Z, Qt::ControlModifier, 2);
    EXPECT_TRUE(same(draft(), QStringLiteral("A short note")));
    EXPECT_EQ(shown(), QStringLiteral("A short note"));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(same(draft(), expected));
    EXPECT_TRUE(shownInShortParagraphs(expected));
    EXPECT_TRUE(same(saved(), expected));
}

TEST_F(LineWithoutSpaces, TheProgramsWritesKeepItsText)
{
    // The note changes in the store before the first fold and at its end, as a dictation adds to
    // it or the cleanup tidies it.
    QString changed = body;
    changed.replace(100, 50, QStringLiteral("tidied"));
    changed += QStringLiteral("\nspoken words");
    ASSERT_TRUE(rig->store().updateNote(longNote, QString(), changed, QStringLiteral("test")));
    ASSERT_TRUE(waitUntil([&] { return draft() == changed; }));
    settled();
    QString text = shown();
    EXPECT_TRUE(same(text.remove(QLatin1Char('\n')), QString(changed).remove(QLatin1Char('\n'))));
    EXPECT_TRUE(shown().endsWith(QStringLiteral("\nspoken words")));

    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral("!"));
    EXPECT_TRUE(same(saved(), changed + QLatin1Char('!')));
}

// Where a long line with no space to use is broken: between whole characters, in paragraphs no
// longer than the editor lays out at each keystroke, at a space where one is near enough.
TEST(LongLineBreaks, FoldBetweenWholeCharactersAndUseASpaceNearEnough)
{
    struct Case {
        const char* name;
        QString line;
    };
    const QString face = QString::fromUcs4(U"\U0001F600");
    const Case cases[] = {
        {"letters", QString(20000, QLatin1Char('a'))},
        {"characters of two code units", face.repeated(10000)},
        {"letters with combining accents", QStringLiteral("e\u0301").repeated(10000)},
        {"a space far on", QString(9000, QLatin1Char('a')) + QLatin1Char(' ') + QString(9000, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<NoteBodyEditor::Seam> seams = seamsIn(c.line, 0, c.line.size());
        ASSERT_FALSE(seams.empty());
        qsizetype start = 0;
        for (const NoteBodyEditor::Seam& seam : seams) {
            EXPECT_LE(seam.position - start, NoteBodyEditor::longLine);
            if (seam.fold) {
                EXPECT_FALSE(c.line[seam.position].isLowSurrogate() || c.line[seam.position].isMark()) << seam.position;
            } else {
                EXPECT_EQ(c.line[seam.position], QLatin1Char(' '));
            }
            start = seam.resume();
        }
        EXPECT_LE(c.line.size() - start, NoteBodyEditor::longLine);
    }
    const QString spaced = QString(9000, QLatin1Char('a')) + QLatin1Char(' ') + QString(9000, QLatin1Char('b'));
    EXPECT_TRUE(std::ranges::any_of(seamsIn(spaced, 0, spaced.size()),
                                    [](const NoteBodyEditor::Seam& seam) { return !seam.fold && seam.position == 9000; }));
}

}  // namespace
}  // namespace murmo
