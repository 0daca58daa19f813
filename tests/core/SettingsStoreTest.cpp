#include "core/CoreTexts.h"
#include "core/Diagnostics.h"
#include "core/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "support/QtTestUtils.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace murmo;

namespace {

std::unique_ptr<SettingsStore> openFile(const QString& path)
{
    return std::make_unique<SettingsStore>(std::make_unique<JsonFileSettingsBackend>(path));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST(SettingsStoreTest, RegisteredDefaultsAreNotStoredValues)
{
    auto store = SettingsStore::inMemory();
    store->registerDefaults({{"selectedEngine", "appleSpeechAnalyzer"}, {"playSounds", true}});
    EXPECT_EQ(store->string("selectedEngine"), "appleSpeechAnalyzer");
    EXPECT_FALSE(store->hasStoredValue("selectedEngine"));
    store->setString("selectedEngine", "whisper");
    EXPECT_TRUE(store->hasStoredValue("selectedEngine"));
    EXPECT_EQ(store->string("selectedEngine"), "whisper");
    store->remove("selectedEngine");
    EXPECT_EQ(store->string("selectedEngine"), "appleSpeechAnalyzer");
    EXPECT_FALSE(store->storedValues().contains("playSounds"));
}

TEST(SettingsStoreTest, BoolDefaultingToTrueAndLooseTypedReads)
{
    auto store = SettingsStore::inMemory();
    EXPECT_TRUE(store->boolDefaultingToTrue("enableAICleanup"));
    store->setBool("enableAICleanup", false);
    EXPECT_FALSE(store->boolDefaultingToTrue("enableAICleanup"));

    struct Case { QVariant stored; bool asBool; qint64 asInt; double asDouble; };
    const Case cases[] = {
        {QVariant(true), true, 1, 1.0},
        {QVariant(qint64(0)), false, 0, 0.0},
        {QVariant(2.75), true, 2, 2.75},
        {QVariant(QStringLiteral("YES")), true, 0, 0.0},
        {QVariant(QStringLiteral("42")), false, 42, 42.0},
    };
    for (const auto& c : cases) {
        store->setValue("k", c.stored);
        EXPECT_EQ(store->boolean("k"), c.asBool) << c.stored.toString().toStdString();
        EXPECT_EQ(store->integer("k"), c.asInt) << c.stored.toString().toStdString();
        EXPECT_DOUBLE_EQ(store->number("k"), c.asDouble) << c.stored.toString().toStdString();
    }
    EXPECT_EQ(store->integer("absent", 30), 30);
    EXPECT_TRUE(store->stringList("k").isEmpty());

    // A stored number outside the integer range is not an integer: the caller's fallback holds.
    for (double outOfRange : {1e19, -1e19, 9223372036854775808.0}) {
        store->setValue("k", outOfRange);
        EXPECT_EQ(store->integer("k", 7), 7) << outOfRange;
    }
    store->setValue("k", -9223372036854775808.0);
    EXPECT_EQ(store->integer("k", 7), std::numeric_limits<qint64>::min());
}

TEST(SettingsStoreTest, EveryTypeSurvivesSaveAndReload)
{
    QTemporaryDir dir;
    QString path = dir.filePath("Murmo/settings.json");
    const QByteArray bytes("\x00\x01\xfe\xff binary", 11);
    {
        auto store = openFile(path);
        store->setString("s", QStringLiteral("héllo 中文 🎙"));
        store->setBool("b", true);
        store->setInteger("i", 9007199254740993LL);
        store->setDouble("d", 0.35);
        store->setData("data", bytes);
        store->setStringList("list", {"a", "", "c"});
        store->setMap("map", {{"x", "1"}, {"nested", QVariantMap{{"y", 2}}}});
        store->setDouble("nan", std::nan(""));
        EXPECT_TRUE(store->lastSaveError().isEmpty());
    }
    auto store = openFile(path);
    EXPECT_EQ(store->string("s"), QStringLiteral("héllo 中文 🎙"));
    EXPECT_TRUE(store->boolean("b"));
    EXPECT_EQ(store->integer("i"), 9007199254740993LL);
    EXPECT_DOUBLE_EQ(store->number("d"), 0.35);
    EXPECT_EQ(store->data("data"), bytes);
    EXPECT_EQ(store->stringList("list"), (QStringList{"a", "", "c"}));
    EXPECT_EQ(store->map("map").value("x").toString(), "1");
    EXPECT_EQ(store->map("map").value("nested").toMap().value("y").toInt(), 2);
    // A non-finite number is never written out (JSON has none).
    EXPECT_FALSE(store->hasStoredValue("nan"));
    EXPECT_TRUE(store->loadProblem().isEmpty());
}

TEST(SettingsStoreTest, CorruptFileIsKeptAsideReportedOnceAndDefaultsApply)
{
    QTemporaryDir dir;
    QString path = dir.filePath("settings.json");
    writeFile(path, "{\"selectedEngine\": \"whisper\", oops");
    std::vector<std::string> lines;
    diag::setOutputSink([&](const std::string& l) { lines.push_back(l); });
    auto store = openFile(path);
    store->registerDefaults({{"selectedEngine", "appleSpeechAnalyzer"}});
    diag::setOutputSink(nullptr);

    EXPECT_EQ(store->string("selectedEngine"), "appleSpeechAnalyzer");
    EXPECT_FALSE(store->loadProblem().isEmpty());
    EXPECT_EQ(store->problem(), store->loadProblem());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("SettingsStore: "), std::string::npos);

    QStringList aside = QDir(dir.path()).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"selectedEngine\": \"whisper\", oops"));

    // New writes go to a fresh file; the copy set aside stays untouched.
    store->setBool("x", true);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(openFile(path)->boolean("x"));
}

