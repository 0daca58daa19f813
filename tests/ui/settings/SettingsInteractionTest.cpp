// The settings destination of the main window as the user meets it: real mouse, wheel and key
// events on the window, against the real components, their view models and the panes around
// them. Most of it is the drop-down.

#include "MainWindowRig.h"
#include "core/SettingsKeys.h"
#include "support/QtTestUtils.h"
#include "ui/common/MurmoDropdownModel.h"
#include "ui/common/Palette.h"
#include "ui/settings/EngineTabModel.h"
#include "ui/settings/GeneralTabModel.h"
#include "ui/settings/SupportTabModel.h"

#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace murmo {
namespace {

using test::waitUntil;

QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches)
{
    if (!root)
        return nullptr;
    if (matches(root))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, matches))
            return found;
    }
    return nullptr;
}

bool shown(QQuickItem* item)
{
    return item && item->isVisible() && item->opacity() > 0;
}

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        rig = std::make_unique<MainWindowRig>(folder.path());
        rig->window().showSettingsPage();
        ASSERT_EQ(rig->createView(QSize(960, 760)).status(), QQuickView::Ready);
        rig->showAndWait();
        ASSERT_TRUE(waitUntil([&] { return rig->settingsRig().preferences() != nullptr; }));
    }
    void TearDown() override { rig.reset(); }

    QQuickView& view() { return *rig->view(); }
    // Events are delivered at once; what they set going for later (a menu opened with a queued
    // call, a list scrolled to its new selection) has run, and the window is laid out anew,
    // before the test looks.
    void settled()
    {
        ASSERT_TRUE(test::deliverPostedEvents());
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&view(), 30000));
    }
    QObject* pane() { return rig->settingsRig().preferences()->pane(); }
    void showTab(const char* tab)
    {
        rig->settingsRig().preferences()->selectTab(QString::fromLatin1(tab));
        settled();
    }

    // The drop-down drawn for `model`.
    QQuickItem* dropdown(MurmoDropdownModel* model)
    {
        return findItem(view().contentItem(), [model](QQuickItem* item) {
            return QByteArray(item->metaObject()->className()).startsWith("MurmoDropdown_QMLTYPE")
                && item->property("model").value<QObject*>() == model;
        });
    }
    // The open menu (one at a time).
    QQuickItem* openMenu()
    {
        return findItem(view().contentItem(), [](QQuickItem* item) {
            return item->objectName() == QLatin1String("dropdownMenu") && shown(item);
        });
    }
    QQuickItem* textItem(const QString& text)
    {
        return findItem(view().contentItem(), [&text](QQuickItem* item) {
            return shown(item) && item->property("text").toString() == text;
        });
    }
    // A listed row of the open menu by its title.
    QQuickItem* menuRow(const QString& title)
    {
        return findItem(openMenu(), [&title](QQuickItem* item) {
            return item->property("title").toString() == title && item->property("highlighted").isValid();
        });
    }

    static QPoint centre(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    void click(QPoint at)
    {
        QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, at);
        settled();
    }
    void move(QPoint at)
    {
        QTest::mouseMove(&view(), at);
        settled();
    }
    void wheel(QPoint at, int notches)
    {
        QWheelEvent event(at, view().mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view(), &event);
        settled();
    }
    void key(Qt::Key k)
    {
        QTest::keyClick(&view(), k);
        settled();
    }
    // Every stored setting, to show that a click changed none.
    QVariantMap storedSettings(const QStringList& keys)
    {
        QVariantMap out;
        for (const QString& key : keys)
            out.insert(key, rig->settings().value(key));
        return out;
    }

    // The Models pane with Whisper chosen: the long language list with a search field.
    EngineTabModel* showWhisperLanguages()
    {
        showTab("engine");
        auto* engine = qobject_cast<EngineTabModel*>(pane());
        engine->selectModel(QStringLiteral("whisper-base"));
        engine->selectEngine(EngineType::whisper);
        EXPECT_TRUE(waitUntil([&] { return engine->languageDropdown()->options().size() > 90; }));
        settled();
        return engine;
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindowRig> rig;
};

