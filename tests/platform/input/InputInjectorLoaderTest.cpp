#include "platform/input/InputInjector.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace murmo {
namespace {

class NamedInjector final : public InputInjector {
public:
    explicit NamedInjector(QString name) : name_(std::move(name)) {}
    QString name() const override { return name_; }
    bool isAvailable() const override { return true; }
    QString unavailableReason() const override { return {}; }
    bool postPasteChord(PasteChord) override { return true; }
    void typeText(const QString&, std::function<void(bool)> done) override { done(true); }

private:
    QString name_;
};

InputInjectorCandidate refusing(const char* name, const char* reason)
{
    return {QString::fromLatin1(name), [reason](QString* why) -> std::unique_ptr<InputInjector> {
                *why = QString::fromLatin1(reason);
                return nullptr;
            }};
}
InputInjectorCandidate opening(const char* name)
{
    return {QString::fromLatin1(name),
            [name](QString*) -> std::unique_ptr<InputInjector> { return std::make_unique<NamedInjector>(QString::fromLatin1(name)); }};
}

TEST(InputInjectorLoaderTest, WaylandPrefersTheVirtualKeyboardThenUinputAndX11KeepsXTest)
{
    auto names = [](bool wayland) {
        QStringList out;
        for (const auto& c : inputInjectorCandidates(wayland))
            out << c.name;
        return out;
    };
    EXPECT_EQ(names(true), (QStringList{"virtual-keyboard", "remote-desktop", "uinput"}));
    EXPECT_EQ(names(false), QStringList{"xtest"});
}

TEST(InputInjectorLoaderTest, TheFirstRouteThatOpensIsUsedAndNoneLeavesThePreferredRoutesReason)
{
    auto chosen = createInputInjector({refusing("virtual-keyboard", "no virtual keyboard"), opening("uinput")});
    EXPECT_EQ(chosen->name(), "uinput");
    EXPECT_TRUE(chosen->isAvailable());

    auto none = createInputInjector({refusing("virtual-keyboard", "no virtual keyboard"), refusing("uinput", "not writable")});
    EXPECT_EQ(none->name(), "null");
    EXPECT_FALSE(none->isAvailable());
    EXPECT_EQ(none->unavailableReason(), "no virtual keyboard");
}

}  // namespace
}  // namespace murmo