// The README asks users to add keys by hand; with Murmo running, every hand edit was reverted or
// deleted at its next save and never used. A file rewritten by another process is taken: its
// values are read (and signalled) once the watch sees it, a save before that writes the edit
// back rather than the older values, and keys Murmo does not know stay.
TEST(SettingsStoreTest, HandEditsWhileRunningAreTakenAndNeverWrittenOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    auto store = openFile(path);
    store->setString("languageModel.address", "http://127.0.0.1:8080");
    store->setBool("playSounds", true);
    const auto editByHand = [&](const QByteArray& json) {
        QProcess editor;
        editor.start("sh", {"-c", "cat > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"", "sh", path});
        editor.write(json);
        editor.closeWriteChannel();
        ASSERT_TRUE(editor.waitForFinished(10000));
    };

    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "taken by the watch" : "a save comes first");
        std::vector<std::pair<QString, QString>> seen;
        QObject::connect(store.get(), &SettingsStore::changed, store.get(), [&](const QString& key) {
            seen.emplace_back(key, store->string(key));
        });
        const QByteArray model = watched ? "llama" : "qwen";
        editByHand(R"({"languageModel.address": "http://127.0.0.1:11434", "languageModel.model": ")" + model
                   + R"(", "playSounds": true, "someFutureKey": [1, 2]})");
        if (watched) {
            ASSERT_TRUE(test::waitUntil([&] { return store->string("languageModel.model") == model; }));
            EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<QString, QString>{"languageModel.model", model}), seen.end());
        }
        store->setBool("playSounds", false);
        EXPECT_EQ(store->string("languageModel.address"), "http://127.0.0.1:11434");
        EXPECT_EQ(store->string("languageModel.model"), model);
        const auto reopened = openFile(path);
        EXPECT_EQ(reopened->string("languageModel.address"), "http://127.0.0.1:11434");
        EXPECT_EQ(reopened->string("languageModel.model"), model);
        EXPECT_FALSE(reopened->boolean("playSounds"));
        EXPECT_EQ(reopened->value("someFutureKey").toList().size(), 2);
        QObject::disconnect(store.get(), &SettingsStore::changed, store.get(), nullptr);
    }
}

