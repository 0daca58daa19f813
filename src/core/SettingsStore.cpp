#include "core/SettingsStore.h"

#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/CoreTexts.h"
#include "core/Diagnostics.h"
#include "core/SystemError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmo {

namespace {

const QString kDataTag = QStringLiteral("$data");

QJsonValue toJson(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::QByteArray:
        return QJsonObject{{kDataTag, QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const auto& s : v.toStringList())
            array.append(s);
        return array;
    }
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const auto& item : v.toList())
            array.append(toJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const auto map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        double d = v.toDouble();
        // JSON has no NaN or infinity; such a value is not stored rather than stored wrongly.
        return std::isfinite(d) ? QJsonValue(d) : QJsonValue();
    }
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return QJsonValue(v.toLongLong());
    default:
        return QJsonValue::fromVariant(v);
    }
}

QVariant fromJson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Object: {
        QJsonObject object = v.toObject();
        if (object.size() == 1 && object.contains(kDataTag) && object.value(kDataTag).isString())
            return QByteArray::fromBase64(object.value(kDataTag).toString().toLatin1());
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    case QJsonValue::Array: {
        QJsonArray array = v.toArray();
        bool allStrings = std::all_of(array.begin(), array.end(), [](const QJsonValue& e) { return e.isString(); });
        if (allStrings) {
            QStringList list;
            for (const auto& e : array)
                list.append(e.toString());
            return list;
        }
        QVariantList list;
        for (const auto& e : array)
            list.append(fromJson(e));
        return list;
    }
    default:
        return v.toVariant();
    }
}

bool isOnMainThread(const QObject* object)
{
    return QThread::currentThread() == object->thread();
}

}  // namespace

QByteArray JsonFileSettingsBackend::encode(const QVariantMap& values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it) {
        QJsonValue json = toJson(it.value());
        if (!json.isNull() && !json.isUndefined())
            object.insert(it.key(), json);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool JsonFileSettingsBackend::decode(const QByteArray& json, QVariantMap* values)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    values->clear();
    for (auto it = object.begin(); it != object.end(); ++it)
        values->insert(it.key(), fromJson(it.value()));
    return true;
}

namespace {

// Opens the settings file for reading only when it is a regular file: a FIFO or a device at its
// place would block start-up or feed it endlessly. -1 otherwise, with errno set (ENOENT: no file)
// or *notRegular.
int openRegularFile(const QString& path, bool* notRegular)
{
    *notRegular = false;
    // O_NONBLOCK lets a FIFO's open return at once; it changes nothing for a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *notRegular = true;
        return -1;
    }
    return fd;
}

}  // namespace

QVariantMap JsonFileSettingsBackend::load(QString* problem)
{
    // Made readable by everyone by an earlier version: private from this start on.
    paths::restrictToOwner(QFileInfo(path_).absolutePath());
    paths::restrictToOwner(path_);
    bool notRegular = false;
    const int fd = openRegularFile(path_, &notRegular);
    if (fd < 0) {
        if (!notRegular && errno == ENOENT)
            return {};
        if (problem) {
            *problem = notRegular
                           ? core_texts::settingsNotRegularFile(path_)
                           : core_texts::settingsUnreadable(path_, systemErrorText(errno));
        }
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (problem)
            *problem = core_texts::settingsUnreadable(path_, file.errorString());
        return {};
    }
    QByteArray bytes = file.readAll();
    file.close();
    QVariantMap values;
    if (bytes.trimmed().isEmpty() || decode(bytes, &values)) {
        synced_ = bytes;
        return values;
    }

    const QString aside = moveAside();
    if (problem)
        *problem = !aside.isEmpty() ? core_texts::settingsKeptAside(aside) : core_texts::settingsNotMovedAside(path_);
    return {};
}

QString JsonFileSettingsBackend::moveAside() const
{
    const QString stem = path_ + QStringLiteral(".corrupt-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Two slips within a second each keep their own copy.
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path_, aside))
        return {};
    // The copy holds what the settings hold (usage history, the remote-desktop token): the
    // editor that wrote it may have made it readable by everyone.
    paths::restrictToOwner(aside);
    return aside;
}

