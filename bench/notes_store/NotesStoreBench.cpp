// Open, reload, capture and search timings of the notes on a real store file.
// Prints `open_<n>_notes_ms` (opening the file, its integrity check and the first load),
// `reload_<n>_notes_ms`, `capture_<n>_notes_ms` and `search_<n>_notes_ms` (medians) for stores
// of 1,000, 10,000 and 100,000 notes, then `legacy_import_40000_shared_bodies_ms`: a legacy
// notes file of 40,000 notes without ids, sharing 4 bodies. Optional arguments: the note
// counts to measure.

#include "bench/support/BenchSupport.h"
#include "core/Diagnostics.h"
#include "core/SettingsStore.h"
#include "data/notes/NoteData.h"
#include "data/notes/NotesDatabase.h"
#include "data/notes/NotesStore.h"
#include "data/notes/TranscriptionStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace murmo;

namespace {

void measure(int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.store"));
    auto settings = SettingsStore::inMemory();
    std::mt19937 random(42);
    std::uniform_int_distribution<int> length(10, 90);
    {
        // Seed the file: notes of 10 to 90 words over the last two years.
        NotesStore seeding(NotesDatabase::openFile(path), *settings, QStringLiteral("activeNoteID"),
                           [](const QString&) {});
        const QDateTime now = QDateTime::currentDateTimeUtc();
        std::vector<PersistentNoteData> notes;
        notes.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            PersistentNoteData note;
            note.id = QUuid::createUuid();
            note.body = bench::sampleSentence(random, length(random));
            note.title = note.body.section(QLatin1Char(' '), 0, 2);
            note.createdAt = now.addSecs(-qint64(i) * 600 - 60);
            note.updatedAt = now.addSecs(-qint64(i) * 600);
            note.lastConfidence = 0.9f;
            note.lastEngineTypeRaw = QStringLiteral("whisper");
            note.lastModelID = QStringLiteral("base.en");
            notes.push_back(std::move(note));
        }
        seeding.upsertNotes(notes);
    }

    QElapsedTimer timer;
    std::vector<double> open;
    for (int i = 0; i < 5; ++i) {
        timer.start();
        TranscriptionStore reopened(TranscriptionStore::StoreLocation::url(path), *settings, std::nullopt,
                                    QStringLiteral("bench.legacyMigrated"));
        open.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    TranscriptionStore store(TranscriptionStore::StoreLocation::url(path), *settings, std::nullopt,
                             QStringLiteral("bench.legacyMigrated"));
    if (store.notes().size() != count) {
        std::fprintf(stderr, "expected %d notes, found %lld\n", count, static_cast<long long>(store.notes().size()));
        return;
    }

    const int rounds = count >= 100000 ? 7 : 21;
    std::vector<double> reload, capture, search;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        store.reloadNotes();
        reload.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    for (int i = 0; i < rounds; ++i) {
        const QString text = bench::sampleSentence(random, 20);
        timer.start();
        const auto note = store.captureTranscription(text, EngineType::whisper, QStringLiteral("base.en"), 0.93f);
        capture.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!note)
            std::fprintf(stderr, "capture failed\n");
    }
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        const QList<NoteData> found = store.searchNotes(QStringLiteral("Budget Review"));
        search.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("open_%d_notes_ms: %.2f\n", count, bench::median(open));
    std::printf("reload_%d_notes_ms: %.2f\n", count, bench::median(reload));
    std::printf("capture_%d_notes_ms: %.2f\n", count, bench::median(capture));
    std::printf("search_%d_notes_ms: %.2f\n", count, bench::median(search));
    std::fflush(stdout);
}

// An earlier version's notes file: id-less notes, many with the same body (a phrase dictated
// again and again), each entry otherwise its own.
void measureLegacyImport()
{
    constexpr int kNotes = 40000;
    QTemporaryDir dir;
    QByteArray json = "[";
    for (int i = 0; i < kNotes; ++i) {
        if (i > 0)
            json += ',';
        json += "{\"body\":\"The same phrase number " + QByteArray::number(i % 4) + "\",\"createdAt\":"
                + QByteArray::number(i) + "}";
    }
    json += "]";
    const QString legacy = dir.filePath(QStringLiteral("notes.json"));
    QFile file(legacy);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        return;
    file.close();
    auto settings = SettingsStore::inMemory();
    NotesStore store(NotesDatabase::openFile(dir.filePath(QStringLiteral("notes.store"))), *settings,
                     QStringLiteral("activeNoteID"), [](const QString&) {});
    QElapsedTimer timer;
    timer.start();
    store.importLegacyNotes(legacy, false);
    std::printf("legacy_import_%d_shared_bodies_ms: %.2f\n", kNotes, double(timer.nsecsElapsed()) / 1e6);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The stores' own lines (migration, errors) would interleave with the figures.
    diag::setOutputSink([](const std::string&) {});
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 10000, 100000};
    for (int count : counts)
        measure(count);
    measureLegacyImport();
    return 0;
}
