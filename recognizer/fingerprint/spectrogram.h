// SPDX-License-Identifier: GPL-3.0-or-later
// Short-time spectra of mono audio at the analysis rate: Hann-windowed frames through FFTW,
// kept as log power per frequency bin.
#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace zuk::recog {

inline constexpr int kFrameSize = 512;  // 64 ms at 8000 Hz; bins 15.625 Hz apart
inline constexpr int kHopSize = 256;    // 32 ms between frames
inline constexpr int kBinCount = kFrameSize / 2 + 1;

struct Spectrogram {
  size_t Frames = 0;
  std::vector<float> LogPower;  // Frames x kBinCount, frame after frame; natural log of power
  float at(size_t frame, int bin) const { return LogPower[frame * kBinCount + static_cast<size_t>(bin)]; }
};

Spectrogram computeSpectrogram(std::span<const float> Samples);

// The power spectrum of each Hann-windowed frame of FrameSize samples, a frame every Hop samples
// (as many as fit whole): Visit(frame, power) is called for each in turn, power holding bins 0 to
// FrameSize / 2. Returns the number of frames.
size_t forEachPowerSpectrum(std::span<const float> Samples, int FrameSize, int Hop,
                            const std::function<void(size_t, const float*)>& Visit);

}  // namespace zuk::recog