TEST_F(SettingsWindow, ReturnInTheSearchChoosesTheMatchAndTheNextClickReachesItsTarget)
{
    EngineTabModel* engine = showWhisperLanguages();
    MurmoDropdownModel* languages = engine->languageDropdown();
    click(centre(dropdown(languages)));
    ASSERT_TRUE(languages->isExpanded());
    ASSERT_TRUE(waitUntil([&] { return languages->isSearchFocused(); }));
    for (char c : std::string("germ"))
        QTest::keyClick(&view(), c);
    settled();
    ASSERT_EQ(languages->filteredOptions().size(), 1u);
    key(Qt::Key_Return);
    EXPECT_EQ(engine->selectedLanguage(), QStringLiteral("de"));
    EXPECT_FALSE(languages->isExpanded());
    EXPECT_EQ(openMenu(), nullptr);

    // The user's next click is the one they aimed: the built-in engine, the language left alone.
    QQuickItem* builtIn = textItem(QStringLiteral("Built-in speech"));
    ASSERT_NE(builtIn, nullptr);
    click(centre(builtIn));
    EXPECT_EQ(rig->settings().string(settings_keys::selectedEngine), QStringLiteral("appleSpeechAnalyzer"));
    EXPECT_EQ(rig->settings().string(QStringLiteral("selectedLanguage.whisper")), QStringLiteral("de"));
}

TEST_F(SettingsWindow, HoverRepaintsOneRowTheWheelScrollsAndAClickTakesTheRowUnderThePointer)
{
    EngineTabModel* engine = showWhisperLanguages();
    MurmoDropdownModel* languages = engine->languageDropdown();
    click(centre(dropdown(languages)));
    QQuickItem* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    auto* list = qobject_cast<QQuickItem*>(findItem(menu, [](QQuickItem* item) {
        return item->objectName() == QLatin1String("dropdownList");
    }));
    ASSERT_NE(list, nullptr);
    const QRectF area = sceneRect(list);

    // Hovering rows keeps every row item: nothing is rebuilt.
    const QPoint top(int(area.center().x()), int(area.top() + 15));
    move(top);
    QPointer<QQuickItem> hovered = findItem(list, [&](QQuickItem* item) {
        return item->property("highlighted").toBool() && item->property("title").isValid();
    });
    ASSERT_FALSE(hovered.isNull());
    for (int y = 15; y < area.height() - 15; y += 11)
        move(QPoint(int(area.center().x()), int(area.top() + y)));
    ASSERT_FALSE(hovered.isNull()) << "the hovered row was rebuilt";
    EXPECT_FALSE(hovered->property("highlighted").toBool());

    // The wheel scrolls the list, and it stays scrolled while the pointer moves on.
    const QPoint middle = area.center().toPoint();
    wheel(middle, 3);
    ASSERT_TRUE(waitUntil([&] { return !list->property("moving").toBool(); }));
    const double scrolled = list->property("contentY").toDouble();
    EXPECT_GT(scrolled, 0);
    move(middle + QPoint(0, 12));
    move(middle + QPoint(0, 40));
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), scrolled);

    // A click chooses the row drawn under the pointer.
    const QPoint target = middle + QPoint(0, 40);
    QQuickItem* under = findItem(list, [&](QQuickItem* item) {
        return item->property("highlighted").isValid() && item->property("title").isValid()
            && sceneRect(item).contains(target);
    });
    ASSERT_NE(under, nullptr);
    const QString title = under->property("title").toString();
    const QVariant value = under->property("value");
    click(target);
    EXPECT_FALSE(languages->isExpanded());
    EXPECT_EQ(engine->selectedLanguage(), value.toString()) << title.toStdString();
    EXPECT_EQ(languages->selectedTitle(), title);
}

