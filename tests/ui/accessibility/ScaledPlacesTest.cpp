// Where the controls of a window scaled to 2 are, as a magnifier or a screen reader's mouse review
// asks the accessibility bus: in the screen's pixels, where the X server shows them. This program
// runs with QT_SCALE_FACTOR=2, as Qt runs on a desktop scaled to 2.

#include "AtspiWalkerClient.h"
#include "MainWindowRig.h"
#include "support/QtTestUtils.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace murmo {
namespace {

using test::AccessibleNode;
using test::AtspiWalkerClient;
using test::waitUntil;

// Where the X server has the inside of `window` on the screen.
std::optional<QPoint> cornerOnScreen(const QWindow& window)
{
    xcb_connection_t* x = xcb_connect(qgetenv("MURMO_TEST_X11_DISPLAY").constData(), nullptr);
    std::optional<QPoint> corner;
    if (!xcb_connection_has_error(x)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
            xcb_translate_coordinates_reply(
                x, xcb_translate_coordinates(x, static_cast<xcb_window_t>(window.winId()), root, 0, 0), nullptr),
            &std::free);
        if (reply)
            corner = QPoint(reply->dst_x, reply->dst_y);
    }
    xcb_disconnect(x);
    return corner;
}

// A box `item` covers, in the screen's pixels: Qt draws each of its units as `ratio` pixels.
QRect pixelsOf(const QQuickItem& item, const QRectF& inItem, const QPoint& corner, double ratio)
{
    const QRectF inWindow = item.mapRectToScene(inItem);
    return QRect(corner + (inWindow.topLeft() * ratio).toPoint(), (inWindow.size() * ratio).toSize());
}

// Rounding moves an edge by a pixel at most.
void expectSameBox(const std::optional<QRect>& told, const QRect& shown, const char* what)
{
    ASSERT_TRUE(told.has_value()) << what << ": the bus gave no answer";
    EXPECT_NEAR(told->x(), shown.x(), 1) << what;
    EXPECT_NEAR(told->y(), shown.y(), 1) << what;
    EXPECT_NEAR(told->width(), shown.width(), 2) << what;
    EXPECT_NEAR(told->height(), shown.height(), 2) << what;
}

TEST(ScaledAccessibilityBus, PlacesAreInTheScreensPixels)
{
    if (qEnvironmentVariableIsEmpty("MURMO_TEST_ATSPI") || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the suite's X server and accessibility bus";
    QAccessible::setActive(true);
    AtspiWalkerClient walker;
    if (!walker.ready())
        GTEST_SKIP() << walker.reason().toStdString();

    QTemporaryDir folder;
    MainWindowRig rig(folder.path());
    const QUuid id = rig.store()
                         .createNote(std::nullopt, QStringLiteral("Where is this line on the screen?"), 1.0f,
                                     std::nullopt, std::nullopt)
                         .id;
    ASSERT_EQ(rig.createView().status(), QQuickView::Ready);
    rig.showAndWait();
    rig.window().selectNote(id);
    QQuickView& view = *rig.view();
    ASSERT_EQ(view.devicePixelRatio(), 2.0) << "QT_SCALE_FACTOR=2 did not reach the window";

    std::optional<AccessibleNode> button;
    std::optional<AccessibleNode> body;
    ASSERT_TRUE(waitUntil(
        [&] {
            button = walker.find(QStringLiteral("push button"), QStringLiteral("New Note"));
            body = walker.find(QStringLiteral("text"), QStringLiteral("Note"));
            return button && body && body->text.startsWith(QStringLiteral("Where is"));
        },
        std::chrono::seconds(10)));
    std::optional<AccessibleNode> frame;
    for (const AccessibleNode& node : walker.tree()) {
        if (node.role == QLatin1String("frame") && !frame)
            frame = node;
    }
    ASSERT_TRUE(frame.has_value());

    const std::optional<QPoint> corner = cornerOnScreen(view);
    ASSERT_TRUE(corner.has_value());
    const double ratio = view.devicePixelRatio();
    QQuickItem* newNote = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("newNoteButton"));
    QQuickItem* editor = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("bodyEditor"));
    ASSERT_TRUE(newNote && editor);

    expectSameBox(walker.box(*frame), QRect(*corner, view.size() * ratio), "the window");
    const QRect buttonPixels = pixelsOf(*newNote, newNote->boundingRect(), *corner, ratio);
    expectSameBox(walker.box(*button), buttonPixels, "the button on the screen");
    expectSameBox(walker.box(*button, 1), buttonPixels.translated(-*corner), "the button in its window");
    EXPECT_EQ(walker.objectAt(*frame, buttonPixels.center()).toStdString(), "push button New Note");

    QRectF firstCharacter;
    QMetaObject::invokeMethod(editor, "positionToRectangle", Q_RETURN_ARG(QRectF, firstCharacter), Q_ARG(int, 0));
    const std::optional<QRect> told = walker.characterBox(*body, 0);
    const QRect shown = pixelsOf(*editor, firstCharacter, *corner, ratio);
    ASSERT_TRUE(told.has_value());
    // Where the first character starts and how tall its line is; its width is the font's.
    EXPECT_NEAR(told->x(), shown.x(), 1);
    EXPECT_NEAR(told->y(), shown.y(), 1);
    EXPECT_NEAR(told->height(), shown.height(), 2);
}

}  // namespace
}  // namespace murmo
