#include "core/ManualScheduler.h"
#include "ui/common/MurmoDropdownModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace murmo {
namespace {

using Direction = MurmoDropdownModel::OpeningDirection;

class DropdownTest : public ::testing::Test {
protected:
    ManualScheduler main{"main"};
    QVariant selection = QStringLiteral("de-DE");
    int writes = 0;

    std::unique_ptr<MurmoDropdownModel> make(bool search, double maxHeight = 260, Direction direction = Direction::down)
    {
        MurmoDropdownModel::Configuration c;
        c.maxMenuHeight = maxHeight;
        c.openingDirection = direction;
        c.isSearchEnabled = search;
        c.emptySearchTitle = QStringLiteral("No languages found");
        auto model = std::make_unique<MurmoDropdownModel>(
            c, [this] { return selection; },
            [this](const QVariant& v) {
                selection = v;
                ++writes;
            },
            main);
        model->setOptions({{QStringLiteral("en-US"), QStringLiteral("English (United States)")},
                           {QStringLiteral("de-DE"), QStringLiteral("German (Germany)")},
                           {QStringLiteral("fr-FR"), QStringLiteral("Français (France)")},
                           {QStringLiteral("es-ES"), QStringLiteral("Español (España)")}});
        return model;
    }

    static QStringList titles(const MurmoDropdownModel& model)
    {
        QStringList out;
        for (const auto& option : model.filteredOptions())
            out << option.title;
        return out;
    }
};

TEST_F(DropdownTest, SearchIgnoresCaseAndAccentsBothWaysAndMatchesValues)
{
    struct Case {
        const char* query;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {"English (United States)", "German (Germany)", "Français (France)", "Español (España)"}},
        {" \n\t ", {"English (United States)", "German (Germany)", "Français (France)", "Español (España)"}},
        {"FRANCAIS", {"Français (France)"}},
        {"españa", {"Español (España)"}},
        {"ESPANA", {"Español (España)"}},
        {"germán", {"German (Germany)"}},
        {"de-de", {"German (Germany)"}},
        {"xyz", {}},
    };
    auto model = make(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        model->setSearchText(QString::fromUtf8(c.query));
        EXPECT_EQ(titles(*model), c.expected);
    }
    // Without a search field the text filters nothing.
    auto plain = make(false);
    plain->setSearchText(QStringLiteral("xyz"));
    EXPECT_EQ(plain->filteredOptions().size(), 4u);
}

TEST_F(DropdownTest, MenuHeightsAndPlacement)
{
    struct Case {
        int options;
        double maxHeight;
        double height;
    };
    const Case cases[] = {{0, 180, 45}, {0, 30, 30}, {3, 180, 111}, {5, 180, 177}, {6, 180, 180}, {8, 260, 260}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        auto model = make(false, c.maxHeight);
        std::vector<MurmoDropdownOption> options;
        for (int i = 0; i < c.options; ++i)
            options.push_back({i, QString::number(i)});
        model->setOptions(options);
        EXPECT_DOUBLE_EQ(model->menuHeight(), c.height);
    }
    auto up = make(false, 180, Direction::up);
    up->setOptions({{1, "a"}, {2, "b"}, {3, "c"}});
    EXPECT_DOUBLE_EQ(up->menuOffsetY(), -119);
    EXPECT_DOUBLE_EQ(make(false)->menuOffsetY(), 42);
}

TEST_F(DropdownTest, HoverChangesTheLookOfTheTwoRowsItMovesBetweenAndRebuildsNothing)
{
    auto model = make(true);
    MurmoDropdownRows* rows = model->rowsModel();
    model->handleControlTap();
    ASSERT_EQ(rows->rowCount(), 4);
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
    auto changedRows = [&] {
        QList<int> out;
        for (const auto& change : changes)
            out << change.at(0).value<QModelIndex>().row();
        changes.clear();
        return out;
    };
    model->handleRowHover(QStringLiteral("fr-FR"), true);  // from the selection (row 1) to row 2
    EXPECT_EQ(changedRows(), (QList<int>{1, 2}));
    model->handleRowHover(QStringLiteral("fr-FR"), true);  // the same row again: nothing
    EXPECT_EQ(changedRows(), QList<int>{});
    // The same list offered again (a device list refreshed) leaves the rows alone.
    model->setOptions(model->options());
    EXPECT_EQ(changedRows(), QList<int>{});
    EXPECT_EQ(resets.count(), 0);
    // Typing a search lists other rows: that is a new list.
    model->setSearchText(QStringLiteral("fr"));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(rows->rowCount(), 1);
}

