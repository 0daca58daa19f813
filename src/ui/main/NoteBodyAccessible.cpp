#include "ui/main/NoteBodyAccessible.h"

#include "ui/common/AccessibleItems.h"
#include "ui/main/NoteBodyEditor.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace murmo {
namespace {

// The editors read as written, and the notes they show.
QHash<QObject*, QPointer<NoteBodyEditor>>& bodies()
{
    static QHash<QObject*, QPointer<NoteBodyEditor>> registered;
    return registered;
}

// The editor as Qt Quick shows any other text edit to assistive tools, but with the note's own
// text in place of the document's.
class NoteBodyAccessible : public QAccessibleObject,
                           public QAccessibleTextInterface,
                           public QAccessibleActionInterface {
public:
    NoteBodyAccessible(QQuickItem* item, NoteBodyEditor* body) : QAccessibleObject(item), body_(body) {}

    bool isValid() const override { return QAccessibleObject::isValid() && body_; }
    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    QWindow* window() const override { return item()->window(); }
    QAccessibleInterface* parent() const override
    {
        QQuickWindow* window = item()->window();
        for (QQuickItem* above = item()->parentItem(); above; above = above->parentItem()) {
            if (window && above == window->contentItem())
                return QAccessible::queryAccessibleInterface(window);
            if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(above))
                return face;
        }
        return nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name: return attachedAccessible(*item(), "name").toString();
        case QAccessible::Description: return attachedAccessible(*item(), "description").toString();
        default: return {};
        }
    }
    QRect rect() const override { return onScreen(item()->boundingRect()); }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override
    {
        QAccessible::State state = itemState(*item());
        state.focusable = true;
        state.readOnly = item()->property("readOnly").toBool();
        state.editable = !state.readOnly;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    // Actions: a screen reader can put the focus in it.
    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString& name) override
    {
        if (name == setFocusAction())
            item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Text: the note's, in the note's positions.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        const int from = item()->property("selectionStart").toInt();
        const int to = item()->property("selectionEnd").toInt();
        if (index == 0 && from < to) {
            *start = body_->bodyPosition(from);
            *end = body_->bodyPosition(to);
        }
    }
    int selectionCount() const override
    {
        return item()->property("selectionStart").toInt() < item()->property("selectionEnd").toInt() ? 1 : 0;
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { QMetaObject::invokeMethod(item(), "deselect"); }
    // A screen reader's find or its move to the end may land past what a long note's editor
    // holds while the rest comes in: the rest goes in first.
    void setSelection(int, int start, int end) override
    {
        body_->fillRest();
        QMetaObject::invokeMethod(item(), "select", Q_ARG(int, documentAt(start)), Q_ARG(int, documentAt(end)));
    }
    int cursorPosition() const override { return body_->bodyPosition(item()->property("cursorPosition").toInt()); }
    void setCursorPosition(int position) override
    {
        body_->fillRest();
        item()->setProperty("cursorPosition", documentAt(position));
    }

    QString text(int start, int end) const override
    {
        const QString& text = body_->text();
        start = std::clamp(start, 0, int(text.size()));
        end = std::clamp(end, start, int(text.size()));
        return text.mid(start, end - start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        const auto [from, to] = pieceAround(offset, type);
        return from > 0 ? textAtOffset(from - 1, type, start, end) : nothing(offset, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        const auto [from, to] = pieceAround(offset, type);
        return to > from && to < characterCount() ? textAtOffset(to, type, start, end) : nothing(offset, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        std::tie(*start, *end) = pieceAround(offset, type);
        return text(*start, *end);
    }
    int characterCount() const override { return int(body_->text().size()); }
    QRect characterRect(int offset) const override
    {
        QRectF place;
        QMetaObject::invokeMethod(item(), "positionToRectangle", Q_RETURN_ARG(QRectF, place),
                                  Q_ARG(int, documentAt(offset)));
        return onScreen(place);
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPointF at = item()->mapFromGlobal(point);
        int position = -1;
        QMetaObject::invokeMethod(item(), "positionAt", Q_RETURN_ARG(int, position), Q_ARG(qreal, at.x()),
                                  Q_ARG(qreal, at.y()));
        return position < 0 ? -1 : body_->bodyPosition(position);
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    int documentAt(int position) const
    {
        return body_->documentPosition(std::clamp(position, 0, characterCount()));
    }
    QRect onScreen(const QRectF& place) const
    {
        const QRectF inScene = item()->mapRectToScene(place);
        QQuickWindow* window = item()->window();
        const QPoint origin = window ? window->mapToGlobal(QPoint()) : QPoint();
        return inScene.toAlignedRect().translated(origin);
    }
    static QString nothing(int offset, int* start, int* end)
    {
        *start = *end = offset;
        return {};
    }

    // The piece of the note from the boundary of `type` at or before `offset` to the next one.
    std::pair<int, int> pieceAround(int offset, QAccessible::TextBoundaryType type) const
    {
        const QString& text = body_->text();
        const int size = int(text.size());
        if (type == QAccessible::NoBoundary)
            return {0, size};
        if (offset < 0 || offset >= size)
            return {std::clamp(offset, 0, size), std::clamp(offset, 0, size)};
        if (type == QAccessible::ParagraphBoundary || type == QAccessible::LineBoundary) {
            int from = offset == 0 ? 0 : int(text.lastIndexOf(QLatin1Char('\n'), offset - 1)) + 1;
            int to = int(text.indexOf(QLatin1Char('\n'), offset));
            to = to < 0 ? size : to + 1;
            if (type == QAccessible::LineBoundary)
                shownLine(offset, from, to);
            return {from, to};
        }
        const auto kind = type == QAccessible::WordBoundary       ? QTextBoundaryFinder::Word
                          : type == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence
                                                                  : QTextBoundaryFinder::Grapheme;
        QTextBoundaryFinder finder(kind, text);
        finder.setPosition(offset);
        const int from = finder.isAtBoundary() ? offset : int(finder.toPreviousBoundary());
        finder.setPosition(offset);
        const int to = int(finder.toNextBoundary());
        return {std::max(from, 0), to < 0 ? size : to};
    }

    // Narrows the note's line [from, to) to the line the editor shows `offset` on, where it
    // wraps (a seam or a fold ends a shown line too).
    void shownLine(int offset, int& from, int& to) const
    {
        auto* shown = item()->property("textDocument").value<QQuickTextDocument*>();
        QTextDocument* document = shown ? shown->textDocument() : nullptr;
        if (!document || !body_->isComplete())
            return;
        QTextCursor cursor(document);
        cursor.setPosition(body_->documentPosition(offset));
        cursor.movePosition(QTextCursor::StartOfLine);
        const int start = body_->bodyPosition(cursor.position());
        cursor.movePosition(QTextCursor::EndOfLine);
        const int end = body_->bodyPosition(cursor.position());
        if (start >= from && start <= offset)
            from = start;
        // The shown line goes on to the start of the next one: its space, or its line break.
        if (end >= offset && end < to)
            to = end + 1 < to && body_->text()[end].isSpace() ? end + 1 : std::max(end, offset + 1);
    }

    QPointer<NoteBodyEditor> body_;
};

QAccessibleInterface* bodyFactory(const QString&, QObject* object)
{
    const auto found = bodies().constFind(object);
    if (found == bodies().constEnd() || !*found)
        return nullptr;
    return new NoteBodyAccessible(static_cast<QQuickItem*>(object), *found);
}

}  // namespace

void readAsWritten(QQuickItem* editor, NoteBodyEditor* body)
{
    if (!editor)
        return;
    // Later factories are asked first: this one before Qt Quick's.
    QAccessible::installFactory(bodyFactory);
    bodies().insert(editor, body);
    QObject::connect(editor, &QObject::destroyed, [editor] { bodies().remove(editor); });
    // An interface Qt Quick made for it before now would go on reading the document.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(editor);
    if (face && !dynamic_cast<NoteBodyAccessible*>(face))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
}

void tellTextChange(QQuickItem* editor, int position, QStringView removed, QStringView inserted)
{
    if (!editor || !QAccessible::isActive() || (removed.isEmpty() && inserted.isEmpty()))
        return;
    auto* face = dynamic_cast<NoteBodyAccessible*>(QAccessible::queryAccessibleInterface(editor));
    if (!face)
        return;
    // The caret where it is now, in the note's positions (a change the program made, a dictation
    // or a cleanup, leaves it where the user had it).
    const int caret = face->cursorPosition();
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent event(editor, position, inserted.toString());
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(editor, position, removed.toString());
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(editor, position, removed.toString(), inserted.toString());
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace murmo