SettingsBackend::DamagedEdit JsonFileSettingsBackend::keepDamagedEditAside()
{
    const std::optional<QByteArray> bytes = readBytes();
    QVariantMap values;
    if (!bytes || *bytes == synced_ || bytes->trimmed().isEmpty() || decode(*bytes, &values))
        return {};
    const QString aside = moveAside();
    if (aside.isEmpty())
        return {core_texts::settingsEditNotMovedAside(path_), true};
    return {core_texts::settingsEditKeptAside(aside), false};
}

bool JsonFileSettingsBackend::save(const QVariantMap& values, QString* error)
{
    // The settings hold the usage history and the remote-desktop token: like the notes, only
    // their owner reads them (a file an earlier version or an editor left readable is closed
    // first, and a replaced file keeps its mode).
    paths::makeOwnFolder(QFileInfo(path_).absolutePath());
    paths::restrictToOwner(path_);
    QString reason;
    const QByteArray bytes = encode(values);
    atomic_file::Options options;
    options.newFileMode = 0600;
    if (!atomic_file::write(path_, bytes, &reason, options)) {
        if (error)
            *error = core_texts::settingsNotSaved(path_, reason);
        return false;
    }
    synced_ = bytes;
    return true;
}

std::optional<QByteArray> JsonFileSettingsBackend::readBytes() const
{
    bool notRegular = false;
    const int fd = openRegularFile(path_, &notRegular);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<QVariantMap> JsonFileSettingsBackend::changedOutside()
{
    // A file gone or unreadable for the moment is no change of settings: an editor that is
    // replacing it, a half-written file, are taken once whole.
    const std::optional<QByteArray> bytes = readBytes();
    if (!bytes || *bytes == synced_)
        return std::nullopt;
    QVariantMap values;
    if (!decode(*bytes, &values))
        return std::nullopt;
    synced_ = *bytes;
    return values;
}

namespace {

// Saves nothing: used when the settings file exists but could neither be read nor moved aside,
// so that the user's file is never overwritten with defaults.
class ReadOnlyBackend final : public SettingsBackend {
public:
    QVariantMap load(QString*) override { return {}; }
    bool save(const QVariantMap&, QString* error) override
    {
        if (error)
            *error = core_texts::settingsNotSavedWhileUnreadable();
        return false;
    }
};

}  // namespace

SettingsStore::SettingsStore(std::unique_ptr<SettingsBackend> backend, QObject* parent)
    : QObject(parent), backend_(std::move(backend))
{
    stored_ = backend_->load(&loadProblem_);
    if (!loadProblem_.isEmpty()) {
        diag::line("⚠️", "SettingsStore", loadProblem_);
        auto* file = dynamic_cast<JsonFileSettingsBackend*>(backend_.get());
        if (file && QFile::exists(file->path())) {
            backend_ = std::make_unique<ReadOnlyBackend>();
            savesRefused_ = true;
        }
    }
    watchBackend();
}

// Hand edits while Murmo runs (the README asks for some): the file and its folder are watched,
// since a save by an editor or by Murmo itself replaces the file with a new one.
void SettingsStore::watchBackend()
{
    const QString path = backend_->watchedPath();
    if (path.isEmpty() || !QCoreApplication::instance())
        return;
    watcher_ = new QFileSystemWatcher(this);
    const QString folder = QFileInfo(path).absolutePath();
    paths::makeOwnFolder(folder);
    watcher_->addPath(folder);
    if (QFile::exists(path))
        watcher_->addPath(path);
    const auto onChange = [this, path] {
        if (QFile::exists(path) && !watcher_->files().contains(path))
            watcher_->addPath(path);
        takeOutsideChanges();
    };
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, onChange);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, onChange);
}