TEST_F(SettingsWindow, AClickOutsideOnlyClosesTheMenuAndItsPaddingTakesClicksToo)
{
    showTab("general");
    auto* general = qobject_cast<GeneralTabModel*>(pane());
    MurmoDropdownModel* microphones = general->microphoneDropdown();
    QQuickItem* playSounds = textItem(QStringLiteral("Play sounds when listening starts and stops"));
    ASSERT_NE(playSounds, nullptr);
    const QStringList keys{settings_keys::soundCuesEnabled.key(), settings_keys::showInDock.key(),
                           settings_keys::launchAtLogin.key(), QStringLiteral("selectedMicrophoneUID"),
                           QStringLiteral("microphoneSelectionMode")};
    const QVariantMap before = storedSettings(keys);

    struct Case {
        const char* where;
        std::function<QPoint(QQuickItem* menu)> at;
        bool staysOpen;
    };
    const Case cases[] = {
        // Padding: inside the menu's rounded rectangle, above the first row and below the last.
        {"menu top padding", [](QQuickItem* menu) { return sceneRect(menu).topLeft().toPoint() + QPoint(120, 3); }, true},
        {"menu bottom padding",
         [](QQuickItem* menu) { return sceneRect(menu).bottomLeft().toPoint() + QPoint(120, -3); }, true},
        // The "Play sounds…" row runs under the menu and on beside it: a click there, beside the
        // menu, would switch it.
        {"a control beside the menu",
         [&](QQuickItem* menu) { return QPoint(int(sceneRect(menu).right()) + 60, centre(playSounds).y()); }, false},
        {"the window's sidebar", [](QQuickItem*) { return QPoint(60, 400); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        click(centre(dropdown(microphones)));
        QQuickItem* menu = openMenu();
        ASSERT_NE(menu, nullptr);
        click(c.at(menu));
        EXPECT_EQ(microphones->isExpanded(), c.staysOpen);
        EXPECT_EQ(storedSettings(keys), before);
        if (microphones->isExpanded())
            key(Qt::Key_Escape);
        ASSERT_FALSE(microphones->isExpanded());
    }
    // With the menu closed the control works as ever.
    click(QPoint(centre(dropdown(microphones)).x() + 200, centre(playSounds).y()));
    EXPECT_NE(storedSettings(keys), before);
}

TEST_F(SettingsWindow, TheOpenMenuIsDrawnWholeInsideTheWindow)
{
    showTab("general");
    auto* general = qobject_cast<GeneralTabModel*>(pane());
    // The window just tall enough that the stop-sound picker sits low in it.
    view().resize(960, 640);
    ASSERT_TRUE(waitUntil([&] { return view().contentItem()->height() == 640; }));
    settled();
    for (MurmoDropdownModel* picker : {general->stopSoundDropdown(), general->retentionDropdown()}) {
        QQuickItem* control = dropdown(picker);
        ASSERT_NE(control, nullptr);
        // Scrolled so the control is in view (the pane scrolls; the window does not).
        QQuickItem* scroll = control->parentItem();
        while (scroll && !scroll->inherits("QQuickFlickable"))
            scroll = scroll->parentItem();
        ASSERT_NE(scroll, nullptr);
        const double controlY = control->mapToItem(scroll->property("contentItem").value<QQuickItem*>(), QPointF()).y();
        scroll->setProperty("contentY", std::max(0.0, controlY - scroll->height() + 60));
        settled();

        click(centre(control));
        QQuickItem* menu = openMenu();
        ASSERT_NE(menu, nullptr);
        const QRectF shownAt = sceneRect(menu);
        EXPECT_TRUE(QRectF(0, 0, view().width(), view().height()).contains(shownAt)) << shownAt.top() << " "
                                                                                    << shownAt.bottom();
        // The selected row is drawn, highlighted, on top of everything: its fill is on screen.
        const QString title = picker->selectedTitle();
        QQuickItem* row = menuRow(title);
        ASSERT_NE(row, nullptr) << title.toStdString();
        const QRectF rowRect = sceneRect(row);
        EXPECT_TRUE(shownAt.contains(rowRect)) << title.toStdString();
        const QImage image = view().grabWindow();
        const QPoint probe(int(rowRect.left() + 4), int(rowRect.center().y()));
        const QColor fill = row->property("color").value<QColor>();
        EXPECT_EQ(image.pixelColor(probe * image.devicePixelRatio()).rgb(), fill.rgb()) << title.toStdString();
        key(Qt::Key_Escape);
        ASSERT_FALSE(picker->isExpanded());
    }
}

TEST_F(SettingsWindow, KeyboardOpensMovesChoosesAndKeepsTheFocus)
{
    showTab("general");
    auto* general = qobject_cast<GeneralTabModel*>(pane());
    MurmoDropdownModel* stop = general->stopSoundDropdown();
    QQuickItem* control = dropdown(stop);
    control->forceActiveFocus();
    const QString before = stop->selectedTitle();
    key(Qt::Key_Down);
    ASSERT_TRUE(stop->isExpanded());
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(stop->isExpanded());
    EXPECT_NE(stop->selectedTitle(), before);
    EXPECT_TRUE(control->hasActiveFocus());
    key(Qt::Key_Space);
    EXPECT_TRUE(stop->isExpanded());
    key(Qt::Key_Escape);
    EXPECT_FALSE(stop->isExpanded());
    EXPECT_TRUE(control->hasActiveFocus());
}

// The searchable drop-down opens with the focus in its search field, gone there straight: it once
// went back and forth between the chosen option, the control and the field a dozen times, and a
// screen reader read out each. Down hands it to the options, typing back to the field.
TEST_F(SettingsWindow, TheLanguageMenuOpensWithTheFocusStraightInItsSearchField)
{
    EngineTabModel* engine = showWhisperLanguages();
    MurmoDropdownModel* languages = engine->languageDropdown();
    QQuickItem* control = dropdown(languages);
    QStringList moves;
    QObject watch;
    QObject::connect(&view(), &QQuickWindow::activeFocusItemChanged, &watch, [&] {
        QQuickItem* item = view().activeFocusItem();
        moves << (!item ? QStringLiteral("nothing")
                        : !item->objectName().isEmpty() ? item->objectName()
                        : item->property("title").isValid() ? QStringLiteral("option ") + item->property("title").toString()
                                                            : QString::fromLatin1(item->metaObject()->className()).section(u'_', 0, 0));
    });
    const auto opened = [&] {
        EXPECT_TRUE(waitUntil([&] { return languages->isSearchFocused(); }));
        settled();
        test::spinFor(std::chrono::milliseconds(100));
        return moves;
    };
    struct Case {
        const char* how;
        std::function<void()> open;
        QStringList moves;
    };
    const Case cases[] = {
        {"a click", [&] { click(centre(control)); }, {"MurmoDropdown", "dropdownSearch"}},
        {"Space on the focused control", [&] { key(Qt::Key_Space); }, {"dropdownSearch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        moves.clear();
        c.open();
        ASSERT_TRUE(languages->isExpanded());
        EXPECT_EQ(opened(), c.moves) << moves.join(QStringLiteral(" > ")).toStdString();
        QQuickItem* search = view().activeFocusItem();
        ASSERT_TRUE(search && search->objectName() == QLatin1String("dropdownSearch"));

        moves.clear();
        key(Qt::Key_Down);
        ASSERT_EQ(moves.size(), 1) << moves.join(QStringLiteral(" > ")).toStdString();
        EXPECT_TRUE(moves.front().startsWith(QStringLiteral("option "))) << moves.front().toStdString();
        QTest::keyClick(&view(), 'g');
        settled();
        EXPECT_EQ(languages->searchText(), QStringLiteral("g"));
        EXPECT_EQ(moves.value(1), QStringLiteral("dropdownSearch")) << moves.join(QStringLiteral(" > ")).toStdString();
        key(Qt::Key_Escape);
        ASSERT_FALSE(languages->isExpanded());
        ASSERT_TRUE(control->hasActiveFocus());
    }
}

TEST_F(SettingsWindow, TheSupportPaneShowsItsScrollBarReachesItsLastRowAndSaysWhenNoMailOpens)
{
    // A desktop where nothing handles mailto: links (xdg-open's status 3).
    QTemporaryDir bin;
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 3\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

    showTab("support");
    QQuickItem* scroll = findItem(view().contentItem(), [](QQuickItem* item) {
        return item->objectName() == QLatin1String("supportScroll");
    });
    ASSERT_NE(scroll, nullptr);
    QQuickItem* bar = findItem(scroll, [](QQuickItem* item) { return item->objectName() == QLatin1String("paneScrollBar"); });
    ASSERT_TRUE(shown(bar));
    EXPECT_GT(bar->height(), 0);

    // The last question, with its answer open, is reached by the wheel and drawn whole.
    const auto items = SupportTabModel::faqItems();
    auto* support = qobject_cast<SupportTabModel*>(pane());
    support->toggleFAQ(items.back().question);
    settled();
    const QRectF visible = sceneRect(scroll);
    for (int i = 0; i < 30 && !scroll->property("atYEnd").toBool(); ++i) {
        wheel(visible.center().toPoint(), 3);
        waitUntil([&] { return !scroll->property("moving").toBool(); });
    }
    ASSERT_TRUE(scroll->property("atYEnd").toBool());
    QQuickItem* last = textItem(items.back().question);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(visible.contains(sceneRect(last))) << sceneRect(last).bottom() << " > " << visible.bottom();

    // Its "click here" link: the mail does not open, and the pane says so beneath the answer.
    QQuickItem* answer = findItem(view().contentItem(), [](QQuickItem* item) {
        return shown(item) && item->property("text").toString().contains(QStringLiteral("href=\"mail\""));
    });
    ASSERT_NE(answer, nullptr);
    // The last row's answer is the lowest on screen.
    QQuickItem* lowest = answer;
    findItem(view().contentItem(), [&](QQuickItem* item) {
        if (shown(item) && item->property("text").toString().contains(QStringLiteral("href=\"mail\""))
            && sceneRect(item).top() > sceneRect(lowest).top())
            lowest = item;
        return false;
    });
    QPoint link;
    for (int x = 0; x < lowest->width() && link.isNull(); x += 3) {
        QString target;
        QMetaObject::invokeMethod(lowest, "linkAt", Q_RETURN_ARG(QString, target), Q_ARG(qreal, x),
                                  Q_ARG(qreal, lowest->height() / 2));
        if (!target.isEmpty())
            link = lowest->mapToScene(QPointF(x + 1, lowest->height() / 2)).toPoint();
    }
    ASSERT_FALSE(link.isNull());
    click(link);
    const QString said = QStringLiteral("Your mail application did not open: no application is set up to open it. "
                                        "Write to support@murmo.app from any mail program instead.");
    EXPECT_TRUE(waitUntil([&] { return textItem(said) != nullptr; }));
}

// The card's rounded corners show the window behind them, not the settings view's square fill.
TEST_F(SettingsWindow, TheCardsCornersAreRound)
{
    QQuickItem* settingsView = findItem(view().contentItem(), [](QQuickItem* item) {
        return QByteArray(item->metaObject()->className()).startsWith("SettingsView_QMLTYPE");
    });
    ASSERT_TRUE(settingsView);
    const QImage frame = view().grabWindow();
    for (const QPointF corner : {QPointF(1, 1), QPointF(1, settingsView->height() - 2)}) {
        const QPoint at = settingsView->mapToScene(corner).toPoint();
        EXPECT_NE(frame.pixelColor(at).rgb(), palette::surfaceBackground().rgb()) << at.x() << "," << at.y();
    }
}

}  // namespace
}  // namespace murmo