// A hand edit with a slip, made while Murmo runs, was overwritten by the next save with nothing
// kept and nothing said. It is kept aside and told as the same damage found at start is, each
// slip in a copy of its own; the settings held go on and are saved in its place.
TEST(SettingsStoreTest, AHandEditThatDoesNotReadWhileRunningIsKeptAsideAndTold)
{
    struct Case {
        const char* name;
        QByteArray edit;
    };
    const Case cases[] = {
        {"a trailing comma", R"({"selectedEngine": "whisper", "playSounds": false,})"},
        {"a missing quote", R"({"selectedEngine": "whisper, "playSounds": false})"},
        {"cut short", R"({"selectedEngine": "whisper", "playSo)"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    auto store = openFile(path);
    store->setString("selectedEngine", "appleSpeech");
    int problemsSignalled = 0;
    QObject::connect(store.get(), &SettingsStore::problemChanged, store.get(), [&] { ++problemsSignalled; });
    QStringList keptBefore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.edit);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        store->setBool("playSounds", true);

        const QStringList kept = QDir(dir.path()).entryList({"settings.json.corrupt-*"});
        ASSERT_EQ(kept.size(), keptBefore.size() + 1) << kept.join(' ').toStdString();
        QString copy;
        for (const QString& name : kept)
            if (!keptBefore.contains(name))
                copy = dir.filePath(name);
        keptBefore = kept;
        QFile aside(copy);
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), c.edit);
        EXPECT_EQ(aside.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
        EXPECT_EQ(store->editProblem(), core_texts::settingsEditKeptAside(copy));
        EXPECT_TRUE(store->problem().contains(store->editProblem()));
        EXPECT_EQ(problemsSignalled, int(kept.size()));

        const auto reopened = openFile(path);
        EXPECT_TRUE(reopened->loadProblem().isEmpty()) << reopened->loadProblem().toStdString();
        EXPECT_EQ(reopened->string("selectedEngine"), "appleSpeech");
        EXPECT_TRUE(reopened->boolean("playSounds"));
    }
}

// The settings carry the usage history and the remote-desktop token: the file, its folder and a
// copy kept aside at start are their owner's alone, also where they were readable before.
TEST(SettingsStoreTest, TheSettingsFileAndItsFolderArePrivate)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("config/Murmo");
    const QString path = folder + "/settings.json";
    const auto modeOf = [](const QString& file) {
        struct stat info {};
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    const mode_t mask = ::umask(022);
    openFile(path)->setBool("x", true);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(path), 0600);

    // Left readable by an earlier version: private from the next start.
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::chmod(QFile::encodeName(path).constData(), 0644);
    openFile(path);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(path), 0600);

    writeFile(path, "{oops");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    openFile(path);
    const QStringList aside = QDir(folder).entryList({"settings.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(modeOf(folder + "/" + aside.first()), 0600);
    ::umask(mask);
}

TEST(SettingsStoreTest, ChangedIsSignalledAfterTheValueChanged)
{
    auto store = SettingsStore::inMemory();
    std::vector<std::pair<QString, QString>> seen;
    QObject::connect(store.get(), &SettingsStore::changed, [&](const QString& key) {
        seen.emplace_back(key, store->string(key));
    });
    store->setString("selectedLanguage", "de-DE");
    store->remove("selectedLanguage");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<QString, QString>{"selectedLanguage", "de-DE"}));
    EXPECT_EQ(seen[1], (std::pair<QString, QString>{"selectedLanguage", ""}));
}