void SettingsStore::takeOutsideChangesLocked(QStringList* changedKeys)
{
    const std::optional<QVariantMap> outside = backend_->changedOutside();
    if (!outside)
        return;
    // The file is newer than what this run holds: its values win, keys taken out are gone, and
    // keys Murmo does not know stay as written. Each is read through the key table's checks.
    for (auto it = outside->begin(); it != outside->end(); ++it) {
        if (stored_.value(it.key()) != it.value()) {
            changedKeys->append(it.key());
            warnedKeys_.remove(it.key());
        }
    }
    for (auto it = stored_.begin(); it != stored_.end(); ++it) {
        if (!outside->contains(it.key())) {
            changedKeys->append(it.key());
            warnedKeys_.remove(it.key());
        }
    }
    stored_ = *outside;
    if (!changedKeys->isEmpty())
        diag::line("⚙️", "SettingsStore",
                   QStringLiteral("Took the settings changed outside Murmo: %1").arg(changedKeys->join(QStringLiteral(", "))));
}

void SettingsStore::takeOutsideChanges()
{
    QStringList changedKeys;
    {
        std::lock_guard lock(mutex_);
        takeOutsideChangesLocked(&changedKeys);
    }
    for (const QString& key : changedKeys)
        notifyChanged(key);
}

QString SettingsStore::defaultFilePath()
{
    return paths::configDir() + QStringLiteral("/settings.json");
}

std::unique_ptr<SettingsStore> SettingsStore::openDefault(QObject* parent)
{
    return std::make_unique<SettingsStore>(std::make_unique<JsonFileSettingsBackend>(defaultFilePath()), parent);
}

std::unique_ptr<SettingsStore> SettingsStore::inMemory(QVariantMap initial, QObject* parent)
{
    return std::make_unique<SettingsStore>(std::make_unique<MemorySettingsBackend>(std::move(initial)), parent);
}

void SettingsStore::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(mutex_);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        registered_.insert(it.key(), it.value());
}

bool SettingsStore::hasStoredValue(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return stored_.contains(key);
}

QVariant SettingsStore::value(const QString& key) const
{
    std::lock_guard lock(mutex_);
    auto it = stored_.constFind(key);
    if (it != stored_.constEnd())
        return *it;
    return registered_.value(key);
}

namespace {

bool isWholeNumberIn(const QVariant& v, qint64 minimum, qint64 maximum)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qint64 n = v.toLongLong();
        return n >= minimum && n <= maximum;
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 n = v.toULongLong();
        return maximum >= 0 && n <= quint64(maximum) && (minimum <= 0 || n >= quint64(minimum));
    }
    case QMetaType::Double: {
        // JSON numbers may arrive as doubles; 30.0 is 30 days, 1.5 is no number of days.
        const double d = v.toDouble();
        return std::isfinite(d) && d == std::trunc(d) && d >= double(minimum) && d <= double(maximum)
               && d < 9223372036854775808.0;
    }
    default:
        return false;
    }
}

// Whether a stored value is one the key can mean: of its type and, for integers, in its range.
// Nothing is converted: `true` is no number of days and "7" no number at all.
bool fitsKey(const SettingKey& key, const QVariant& v)
{
    switch (key.type) {
    case SettingType::boolean:
        return v.metaType().id() == QMetaType::Bool;
    case SettingType::integer:
        return isWholeNumberIn(v, key.minimum, key.maximum);
    case SettingType::string:
        return v.metaType().id() == QMetaType::QString;
    case SettingType::data:
        return v.metaType().id() == QMetaType::QByteArray;
    }
    return false;
}

// The stored value as the warning shows it.
QString shownValue(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v.toString();
    default: {
        // As the user wrote it in the file ({"days":7}, [7], null), not the type Qt reads it as.
        const QByteArray json = QJsonDocument(QJsonArray{toJson(v)}).toJson(QJsonDocument::Compact);
        QString text = QString::fromUtf8(json.mid(1, json.size() - 2));
        constexpr qsizetype longest = 80;
        if (text.size() > longest)
            text = text.left(longest - 1) + QChar(0x2026);
        return text;
    }
    }
}

QString shownDefault(const SettingKey& key)
{
    const QVariant fallback = key.defaultValue();
    return fallback.isValid() ? shownValue(fallback) : core_texts::settingUnset();
}

}  // namespace

