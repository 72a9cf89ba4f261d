// SPDX-License-Identifier: GPL-3.0-or-later
// The peaks above a decaying threshold: the high-pass filter along time leaves a steady tone one
// peak, at its onset; the threshold's spread in frequency masks a weaker onset beside a strong
// one but not one far from it, nor (unless the filter is left out) one that starts once the
// strong one has held; and a faster decay keeps more of a busy signal's peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "recognizer/fingerprint/decaying_threshold.h"
#include "recognizer/fingerprint/fingerprint.h"

namespace zuk::recog::test {
namespace {

constexpr int kRate = 8000;
constexpr int kLow = 19, kHigh = 218;  // the band the fingerprint picks its peaks in

// Adds a sine of Hz at Amplitude from second From to second To.
void addTone(std::vector<float>& Out, double Hz, double Amplitude, double From, double To) {
  for (auto i = static_cast<size_t>(From * kRate); i < static_cast<size_t>(To * kRate) && i < Out.size(); ++i)
    Out[i] += static_cast<float>(Amplitude * std::sin(2 * std::numbers::pi * Hz * static_cast<double>(i) / kRate));
}

int binOf(double Hz) { return static_cast<int>(std::lround(Hz * kFrameSize / kRate)); }

// The first frame that holds any of the audio from second At on.
uint32_t firstFrameFrom(double At) {
  return static_cast<uint32_t>((At * kRate - kFrameSize) / kHopSize) + 1;
}

std::vector<Peak> peaksOf(const std::vector<float>& Samples, double Density) {
  return findDecayingThresholdPeaks(computeSpectrogram(Samples), kLow, kHigh, Density);
}
// The peaks a catalogue keeps of Samples, picked this way (what is far below the loudest, such as
// the rounding noise of a pure tone's spectrum, left out).
std::vector<Peak> cataloguePeaksOf(const std::vector<float>& Samples, bool HighPass = true) {
  return computeFingerprint(Samples, PeakPicking{.DecayingThreshold = true, .HighPass = HighPass}).Peaks;
}

TEST(DecayingThresholdPeaks, ASteadyToneGivesOnePeakAtItsOnsetAndNoneWhileItHolds) {
  std::vector<float> audio(10 * kRate, 0.0f);
  addTone(audio, 1010, 0.5, 1, 10);
  const std::vector<Peak> peaks = cataloguePeaksOf(audio);
  ASSERT_EQ(peaks.size(), 1u);
  // The frames that see the onset, the tone filling more of each.
  EXPECT_GE(peaks[0].Frame, firstFrameFrom(1));
  EXPECT_LE(peaks[0].Frame, firstFrameFrom(1) + 2);
  EXPECT_NEAR(peaks[0].Bin, binOf(1010), 1);
  EXPECT_GT(peaks[0].Strength, 0);
}

TEST(DecayingThresholdPeaks, AStrongOnsetMasksAWeakerOneNearItInFrequencyButNotOneFarAwayOrLater) {
  // A strong tone from 1 s on, a tone 20 dB weaker beside it or far from it, starting with it or
  // once the strong one has held for 4 s (its filtered level gone, its level not).
  struct Case {
    double WeakHz, WeakFrom;
    bool HighPass, Kept;
  } cases[] = {{1180, 1, true, false}, {2900, 1, true, true}, {1180, 5, true, true}, {1180, 5, false, false}};
  for (const Case& c : cases) {
    std::vector<float> audio(8 * kRate, 0.0f);
    addTone(audio, 1010, 0.5, 1, 8);
    addTone(audio, c.WeakHz, 0.05, c.WeakFrom, 8);
    bool strong = false, weak = false;
    for (const Peak& p : cataloguePeaksOf(audio, c.HighPass)) {
      strong |= std::abs(p.Bin - binOf(1010)) <= 1;
      weak |= std::abs(p.Bin - binOf(c.WeakHz)) <= 1;
    }
    const std::string name = std::to_string(c.WeakHz) + " Hz from " + std::to_string(c.WeakFrom) + " s" +
                             (c.HighPass ? "" : ", no high-pass filter");
    EXPECT_TRUE(strong) << name;
    EXPECT_EQ(weak, c.Kept) << name;
  }
}

TEST(DecayingThresholdPeaks, AFasterDecayKeepsMoreOfABusySignalsPeaks) {
  // Notes of random pitch and length, one after another.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> pitch(400, 3000), length(0.08, 0.4);
  std::vector<float> audio(20 * kRate, 0.0f);
  for (double t = 0.5; t < 19.5;) {
    const double d = length(random);
    addTone(audio, pitch(random), 0.3, t, t + d);
    t += d;
  }
  const size_t sparse = peaksOf(audio, 20).size(), dense = peaksOf(audio, 160).size();
  EXPECT_GT(sparse, 0u);
  EXPECT_GT(dense, sparse + sparse / 2);
  // Both are in order of frame, then bin.
  const std::vector<Peak> peaks = peaksOf(audio, 160);
  for (size_t i = 1; i < peaks.size(); ++i)
    EXPECT_TRUE(peaks[i - 1].Frame < peaks[i].Frame || (peaks[i - 1].Frame == peaks[i].Frame && peaks[i - 1].Bin < peaks[i].Bin));
}

}  // namespace
}  // namespace zuk::recog::test
