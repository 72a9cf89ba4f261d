// Landmark fingerprints: spectral peaks of the audio, paired with later peaks near them; each
// pair is hashed from the anchor's frequency bin, the distance to the target bin and the
// distance in frames, and kept with the anchor's frame number.
#pragma once
#include <cstdint>
#include <vector>

#include "spectrogram.h"

namespace zuk::recog {

struct Peak {
  uint32_t Frame;
  int Bin;
  float Strength;
};

struct Landmark {
  uint32_t Hash;
  uint32_t Frame;  // the anchor's frame number
  bool operator==(const Landmark&) const = default;
};

// Frames per second of the landmark times.
inline constexpr double kFramesPerSecond = 8000.0 / kHopSize;

// Changes whenever the landmarks computed from the same audio change; a catalogue holds the
// version it was made with, and landmarks of two versions cannot be matched against each other.
inline constexpr uint32_t kFingerprintVersion = 1;

std::vector<Peak> findPeaks(const Spectrogram& Spectra);
std::vector<Landmark> pairPeaks(const std::vector<Peak>& Peaks);
// Decoded samples to landmarks, the two steps above after the spectrogram.
std::vector<Landmark> computeLandmarks(const std::vector<float>& Samples);

// The parts a hash is made of; hashLandmark(...) and the accessors are inverse to each other.
uint32_t hashLandmark(int AnchorBin, int TargetBin, int FrameDistance);
int hashAnchorBin(uint32_t Hash);
int hashBinDistance(uint32_t Hash);
int hashFrameDistance(uint32_t Hash);

}  // namespace zuk::recog