QVariant SettingsStore::value(const SettingKey& key) const
{
    const QVariant v = value(key.key());
    if (!v.isValid())
        return key.defaultValue();
    if (fitsKey(key, v))
        return v;
    warnUnusable(key, v);
    return key.defaultValue();
}

void SettingsStore::warnUnusable(const SettingKey& key, const QVariant& stored) const
{
    {
        std::lock_guard lock(mutex_);
        if (warnedKeys_.contains(key.key()))
            return;
        warnedKeys_.insert(key.key());
    }
    diag::line("⚠️", "SettingsStore", core_texts::settingValueNotUsable(key.key(), shownValue(stored), shownDefault(key)));
}

QVariantMap SettingsStore::storedValues() const
{
    std::lock_guard lock(mutex_);
    return stored_;
}

namespace {

QString stringOf(const QVariant& v, const QString& fallback)
{
    switch (v.metaType().id()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return v.toString();
    default:
        return fallback;
    }
}

bool booleanOf(const QVariant& v, bool fallback)
{
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        QString s = v.toString().trimmed().toLower();
        return s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1");
    }
    default:
        return fallback;
    }
}

qint64 integerOf(const QVariant& v, qint64 fallback)
{
    bool ok = false;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        // 2^63 is exactly representable and is the first value past the range; converting it or
        // anything beyond is undefined, so such a stored number is no integer at all.
        const double d = v.toDouble();
        constexpr double limit = 9223372036854775808.0;
        return std::isfinite(d) && d >= -limit && d < limit ? static_cast<qint64>(d) : fallback;
    }
    case QMetaType::QString: {
        qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : fallback;
    }
    default:
        return fallback;
    }
}

}  // namespace

QString SettingsStore::string(const QString& key, const QString& fallback) const
{
    return stringOf(value(key), fallback);
}

bool SettingsStore::boolean(const QString& key, bool fallback) const
{
    return booleanOf(value(key), fallback);
}

qint64 SettingsStore::integer(const QString& key, qint64 fallback) const
{
    return integerOf(value(key), fallback);
}

// value(key) gives a value of the key's type (or the default), so these only unwrap it.
QString SettingsStore::string(const SettingKey& key) const
{
    return stringOf(value(key), stringOf(key.defaultValue(), {}));
}

bool SettingsStore::boolean(const SettingKey& key) const
{
    return booleanOf(value(key), booleanOf(key.defaultValue(), false));
}

qint64 SettingsStore::integer(const SettingKey& key) const
{
    return integerOf(value(key), integerOf(key.defaultValue(), 0));
}

double SettingsStore::number(const QString& key, double fallback) const
{
    QVariant v = value(key);
    bool ok = false;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString: {
        double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : fallback;
    }
    default:
        return fallback;
    }
}

