#include "ui/main/NoteBodyEditor.h"

#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>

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
    document->setPlainText(documentDisplayText(text_));
    writing_ = wasWriting;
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
    if (whole_)
        fill(whole_);
}

void NoteBodyEditor::show(const QString& text)
{
    if (text == text_)
        return;
    const TextChange change = changeBetween(text_, text);
    text_ = text;
    if (whole_)
        writeInto(whole_, change);
}

void NoteBodyEditor::attachWhole(QQuickTextDocument* document)
{
    forget();
    whole_ = document ? document->textDocument() : nullptr;
    if (!whole_)
        return;
    fill(whole_);
    watch(whole_);
}

void NoteBodyEditor::watch(QTextDocument* document)
{
    watching_ = connect(document, &QTextDocument::contentsChange, this,
                        [this, document](int position, int, int added) { userChanged(document, position, added); });
}

void NoteBodyEditor::forget() { disconnect(watching_); }

void NoteBodyEditor::userChanged(QTextDocument* document, int position, int added)
{
    if (writing_ || document != whole_)
        return;
    const QString before = documentDisplayText(text_);
    const QString now = documentText(*document);
    // The document says where it changed; its counts take in the paragraph that ends every
    // document, so they are checked against the texts and worked out afresh when they disagree.
    const qsizetype shift = now.size() - before.size();
    const qsizetype at = std::min<qsizetype>(position, std::min(before.size(), now.size()));
    const qsizetype inserted = std::clamp<qsizetype>(added, 0, now.size() - at);
    const qsizetype taken = inserted - shift;
    TextChange change;
    if (taken >= 0 && at + taken <= before.size() && QStringView(before).left(at) == QStringView(now).left(at)
        && QStringView(before).mid(at + taken) == QStringView(now).mid(at + inserted))
        change = TextChange{at, taken, now.mid(at, inserted)};
    else
        change = changeBetween(before, now);
    if (change.isEmpty())
        return;
    text_ = applied(text_, change);
    emit edited(change);
}

}  // namespace murmo