TEST(SettingsStoreTest, WriteFromAnotherThreadSignalsOnTheMainThread)
{
    auto store = SettingsStore::inMemory();
    bool onMain = false;
    bool seen = false;
    QObject::connect(store.get(), &SettingsStore::changed, [&](const QString&) {
        onMain = QThread::currentThread() == qApp->thread();
        seen = true;
    });
    std::thread writer([&] { store->setInteger("retentionDays", 30); });
    writer.join();
    EXPECT_EQ(store->integer("retentionDays"), 30);
    ASSERT_TRUE(test::waitUntil([&] { return seen; }));
    EXPECT_TRUE(onMain);
}

TEST(SettingsStoreTest, SeveralValuesAreSavedInOneWriteAndSignalledInOrder)
{
    class CountingBackend final : public SettingsBackend {
    public:
        explicit CountingBackend(int& saves) : saves_(saves) {}
        QVariantMap load(QString*) override { return {{"stale", 1}}; }
        bool save(const QVariantMap& values, QString*) override
        {
            ++saves_;
            last = values;
            return true;
        }
        QVariantMap last;

    private:
        int& saves_;
    };
    int saves = 0;
    auto backend = std::make_unique<CountingBackend>(saves);
    CountingBackend* seenBackend = backend.get();
    SettingsStore store(std::move(backend));
    QStringList seen;
    QObject::connect(&store, &SettingsStore::changed, [&](const QString& key) { seen << key; });

    store.setValues({{"zeta", true}, {"alpha", QStringLiteral("a")}, {"stale", QVariant()}});

    EXPECT_EQ(saves, 1);
    EXPECT_EQ(seen, (QStringList{"zeta", "alpha", "stale"}));
    EXPECT_EQ(seenBackend->last, (QVariantMap{{"zeta", true}, {"alpha", QStringLiteral("a")}}));
}

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// With the configuration folder full, a save once left settings.json at 0 bytes and the next
// start reopened the setup with every setting and the usage history gone.
TEST(SettingsStoreTest, AFullDiskKeepsTheSettingsFileAsItWasAndSaysSo)
{
    test::SmallDisk disk;
    ASSERT_TRUE(disk.isValid());
    const QString path = disk.path() + "/Murmo/settings.json";
    {
        auto first = openFile(path);
        first->setValues({{"hasCompletedSetup", true}, {"usage.dailyRecords.v1", QByteArray(2000, 'u')}});
    }
    const QByteArray before = readAll(path);
    ASSERT_FALSE(before.isEmpty());

    auto store = openFile(path);
    int problemChanges = 0;
    QObject::connect(store.get(), &SettingsStore::problemChanged, [&] { ++problemChanges; });
    disk.fill();
    std::vector<std::string> lines;
    diag::setOutputSink([&](const std::string& l) { lines.push_back(l); });
    store->setString("activeNoteID", QStringLiteral("0B0E2F47-6A3B-4B55-9E1D-2C1B7F1A9D10"));
    store->setBool("showInDock", true);  // the quit's last write
    diag::setOutputSink(nullptr);

    EXPECT_FALSE(store->lastSaveError().isEmpty());
    // Told once, with what becomes of the changes, where the user looks (the General pane).
    EXPECT_EQ(problemChanges, 1);
    EXPECT_EQ(store->problem(), store->lastSaveError() + ' ' + core_texts::settingsKeptUntilSaved());
    ASSERT_EQ(lines.size(), 1u);  // one warning, not one per write
    EXPECT_NE(lines[0].find("could not save its settings"), std::string::npos) << lines[0];
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(QDir(disk.path() + "/Murmo").entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
    EXPECT_TRUE(openFile(path)->boolean("hasCompletedSetup"));
    EXPECT_TRUE(store->boolean("showInDock"));  // the running program keeps what it was told

    // Room again: the quit's retry keeps what was set meanwhile, and the problem is gone.
    disk.makeRoom();
    store->saveAgainIfUnsaved();
    EXPECT_TRUE(store->lastSaveError().isEmpty());
    EXPECT_TRUE(store->problem().isEmpty());
    EXPECT_EQ(problemChanges, 2);
    EXPECT_TRUE(openFile(path)->boolean("showInDock"));
    EXPECT_EQ(openFile(path)->string("activeNoteID"), QStringLiteral("0B0E2F47-6A3B-4B55-9E1D-2C1B7F1A9D10"));
}

// A FIFO (or any other file that is not a regular file) at the settings' place once blocked
// start-up for ever in open(); it is reported, and never replaced by a save.
TEST(SettingsStoreTest, ASettingsFileThatIsNoRegularFileIsNotOpened)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    auto opening = std::async(std::launch::async, [&] { return openFile(path); });
    if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the stuck open return (and its read end) before failing, so the test ends.
        ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));
        opening.wait();
        FAIL() << "opening the settings blocked on a FIFO";
    }
    auto store = opening.get();
    EXPECT_NE(store->loadProblem().indexOf("not a regular file"), -1) << store->loadProblem().toStdString();
    store->setBool("showInDock", true);
    EXPECT_FALSE(store->lastSaveError().isEmpty());
    // The refusal is what the load problem announced; the user is not told twice.
    EXPECT_TRUE(store->savesRefused());
    EXPECT_EQ(store->problem(), store->loadProblem());
    EXPECT_FALSE(QFileInfo(path).isFile());
}

