// The X11 primary selection of a note that is one very long line, which the editor shows in
// paragraphs: text selected with the mouse across a seam is offered for a middle-click paste as
// the note has it. On the suite's X server; skipped without one.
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

namespace murmo {
namespace {

using test::waitUntil;

class PrimarySelection : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QGuiApplication::clipboard()->supportsSelection())
            GTEST_SKIP() << "needs the suite's X server";
        ASSERT_TRUE(folder.isValid());
        rig = std::make_unique<MainWindowRig>(folder.path());
        for (int n = 1; body.size() < 3 * NoteBodyEditor::longLine; ++n)
            body += QStringLiteral("Sentence %1 tells of the weather in a few words. ").arg(n);
        body += QStringLiteral("The end");
        const QUuid id = rig->store().createNote(std::nullopt, body, 1.0f, std::nullopt, std::nullopt).id;
        ASSERT_EQ(rig->createView().status(), QQuickView::Ready);
        rig->showAndWait();
        rig->window().selectNote(id.toString());
        ASSERT_TRUE(waitUntil([&] { return rig->window().bodyEditor()->isComplete(); }));
        editor = rig->view()->rootObject()->findChild<QQuickItem*>(QStringLiteral("bodyEditor"));
        ASSERT_TRUE(editor);
        editor->forceActiveFocus();
        settled();
    }
    void TearDown() override { rig.reset(); }

    // What the last event set going for later has run, and the window is laid out anew (the
    // editor scrolled to its cursor), before the test looks.
    void settled()
    {
        ASSERT_TRUE(test::deliverPostedEvents());
        ASSERT_TRUE(QQuickTest::qWaitForPolish(rig->view(), 30000));
    }

    // Where the character at `position` is drawn in the window, the editor scrolled to it.
    QPoint pointAt(int position)
    {
        editor->setProperty("cursorPosition", position);
        settled();
        QRectF box;
        QMetaObject::invokeMethod(editor, "positionToRectangle", Q_RETURN_ARG(QRectF, box), Q_ARG(int, position));
        return editor->mapToScene(box.center()).toPoint();
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindowRig> rig;
    QString body;
    QQuickItem* editor = nullptr;
};

TEST_F(PrimarySelection, TextSelectedWithTheMouseAcrossASeamIsTheNotesText)
{
    const QString shown = editor->property("text").toString();
    const qsizetype seam = shown.indexOf(QLatin1Char('\n'));
    ASSERT_GT(seam, 0) << "the line is shown in paragraphs";
    ASSERT_EQ(body[seam], QLatin1Char(' '));

    QQuickView& view = *rig->view();
    const QPoint from = pointAt(int(seam - 5));
    const QPoint to = pointAt(int(seam + 6));
    editor->setProperty("cursorPosition", int(seam - 5));
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&view, (from + to) / 2);
    QTest::mouseMove(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
    settled();
    const int start = editor->property("selectionStart").toInt();
    const int end = editor->property("selectionEnd").toInt();
    ASSERT_LT(start, seam);
    ASSERT_GT(end, seam);

    const QString wanted = body.mid(start, end - start);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == wanted; },
                          std::chrono::seconds(5)))
        << QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString() << " for " << wanted.toStdString();
    EXPECT_TRUE(rig->window().draftBody() == body);
}

}  // namespace
}  // namespace murmo
