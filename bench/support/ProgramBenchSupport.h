#pragma once

// What the benchmarks that drive the murmo program share (bench/startup, bench/busy_store,
// bench/hung_target, bench/key_to_capture; each run.sh gives them the suite's X server,
// accessibility bus and PulseAudio test daemon).

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>

namespace murmo::bench {

// The display of the services run.sh started, made this process's; empty (after a line on
// standard error) when the benchmark was not started through run.sh.
inline QByteArray programBenchDisplay(const char* name)
{
    const QByteArray display = qgetenv("MURMO_TEST_X11_DISPLAY");
    if (display.isEmpty() || qEnvironmentVariableIsEmpty("MURMO_TEST_PULSE_SINK")) {
        std::fprintf(stderr, "%s: run it through its run.sh\n", name);
        return {};
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return display;
}

// A user's profile in `profile` that has finished the setup, with the language model's tidying
// off, and a spoken sentence to dictate; the sentence's file.
inline QString prepareProgramProfile(const QTemporaryDir& profile)
{
    for (const char* sub : {"config/Murmo", "data", "cache", "home"})
        QDir().mkpath(profile.filePath(sub));
    QFile file(profile.filePath("config/Murmo/settings.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{"hasCompletedSetup", true}, {"enableAICleanup", false},
                                             {"enableAITitleGeneration", false}})
                       .toJson());
    const QString speech = profile.filePath("sentence.wav");
    QProcess::execute("espeak-ng", {"-s", "150", "-w", speech, "the quick brown fox jumps over the lazy dog"});
    return speech;
}

// murmo on that profile, verbose: the figures are taken at lines of its commentary.
inline void setUpProgram(QProcess& murmo, const QTemporaryDir& profile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", profile.filePath("home"));
    env.insert("XDG_CONFIG_HOME", profile.filePath("config"));
    env.insert("XDG_DATA_HOME", profile.filePath("data"));
    env.insert("XDG_CACHE_HOME", profile.filePath("cache"));
    env.insert("MURMO_LLM", "none");
    env.insert("MURMO_VERBOSE", "1");
    murmo.setProcessEnvironment(env);
    murmo.setProcessChannelMode(QProcess::MergedChannels);
}

}  // namespace murmo::bench
