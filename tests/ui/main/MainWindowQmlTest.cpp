#include "ui/main/MainWindowFixture.h"
#include "ui/main/MainWindowView.h"

#include "support/QtTestUtils.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

using namespace murmo;
using namespace murmo::test;

namespace {

// Every page loads and draws under the offscreen platform with the software renderer, without
// a QML warning, and the header buttons reach the view model.
class MainWindowQmlTest : public MainWindowFixture {
public:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        addNote(QStringLiteral("First note\nwith two lines"), QStringLiteral("First"));
        addNote(QStringLiteral("Second note"));
        usage->recordSession(QStringLiteral("a few words here"), QStringLiteral("macos_app:editor"),
                             QStringLiteral("Editor"), std::nullopt, 3.0);
        makeWindow(false);
        view = std::make_unique<QQuickView>();
        view->engine()->setOutputWarningsToStandardError(false);
        QObject::connect(view->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings << error.toString();
        });
        prepareMainWindowEngine(*view->engine(), *window);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(960, 700);
        view->setSource(mainWindowSource());
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void TearDown() override
    {
        view.reset();
        MainWindowFixture::TearDown();
    }

    void render()
    {
        spinFor(std::chrono::milliseconds(50));
        const QImage frame = view->grabWindow();
        ASSERT_FALSE(frame.isNull());
    }

    QQuickItem* item(const char* name) const
    {
        return view->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
    }

    void click(const char* name)
    {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << name;
        ASSERT_TRUE(target->isVisible()) << name;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        spinFor(std::chrono::milliseconds(20));
    }

    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

TEST_F(MainWindowQmlTest, EveryPageLoadsWithoutWarnings)
{
    render();
    EXPECT_TRUE(window->selectedNoteID()) << "the first showing selects a note";
    window->showUsagePage();
    render();
    window->showSettingsPage();
    render();
    window->showNotesPage();
    window->setSearchText(QStringLiteral("nothing matches this"));
    render();
    window->clearSearch();
    window->requestDelete();
    render();
    window->cancelDelete();
    render();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowQmlTest, HeaderButtonsCallTheirActions)
{
    render();
    const qsizetype before = store->notes().size();
    click("newNoteButton");
    EXPECT_EQ(store->notes().size(), before + 1);
    EXPECT_EQ(window->selectedNoteID(), store->activeNoteID());

    click("recordButton");
    EXPECT_TRUE(controller->isListening());
    EXPECT_TRUE(window->isListening());
    click("recordButton");
    EXPECT_FALSE(controller->isListening());

    click("insightsButton");
    EXPECT_EQ(window->destination(), MainWindowDestination::usage);
    render();
    click("backButton");
    EXPECT_EQ(window->destination(), MainWindowDestination::notes);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowQmlTest, TypingInTheEditorReachesTheDraft)
{
    render();
    QQuickItem* editor = item("bodyEditor");
    ASSERT_TRUE(editor);
    editor->forceActiveFocus();
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_Exclam, Qt::ShiftModifier);
    spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(window->draftBody().endsWith(QLatin1Char('!'))) << window->draftBody().toStdString();
    EXPECT_TRUE(window->hasDraftChanges());
}

}  // namespace
