// The window the compositor names active and the application whose element has the accessibility
// focus are one application only when their names say so: an app_id and a program's name.

#include "platform/windows/AccessibilityFocusWindowSystem.h"

#include <gtest/gtest.h>

namespace murmo {
namespace {

TEST(FrontApplicationTest, AnAppIdAndAProgramNameAreOneApplicationWhenTheirNamesAgree)
{
    struct Case {
        const char* appId;
        const char* program;
        bool same;
    };
    for (const Case& c : {
             Case{"org.xfce.mousepad", "mousepad", true},
             Case{"foot", "foot", true},
             Case{"org.gnome.TextEditor", "gnome-text-editor", true},
             Case{"org.kde.kwrite", "kwrite", true},
             Case{"murmo-field-app", "murmo-field-app", true},
             Case{"chromium", "chromium", true},
             // The focus a window reported last, while another window is in front.
             Case{"foot", "mousepad", false},
             Case{"org.xfce.mousepad", "murmo-field-app", false},
             Case{"", "mousepad", false},
             Case{"foot", "", false},
         }) {
        SCOPED_TRACE(std::string(c.appId) + " / " + c.program);
        EXPECT_EQ(sameApplication(QString::fromLatin1(c.appId), QString::fromLatin1(c.program)), c.same);
    }
}

}  // namespace
}  // namespace murmo
