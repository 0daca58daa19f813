// Which OpenBLAS kernels a program gets: the choice itself, and programs started with and without
// OPENBLAS_CORETYPE (murmo-blas-core-probe, a program that uses OpenBLAS as Murmo's do).

#include "FixtureSupport.h"

#include "whisper/BlasCore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <strings.h>
#include <map>
#include <string>

using namespace murmo::whisper;

namespace {

struct ProbeRun {
    std::map<std::string, std::string> fields;  // "name: value" lines of standard output
    std::string output;                         // standard output and error
};

// The probe with the variables of the choice removed from the environment, then `assignments` added.
ProbeRun runProbe(const std::string& assignments, const std::string& arguments = {})
{
    const std::string command = "env -u OPENBLAS_CORETYPE -u OPENBLAS_VERBOSE -u MURMO_BLAS_LIBRARY_PICK " + assignments + " '" +
                                MURMO_BLAS_CORE_PROBE + "' " + arguments + " 2>&1";
    ProbeRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        run.output += text;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const auto colon = text.find(": ");
        if (colon != std::string::npos)
            run.fields[text.substr(0, colon)] = text.substr(colon + 2);
    }
    EXPECT_EQ(::pclose(pipe), 0) << run.output;
    return run;
}

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The features of one processor generation and every older one.
enum class Level { sse3, ssse3, sse42, avx, avx2, avx512 };
ProcessorFeatures upTo(Level level)
{
    const auto at = [level](Level l) { return static_cast<int>(level) >= static_cast<int>(l); };
    ProcessorFeatures f;
    f.sse3 = at(Level::sse3);
    f.ssse3 = at(Level::ssse3);
    f.sse42 = at(Level::sse42);
    f.avx = at(Level::avx);
    f.avx2 = f.fma = at(Level::avx2);
    f.avx512f = f.avx512bw = f.avx512dq = f.avx512vl = at(Level::avx512);
    return f;
}

}  // namespace

