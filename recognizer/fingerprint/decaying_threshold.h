// SPDX-License-Identifier: GPL-3.0-or-later
// Peaks picked as audfprint (Ellis) picks them, an alternative to the local maxima: each bin's
// log magnitude is high-pass filtered along time, so that what starts or swells stands out and a
// steady tone fades after its onset; then, frame by frame, the local maxima across frequency that
// rise above a threshold are kept (the strongest few of each frame), each raising the threshold
// around it by a Gaussian bump in frequency, while the whole threshold decays from frame to
// frame. A backward pass over the same peaks with the same kind of threshold then drops the small
// peaks that a larger one closely follows. How fast the threshold decays sets the density.
#pragma once
#include <vector>

#include "recognizer/fingerprint/spectrogram.h"

namespace zuk::recog {

struct Peak;

// The peaks between bins LowBin and HighBin, in order of frame, then bin; Strength is the level
// they stand at. Density is audfprint's (the larger, the faster the threshold decays). Without
// HighPass the threshold works on the levels as they are (log magnitude less its mean): a steady
// partial then keeps the threshold up around it, masking what starts beside it.
std::vector<Peak> findDecayingThresholdPeaks(const Spectrogram& Spectra, int LowBin, int HighBin, double Density,
                                             bool HighPass = true);

}  // namespace zuk::recog
