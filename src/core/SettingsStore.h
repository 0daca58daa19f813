#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "core/SettingKey.h"

#include <memory>
#include <mutex>
#include <optional>

class QFileSystemWatcher;

namespace murmo {

// Where stored settings live. load() returns the stored values; a store that exists but cannot
// be read sets `problem` (a user-facing sentence) and returns nothing.
class SettingsBackend {
public:
    virtual ~SettingsBackend() = default;
    virtual QVariantMap load(QString* problem) = 0;
    virtual bool save(const QVariantMap& values, QString* error) = 0;
    // The stored values when someone else (the user in an editor, a script) changed the store
    // since it was last loaded or saved here; none when nobody did or the change cannot be read.
    virtual std::optional<QVariantMap> changedOutside() { return std::nullopt; }
    // What became of a change made outside that cannot be read (a hand edit with a slip), looked
    // for just before a save would replace it.
    struct DamagedEdit {
        // For the user; empty when there was no such change.
        QString sentence;
        // The change is still where it was: nothing may be saved over it.
        bool inTheWay = false;
    };
    virtual DamagedEdit keepDamagedEditAside() { return {}; }
    // The file to watch for such changes; empty when there is none.
    virtual QString watchedPath() const { return {}; }
};

// Keeps values in memory only (tests, and a fallback when nothing can be written).
class MemorySettingsBackend final : public SettingsBackend {
public:
    explicit MemorySettingsBackend(QVariantMap initial = {}) : values_(std::move(initial)) {}
    QVariantMap load(QString*) override { return values_; }
    bool save(const QVariantMap& values, QString*) override
    {
        values_ = values;
        return true;
    }

private:
    QVariantMap values_;
};

// A JSON object in a file, replaced atomically on every save. Byte arrays are written as
// {"$data": "<base64>"}. A file that cannot be parsed is moved aside to
// "<name>.corrupt-<timestamp>" so nothing the user had is destroyed.
class JsonFileSettingsBackend final : public SettingsBackend {
public:
    explicit JsonFileSettingsBackend(QString path) : path_(std::move(path)) {}
    QVariantMap load(QString* problem) override;
    bool save(const QVariantMap& values, QString* error) override;
    std::optional<QVariantMap> changedOutside() override;
    // A file changed since it was last read or written here that is not settings is renamed to
    // "settings.json.corrupt-<time>", as one found at start is, and the next save writes the
    // settings held in its place.
    DamagedEdit keepDamagedEditAside() override;
    QString watchedPath() const override { return path_; }
    const QString& path() const { return path_; }

    static QByteArray encode(const QVariantMap& values);
    // Returns false when `json` is not a JSON object.
    static bool decode(const QByteArray& json, QVariantMap* values);

private:
    // The file's bytes as last read or written here, to tell a hand edit from an own save.
    std::optional<QByteArray> readBytes() const;
    // Moves the file to a new "<path>.corrupt-<time>" only its owner can read; empty when it
    // could not be moved.
    QString moveAside() const;

    QString path_;
    QByteArray synced_;
};

// The user's settings: stored values over a separate layer of registered defaults. Reads fall
// back to the registered default, then to the caller's fallback; a read through a SettingKey
// (core/SettingsKeys.h) falls back to the key's one default, so it reads the same whether or not
// the defaults were registered. Every write and removal emits
// changed(key) on the main thread after the value changed. Safe to use from any thread.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    explicit SettingsStore(std::unique_ptr<SettingsBackend> backend, QObject* parent = nullptr);

    // $XDG_CONFIG_HOME/Murmo/settings.json
    static QString defaultFilePath();
    static std::unique_ptr<SettingsStore> openDefault(QObject* parent = nullptr);
    static std::unique_ptr<SettingsStore> inMemory(QVariantMap initial = {}, QObject* parent = nullptr);

    void registerDefaults(const QVariantMap& defaults);
    bool hasStoredValue(const QString& key) const;
    // Stored value, else registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;
    QVariantMap storedValues() const;

    QString string(const QString& key, const QString& fallback = {}) const;
    bool boolean(const QString& key, bool fallback = false) const;
    // True unless a value says otherwise (for switches that are on when never set).
    bool boolDefaultingToTrue(const QString& key) const { return boolean(key, true); }
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    double number(const QString& key, double fallback = 0.0) const;
    QByteArray data(const QString& key) const;
    QStringList stringList(const QString& key) const;
    QVariantMap map(const QString& key) const;

