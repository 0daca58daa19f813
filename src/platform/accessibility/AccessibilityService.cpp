#include "platform/accessibility/AccessibilityService.h"

#include "platform/accessibility/AccessibilityTexts.h"
#include "platform/accessibility/AtspiAccessibilityService.h"

namespace murmo {

namespace {

class NullAccessibilityService final : public AccessibilityService {
public:
    bool isEnabled() override { return false; }
    bool enable() override { return false; }
    AccessibleElementPtr focusedElement() override { return nullptr; }
    QString unavailableReason() const override { return accessibility_texts::turnedOff(); }
};

}  // namespace

std::unique_ptr<AccessibilityService> createAccessibilityService()
{
    if (qgetenv("MURMO_ACCESSIBILITY") == "null")
        return std::make_unique<NullAccessibilityService>();
    return std::make_unique<AtspiAccessibilityService>();
}

}  // namespace murmo
