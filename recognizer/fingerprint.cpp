#include "fingerprint.h"

#include <algorithm>
#include <cmath>

namespace zuk::recog {
namespace {

constexpr int kLowBin = 5;            // 78 Hz: below it the narrow-band sample holds nothing
constexpr int kHighBin = 224;         // 3500 Hz: the top of the narrow band
constexpr int kBinReach = 8;          // a peak is the strongest within +-125 Hz ...
constexpr int kFrameReach = 4;        // ... and +-128 ms
constexpr size_t kPeaksPerFrame = 5;  // strongest few kept per frame
constexpr float kFloorBelowTop = 16.1f;  // peaks quieter than 70 dB under the loudest are dropped
constexpr int kMaxFrameDistance = 63;    // targets within 2 s after the anchor
constexpr int kMaxBinDistance = 63;
constexpr int kFanOut = 5;               // pairs formed by each anchor
constexpr float kOnsetPole = 0.98f;

// Maximum of each element and its neighbours up to reach away, along one axis (stride apart).
void slidingMax(const float* in, float* out, size_t n, size_t stride, int reach) {
  for (size_t i = 0; i < n; ++i) {
    size_t lo = i >= static_cast<size_t>(reach) ? i - reach : 0;
    size_t hi = std::min(n - 1, i + static_cast<size_t>(reach));
    float m = in[lo * stride];
    for (size_t j = lo + 1; j <= hi; ++j) m = std::max(m, in[j * stride]);
    out[i * stride] = m;
  }
}

}  // namespace

uint32_t hashLandmark(int AnchorBin, int TargetBin, int FrameDistance) {
  return (static_cast<uint32_t>(AnchorBin) & 0x1FF) << 13 |
         (static_cast<uint32_t>(TargetBin - AnchorBin + 64) & 0x7F) << 6 |
         (static_cast<uint32_t>(FrameDistance) & 0x3F);
}
int hashAnchorBin(uint32_t Hash) { return static_cast<int>(Hash >> 13 & 0x1FF); }
int hashBinDistance(uint32_t Hash) { return static_cast<int>(Hash >> 6 & 0x7F) - 64; }
int hashFrameDistance(uint32_t Hash) { return static_cast<int>(Hash & 0x3F); }

std::vector<Peak> findPeaks(const Spectrogram& Spectra) {
  std::vector<Peak> peaks;
  const size_t frames = Spectra.Frames;
  if (frames == 0) return peaks;
  float top = -1e30f;
  for (float v : Spectra.LogPower) top = std::max(top, v);
  const float floor = top - kFloorBelowTop;

  // Onsets make peaks that land on the same frame however the audio was coded; a held tone
  // would give a flat ridge whose highest frame is chance. A high-pass filter along time of
  // each bin's log power (y[t] = x[t] - x[t-1] + pole * y[t-1]) brings out the onsets.
  std::vector<float> emphasis(Spectra.LogPower.size());
  for (int b = 0; b < kBinCount; ++b) {
    float previousIn = Spectra.at(0, b), previousOut = 0;
    for (size_t f = 0; f < frames; ++f) {
      float x = Spectra.at(f, b);
      previousOut = x - previousIn + kOnsetPole * previousOut;
      previousIn = x;
      emphasis[f * kBinCount + static_cast<size_t>(b)] = previousOut;
    }
  }

  // Maximum over the neighbourhood: first along the bins of each frame, then along the frames.
  std::vector<float> alongBins(Spectra.LogPower.size()), around(Spectra.LogPower.size());
  for (size_t f = 0; f < frames; ++f)
    slidingMax(emphasis.data() + f * kBinCount, alongBins.data() + f * kBinCount, kBinCount, 1, kBinReach);
  for (int b = 0; b < kBinCount; ++b)
    slidingMax(alongBins.data() + b, around.data() + b, frames, kBinCount, kFrameReach);

  std::vector<Peak> inFrame;
  for (size_t f = 0; f < frames; ++f) {
    inFrame.clear();
    for (int b = kLowBin; b <= kHighBin; ++b) {
      float v = emphasis[f * kBinCount + static_cast<size_t>(b)];
      if (v > 0 && Spectra.at(f, b) >= floor && v == around[f * kBinCount + static_cast<size_t>(b)])
        inFrame.push_back({static_cast<uint32_t>(f), b, v});
    }
    if (inFrame.size() > kPeaksPerFrame) {
      std::partial_sort(inFrame.begin(), inFrame.begin() + kPeaksPerFrame, inFrame.end(),
                        [](const Peak& a, const Peak& b) { return a.Strength > b.Strength; });
      inFrame.resize(kPeaksPerFrame);
      std::sort(inFrame.begin(), inFrame.end(), [](const Peak& a, const Peak& b) { return a.Bin < b.Bin; });
    }
    peaks.insert(peaks.end(), inFrame.begin(), inFrame.end());
  }
  return peaks;
}

std::vector<Landmark> pairPeaks(const std::vector<Peak>& Peaks) {
  std::vector<Landmark> out;
  for (size_t i = 0; i < Peaks.size(); ++i) {
    const Peak& a = Peaks[i];
    int formed = 0;
    for (size_t j = i + 1; j < Peaks.size() && formed < kFanOut; ++j) {
      const Peak& t = Peaks[j];
      int dt = static_cast<int>(t.Frame - a.Frame);
      if (dt > kMaxFrameDistance) break;
      if (dt < 1 || std::abs(t.Bin - a.Bin) > kMaxBinDistance) continue;
      out.push_back({hashLandmark(a.Bin, t.Bin, dt), a.Frame});
      ++formed;
    }
  }
  return out;
}

std::vector<Landmark> computeLandmarks(const std::vector<float>& Samples) {
  return pairPeaks(findPeaks(computeSpectrogram(Samples)));
}

}  // namespace zuk::recog
