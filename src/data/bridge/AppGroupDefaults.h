#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace murmo {

// A key-value store shared by the programs of one app group: a JSON object in the file
// `$XDG_CONFIG_HOME/<group identifier>.json`, readable and writable by the user only. Every read
// opens the file afresh, so a value another program wrote is seen at once. Every change is a
// read-modify-write of the whole file under an exclusive lock on `<file>.lock`, and the new file
// replaces the old one atomically once it is whole on the disk: two programs changing keys at
// the same moment lose neither change, and a reader never sees half a file.
//
// A file that cannot be decoded reads as empty; the next change moves it aside to
// "<file>.damaged-<time>" (logged), keeps the whole numbers it can still find in it (the
// protocol's counters) and starts the new file from those.
class AppGroupDefaults {
public:
    // The suite of the group in the user's configuration folder, or nothing when that folder
    // cannot be made.
    static std::optional<AppGroupDefaults> open(const QString& groupIdentifier);
    // A suite in an explicit file (tests, other roots).
    explicit AppGroupDefaults(QString filePath);

    const QString& filePath() const { return path_; }

    // The stored value, or null when absent (a missing or unreadable file holds nothing).
    nlohmann::json value(const QString& key) const;
    bool contains(const QString& key) const;

    // Runs `change` on the stored object under the lock and writes the result when it returns
    // true. False when the file could not be locked or written (the reason is logged); nothing
    // changed then.
    bool modify(const std::function<bool(nlohmann::json& values)>& change);
    // While `change` runs: whether the file it started from was damaged and moved aside, so a
    // counter it could not salvage is known to be lost rather than never set.
    bool isRecoveringFromDamage() const { return recovering_; }

    bool set(const QString& key, const nlohmann::json& value);
    bool remove(const QString& key);

    // How long modify() waits for another program's lock before giving up (5 s).
    void setLockTimeout(std::chrono::milliseconds timeout) { lockTimeout_ = timeout; }

private:
    nlohmann::json readAll() const;
    nlohmann::json readForChange();

    QString path_;
    std::chrono::milliseconds lockTimeout_{5000};
    bool recovering_ = false;
};

}  // namespace murmo
