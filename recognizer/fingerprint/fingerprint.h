// SPDX-License-Identifier: GPL-3.0-or-later
// Landmark fingerprints: spectral peaks of the audio in the band a narrow-band voice codec keeps
// (300-3400 Hz), chosen as local maxima over time and frequency, so many per second; each peak
// is paired with a few later peaks near it, and each pair hashed from the anchor's frequency bin,
// the distance to the target bin and the distance in frames, kept with the anchor's frame.
//
// A catalogue's tracks are analysed sparsely; a query densely and at several offsets within a
// hop (its start is not aligned with the catalogue's frames), so that the pairs the catalogue
// holds are among the query's even when noise moves some peaks. The peaks themselves are kept
// too: a track's, those its landmarks are made of; a query's, from its first offset only. Beside
// them, both carry the audio's dense sub-fingerprints (sub_fingerprint.h), a query also the
// strength of each of their bits.
#pragma once
#include <cstdint>
#include <vector>

#include "recognizer/fingerprint/spectrogram.h"
#include "recognizer/fingerprint/sub_fingerprint.h"

namespace zuk::recog {

struct Peak {
  uint32_t Frame;
  int Bin;
  float Strength;
  bool operator==(const Peak&) const = default;
};

struct Landmark {
  uint32_t Hash;
  uint32_t Frame;  // the anchor's frame number
  bool operator==(const Landmark&) const = default;
};

// What is known of a piece: its landmarks, looked up in the catalogue, its peaks, against which
// a candidate's alignment is checked peak by peak (one peak survives noise far more often than
// both peaks of a pair do), and its sub-fingerprints, whose bit error rate at that alignment
// tells the piece from other music.
struct Fingerprint {
  std::vector<Landmark> Landmarks;
  std::vector<Peak> Peaks;  // in order of frame, then bin
  uint32_t Frames = 0;      // the length of the audio in frames
  std::vector<uint32_t> SubPrints;     // a query's one every kSubHop samples from the start; a
                                       // track's one every kSubPrintStride of those
  std::vector<uint8_t> SubPrintRanks;  // a query's only: SubFingerprints::Ranks
};

// Frames per second of the landmark times.
inline constexpr double kFramesPerSecond = 8000.0 / kHopSize;

// Changes whenever what a catalogue keeps of the same audio (its landmarks, its peaks, its
// sub-fingerprints) changes; a catalogue holds the version it was made with, and fingerprints of
// two versions cannot be matched against each other.
inline constexpr uint32_t kFingerprintVersion = 5;

struct PeakSettings {
  double PeaksPerSecond;  // target density, held over every second of the audio
  int FanOut;             // pairs formed by each anchor
};
// What the catalogue stores and what a query is analysed with.
inline constexpr PeakSettings kCataloguePeaks{12, 4};
inline constexpr PeakSettings kQueryPeaks{30, 12};
// The density of the query's peaks that a track's peaks are checked against (the track keeps
// the peaks its landmarks are made of).
inline constexpr double kQueryPeaksChecked = 20;
// Offsets within one hop, in samples, at which a query is analysed.
inline constexpr int kQueryShifts[] = {0, kHopSize / 4, kHopSize / 2, 3 * kHopSize / 4};

// How the peaks are picked. A catalogue and the queries matched against it must be analysed
// alike; the catalogue does not record which was used, so anything but the default is for
// experiments that index their own catalogue (the tuning bench), never for the service.
struct PeakPicking {
  // audfprint's peaks above a decaying threshold (decaying_threshold.h) instead of the local maxima.
  bool DecayingThreshold = false;
  // With the decaying threshold: its levels high-pass filtered along time first, as audfprint does.
  bool HighPass = true;
  // With the decaying threshold: let down twice as fast, then thinned to the density asked as the
  // local maxima are, so that both keep the same number of peaks in every second.
  bool Thinned = false;
};

// The local maxima over time and frequency that peaks are chosen from, in order of frame, then
// bin; Strength is the level they stand at.
std::vector<Peak> findPeakCandidates(const Spectrogram& Spectra);
// The candidates that keep their place at a density of PeaksPerSecond, over audio of Frames frames.
std::vector<Peak> thinPeaks(const std::vector<Peak>& Candidates, size_t Frames, double PeaksPerSecond);
std::vector<Landmark> pairPeaks(const std::vector<Peak>& Peaks, int FanOut);
// A track's fingerprint for the catalogue.
Fingerprint computeFingerprint(const std::vector<float>& Samples, PeakPicking Picking = {});
// A query's fingerprint: landmarks denser, from every shift, each frame counted from the query's
// first sample (rounded to the nearest frame), the same landmark found at two shifts kept once;
// the peaks from the query as it starts.
Fingerprint computeQueryFingerprint(const std::vector<float>& Samples, PeakPicking Picking = {});

// The parts a hash is made of; hashLandmark(...) and the accessors are inverse to each other.
uint32_t hashLandmark(int AnchorBin, int TargetBin, int FrameDistance);
int hashAnchorBin(uint32_t Hash);
int hashBinDistance(uint32_t Hash);
int hashFrameDistance(uint32_t Hash);
inline constexpr int kMaxFrameDistance = 63;
inline constexpr int kMaxBinDistance = 63;

}  // namespace zuk::recog
