// SPDX-License-Identifier: GPL-3.0-or-later
// Dense binary fingerprints in the manner of Haitsma and Kalker: the audio's energy in 33 bands,
// spaced evenly in pitch between 300 and 3000 Hz, over long overlapping frames (384 ms, one every
// 11.6 ms); each frame gives a 32-bit sub-fingerprint whose bit m tells whether the difference in
// energy between bands m and m + 1 grew since the previous frame. Noise or a codec flips the bits
// whose differences lie near zero; the rest hold, so a piece matched against its own sub-
// fingerprints differs in few bits, against other music in about half of them.
//
// Sub-fingerprints are not searched: the landmarks find the candidates and their offsets, and the
// bit error rate over the whole aligned query tells the right candidate from the others.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace zuk::recog {

inline constexpr int kSubFrameSize = 3072;  // 384 ms at 8000 Hz
inline constexpr int kSubHop = 93;          // 11.6 ms between frames: 86 sub-fingerprints a second
inline constexpr double kSubFramesPerSecond = 8000.0 / kSubHop;
inline constexpr int kSubBits = 32;
// A catalogue keeps every second sub-fingerprint of a track (43 a second): neighbours share all
// but 3 % of their audio, so the query, which has them all, still meets the track at every
// 11.6 ms step, and the catalogue keeps half the bytes.
inline constexpr int kSubPrintStride = 2;

struct SubFingerprints {
  std::vector<uint32_t> Words;  // one for each frame after the first
  // For each word, each bit's rank by the size of its change in energy difference among all the
  // bits of all the words, in kSubBits steps of equal count: 0 holds the weakest 32nd (nearest
  // zero), kSubBits - 1 the strongest. kSubBits ranks a word; only when asked for.
  std::vector<uint8_t> Ranks;
};

SubFingerprints computeSubFingerprints(const std::vector<float>& Samples, bool WithRanks);

// For each word, its bits of the Count weakest ranks: Count / kSubBits of all the bits.
std::vector<uint32_t> weakBitMasks(std::span<const uint8_t> Ranks, int Count);

struct BitErrors {
  uint64_t Errors = 0;
  uint64_t Compared = 0;
  // Unrelated audio differs in about half its bits; nothing compared tells nothing either.
  double rate() const { return Compared ? static_cast<double>(Errors) / static_cast<double>(Compared) : 0.5; }
};

// Query[i] against the track's word of frame i + Offset wherever both exist, leaving out the bits
// of Masks[i] (Masks may be empty: every bit counts). Track holds the words of every Stride-th
// frame from frame 0.
BitErrors compareSubFingerprints(std::span<const uint32_t> Query, std::span<const uint32_t> Masks,
                                 std::span<const uint32_t> Track, int64_t Offset, int Stride = 1);

}  // namespace zuk::recog
