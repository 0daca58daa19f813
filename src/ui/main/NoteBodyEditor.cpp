#include "ui/main/NoteBodyEditor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace murmo {

namespace {

// A seam is a paragraph break whose character format says so, with a number of its own. Qt
// gives what is typed the format of the character before the caret, but leaves out the object
// type when it inserts text or a paragraph, so typing never makes a seam; only a paste into an
// empty paragraph after a seam copies the whole format, which unmarkCopiedSeams undoes.
constexpr int seamObjectType = QTextFormat::UserObject + 1;
constexpr int seamNumberProperty = QTextFormat::UserProperty + 1;

QTextCharFormat seamFormat(int number)
{
    QTextCharFormat format;
    format.setObjectType(seamObjectType);
    format.setProperty(seamNumberProperty, number);
    return format;
}

// The format of a paragraph's break is the character format of the paragraph after it.
bool isSeam(const QTextDocument& document, int breakPosition)
{
    return document.findBlock(breakPosition + 1).charFormat().objectType() == seamObjectType;
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator;
}

bool endsSentence(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
}

// The space to show as a break in a long line that runs from `start` to `lineEnd`: about
// seamSpacing on, after a sentence that ends a little before that, else the last space before
// it, else the first after it; -1 when there is none.
qsizetype seamAfter(QStringView text, qsizetype start, qsizetype lineEnd)
{
    const qsizetype target = start + NoteBodyEditor::seamSpacing;
    for (qsizetype i = target; i > target - NoteBodyEditor::seamSpacing / 4; --i) {
        if (text[i] == QLatin1Char(' ') && endsSentence(text[i - 1]))
            return i;
    }
    for (qsizetype i = target; i > start + NoteBodyEditor::seamSpacing / 2; --i) {
        if (text[i] == QLatin1Char(' '))
            return i;
    }
    for (qsizetype i = target + 1; i < lineEnd; ++i) {
        if (text[i] == QLatin1Char(' '))
            return i;
    }
    return -1;
}

// The body's text from `position` on, `length` characters of it, as the document holds it:
// paragraph breaks are line breaks, seams the spaces they stand for.
QString documentText(QTextDocument& document, qsizetype position, qsizetype length)
{
    QTextCursor cursor(&document);
    cursor.setPosition(int(position));
    cursor.setPosition(int(position + length), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QChar::ParagraphSeparator)
            text[i] = isSeam(document, int(position + i)) ? QLatin1Char(' ') : QLatin1Char('\n');
    }
    return text;
}

// The same for all of the document.
QString documentText(QTextDocument& document)
{
    return documentText(document, 0, document.characterCount() - 1);
}

// Above this length a text edit builds the scene only for the lines in view when it is told
// to (Qt decides so itself only when its `text` property is set, which this editor never does).
constexpr qsizetype longText = 10000;

// Qt lays out a paragraph whole whenever its text changes, and unless told to keep that layout
// it throws it away at once, so the caret's rectangle, asked for right after, works out the
// whole paragraph's line breaks again. In a paragraph of many pieces (a pasted text without line
// breaks) that doubled the cost of each keystroke; keeping the layout of the paragraph being
// edited costs no more memory than laying it out already takes.
void keepLayoutOfLongParagraph(QTextDocument& document, int position)
{
    const QTextBlock block = document.findBlock(position);
    if (block.isValid() && block.length() > NoteBodyEditor::pieceLength && block.layout()
        && !block.layout()->cacheEnabled())
        block.layout()->setCacheEnabled(true);
}

}  // namespace

std::vector<qsizetype> seamsIn(QStringView text, qsizetype from, qsizetype to)
{
    std::vector<qsizetype> seams;
    // Only whether the line runs on past what is asked for matters, not how far.
    const qsizetype reach = std::min(text.size(), to + NoteBodyEditor::longLine + NoteBodyEditor::seamSpacing);
    qsizetype lineEnd = -1;
    for (qsizetype start = from; start < to;) {
        if (lineEnd < start) {
            lineEnd = start;
            while (lineEnd < reach && !isLineBreak(text[lineEnd]))
                ++lineEnd;
        }
        if (lineEnd - start <= NoteBodyEditor::longLine) {
            start = lineEnd + 1;
            continue;
        }
        const qsizetype seam = seamAfter(text, start, lineEnd);
        if (seam < 0) {
            start = lineEnd + 1;
            continue;
        }
        if (seam >= to)
            break;
        seams.push_back(seam);
        start = seam + 1;
    }
    return seams;
}

