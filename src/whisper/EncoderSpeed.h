#pragma once

// How long this machine takes to encode one 30 s window with a given model, estimated without
// loading the model: the encoder's work is almost all matrix products and attention whose
// size follows from the hyper-parameters, so a short run of the same kernels on the same
// threads gives the machine's rate, and the rate gives every model's time.

#include "whisper/WhisperModel.h"

namespace murmo::whisper {

// Floating-point operations of one encoder pass over a 30 s window (products, attention and
// the convolutions; the elementwise work is left to the rate's overhead factor).
double encoderFlops(const HyperParameters& hp);

// This machine's rate at the encoder's kernels on `threads` threads, in floating-point
// operations per second of the whole encoder (elementwise work included): the best of a few
// runs of one encoder layer's products and attention at the base model's width. Takes about
// a tenth of a second; callers keep the result.
double measureEncoderRate(int threads);

// Seconds for one window: encoderFlops / rate.
double estimatedEncodeSeconds(const HyperParameters& hp, double rate);

}  // namespace murmo::whisper
