#include "ui/main/NoteBodyEditor.h"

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

// The document's own text with its paragraph separators as line breaks.
QString documentText(const QTextDocument& document)
{
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// The same for `length` characters from `position`.
QString documentText(QTextDocument& document, qsizetype position, qsizetype length)
{
    QTextCursor cursor(&document);
    cursor.setPosition(int(position));
    cursor.setPosition(int(position + length), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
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
    filled_ = pieceEnd(0);
    document->setPlainText(documentDisplayText(QStringView(text_).left(filled_)));
    writing_ = wasWriting;
    observeViewport();
    // Another note opens at its start (the pieces to come go in after the caret).
    if (editor_)
        editor_->setProperty("cursorPosition", 0);
    scheduleFill();
}

qsizetype NoteBodyEditor::pieceEnd(qsizetype from) const
{
    qsizetype end = from + pieceLength;
    if (end >= text_.size())
        return text_.size();
    // Whole lines: a line is laid out whole each time text is added to it, so a long line cut
    // into pieces would be laid out again for each of them. A line longer than a piece goes in
    // whole, once.
    const qsizetype lineEnd = text_.lastIndexOf(QLatin1Char('\n'), end - 1);
    if (lineEnd >= from + pieceLength / 2)
        return lineEnd + 1;
    const qsizetype nextLineEnd = text_.indexOf(QLatin1Char('\n'), end);
    return nextLineEnd < 0 ? text_.size() : nextLineEnd + 1;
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
    const qsizetype end = pieceEnd(filled_);
    // A caret at the end of what is there so far stays where the user put it.
    const int caret = editor_ ? editor_->property("cursorPosition").toInt() : -1;
    const bool caretAtEnd = caret == filled_
        && editor_->property("selectionStart").toInt() == editor_->property("selectionEnd").toInt();
    writeInto(whole_, TextChange{filled_, 0, text_.mid(filled_, end - filled_)});
    filled_ = end;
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
    const bool wasWriting = std::exchange(writing_, true);
    QTextCursor cursor(document);
    cursor.setPosition(int(change.position));
    cursor.setPosition(int(change.position + change.removed), QTextCursor::KeepAnchor);
    cursor.insertText(documentDisplayText(change.inserted));
    // The user's undo history would undo the program's text as if the user had typed it.
    document->clearUndoRedoStacks();
    writing_ = wasWriting;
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

void NoteBodyEditor::watch(QTextDocument* document)
{
    watching_ = connect(document, &QTextDocument::contentsChange, this,
                        [this, document](int position, int, int added) {
                            keepLayoutOfLongParagraph(*document, position);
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
    emit edited(change);
}

}  // namespace murmo
