#include "platform/speech/PocketsphinxModelCheck.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace murmo::speechplatform {
namespace {

// The helper's orders travel in its environment: the program's static initialisers run before
// any argument parsing could, and this file's own initialiser is what answers them.
constexpr const char* parentVariable = "MURMO_MODEL_CHECK_PARENT";
constexpr const char* hmmVariable = "MURMO_MODEL_CHECK_HMM";
constexpr const char* lmVariable = "MURMO_MODEL_CHECK_LM";
constexpr const char* dictVariable = "MURMO_MODEL_CHECK_DICT";

[[noreturn]] void runCheck(const char* parent)
{
    // Ends with the thread that waits for it; a parent gone already is not waited for.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != parent)
        ::_exit(2);
    // The library's fatal errors call exit(): leave before the exit handlers of a program whose
    // main() never ran.
    std::atexit([] { ::_exit(1); });
    err_set_logfp(nullptr);
    const char* hmm = std::getenv(hmmVariable);
    const char* lm = std::getenv(lmVariable);
    const char* dict = std::getenv(dictVariable);
    cmd_ln_t* config = hmm && lm && dict ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm, "-lm", lm, "-dict", dict,
                                                       static_cast<const char*>(nullptr))
                                         : nullptr;
    ::_exit(config && ps_init(config) ? 0 : 1);
}

// Answers the check when this program was started as the helper, before main() runs.
[[maybe_unused]] const bool helperAnswered = [] {
    if (const char* parent = std::getenv(parentVariable))
        runCheck(parent);
    return false;
}();

std::vector<std::string> helperEnvironment(const QByteArray& hmm, const QByteArray& lm, const QByteArray& dict)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "MURMO_MODEL_CHECK_", 18) != 0)
            entries.emplace_back(*entry);
    }
    entries.push_back(std::string(parentVariable) + '=' + std::to_string(::getpid()));
    entries.push_back(std::string(hmmVariable) + '=' + hmm.toStdString());
    entries.push_back(std::string(lmVariable) + '=' + lm.toStdString());
    entries.push_back(std::string(dictVariable) + '=' + dict.toStdString());
    return entries;
}

}  // namespace

ModelCheck checkModelInHelperProcess(const QByteArray& hmm, const QByteArray& lm, const QByteArray& dict,
                                     std::chrono::milliseconds timeout)
{
    std::vector<std::string> entries = helperEnvironment(hmm, lm, dict);
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "murmo-model-check";
    char* argv[] = {name, nullptr};

    // The helper starts with default signal actions and nothing blocked, whatever this thread has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", nullptr, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return ModelCheck::unknown;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR)
            return ModelCheck::unknown;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return ModelCheck::unknown;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ModelCheck::loads : ModelCheck::fails;
}

}  // namespace murmo::speechplatform
