#include "whisper/BlasCore.h"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// OpenBLAS's run-time kernel choice (present in builds that choose at run time, as Debian's do).
// Weak, so a build without it still links and simply keeps its single kernel set.
extern "C" {
void gotoblas_dynamic_init(void) __attribute__((weak));
void gotoblas_dynamic_quit(void) __attribute__((weak));
char* gotoblas_corename(void) __attribute__((weak));
void openblas_read_env(void) __attribute__((weak));
}

namespace murmo::whisper {

namespace {

constexpr const char* kCoreTypeVariable = "OPENBLAS_CORETYPE";
constexpr const char* kSimulatedLibraryPickVariable = "MURMO_BLAS_LIBRARY_PICK";

// Instruction-set generations of OpenBLAS's x86 kernel sets. Same-generation sets tuned for one
// vendor ("Zen", "Cooperlake") are as strong as the generic one the features name.
constexpr std::array<std::pair<std::string_view, int>, 26> kCoreGenerations{{
    {"Unknown", 0},     {"Katmai", 0},      {"Coppermine", 0},   {"Northwood", 0},  {"Banias", 0},
    {"Athlon", 0},      {"Prescott", 1},    {"Opteron", 1},      {"Opteron_SSE3", 1}, {"Core2", 2},
    {"Penryn", 2},      {"Dunnington", 2},  {"Atom", 2},         {"Nehalem", 2},    {"Barcelona", 2},
    {"Nano", 2},        {"Bobcat", 2},      {"Sandybridge", 3},  {"Bulldozer", 3},  {"Piledriver", 3},
    {"Steamroller", 3}, {"Haswell", 4},     {"Excavator", 4},    {"Zen", 4},        {"SkylakeX", 5},
    {"Cooperlake", 5},
}};

int generationOf(std::string_view core)
{
    for (const auto& [name, generation] : kCoreGenerations)
        if (name.size() == core.size() && strncasecmp(name.data(), core.data(), name.size()) == 0)
            return generation;
    return -1;
}

// Filled in before main (see chooseBlasCore); read-only afterwards.
struct ChoiceRecord {
    char libraryPick[32];
    BlasCoreChoice::Source source;
};
ChoiceRecord record{{}, BlasCoreChoice::Source::unknown};

void copyName(char (&to)[32], const char* from)
{
    std::strncpy(to, from ? from : "", sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

// Has the library load `core`, named through the environment as the library reads it. False,
// with nothing loaded, when the library has no kernel set of that name (it answers an unknown
// name with its oldest set).
bool loadCore(std::string_view core)
{
    char name[32]{};
    std::memcpy(name, core.data(), std::min(core.size(), sizeof name - 1));
    if (setenv(kCoreTypeVariable, name, 1) != 0)
        return false;
    // Read now, so that OPENBLAS_VERBOSE=2 reports this choice as the library reports its own.
    if (openblas_read_env)
        openblas_read_env();
    gotoblas_dynamic_init();
    unsetenv(kCoreTypeVariable);
    if (strcasecmp(gotoblas_corename(), name) == 0)
        return true;
    gotoblas_dynamic_quit();
    return false;
}

// Runs from the executable's pre-initialisation array: after the dynamic linker has bound every
// library, before any library's own start-up code, OpenBLAS's and the C library's included. The
// C library does not know the environment yet, so its pointer is lent `envp` for the choice and
// given back; its start-up then sets it to the same untouched environment.
void chooseBlasCore(int, char**, char** envp)
{
    char** const before = environ;
    if (!environ)
        environ = envp;
    if (std::getenv(kCoreTypeVariable)) {
        record.source = BlasCoreChoice::Source::environment;
    } else if (gotoblas_dynamic_init && gotoblas_dynamic_quit && gotoblas_corename) {
        // Tests stand in for a processor the library does not know by naming the library's own
        // pick (a weak one) here.
        const char* simulatedPick = std::getenv(kSimulatedLibraryPickVariable);
        if (simulatedPick)
            setenv(kCoreTypeVariable, simulatedPick, 1);
        gotoblas_dynamic_init();
        if (simulatedPick)
            unsetenv(kCoreTypeVariable);
        copyName(record.libraryPick, gotoblas_corename());
        record.source = BlasCoreChoice::Source::library;
        const std::string_view allowed = strongestCoreFor(processorFeatures());
        if (!allowed.empty() && isWeakerCore(record.libraryPick, allowed)) {
            gotoblas_dynamic_quit();
            if (loadCore(allowed))
                record.source = BlasCoreChoice::Source::processorFeatures;
        } else if (!simulatedPick) {
            // Undone: the library's start-up makes the same pick again and reports it when asked.
            gotoblas_dynamic_quit();
        }
    }
    if (!before)
        environ = before;
}

__attribute__((section(".preinit_array"), used)) void (*const chooseBlasCoreEntry)(int, char**, char**) =
    chooseBlasCore;

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t enabledRegisterState()
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}
#endif

}  // namespace

ProcessorFeatures processorFeatures()
{
    ProcessorFeatures features;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return features;
    features.sse3 = ecx & bit_SSE3;
    features.ssse3 = ecx & bit_SSSE3;
    features.sse42 = ecx & bit_SSE4_2;
    const bool osSavesState = ecx & bit_OSXSAVE;
    const std::uint64_t state = osSavesState ? enabledRegisterState() : 0;
    const bool ymm = (state & 0x6) == 0x6;            // SSE and AVX state
    const bool zmm = ymm && (state & 0xe0) == 0xe0;   // opmask and both halves of the 512-bit state
    features.avx = ymm && (ecx & bit_AVX);
    features.fma = features.avx && (ecx & bit_FMA);
    unsigned max = __get_cpuid_max(0, nullptr);
    if (max >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        features.avx2 = features.avx && (ebx & bit_AVX2);
        features.avx512f = zmm && (ebx & bit_AVX512F);
        features.avx512dq = zmm && (ebx & bit_AVX512DQ);
        features.avx512bw = zmm && (ebx & bit_AVX512BW);
        features.avx512vl = zmm && (ebx & bit_AVX512VL);
    }
#endif
    return features;
}

std::string_view strongestCoreFor(const ProcessorFeatures& f)
{
    if (f.avx512f && f.avx512bw && f.avx512dq && f.avx512vl)
        return "SkylakeX";
    if (f.avx2 && f.fma)
        return "Haswell";
    if (f.avx)
        return "Sandybridge";
    if (f.sse42)
        return "Nehalem";
    if (f.ssse3)
        return "Core2";
    if (f.sse3)
        return "Prescott";
    return {};
}

bool isWeakerCore(std::string_view picked, std::string_view allowed)
{
    const int pickedGeneration = generationOf(picked);
    return pickedGeneration >= 0 && pickedGeneration < generationOf(allowed);
}

void useSingleThreadedBlas()
{
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

BlasCoreChoice blasCoreChoice()
{
    BlasCoreChoice choice;
    choice.inUse = openblas_get_corename();
    choice.libraryPick = record.libraryPick;
    choice.source = record.source;
    return choice;
}

std::string describe(const BlasCoreChoice& choice)
{
    switch (choice.source) {
    case BlasCoreChoice::Source::processorFeatures:
        return choice.inUse + " (chosen from the processor's features; OpenBLAS alone picks " + choice.libraryPick + ")";
    case BlasCoreChoice::Source::environment:
        return choice.inUse + " (set by OPENBLAS_CORETYPE)";
    case BlasCoreChoice::Source::library:
        return choice.inUse + " (OpenBLAS's own pick)";
    case BlasCoreChoice::Source::unknown:
        break;
    }
    return choice.inUse;
}

}  // namespace murmo::whisper
