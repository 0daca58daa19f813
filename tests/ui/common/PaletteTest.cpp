#include "ui/common/Palette.h"

#include <gtest/gtest.h>

using namespace murmo;

namespace {

TEST(PaletteTest, HexTexts)
{
    struct Case {
        const char* text;
        int red, green, blue, alpha;
    };
    const Case cases[] = {
        {"#ff3b30", 255, 59, 48, 255},
        {"ff3b30", 255, 59, 48, 255},
        {"  ff3b30\n", 255, 59, 48, 255},
        {"fff", 255, 255, 255, 255},
        {"f00", 255, 0, 0, 255},
        {"fa3", 255, 170, 51, 255},
        {"80ff0000", 255, 0, 0, 128},
        {"12345", 1, 1, 0, 1},
        {"", 1, 1, 0, 1},
        {"#", 1, 1, 0, 1},
        {"zzzzzz", 0, 0, 0, 255},
        {"0x1234", 0, 0x12, 0x34, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QColor color = colorFromHex(QString::fromLatin1(c.text));
        EXPECT_EQ(color.red(), c.red);
        EXPECT_EQ(color.green(), c.green);
        EXPECT_EQ(color.blue(), c.blue);
        EXPECT_EQ(color.alpha(), c.alpha);
    }
}

TEST(PaletteTest, TheEightColours)
{
    EXPECT_EQ(palette::appBackground(), QColor(247, 247, 244));
    EXPECT_EQ(palette::surfaceBackground(), QColor(242, 241, 238));
    EXPECT_EQ(palette::selectionFill(), QColor(229, 228, 224));
    EXPECT_EQ(palette::borderStroke(), QColor(226, 226, 222));
    EXPECT_EQ(palette::tertiaryText(), QColor(176, 177, 172));
    EXPECT_EQ(palette::accentRed(), QColor(255, 59, 48));
    EXPECT_EQ(palette::primaryText(), QColor(38, 37, 31));
    EXPECT_EQ(palette::secondaryText(), QColor(120, 118, 113));
    EXPECT_EQ(&palette::accentRed(), &palette::accentRed()) << "parsed once and shared";
}

}  // namespace