QString documentDisplayText(QStringView text)
{
    QString shown = text.toString();
    for (QChar& c : shown) {
        switch (c.unicode()) {
        case u'\r':
        case QChar::ParagraphSeparator:
            c = QLatin1Char('\n');
            break;
        case 0xfdd0:  // a text document's frame start and end
        case 0xfdd1:
            c = QChar::ReplacementCharacter;
            break;
        default:
            break;
        }
    }
    return shown;
}

NoteBodyEditor::NoteBodyEditor(QObject* parent) : QObject(parent) {}

NoteBodyEditor::~NoteBodyEditor() { forget(); }

void NoteBodyEditor::fill(QTextDocument* document)
{
    const bool wasWriting = std::exchange(writing_, true);
    const Piece piece = nextPiece(0);
    filled_ = piece.end;
    if (piece.seams.empty()) {
        document->setPlainText(documentDisplayText(QStringView(text_).left(filled_)));
    } else {
        document->setPlainText(QString());
        writeInto(document, TextChange{0, 0, text_.left(filled_)}, piece.seams);
    }
    writing_ = wasWriting;
    observeViewport();
    // Another note opens at its start (the pieces to come go in after the caret).
    if (editor_)
        editor_->setProperty("cursorPosition", 0);
    scheduleFill();
}

NoteBodyEditor::Piece NoteBodyEditor::nextPiece(qsizetype from) const
{
    const qsizetype end = from + pieceLength;
    if (end >= text_.size())
        return {text_.size(), seamsIn(text_, from, text_.size())};
    // Whole paragraphs: a paragraph is laid out whole each time text is added to it, so a long
    // one cut into pieces would be laid out again for each of them. A long line ends a piece
    // at one of its seams; a line without seams longer than a piece goes in whole, once.
    const qsizetype lineEnd = text_.lastIndexOf(QLatin1Char('\n'), end - 1);
    if (lineEnd >= from + pieceLength / 2)
        return {lineEnd + 1, seamsIn(text_, from, lineEnd + 1)};
    std::vector<qsizetype> seams = seamsIn(text_, from, end);
    if (!seams.empty() && seams.back() > lineEnd) {
        const qsizetype pieceEnd = seams.back() + 1;
        return {pieceEnd, std::move(seams)};
    }
    const qsizetype nextLineEnd = text_.indexOf(QLatin1Char('\n'), end);
    const qsizetype pieceEnd = nextLineEnd < 0 ? text_.size() : nextLineEnd + 1;
    return {pieceEnd, seamsIn(text_, from, pieceEnd)};
}

void NoteBodyEditor::scheduleFill()
{
    if (fillPending_ || isComplete())
        return;
    fillPending_ = true;
    QTimer::singleShot(0, this, &NoteBodyEditor::fillMore);
}

void NoteBodyEditor::fillMore()
{
    fillPending_ = false;
    if (!whole_ || isComplete())
        return;
    Piece piece = nextPiece(filled_);
    // A caret at the end of what is there so far stays where the user put it.
    const int caret = editor_ ? editor_->property("cursorPosition").toInt() : -1;
    const bool caretAtEnd = caret == filled_
        && editor_->property("selectionStart").toInt() == editor_->property("selectionEnd").toInt();
    for (qsizetype& seam : piece.seams)
        seam -= filled_;
    writeInto(whole_, TextChange{filled_, 0, text_.mid(filled_, piece.end - filled_)}, piece.seams);
    filled_ = piece.end;
    if (caretAtEnd)
        editor_->setProperty("cursorPosition", caret);
    scheduleFill();
}

void NoteBodyEditor::observeViewport()
{
    if (editor_)
        editor_->setFlag(QQuickItem::ItemObservesViewport, text_.size() > longText);
}

void NoteBodyEditor::writeInto(QTextDocument* document, const TextChange& change)
{
    writeInto(document, change, seamsIn(change.inserted, 0, change.inserted.size()));
}

