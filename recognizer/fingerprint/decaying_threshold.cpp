// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/fingerprint/decaying_threshold.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "recognizer/fingerprint/fingerprint.h"

namespace zuk::recog {
namespace {

// audfprint's settings, made for 23.2 ms frames of 21.5 Hz bins, carried over to ours.
constexpr double kTheirHopSeconds = 256.0 / 11025;
constexpr double kTheirBinHz = 11025.0 / 512;
constexpr double kBinHz = 8000.0 / kFrameSize;
constexpr double kHopSeconds = kHopSize / 8000.0;
// The high-pass filter's pole, 0.98 a frame of theirs (a time constant of about 1.2 s).
const double kPole = std::pow(0.98, kHopSeconds / kTheirHopSeconds);
// The spread of a peak's bump in the threshold: 30 of their bins (646 Hz) standard deviation.
constexpr double kSpreadBins = 30 * kTheirBinHz / kBinHz;
constexpr size_t kMaxPeaksPerFrame = 5;
// Levels more than 1e6 below the loudest (in magnitude) count as that.
const double kRange = std::log(1e6);

// audfprint's local maxima: at least the one before (the first always), more than the one after
// (the last always).
bool isLocalMax(const std::vector<float>& v, size_t i) {
  return (i == 0 || v[i] >= v[i - 1]) && (i + 1 == v.size() || v[i + 1] < v[i]);
}

class Threshold {
 public:
  explicit Threshold(size_t Bins) : Level(Bins, 0.0f), Bump(2 * Bins + 1) {
    const auto n = static_cast<double>(Bins);
    for (size_t i = 0; i < Bump.size(); ++i) {
      const double d = (static_cast<double>(i) - n) / kSpreadBins;
      Bump[i] = static_cast<float>(std::exp(-0.5 * d * d));
    }
  }
  // Raises the threshold to a Gaussian of height Value centred on bin At.
  void spread(size_t At, float Value) {
    const size_t n = Level.size();
    for (size_t b = 0; b < n; ++b) Level[b] = std::max(Level[b], Value * Bump[b + n - At]);
  }
  // Spreads each local maximum of Column.
  void spreadMaxima(const std::vector<float>& Column) {
    for (size_t b = 0; b < Column.size(); ++b)
      if (isLocalMax(Column, b)) spread(b, Column[b]);
  }
  void decay(float By) {
    for (float& l : Level) l *= By;
  }
  float at(size_t Bin) const { return Level[Bin]; }

 private:
  std::vector<float> Level;
  std::vector<float> Bump;
};

}  // namespace

std::vector<Peak> findDecayingThresholdPeaks(const Spectrogram& Spectra, int LowBin, int HighBin, double Density,
                                             bool HighPass) {
  const size_t frames = Spectra.Frames;
  const auto bins = static_cast<size_t>(HighBin - LowBin + 1);
  if (frames == 0 || bins == 0) return {};

  // Log magnitude, its floor 1e6 below the loudest, less its mean, each bin high-pass filtered
  // along time (y[n] = x[n] - x[n-1] + pole y[n-1], from rest) when asked.
  std::vector<float> level(frames * bins);  // bin after bin
  float top = -1e30f;
  for (size_t f = 0; f < frames; ++f)
    for (size_t b = 0; b < bins; ++b) top = std::max(top, 0.5f * Spectra.at(f, LowBin + static_cast<int>(b)));
  const auto floor = static_cast<float>(top - kRange);
  double sum = 0;
  for (size_t b = 0; b < bins; ++b)
    for (size_t f = 0; f < frames; ++f) {
      const float v = std::max(floor, 0.5f * Spectra.at(f, LowBin + static_cast<int>(b)));
      level[b * frames + f] = v;
      sum += v;
    }
  const auto mean = static_cast<float>(sum / static_cast<double>(level.size()));
  std::vector<float> filtered(frames * bins);  // frame after frame
  for (size_t b = 0; b < bins; ++b) {
    float before = 0, out = 0;
    for (size_t f = 0; f < frames; ++f) {
      const float x = level[b * frames + f] - mean;
      out = HighPass ? x - before + static_cast<float>(kPole) * out : x;
      before = x;
      filtered[f * bins + b] = out;
    }
  }
  auto column = [&](size_t f) {
    return std::vector<float>(filtered.begin() + static_cast<long>(f * bins),
                              filtered.begin() + static_cast<long>((f + 1) * bins));
  };
  // The threshold's decay a frame for this density (audfprint's rule, in which 352.8 samples at
  // 11025 Hz, a hop of 32 ms, is the unit).
  const auto decay = static_cast<float>(1 - 0.01 * Density * std::sqrt(kHopSeconds / 0.032) / 35);

  // Forward: the threshold starts from the maxima of the first ten frames; in each frame, the
  // local maxima above it are kept, strongest first, at most a few, each spreading its bump.
  std::vector<std::vector<size_t>> kept(frames);
  Threshold threshold(bins);
  {
    std::vector<float> start(bins, -1e30f);
    for (size_t f = 0; f < std::min<size_t>(10, frames); ++f)
      for (size_t b = 0; b < bins; ++b) start[b] = std::max(start[b], filtered[f * bins + b]);
    threshold.spreadMaxima(start);
  }
  for (size_t f = 0; f < frames; ++f) {
    const std::vector<float> c = column(f);
    std::vector<std::pair<float, size_t>> above;
    for (size_t b = 0; b < bins; ++b)
      if (isLocalMax(c, b) && c[b] > threshold.at(b)) above.emplace_back(c[b], b);
    std::sort(above.begin(), above.end(), std::greater<>());
    if (above.size() > kMaxPeaksPerFrame) above.resize(kMaxPeaksPerFrame);
    for (const auto& [value, b] : above) {
      threshold.spread(b, value);
      kept[f].push_back(b);
    }
    threshold.decay(decay);
  }

  // Backward: from the last frame's maxima, each peak kept must reach the threshold the peaks
  // after it left (decayed the same way); one that does also removes a peak in its bin in the
  // frame after it.
  Threshold back(bins);
  back.spreadMaxima(column(frames - 1));
  for (size_t f = frames; f-- > 0;) {
    std::vector<std::pair<float, size_t>> here;
    for (size_t b : kept[f]) here.emplace_back(filtered[f * bins + b], b);
    std::sort(here.begin(), here.end(), std::greater<>());
    kept[f].clear();
    for (const auto& [value, b] : here) {
      if (value >= back.at(b)) {
        back.spread(b, value);
        kept[f].push_back(b);
        if (f + 1 < frames) std::erase(kept[f + 1], b);
      }
    }
    back.decay(decay);
  }

  std::vector<Peak> peaks;
  for (size_t f = 0; f < frames; ++f) {
    std::sort(kept[f].begin(), kept[f].end());
    for (size_t b : kept[f])
      peaks.push_back({static_cast<uint32_t>(f), LowBin + static_cast<int>(b), filtered[f * bins + b]});
  }
  return peaks;
}

}  // namespace zuk::recog
