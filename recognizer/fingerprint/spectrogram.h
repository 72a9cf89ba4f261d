// Short-time spectra of mono audio at the analysis rate: Hann-windowed frames through FFTW,
// kept as log power per frequency bin.
#pragma once
#include <cstddef>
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

Spectrogram computeSpectrogram(const std::vector<float>& Samples);

}  // namespace zuk::recog
