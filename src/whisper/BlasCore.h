#pragma once

// Which OpenBLAS kernels this process runs.
//
// OpenBLAS picks its kernels once, while the library is being loaded (before main), from a
// table of the processors it knows. A processor newer than the library gets its oldest x86-64
// kernels (SSE3, "Prescott"): three to four times slower than what the processor can run, which
// makes every Whisper dictation and the model recommendation's speed estimate that much slower.
// So before the library starts up, BlasCore.cpp asks OpenBLAS which kernels it would pick and,
// when the processor's features allow stronger ones, has it load those instead. An
// OPENBLAS_CORETYPE already in the environment is left exactly as it is: some systems set it on
// purpose, because an older OpenBLAS computes wrong results or crashes on their processor.
//
// MURMO_BLAS_LIBRARY_PICK=<kernel set> makes the library pick that set by itself (tests use it to
// stand for a processor the library does not know).
//
// It lives beside useSingleThreadedBlas, which every use of OpenBLAS calls, so each program that
// does matrix products (the application, the tools, the benchmarks, the tests) makes the choice.

#include <string>
#include <string_view>

namespace murmo::whisper {

struct ProcessorFeatures {
    bool sse3 = false;
    bool ssse3 = false;
    bool sse42 = false;
    bool avx = false;  // only with the system saving the 256-bit registers
    bool avx2 = false;
    bool fma = false;
    bool avx512f = false;  // the AVX-512 flags only with the system saving the 512-bit registers
    bool avx512bw = false;
    bool avx512dq = false;
    bool avx512vl = false;
};

// This processor's features, as far as the operating system lets programs use them.
ProcessorFeatures processorFeatures();

// The strongest OpenBLAS kernel set the features allow, by the library's name for it
// ("SkylakeX", "Haswell", "Sandybridge", "Nehalem", "Core2", "Prescott"); empty when none.
std::string_view strongestCoreFor(const ProcessorFeatures& features);

// Whether the kernels OpenBLAS picked (`picked`, its name as the library reports it) use an older
// instruction set than `allowed`. A name this code does not know belongs to a newer library,
// which knows more processors than this table: it never counts as weaker.
bool isWeakerCore(std::string_view picked, std::string_view allowed);

struct BlasCoreChoice {
    enum class Source {
        library,            // OpenBLAS's own pick was kept
        processorFeatures,  // replaced by the strongest set the features allow
        environment,        // OPENBLAS_CORETYPE was set before the process started
        unknown,            // the library cannot be asked (a build without run-time kernel choice)
    };
    std::string inUse;        // the kernels running now, as OpenBLAS names them
    std::string libraryPick;  // what OpenBLAS picked by itself; empty when it was not asked
    Source source = Source::unknown;
};

// Pins OpenBLAS to one thread per call (process-wide, done once): the Whisper runtime hands each
// of its own threads a slice, so the two never compete for cores. Every caller of OpenBLAS
// calls it first, which also keeps the kernel choice above in each program that uses OpenBLAS.
void useSingleThreadedBlas();

// What was chosen when the library loaded, and why.
BlasCoreChoice blasCoreChoice();

// One line for logs: "SkylakeX (chosen from the processor's features; OpenBLAS alone picks
// Prescott)".
std::string describe(const BlasCoreChoice& choice);

}  // namespace murmo::whisper
