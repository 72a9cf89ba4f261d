// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/fingerprint/fingerprint.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "recognizer/fingerprint/decaying_threshold.h"

namespace zuk::recog {
namespace {

constexpr int kLowBin = 19;        // 297 Hz: the narrow band's lower edge ...
constexpr int kHighBin = 218;      // ... 3406 Hz: its upper edge
constexpr int kBinReach = 6;       // a peak is the strongest within +-94 Hz ...
constexpr int kFrameReach = 3;     // ... and +-96 ms
constexpr int kDensityReach = 16;  // the density holds over every 33 frames (about a second)
constexpr float kFloorBelowTop = 16.1f;  // peaks quieter than 70 dB under the loudest are dropped ...
constexpr float kSilence = -11.5f;       // ... and so are those near -95 dB of full scale (silence, dither)

// audfprint's density that keeps about PeaksPerSecond peaks a second in our band: on the bench's
// soundtracks, with the high-pass filter, 80 keeps about 13, 160 about 21 and 300 about 31 (the
// threshold keeps fewer where the music is sparse).
double decayDensityFor(double PeaksPerSecond) { return 80 * std::pow(PeaksPerSecond / 13, 1.5); }

// Maximum of each element of a row and its neighbours up to reach away.
void slidingMax(const float* in, float* out, int n, int reach) {
  for (int i = 0; i < n; ++i) {
    float m = in[std::max(0, i - reach)];
    for (int j = std::max(0, i - reach) + 1; j <= std::min(n - 1, i + reach); ++j) m = std::max(m, in[j]);
    out[i] = m;
  }
}

// The loudest level in the band.
float loudest(const Spectrogram& Spectra) {
  float top = -1e30f;
  for (size_t f = 0; f < Spectra.Frames; ++f)
    for (int b = kLowBin; b <= kHighBin; ++b) top = std::max(top, Spectra.at(f, b));
  return top;
}

// Whether a peak is loud enough to keep: not near silence, nor far below the loudest.
bool audible(const Spectrogram& Spectra, const Peak& P, float Top) {
  const float power = Spectra.at(P.Frame, P.Bin);
  return power >= Top - kFloorBelowTop && power > kSilence;
}

// The peaks of one spectrogram, at whatever density asked, picked the way asked.
class PeakPicker {
 public:
  PeakPicker(const Spectrogram& Spectra, PeakPicking How) : Spectra(Spectra), How(How) {
    if (!How.DecayingThreshold) Candidates = findPeakCandidates(Spectra);
    else Top = loudest(Spectra);
  }
  std::vector<Peak> at(double PeaksPerSecond) const {
    if (!How.DecayingThreshold) return thinPeaks(Candidates, Spectra.Frames, PeaksPerSecond);
    std::vector<Peak> peaks = findDecayingThresholdPeaks(
        Spectra, kLowBin, kHighBin, decayDensityFor(PeaksPerSecond * (How.Thinned ? 2 : 1)), How.HighPass);
    std::erase_if(peaks, [&](const Peak& p) { return !audible(Spectra, p, Top); });
    return How.Thinned ? thinPeaks(peaks, Spectra.Frames, PeaksPerSecond) : peaks;
  }