TEST(BlasCoreChoiceTest, TheStrongestKernelsTheFeaturesAllow)
{
    struct Case {
        const char* name;
        ProcessorFeatures features;
        const char* core;
    };
    ProcessorFeatures withoutVl = upTo(Level::avx512);
    withoutVl.avx512vl = false;  // the first AVX-512 processors lack the 128/256-bit forms
    ProcessorFeatures avx2WithoutFma = upTo(Level::avx);
    avx2WithoutFma.avx2 = true;
    const Case cases[] = {
        {"AVX-512 F/BW/DQ/VL", upTo(Level::avx512), "SkylakeX"},
        {"AVX-512 without VL", withoutVl, "Haswell"},
        {"AVX2 and FMA", upTo(Level::avx2), "Haswell"},
        {"AVX2 without FMA", avx2WithoutFma, "Sandybridge"},
        {"AVX", upTo(Level::avx), "Sandybridge"},
        {"SSE4.2", upTo(Level::sse42), "Nehalem"},
        {"SSSE3", upTo(Level::ssse3), "Core2"},
        {"SSE3", upTo(Level::sse3), "Prescott"},
        {"nothing known", ProcessorFeatures{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strongestCoreFor(c.features), c.core);
    }
}

TEST(BlasCoreChoiceTest, OnlyAnOlderInstructionSetIsWeaker)
{
    struct Case {
        const char* picked;
        const char* allowed;
        bool weaker;
    };
    const Case cases[] = {
        {"Prescott", "SkylakeX", true},   // a processor newer than the library
        {"Haswell", "SkylakeX", true},    // a newer one it knows only by its AVX2
        {"prescott", "Haswell", true},    // names compare without case
        {"SkylakeX", "SkylakeX", false},
        {"Cooperlake", "SkylakeX", false},  // tuned sets of the same generation stand
        {"Zen", "Haswell", false},
        {"Excavator", "Haswell", false},
        {"Haswell", "Sandybridge", false},  // stronger than the features say: the library knows best
        {"Zen5", "SkylakeX", false},        // a name from a newer library than this table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.picked) + " against " + c.allowed);
        EXPECT_EQ(isWeakerCore(c.picked, c.allowed), c.weaker);
    }
}

// With nothing set, a program runs the library's own pick unless the processor's features allow
// stronger kernels; the library's own report (OPENBLAS_VERBOSE=2) names what runs, and the
// program sees an environment without the variable. Run once as the processor is, and once with
// the library's own pick forced weak (Prescott, its pick on processors newer than it), where the
// choice must land on the strongest set the features allow.
TEST(BlasCoreProcessTest, WithNothingSetTheProcessorsFeaturesDecide)
{
    const std::string allowed(strongestCoreFor(processorFeatures()));
    for (const std::string libraryPick : {"", "Prescott"}) {
        SCOPED_TRACE("library's own pick: " + (libraryPick.empty() ? std::string("its own") : libraryPick));
        ProbeRun run = runProbe("OPENBLAS_VERBOSE=2" + (libraryPick.empty() ? "" : " MURMO_BLAS_LIBRARY_PICK=" + libraryPick));
        const std::string inUse = run.fields["in_use"];
        ASSERT_FALSE(inUse.empty()) << run.output;
        EXPECT_EQ(run.fields["variable"], "(unset)");
        EXPECT_NE(run.output.find("Core: " + inUse), std::string::npos) << run.output;
        EXPECT_FALSE(isWeakerCore(inUse, allowed)) << inUse << " runs where " << allowed << " could";
        if (!libraryPick.empty()) {
            EXPECT_EQ(run.fields["library_pick"], libraryPick);
        }
        if (isWeakerCore(run.fields["library_pick"], allowed)) {
            EXPECT_TRUE(sameName(inUse, allowed)) << run.output;
            EXPECT_EQ(run.fields["source"], "processorFeatures");
        } else {
            EXPECT_TRUE(sameName(inUse, run.fields["library_pick"])) << run.output;
            EXPECT_EQ(run.fields["source"], "library");
        }
    }
}

// OPENBLAS_CORETYPE set before the start is someone's decision (older libraries compute wrong
// results on some processors): it stands, and stays in the environment exactly as it was.
TEST(BlasCoreProcessTest, AVariableSetBeforeTheStartStands)
{
    for (const std::string value : {"Prescott", "nehalem", ""}) {
        SCOPED_TRACE("OPENBLAS_CORETYPE=\"" + value + "\"");
        ProbeRun run = runProbe("OPENBLAS_CORETYPE='" + value + "'");
        EXPECT_EQ(run.fields["variable"], value);
        EXPECT_EQ(run.fields["source"], "environment");
        if (!value.empty()) {
            EXPECT_TRUE(sameName(run.fields["in_use"], value)) << run.output;
        }
    }
}

// Every kernel set the processor runs decodes the same greedy tokens, so the choice changes the
// speed of a dictation and never its text.
TEST(BlasCoreProcessTest, GreedyTokensAreTheSameUnderEveryKernelSet)
{
    const std::string allowed(strongestCoreFor(processorFeatures()));
    const std::string arguments = "'" + murmo::whisper::testing::fixture("model-f16.bin") + "' '" + murmo::whisper::testing::fixture("short1.wav") + "'";
    std::string first;
    for (const char* core : {"Prescott", "Sandybridge", "Haswell", "SkylakeX"}) {
        if (isWeakerCore(allowed, core))
            continue;  // the processor cannot run it
        SCOPED_TRACE(core);
        ProbeRun run = runProbe(std::string("OPENBLAS_CORETYPE=") + core, arguments);
        EXPECT_TRUE(sameName(run.fields["in_use"], core)) << run.output;
        const std::string tokens = run.fields["tokens"];
        ASSERT_FALSE(tokens.empty()) << run.output;
        if (first.empty())
            first = tokens;
        EXPECT_EQ(tokens, first);
    }
}
