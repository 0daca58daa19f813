#include "core/Diagnostics.h"

#include "murmo/Version.h"

#include <systemd/sd-journal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace murmo::diag {

namespace {

std::mutex& outputMutex()
{
    static std::mutex m;
    return m;
}

Sink& outputSink()
{
    static Sink sink;
    return sink;
}

Sink& systemLogSink()
{
    static Sink sink;
    return sink;
}

std::atomic<bool>& verboseFlag()
{
    static std::atomic<bool> flag = [] {
        const char* value = std::getenv("MURMO_VERBOSE");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return flag;
}

bool reportsProblem(std::string_view symbol)
{
    return symbol == "⚠️" || symbol == "❌";
}

void emitOutput(const std::string& text, bool problem, bool toSink = true)
{
    std::lock_guard lock(outputMutex());
    if (toSink && outputSink()) {
        outputSink()(text);
        return;
    }
    if (!problem && !verbose())
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool journalReachable()
{
    static const bool reachable = [] {
        return access("/run/systemd/journal/socket", W_OK) == 0;
    }();
    return reachable;
}

int priorityOf(Level level)
{
    switch (level) {
    case Level::Debug:
        return 7;
    case Level::Info:
        return 6;
    case Level::Notice:
        return 5;
    case Level::Error:
        return 3;
    case Level::Fault:
        return 2;
    }
    return 6;
}

}  // namespace

void line(std::string_view symbol, std::string_view typeName, std::string_view message)
{
    std::string text;
    text.reserve(symbol.size() + typeName.size() + message.size() + 3);
    if (!symbol.empty()) {
        text.append(symbol);
        text.push_back(' ');
    }
    text.append(typeName);
    text.append(": ");
    text.append(message);
    emitOutput(text, reportsProblem(symbol));
}

void line(std::string_view symbol, std::string_view typeName, const QString& message)
{
    line(symbol, typeName, std::string_view(message.toStdString()));
}

void plain(std::string_view message)
{
    emitOutput(std::string(message), false);
}

void plain(const QString& message)
{
    emitOutput(message.toStdString(), false);
}

void plainWarning(std::string_view message)
{
    emitOutput(std::string(message), true);
}

void plainWarning(const QString& message)
{
    emitOutput(message.toStdString(), true);
}

void setVerbose(bool verbose)
{
    verboseFlag() = verbose;
}

bool verbose()
{
    return verboseFlag();
}

void systemLog(std::string_view category, Level level, std::string_view message)
{
    const std::string sub(version::kApplicationIdentifier), cat(category), msg(message);
    {
        std::lock_guard lock(outputMutex());
        if (systemLogSink()) {
            systemLogSink()(sub + "/" + cat + ": " + msg);
            return;
        }
    }
    if (journalReachable() &&
        sd_journal_send("MESSAGE=%s", msg.c_str(), "PRIORITY=%i", priorityOf(level), "SYSLOG_IDENTIFIER=murmo",
                        "MURMO_SUBSYSTEM=%s", sub.c_str(), "MURMO_CATEGORY=%s", cat.c_str(), nullptr) == 0) {
        return;
    }
    // Without a journal the entry joins the rest of the log, where the running commentary of a
    // normal run is left out: there only errors are printed, everything when verbose.
    emitOutput("[" + sub + "/" + cat + "] " + msg, level == Level::Error || level == Level::Fault, false);
}

void systemLog(std::string_view category, Level level, const QString& message)
{
    systemLog(category, level, std::string_view(message.toStdString()));
}

namespace {

QtMessageHandler& qtFallbackHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void passQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A fatal message ends the process in Qt's own way, on standard error where a crash is looked for.
    if (type == QtFatalMsg) {
        if (qtFallbackHandler())
            qtFallbackHandler()(type, context, message);
        return;
    }
    std::string text = "Qt";
    if (context.category && std::string_view(context.category) != "default")
        text.append(" (").append(context.category).append(")");
    text.append(": ").append(message.toStdString());
    emitOutput(text, type == QtWarningMsg || type == QtCriticalMsg);
}

}  // namespace

void routeQtMessages()
{
    qtFallbackHandler() = qInstallMessageHandler(&passQtMessage);
}

void setOutputSink(Sink sink)
{
    std::lock_guard lock(outputMutex());
    outputSink() = std::move(sink);
}

void setSystemLogSink(Sink sink)
{
    std::lock_guard lock(outputMutex());
    systemLogSink() = std::move(sink);
}

}  // namespace murmo::diag
