#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace murmo::audio {

// Whether the laptop lid is closed: true closed, false open, nullopt when unknown (no lid, or
// nothing that tells). Cheap enough to ask four times a second; never blocks on a bus.
class LidProbe {
public:
    virtual ~LidProbe() = default;
    virtual std::optional<bool> isClosed() = 0;
};

// Reads /proc/acpi/button/lid/*/state; else the last value logind or UPower reported over the
// system bus (read once at creation and then followed from their change signals); else unknown.
// MURMO_LID_STATE_DIR replaces the /proc folder (tests).
std::unique_ptr<LidProbe> createLidProbe();

// Parses one ACPI lid state file's text ("state:      closed").
std::optional<bool> parseAcpiLidState(const QString& text);

}  // namespace murmo::audio