// "retentionDays": true once read as 1 day and deleted every note older than that at start.
// A value of the wrong type, or out of the key's range, reads as the key's default, with one
// warning; a value of the right type reads as stored.
TEST(SettingsStoreTest, StoredValuesOfTheWrongTypeReadAsTheKeysDefault)
{
    struct Case {
        const char* json;
        qint64 retentionDays;
        bool warned;
        const char* shown = "";  // the value as the warning names it: as written, not a Qt type
    };
    const Case cases[] = {
        {"true", 0, true, "true"},
        {"false", 0, true, "false"},
        {"\"30\"", 0, true, "\"30\""},
        {"1.5", 0, true, "1.5"},
        {"-3", 0, true, "-3"},
        {"1e300", 0, true, "1e+300"},
        {"[7]", 0, true, "[7]"},
        {"{\"days\": 7}", 0, true, "{\"days\":7}"},
        {"null", 0, true, "null"},
        {"7", 7, false},
        {"30.0", 30, false},
        {"0", 0, false},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        writeFile(path, QByteArray("{\"retentionDays\": ") + c.json + ", \"fnKeyEnabled\": \"no\", "
                        "\"selectedEngine\": 5, \"copyTranscriptionsToClipboard\": false}");
        std::vector<std::string> lines;
        diag::setOutputSink([&](const std::string& l) { lines.push_back(l); });
        auto store = openFile(path);
        EXPECT_EQ(store->integer(settings_keys::retentionDays), c.retentionDays);
        EXPECT_EQ(store->integer(settings_keys::retentionDays), c.retentionDays);
        EXPECT_EQ(store->value(settings_keys::retentionDays).toLongLong(), c.retentionDays);
        EXPECT_TRUE(store->boolean(settings_keys::fnKeyEnabled));                  // "no" is no boolean
        EXPECT_EQ(store->string(settings_keys::selectedEngine), "appleSpeechAnalyzer");  // 5 is no engine
        EXPECT_FALSE(store->boolean(settings_keys::copyTranscriptionsToClipboard));
        EXPECT_TRUE(store->string(settings_keys::activeNoteID).isEmpty());
        diag::setOutputSink(nullptr);

        const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("retentionDays") != std::string::npos;
        });
        EXPECT_EQ(warnings, c.warned ? 1 : 0);
        if (c.warned) {
            const std::string named = std::string("\"retentionDays\" (") + c.shown + ")";
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(named) != std::string::npos; }))
                << named;
        }
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("\"fnKeyEnabled\" (\"no\")") != std::string::npos; }),
                  1);
        // Nothing is rewritten behind the user's back: the stored value stays for them to see.
        EXPECT_TRUE(store->hasStoredValue(settings_keys::retentionDays));
    }
}