void NoteBodyEditor::writeInto(QTextDocument* document, const TextChange& change,
                               const std::vector<qsizetype>& seams)
{
    const bool wasWriting = std::exchange(writing_, true);
    QTextCursor cursor(document);
    cursor.setPosition(int(change.position));
    cursor.setPosition(int(change.position + change.removed), QTextCursor::KeepAnchor);
    if (seams.empty()) {
        cursor.insertText(documentDisplayText(change.inserted));
    } else {
        cursor.beginEditBlock();
        QTextCharFormat plain = cursor.charFormat();
        plain.clearProperty(QTextFormat::ObjectType);
        plain.clearProperty(seamNumberProperty);
        const QStringView inserted(change.inserted);
        qsizetype from = 0;
        for (const qsizetype seam : seams) {
            cursor.insertText(documentDisplayText(inserted.mid(from, seam - from)), plain);
            cursor.insertBlock(cursor.blockFormat(), seamFormat(nextSeam_++));
            from = seam + 1;
        }
        cursor.insertText(documentDisplayText(inserted.mid(from)), plain);
        cursor.endEditBlock();
    }
    // The user's undo history would undo the program's text as if the user had typed it.
    document->clearUndoRedoStacks();
    writing_ = wasWriting;
}

void NoteBodyEditor::unmarkCopiedSeams(QTextDocument* document, int position, int added)
{
    if (writing_ || document != whole_)
        return;
    // A copied mark carries the number of the seam it came from, which ends the paragraph the
    // paste went into: at or after the character before the change.
    std::vector<int> numbers;
    std::vector<int> copies;
    const int end = position + added;
    for (QTextBlock block = document->findBlock(std::max(0, position - 1)); block.isValid(); block = block.next()) {
        const int breakAt = block.position() + block.length() - 1;
        const QTextBlock next = block.next();
        if (breakAt >= end || !next.isValid())
            break;
        const QTextCharFormat format = next.charFormat();
        if (format.objectType() != seamObjectType)
            continue;
        const int number = format.intProperty(seamNumberProperty);
        if (std::find(numbers.begin(), numbers.end(), number) != numbers.end())
            copies.push_back(breakAt);
        else
            numbers.push_back(number);
    }
    if (copies.empty())
        return;
    // Within the user's edit, so that undoing the paste and doing it again keep them unmarked.
    const bool wasWriting = std::exchange(writing_, true);
    QTextCursor cursor(document);
    cursor.joinPreviousEditBlock();
    for (const int at : copies) {
        cursor.setPosition(at);
        cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(QTextCharFormat());
    }
    cursor.endEditBlock();
    writing_ = wasWriting;
}

void NoteBodyEditor::copy(int start, int end) const
{
    const qsizetype from = std::clamp<qsizetype>(std::min(start, end), 0, filled_);
    const qsizetype to = std::clamp<qsizetype>(std::max(start, end), 0, filled_);
    if (from < to)
        QGuiApplication::clipboard()->setText(text_.mid(from, to - from));
}

void NoteBodyEditor::load(const QString& text)
{
    text_ = text;
    filled_ = 0;
    if (whole_)
        fill(whole_);
}

void NoteBodyEditor::show(const QString& text)
{
    if (text == text_)
        return;
    const TextChange change = changeBetween(text_, text);
    text_ = text;
    if (!whole_)
        return;
    observeViewport();
    const qsizetype shift = change.inserted.size() - change.removed;
    if (change.position + change.removed <= filled_) {
        writeInto(whole_, change);
        filled_ += shift;
    } else if (change.position < filled_) {
        // The change runs on past what the document holds: the rest of it comes with the fill.
        writeInto(whole_, TextChange{change.position, filled_ - change.position, {}});
        filled_ = change.position;
        scheduleFill();
    }
}

void NoteBodyEditor::attachWhole(QQuickItem* editor)
{
    forget();
    editor_ = editor;
    auto* document = editor ? editor->property("textDocument").value<QQuickTextDocument*>() : nullptr;
    whole_ = document ? document->textDocument() : nullptr;
    filled_ = 0;
    if (!whole_)
        return;
    fill(whole_);
    watch(whole_);
}