 private:
  const Spectrogram& Spectra;
  PeakPicking How;
  std::vector<Peak> Candidates;  // the local maxima, when they are the way
  float Top = 0;                 // the loudest level, for the decaying threshold's peaks
};

}  // namespace

uint32_t hashLandmark(int AnchorBin, int TargetBin, int FrameDistance) {
  return (static_cast<uint32_t>(AnchorBin) & 0x1FF) << 13 |
         (static_cast<uint32_t>(TargetBin - AnchorBin + 64) & 0x7F) << 6 |
         (static_cast<uint32_t>(FrameDistance) & 0x3F);
}
int hashAnchorBin(uint32_t Hash) { return static_cast<int>(Hash >> 13 & 0x1FF); }
int hashBinDistance(uint32_t Hash) { return static_cast<int>(Hash >> 6 & 0x7F) - 64; }
int hashFrameDistance(uint32_t Hash) { return static_cast<int>(Hash & 0x3F); }

std::vector<Peak> findPeakCandidates(const Spectrogram& Spectra) {
  std::vector<Peak> candidates;
  const size_t frames = Spectra.Frames;
  if (frames == 0) return candidates;
  constexpr size_t bins = kHighBin - kLowBin + 1;
  const float top = loudest(Spectra);

  // Each bin's log power less its mean over the audio: a steady colour (the balance of the
  // mix, a hum, pink noise) is taken away, while a partial's centre stays the highest of the
  // bins its window spreads it over, so that the peak lands on the same bin whatever codec or
  // noise the audio went through.
  double sum[bins] = {};
  for (size_t f = 0; f < frames; ++f)
    for (size_t b = 0; b < bins; ++b) sum[b] += Spectra.at(f, kLowBin + static_cast<int>(b));
  float mean[bins];
  for (size_t b = 0; b < bins; ++b) mean[b] = static_cast<float>(sum[b] / static_cast<double>(frames));
  auto levelOf = [&](size_t f, float* row) {
    for (size_t b = 0; b < bins; ++b) row[b] = Spectra.at(f, kLowBin + static_cast<int>(b)) - mean[b];
  };

  // Local maxima over the neighbourhood in time and frequency: the maximum along the bins of
  // each frame, then over the frames around. Only the frames around are kept, a row each in a
  // ring (a track's whole spectrogram is tens of megabytes; a query's is analysed four times a
  // recognition, and fresh memory costs more than the arithmetic).
  constexpr size_t kWindow = 2 * kFrameReach + 1;
  float level[kWindow][bins], alongBins[kWindow][bins], around[bins];
  auto addRow = [&](size_t g) {
    levelOf(g, level[g % kWindow]);
    slidingMax(level[g % kWindow], alongBins[g % kWindow], static_cast<int>(bins), kBinReach);
  };
  for (size_t g = 0; g < std::min(frames, static_cast<size_t>(kFrameReach)); ++g) addRow(g);
  for (size_t f = 0; f < frames; ++f) {
    if (f + kFrameReach < frames) addRow(f + kFrameReach);
    const size_t first = f >= static_cast<size_t>(kFrameReach) ? f - kFrameReach : 0;
    const size_t last = std::min(frames - 1, f + static_cast<size_t>(kFrameReach));
    std::copy_n(alongBins[first % kWindow], bins, around);
    for (size_t g = first + 1; g <= last; ++g)
      for (size_t b = 0; b < bins; ++b) around[b] = std::max(around[b], alongBins[g % kWindow][b]);
    for (size_t b = 0; b < bins; ++b) {
      const float value = level[f % kWindow][b];
      const Peak p{static_cast<uint32_t>(f), kLowBin + static_cast<int>(b), value};
      if (value == around[b] && audible(Spectra, p, top)) candidates.push_back(p);
    }
  }
  return candidates;
}

std::vector<Peak> thinPeaks(const std::vector<Peak>& Candidates, size_t Frames, double PeaksPerSecond) {
  // The threshold adapts to the music: a candidate stays when fewer than the target number of
  // the candidates within about a second around it are stronger, so that loud and quiet
  // passages alike keep the same number of peaks per second.
  std::vector<Peak> peaks;
  size_t lo = 0, hi = 0;
  for (size_t i = 0; i < Candidates.size(); ++i) {
    const uint32_t f = Candidates[i].Frame;
    const uint32_t first = f >= kDensityReach ? f - kDensityReach : 0;
    const uint32_t last = std::min<uint32_t>(static_cast<uint32_t>(Frames) - 1, f + kDensityReach);
    while (Candidates[lo].Frame < first) ++lo;
    while (hi < Candidates.size() && Candidates[hi].Frame <= last) ++hi;
    const double budget = PeaksPerSecond * (last - first + 1) / kFramesPerSecond;
    size_t stronger = 0;
    for (size_t j = lo; j < hi; ++j)
      if (Candidates[j].Strength > Candidates[i].Strength ||
          (Candidates[j].Strength == Candidates[i].Strength && j < i))
        ++stronger;
    if (static_cast<double>(stronger) < budget) peaks.push_back(Candidates[i]);
  }
  return peaks;
}

std::vector<Landmark> pairPeaks(const std::vector<Peak>& Peaks, int FanOut) {
  std::vector<Landmark> out;
  for (size_t i = 0; i < Peaks.size(); ++i) {
    const Peak& a = Peaks[i];
    int formed = 0;
    for (size_t j = i + 1; j < Peaks.size() && formed < FanOut; ++j) {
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

Fingerprint computeFingerprint(const std::vector<float>& Samples, PeakPicking Picking) {
  const Spectrogram spectra = computeSpectrogram(Samples);
  Fingerprint out;
  out.Peaks = PeakPicker(spectra, Picking).at(kCataloguePeaks.PeaksPerSecond);
  out.Landmarks = pairPeaks(out.Peaks, kCataloguePeaks.FanOut);
  out.Frames = static_cast<uint32_t>(spectra.Frames);
  const std::vector<uint32_t> words = computeSubFingerprints(Samples, false).Words;
  for (size_t i = 0; i < words.size(); i += kSubPrintStride) out.SubPrints.push_back(words[i]);
  return out;
}

Fingerprint computeQueryFingerprint(const std::vector<float>& Samples, PeakPicking Picking) {
  // The sub-fingerprints need none of the landmarks' work: they are computed beside it, which
  // shortens a recognition by about a third of its analysis when a core is free.
  std::future<SubFingerprints> subPrints =
      std::async(std::launch::async, [&Samples] { return computeSubFingerprints(Samples, true); });
  Fingerprint out;
  for (int shift : kQueryShifts) {
    if (Samples.size() <= static_cast<size_t>(shift)) break;
    const Spectrogram spectra = computeSpectrogram(std::span<const float>(Samples).subspan(static_cast<size_t>(shift)));
    const PeakPicker picker(spectra, Picking);
    if (shift == 0) {
      out.Peaks = picker.at(kQueryPeaksChecked);
      out.Frames = static_cast<uint32_t>(spectra.Frames);
    }
    for (Landmark l : pairPeaks(picker.at(kQueryPeaks.PeaksPerSecond), kQueryPeaks.FanOut)) {
      l.Frame = (l.Frame * kHopSize + static_cast<uint32_t>(shift) + kHopSize / 2) / kHopSize;
      out.Landmarks.push_back(l);
    }
  }
  std::sort(out.Landmarks.begin(), out.Landmarks.end(),
            [](const Landmark& a, const Landmark& b) { return a.Hash != b.Hash ? a.Hash < b.Hash : a.Frame < b.Frame; });
  out.Landmarks.erase(std::unique(out.Landmarks.begin(), out.Landmarks.end()), out.Landmarks.end());
  SubFingerprints sub = subPrints.get();
  out.SubPrints = std::move(sub.Words);
  out.SubPrintRanks = std::move(sub.Ranks);
  return out;
}

}  // namespace zuk::recog
