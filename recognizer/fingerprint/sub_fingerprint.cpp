// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/fingerprint/sub_fingerprint.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "recognizer/fingerprint/spectrogram.h"

namespace zuk::recog {
namespace {

constexpr int kBands = kSubBits + 1;
constexpr double kLowHz = 300;
constexpr double kHighHz = 3000;

// The first bin of each band, and the end of the last: band b sums bins [Edge[b], Edge[b + 1]).
std::array<int, kBands + 1> bandEdges() {
  std::array<int, kBands + 1> edges{};
  const double binHz = 8000.0 / kSubFrameSize;
  for (int b = 0; b <= kBands; ++b) {
    const double hz = kLowHz * std::pow(kHighHz / kLowHz, static_cast<double>(b) / kBands);
    edges[static_cast<size_t>(b)] = static_cast<int>(std::lround(hz / binHz));
  }
  return edges;
}

}  // namespace

SubFingerprints computeSubFingerprints(const std::vector<float>& Samples, bool WithRanks) {
  static const std::array<int, kBands + 1> edges = bandEdges();
  SubFingerprints out;
  std::array<double, kSubBits> previous{}, difference{};
  std::vector<float> strength;  // each bit's |change|, word by word, when ranks are asked for
  forEachPowerSpectrum(Samples, kSubFrameSize, kSubHop, [&](size_t frame, const float* power) {
    std::array<double, kBands> energy{};
    for (size_t b = 0; b < kBands; ++b)
      for (int i = edges[b]; i < edges[b + 1]; ++i) energy[b] += power[i];
    for (size_t m = 0; m < kSubBits; ++m) difference[m] = energy[m] - energy[m + 1];
    if (frame > 0) {
      uint32_t word = 0;
      for (size_t m = 0; m < kSubBits; ++m) {
        const double change = difference[m] - previous[m];
        if (change > 0) word |= 1u << m;
        if (WithRanks) strength.push_back(static_cast<float>(std::abs(change)));
      }
      out.Words.push_back(word);
    }
    previous = difference;
  });
  if (WithRanks) {
    // Ranked over the whole sample, not word by word: where noise drowns the music (a quiet
    // passage) the changes are small throughout and few of its bits count, where the music is
    // loud many do.
    // A bit's rank is the share of the bits weaker than it; equal strengths share a rank. So a
    // bit reaches rank r when more than r / kSubBits of all the bits are weaker, that is when it
    // is stronger than the bit that many places up the order: the kSubBits - 1 strengths at those
    // places are found by partial sorts, and each bit's rank among them by a binary search (a
    // sample has tens of thousands of bits, which a whole sort takes long over).
    const size_t n = strength.size();
    std::vector<float> order(strength);
    std::array<float, kSubBits - 1> step{};  // step[r - 1]: the strength a bit of rank r exceeds
    auto from = order.begin();
    constexpr auto kRanks = static_cast<size_t>(kSubBits);
    for (size_t r = 1; r < kRanks; ++r) {
      const size_t weaker = (r * n + kRanks - 1) / kRanks;  // the fewest weaker bits of rank r
      if (weaker == 0) {
        step[r - 1] = -1;  // every strength is at least 0
        continue;
      }
      const auto at = order.begin() + static_cast<std::ptrdiff_t>(weaker - 1);
      if (at >= from) std::nth_element(from, at, order.end());
      step[r - 1] = *at;
      from = at + 1;
    }
    out.Ranks.resize(n);
    for (size_t i = 0; i < n; ++i)
      out.Ranks[i] = static_cast<uint8_t>(std::lower_bound(step.begin(), step.end(), strength[i]) - step.begin());
  }
  return out;
}

std::vector<uint32_t> weakBitMasks(std::span<const uint8_t> Ranks, int Count) {
  std::vector<uint32_t> masks(Ranks.size() / kSubBits);
  for (size_t w = 0; w < masks.size(); ++w)
    for (int m = 0; m < kSubBits; ++m)
      if (Ranks[w * kSubBits + static_cast<size_t>(m)] < Count) masks[w] |= 1u << m;
  return masks;
}

// Built twice, for processors with and without a popcount instruction, and chosen when the
// program loads: the common build targets processors without one, and counting bits is most of
// comparing a candidate's sub-fingerprints.
__attribute__((target_clones("popcnt", "default")))
BitErrors compareSubFingerprints(std::span<const uint32_t> Query, std::span<const uint32_t> Masks,
                                 std::span<const uint32_t> Track, int64_t Offset, int Stride) {
  BitErrors out;
  const int64_t stride = std::max(1, Stride);
  // The first query word whose frame is on the track's grid, then every stride-th, each meeting
  // the track's next word.
  int64_t i = std::max<int64_t>(0, -Offset);
  i += ((-(i + Offset)) % stride + stride) % stride;
  for (auto k = static_cast<size_t>((i + Offset) / stride); i < static_cast<int64_t>(Query.size()) && k < Track.size();
       i += stride, ++k) {
    const auto q = static_cast<size_t>(i);
    const uint32_t kept = Masks.empty() ? ~0u : ~Masks[q];
    out.Errors += static_cast<uint64_t>(std::popcount((Query[q] ^ Track[k]) & kept));
    out.Compared += static_cast<uint64_t>(std::popcount(kept));
  }
  return out;
}

}  // namespace zuk::recog