void NoteBodyEditor::offerSelectionAsWritten()
{
    // The editor offers what the user selects for a middle-click paste (X11's primary
    // selection) as its document has it, a seam as a line break; the note has a space there.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!editor_ || !editor_->hasActiveFocus() || !clipboard->ownsSelection())
        return;
    const qsizetype start = editor_->property("selectionStart").toInt();
    const qsizetype end = editor_->property("selectionEnd").toInt();
    if (start >= end || end > filled_)
        return;
    const QString written = text_.mid(start, end - start);
    // Offering it again would come back here; once it is the note's text, it stays.
    if (clipboard->text(QClipboard::Selection) != written)
        clipboard->setText(written, QClipboard::Selection);
}

void NoteBodyEditor::watch(QTextDocument* document)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        connect(clipboard, &QClipboard::selectionChanged, this, &NoteBodyEditor::offerSelectionAsWritten,
                Qt::UniqueConnection);
    watching_ = connect(document, &QTextDocument::contentsChange, this,
                        [this, document](int position, int, int added) {
                            keepLayoutOfLongParagraph(*document, position);
                            unmarkCopiedSeams(document, position, added);
                            userChanged(document, position, added);
                        });
}

void NoteBodyEditor::forget() { disconnect(watching_); }

void NoteBodyEditor::userChanged(QTextDocument* document, int position, int added)
{
    if (writing_ || document != whole_)
        return;
    // The document says where it changed; its counts take in the paragraph that ends every
    // document, so they are held to the lengths of the texts, and where they do not fit, or
    // the text is short enough to compare, checked against the texts and worked out afresh
    // when they disagree.
    const qsizetype nowSize = document->characterCount() - 1;
    const qsizetype shift = nowSize - filled_;
    const qsizetype at = std::min<qsizetype>(position, std::min(filled_, nowSize));
    const qsizetype inserted = std::clamp<qsizetype>(added, 0, nowSize - at);
    const qsizetype taken = inserted - shift;
    const bool fits = taken >= 0 && at + taken <= filled_;
    TextChange change;
    if (fits && nowSize > longText) {
        // Reading all of a long text at each keystroke would cost as much as the text is long.
        change = TextChange{at, taken, documentText(*document, at, inserted)};
    } else {
        const QString before = documentDisplayText(QStringView(text_).left(filled_));
        const QString now = documentText(*document);
        if (fits && QStringView(before).left(at) == QStringView(now).left(at)
            && QStringView(before).mid(at + taken) == QStringView(now).mid(at + inserted))
            change = TextChange{at, taken, now.mid(at, inserted)};
        else
            change = changeBetween(before, now);
    }
    if (change.isEmpty())
        return;
    // In place: a copy of a long text at each keystroke would cost as much as the text is long.
    text_.replace(change.position, change.removed, change.inserted);
    filled_ += change.inserted.size() - change.removed;
    // A long line pasted, or typed on and on, gets its seams once the edit is done.
    if (document->findBlock(int(change.position)).length() > 2 * longLine && longParagraphAt_ < 0) {
        longParagraphAt_ = change.position;
        QTimer::singleShot(0, this, &NoteBodyEditor::seamLongParagraph);
    }
    emit edited(change);
}

void NoteBodyEditor::seamLongParagraph()
{
    const qsizetype at = std::exchange(longParagraphAt_, -1);
    if (!whole_ || at < 0 || at > filled_)
        return;
    const QTextBlock block = whole_->findBlock(int(at));
    const qsizetype start = block.position();
    const qsizetype end = start + block.length() - 1;
    if (block.length() <= 2 * longLine || end > filled_)
        return;
    std::vector<qsizetype> seams = seamsIn(text_, start, end);
    std::erase_if(seams, [&](qsizetype seam) { return whole_->characterAt(int(seam)) != QLatin1Char(' '); });
    if (seams.empty())
        return;
    // A space becomes a seam in place: the body, the caret and the selection stay as they are.
    // It joins the user's last edit, so undoing that edit takes the seams with it.
    const bool wasWriting = std::exchange(writing_, true);
    QTextCursor cursor(whole_);
    cursor.joinPreviousEditBlock();
    for (const qsizetype seam : seams) {
        cursor.setPosition(int(seam));
        cursor.setPosition(int(seam + 1), QTextCursor::KeepAnchor);
        cursor.insertBlock(cursor.blockFormat(), seamFormat(nextSeam_++));
    }
    cursor.endEditBlock();
    writing_ = wasWriting;
}

}  // namespace murmo