QByteArray SettingsStore::data(const QString& key) const
{
    QVariant v = value(key);
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QStringList SettingsStore::stringList(const QString& key) const
{
    QVariant v = value(key);
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList();
    if (v.metaType().id() == QMetaType::QVariantList) {
        QStringList list;
        for (const auto& item : v.toList()) {
            if (item.metaType().id() != QMetaType::QString)
                return {};
            list.append(item.toString());
        }
        return list;
    }
    return {};
}

QVariantMap SettingsStore::map(const QString& key) const
{
    QVariant v = value(key);
    return v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

void SettingsStore::setValue(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    QStringList outside;
    bool problemDiffers = false;
    {
        std::lock_guard lock(mutex_);
        takeOutsideChangesLocked(&outside);
        stored_.insert(key, value);
        warnedKeys_.remove(key);
        problemDiffers = persistLocked();
    }
    for (const QString& changed : outside)
        if (changed != key)
            notifyChanged(changed);
    notifyChanged(key);
    if (problemDiffers)
        notifyProblemChanged();
}

void SettingsStore::setValues(const QList<std::pair<QString, QVariant>>& values)
{
    if (values.isEmpty())
        return;
    QStringList outside;
    bool problemDiffers = false;
    {
        std::lock_guard lock(mutex_);
        takeOutsideChangesLocked(&outside);
        for (const auto& [key, value] : values) {
            if (value.isValid())
                stored_.insert(key, value);
            else
                stored_.remove(key);
            warnedKeys_.remove(key);
        }
        problemDiffers = persistLocked();
    }
    for (const QString& changed : outside)
        notifyChanged(changed);
    for (const auto& entry : values)
        notifyChanged(entry.first);
    if (problemDiffers)
        notifyProblemChanged();
}

void SettingsStore::remove(const QString& key)
{
    QStringList outside;
    bool problemDiffers = false;
    {
        std::lock_guard lock(mutex_);
        takeOutsideChangesLocked(&outside);
        stored_.remove(key);
        warnedKeys_.remove(key);
        problemDiffers = persistLocked();
    }
    for (const QString& changed : outside)
        if (changed != key)
            notifyChanged(changed);
    notifyChanged(key);
    if (problemDiffers)
        notifyProblemChanged();
}

QString SettingsStore::loadProblem() const
{
    std::lock_guard lock(mutex_);
    return loadProblem_;
}

QString SettingsStore::editProblem() const
{
    std::lock_guard lock(mutex_);
    return editProblem_;
}

QString SettingsStore::lastSaveError() const
{
    std::lock_guard lock(mutex_);
    return lastSaveError_;
}

bool SettingsStore::savesRefused() const
{
    std::lock_guard lock(mutex_);
    return savesRefused_;
}

QString SettingsStore::problem() const
{
    std::lock_guard lock(mutex_);
    QStringList sentences;
    if (!loadProblem_.isEmpty())
        sentences << loadProblem_;
    if (!editProblem_.isEmpty())
        sentences << editProblem_;
    // Refused saves are what the load problem already announced.
    if (!lastSaveError_.isEmpty() && !savesRefused_)
        sentences << lastSaveError_ << core_texts::settingsKeptUntilSaved();
    return sentences.join(QLatin1Char(' '));
}

void SettingsStore::saveAgainIfUnsaved()
{
    bool problemDiffers = false;
    {
        std::lock_guard lock(mutex_);
        if (lastSaveError_.isEmpty() || savesRefused_)
            return;
        problemDiffers = persistLocked();
    }
    if (problemDiffers)
        notifyProblemChanged();
}

bool SettingsStore::persistLocked()
{
    // A hand edit with a slip, made while Murmo ran, is kept and told as one found at start is,
    // never written over.
    const SettingsBackend::DamagedEdit damaged = backend_->keepDamagedEditAside();
    const bool editTold = !damaged.sentence.isEmpty() && damaged.sentence != editProblem_;
    if (!damaged.sentence.isEmpty()) {
        editProblem_ = damaged.sentence;
        if (editTold) {
            diag::line("⚠️", "SettingsStore", damaged.sentence);
            diag::systemLog("SettingsStore", diag::Level::Error, damaged.sentence);
        }
        if (damaged.inTheWay)
            return editTold;
    }
    return persistValuesLocked() || editTold;
}

bool SettingsStore::persistValuesLocked()
{
    QString error;
    if (backend_->save(stored_, &error)) {
        const bool hadError = !lastSaveError_.isEmpty();
        lastSaveError_.clear();
        return hadError;
    }
    if (error == lastSaveError_)
        return false;
    // Once per distinct failure: a full disk fails every later save the same way. The file on
    // disk keeps the last settings that were saved whole.
    lastSaveError_ = error;
    diag::line("⚠️", "SettingsStore", error);
    diag::systemLog("SettingsStore", diag::Level::Error, error);
    return true;
}

void SettingsStore::notifyProblemChanged()
{
    if (isOnMainThread(this)) {
        emit problemChanged();
        return;
    }
    QMetaObject::invokeMethod(this, [this] { emit problemChanged(); }, Qt::QueuedConnection);
}

void SettingsStore::notifyChanged(const QString& key)
{
    if (isOnMainThread(this)) {
        emit changed(key);
        return;
    }
    QMetaObject::invokeMethod(this, [this, key] { emit changed(key); }, Qt::QueuedConnection);
}

}  // namespace murmo