TEST_F(DropdownTest, TheOpenMenuStaysInsideTheWindow)
{
    struct Case {
        const char* name;
        Direction direction;
        double controlTop;
        double windowHeight;
        QRectF expected;
    };
    // Six options: a 180-point menu (the cap) below the control (top + 42) or above it (bottom 8
    // above the control's top); 8 points are kept from the window's edges.
    const Case cases[] = {
        {"room below", Direction::down, 100, 700, {40, 142, 260, 180}},
        {"no room below, room above: opens up", Direction::down, 500, 700, {40, 312, 260, 180}},
        {"up with room", Direction::up, 500, 700, {40, 312, 260, 180}},
        {"up without room above: opens down", Direction::up, 100, 700, {40, 142, 260, 180}},
        {"room on neither side: the roomier, shortened", Direction::down, 120, 330, {40, 162, 260, 160}},
        {"shortened above", Direction::down, 170, 300, {40, 8, 260, 154}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = make(false, 180, c.direction);
        std::vector<MurmoDropdownOption> options;
        for (int i = 0; i < 6; ++i)
            options.push_back({i, QString::number(i)});
        model->setOptions(options);
        EXPECT_EQ(model->menuRect(QRectF(40, c.controlTop, 260, 36), QSizeF(900, c.windowHeight)), c.expected);
    }
    // A control near the window's right edge: the menu moves left to stay inside.
    auto model = make(false, 180);
    EXPECT_EQ(model->menuRect(QRectF(700, 100, 260, 36), QSizeF(900, 700)).left(), 900 - 8 - 260);
}

TEST_F(DropdownTest, SelectionThatMatchesNoOptionShowsNoTitleAndNoHighlight)
{
    selection = QStringLiteral("xx");
    auto model = make(false);
    EXPECT_EQ(model->selectedTitle(), QString());
    model->handleControlTap();
    EXPECT_EQ(model->highlightedIndex(), -1);
    for (const auto& option : model->filteredOptions())
        EXPECT_FALSE(model->isRowSelected(option.value));
}

TEST_F(DropdownTest, HoverFollowsEnterAndLeaveInAnyOrder)
{
    auto model = make(false);
    model->handleControlTap();
    EXPECT_TRUE(model->isRowHighlighted(QStringLiteral("de-DE")));  // the selection, on opening
    model->handleRowHover(QStringLiteral("en-US"), true);
    model->handleRowHover(QStringLiteral("fr-FR"), true);
    model->handleRowHover(QStringLiteral("en-US"), false);  // late exit of the first row
    EXPECT_TRUE(model->isRowHighlighted(QStringLiteral("fr-FR")));
    model->handleRowHover(QStringLiteral("fr-FR"), false);
    EXPECT_TRUE(model->isRowHighlighted(QStringLiteral("de-DE")));
}

TEST_F(DropdownTest, SearchFieldKeepsTheMenuOpenUntilAChoice)
{
    auto model = make(true);
    model->handleControlTap();
    EXPECT_FALSE(model->isSearchFocused());
    main.runUntilIdle();  // focus moves in once the field is drawn
    EXPECT_TRUE(model->isSearchFocused());
    model->setSearchText(QStringLiteral("e"));
    model->handleControlTap();
    EXPECT_TRUE(model->isExpanded());

    // Return takes the first match in list order, not the highlighted row.
    model->handleRowHover(QStringLiteral("es-ES"), true);
    model->submitSearch();
    EXPECT_EQ(selection, QVariant(QStringLiteral("en-US")));
    EXPECT_FALSE(model->isExpanded());
    EXPECT_FALSE(model->isSearchFocused());

    model->handleControlTap();
    EXPECT_EQ(model->searchText(), QString());
    EXPECT_EQ(model->filteredOptions().size(), 4u);

    model->setSearchText(QStringLiteral("zz"));
    model->submitSearch();
    EXPECT_TRUE(model->isExpanded());
}

// The arrows hand the focus from the search field to the highlighted row (where a screen reader
// hears it); typing there goes on in the field, and Return then takes the first match again.
TEST_F(DropdownTest, ArrowsTakeTheFocusToTheRowsAndTypingBringsItBack)
{
    auto model = make(true);
    model->handleControlTap();
    main.runUntilIdle();
    ASSERT_TRUE(model->isSearchFocused());
    model->setSearchText(QStringLiteral("e"));
    EXPECT_TRUE(model->moveHighlight(1));
    EXPECT_FALSE(model->isSearchFocused());
    EXPECT_TRUE(model->typeAhead(QStringLiteral("s")));
    EXPECT_TRUE(model->isSearchFocused());
    EXPECT_EQ(model->searchText(), QStringLiteral("es"));
    EXPECT_FALSE(model->typeAhead(QStringLiteral("\b")));
    EXPECT_EQ(model->searchText(), QStringLiteral("es"));
    ASSERT_FALSE(model->filteredOptions().empty());
    const QVariant first = model->filteredOptions().front().value;
    EXPECT_TRUE(model->activate());
    EXPECT_EQ(selection, first);
}

TEST_F(DropdownTest, ChoosingTheSelectedOptionWritesItAgain)
{
    auto model = make(false);
    model->handleControlTap();
    model->selectOption(QStringLiteral("de-DE"));
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(model->isExpanded());
}

TEST_F(DropdownTest, KeyboardOpensMovesChoosesAndEscapes)
{
    auto model = make(false);
    EXPECT_TRUE(model->moveHighlight(1));  // Down opens
    EXPECT_TRUE(model->isExpanded());
    EXPECT_EQ(model->highlightedIndex(), 1);  // the selection
    model->moveHighlight(1);
    model->moveHighlight(1);
    model->moveHighlight(1);  // stops at the last row
    EXPECT_EQ(model->highlightedIndex(), 3);
    model->activate();
    EXPECT_EQ(selection, QVariant(QStringLiteral("es-ES")));
    EXPECT_FALSE(model->isExpanded());

    model->activate();  // Return opens
    model->moveHighlight(-1);
    model->dismiss();  // Escape or a click outside
    EXPECT_FALSE(model->isExpanded());
    EXPECT_EQ(selection, QVariant(QStringLiteral("es-ES")));
    EXPECT_EQ(writes, 1);

    // Typing jumps to titles by their first letters, accents ignored; again moves on.
    model->typeAhead(QStringLiteral("e"));
    EXPECT_EQ(model->highlightedIndex(), 0);
    model->typeAhead(QStringLiteral("E"));
    EXPECT_EQ(model->highlightedIndex(), 3);
    model->typeAhead(QStringLiteral("f"));
    model->activate();
    EXPECT_EQ(selection, QVariant(QStringLiteral("fr-FR")));
}

TEST_F(DropdownTest, ArrowsInTheSearchListChooseTheHighlightedMatch)
{
    auto model = make(true);
    model->handleControlTap();
    model->setSearchText(QStringLiteral("e"));
    model->moveHighlight(1);
    model->moveHighlight(1);
    const int index = model->highlightedIndex();
    ASSERT_GE(index, 0);
    const QVariant expected = model->filteredOptions()[static_cast<std::size_t>(index)].value;
    model->activate();
    EXPECT_EQ(selection, expected);
}

TEST_F(DropdownTest, IntegerValuesAreSearchedByTheirDigits)
{
    auto model = make(true);
    model->setOptions({{7, QStringLiteral("7 days")}, {365, QStringLiteral("1 year")}});
    model->setSearchText(QStringLiteral("365"));
    ASSERT_EQ(model->filteredOptions().size(), 1u);
    EXPECT_EQ(model->filteredOptions()[0].title, QStringLiteral("1 year"));
}

}  // namespace
}  // namespace murmo
