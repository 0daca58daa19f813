// The intents and the desktop search with 10,000 notes, served in this process on a private
// session bus. Prints (medians):
//   murmoctl_toggle_ms            murmoctl toggle, from its process start to its exit
//   gnome_search_ms               GetInitialResultSet to its reply
//   gnome_search_after_change_ms  the same, first question after a note changed (index rebuilt)
//   gnome_search_no_match_ms      a word no note holds (every note is read)
//   krunner_match_ms              Match to its reply
//   krunner_match_after_change_ms the same, after a change
// Optional argument: the number of notes.

#include "intents/FakeIntentHost.h"
#include "intents/PrivateBus.h"
#include "support/QtTestUtils.h"

#include "bench/support/BenchSupport.h"
#include "intents/IntentService.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace murmo;

namespace {

double timedCall(QDBusConnection& client, const QString& path, const QString& interface, const QString& method,
                 const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("com.murmo.Murmo"), path, interface, method);
    message.setArguments(arguments);
    QElapsedTimer timer;
    timer.start();
    QDBusPendingCall pending = client.asyncCall(message, 30000);
    test::waitUntil([&] { return pending.isFinished(); });
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (pending.isError())
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(method), qPrintable(pending.error().message()));
    return ms;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int noteCount = argc > 1 ? std::atoi(argv[1]) : 10000;
    constexpr int rounds = 21;

    test::PrivateBus bus;
    if (!bus.isValid()) {
        std::fprintf(stderr, "no private bus (dbus-daemon missing?)\n");
        return 1;
    }
    test::FakeIntentHost host;
    std::mt19937 random(7);
    {
        std::vector<PersistentNoteData> notes;
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-400);
        for (int i = 0; i < noteCount; ++i) {
            PersistentNoteData note;
            note.id = QUuid::createUuid();
            note.body = bench::sampleSentence(random, 40, 12);
            note.title = automaticNoteTitle(note.body);
            note.createdAt = note.updatedAt = start.addSecs(i * 60);
            notes.push_back(note);
        }
        test::otherWriter(host.storePath, *host.settings)->upsertNotes(notes);
        host.store->reloadNotes();
    }
    IntentService service;
    service.setHost(&host);
    if (!service.registerOn(bus.bus()) || !bus.bus().registerService(QStringLiteral("com.murmo.Murmo"))) {
        std::fprintf(stderr, "could not publish the service\n");
        return 1;
    }
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("bench-client"));

    std::vector<double> toggle;
    for (int i = 0; i < rounds; ++i) {
        QProcess process;
        process.setProcessEnvironment(bus.environment());
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(MURMOCTL_BINARY), {QStringLiteral("toggle")});
        test::waitUntil([&] { return process.state() == QProcess::NotRunning; });
        toggle.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (process.exitCode() != 0)
            std::fprintf(stderr, "murmoctl failed: %s\n", process.readAllStandardError().constData());
    }

    const QString gnome = QStringLiteral("org.gnome.Shell.SearchProvider2");
    const QString krunner = QStringLiteral("org.kde.krunner1");
    std::vector<double> gnomeSteady, gnomeChanged, gnomeFullScan, krunnerSteady, krunnerChanged;
    for (int i = 0; i < rounds; ++i) {
        const QStringList terms{QStringLiteral("milk"), QStringLiteral("cof")};
        host.addNote(bench::sampleSentence(random, 40, 12));
        gnomeChanged.push_back(timedCall(client, IntentService::searchProviderPath, gnome,
                                         QStringLiteral("GetInitialResultSet"), {terms}));
        gnomeSteady.push_back(timedCall(client, IntentService::searchProviderPath, gnome,
                                        QStringLiteral("GetInitialResultSet"), {terms}));
        gnomeFullScan.push_back(timedCall(client, IntentService::searchProviderPath, gnome,
                                          QStringLiteral("GetInitialResultSet"), {QStringList{QStringLiteral("zebra")}}));
        host.addNote(bench::sampleSentence(random, 40, 12));
        krunnerChanged.push_back(
            timedCall(client, IntentService::krunnerPath, krunner, QStringLiteral("Match"), {QStringLiteral("milk cof")}));
        krunnerSteady.push_back(
            timedCall(client, IntentService::krunnerPath, krunner, QStringLiteral("Match"), {QStringLiteral("milk cof")}));
    }

    std::printf("notes: %d\n", noteCount);
    std::printf("murmoctl_toggle_ms: %.1f\n", bench::median(toggle));
    std::printf("gnome_search_ms: %.2f\n", bench::median(gnomeSteady));
    std::printf("gnome_search_after_change_ms: %.2f\n", bench::median(gnomeChanged));
    std::printf("gnome_search_no_match_ms: %.2f\n", bench::median(gnomeFullScan));
    std::printf("krunner_match_ms: %.2f\n", bench::median(krunnerSteady));
    std::printf("krunner_match_after_change_ms: %.2f\n", bench::median(krunnerChanged));
    return 0;
}