    // Reads and writes through the key table; the fallback is the key's default. A stored value
    // of another type than the key's, or an integer outside the key's range, reads as the
    // default too (with one warning in the log per key until it is written again): a damaged or
    // hand-edited file never turns into a choice the user did not make.
    bool hasStoredValue(const SettingKey& key) const { return hasStoredValue(key.key()); }
    QVariant value(const SettingKey& key) const;
    QString string(const SettingKey& key) const;
    bool boolean(const SettingKey& key) const;
    qint64 integer(const SettingKey& key) const;
    QByteArray data(const SettingKey& key) const { return data(key.key()); }
    void setValue(const SettingKey& key, const QVariant& v) { setValue(key.key(), v); }
    void setString(const SettingKey& key, const QString& v) { setValue(key.key(), v); }
    void setBool(const SettingKey& key, bool v) { setValue(key.key(), v); }
    void setInteger(const SettingKey& key, qint64 v) { setValue(key.key(), v); }
    void setData(const SettingKey& key, const QByteArray& v) { setValue(key.key(), v); }
    void remove(const SettingKey& key) { remove(key.key()); }

    // An invalid QVariant removes the key.
    void setValue(const QString& key, const QVariant& value);
    void setString(const QString& key, const QString& v) { setValue(key, v); }
    void setBool(const QString& key, bool v) { setValue(key, v); }
    void setInteger(const QString& key, qint64 v) { setValue(key, v); }
    void setDouble(const QString& key, double v) { setValue(key, v); }
    void setData(const QString& key, const QByteArray& v) { setValue(key, v); }
    void setStringList(const QString& key, const QStringList& v) { setValue(key, v); }
    void setMap(const QString& key, const QVariantMap& v) { setValue(key, v); }
    void remove(const QString& key);
    // Stores several values with one write of the file (a first launch stores a whole profile);
    // changed(key) follows for each, in the order given. Invalid values remove their key.
    void setValues(const QList<std::pair<QString, QVariant>>& values);

    // The sentence explaining why the stored settings could not be read at start, if they
    // could not (reported once to the log as well).
    QString loadProblem() const;
    // The sentence about the last hand edit made while Murmo ran that could not be read and was
    // kept aside (or was in the way of a save), empty when there was none.
    QString editProblem() const;
    // The last write error, empty when the last save succeeded.
    QString lastSaveError() const;
    // Saves are refused on purpose: the settings file could not be read and must not be
    // replaced by defaults (loadProblem() says so).
    bool savesRefused() const;
    // What the user should know about their settings now, empty when nothing: that they were
    // reset at start, and that changes are not being saved (and what becomes of them).
    QString problem() const;
    // Saves again after a failed save (at quit): what the user set while the disk was full or
    // the folder unwritable is kept once it can be. Nothing to do after a good save.
    void saveAgainIfUnsaved();

signals:
    void changed(const QString& key);
    // lastSaveError() or editProblem(), and with them problem(), changed. On the main thread.
    void problemChanged();

private:
    // Takes in what was changed outside Murmo (a hand edit of the file) before anything is
    // written over it; the keys whose values changed are added to *changedKeys.
    void takeOutsideChangesLocked(QStringList* changedKeys);
    void takeOutsideChanges();
    void watchBackend();
    // Whether lastSaveError() or editProblem() changed.
    [[nodiscard]] bool persistLocked();
    // Writes the values; whether lastSaveError() changed.
    [[nodiscard]] bool persistValuesLocked();
    void notifyProblemChanged();
    void notifyChanged(const QString& key);
    void warnUnusable(const SettingKey& key, const QVariant& stored) const;

    std::unique_ptr<SettingsBackend> backend_;
    mutable std::mutex mutex_;
    QVariantMap stored_;
    QVariantMap registered_;
    QString loadProblem_;
    QString editProblem_;
    QString lastSaveError_;
    bool savesRefused_ = false;
    mutable QSet<QString> warnedKeys_;
    QFileSystemWatcher* watcher_ = nullptr;
};

}  // namespace murmo
