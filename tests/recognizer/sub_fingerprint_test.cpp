// SPDX-License-Identifier: GPL-3.0-or-later
// The dense sub-fingerprints: their bits for sounds whose energy moves in a known way, and the bit
// error rate of audio against itself, through the client's AMR-NB converter, and against noise.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>

#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/fingerprint/fingerprint.h"
#include "recognizer/fingerprint/sub_fingerprint.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

constexpr int kRate = 8000;

// A sine gliding from FromHz to ToHz over Seconds, its pitch moving evenly.
std::vector<float> sweep(double FromHz, double ToHz, double Seconds) {
  std::vector<float> out(static_cast<size_t>(Seconds * kRate));
  double phase = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double hz = FromHz * std::pow(ToHz / FromHz, static_cast<double>(i) / static_cast<double>(out.size()));
    phase += 2 * std::numbers::pi * hz / kRate;
    out[i] = static_cast<float>(0.5 * std::sin(phase));
  }
  return out;
}

std::vector<float> whiteNoise(double Seconds, uint32_t Seed) {
  std::mt19937 random(Seed);
  std::normal_distribution<float> gauss(0, 0.2f);
  std::vector<float> out(static_cast<size_t>(Seconds * kRate));
  for (float& v : out) v = gauss(random);
  return out;
}

TEST(SubFingerprints, SilenceGivesAWordOfNoBitsForEachFrameAfterTheFirst) {
  const std::vector<float> silence(15 * kRate, 0.0f);
  const SubFingerprints s = computeSubFingerprints(silence, true);
  ASSERT_EQ(s.Words.size(), (silence.size() - kSubFrameSize) / kSubHop);
  for (uint32_t w : s.Words) EXPECT_EQ(w, 0u);
  EXPECT_EQ(s.Ranks.size(), s.Words.size() * kSubBits);
  EXPECT_TRUE(computeSubFingerprints(std::vector<float>(kSubFrameSize, 0.5f), false).Words.empty());
}

// The share of set bits, over the frames of a sweep, of the bit whose two bands meet nearest the
// tone at the frame's centre: bit m compares bands m and m + 1, which meet at edge m + 1.
double shareBesideTheTone(double FromHz, double ToHz, double Seconds) {
  const std::vector<uint32_t> words = computeSubFingerprints(sweep(FromHz, ToHz, Seconds), false).Words;
  uint64_t set = 0, counted = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const double centre = static_cast<double>((i + 1) * kSubHop + kSubFrameSize / 2) / kRate;
    const double hz = FromHz * std::pow(ToHz / FromHz, centre / Seconds);
    const long edge = std::lround(33 * std::log(hz / 300) / std::log(10.0));  // 33 bands, 300-3000 Hz
    if (edge < 1 || edge > kSubBits) continue;
    set += words[i] >> (edge - 1) & 1;
    ++counted;
  }
  EXPECT_GT(counted, 1000u);
  return static_cast<double>(set) / static_cast<double>(counted);
}

TEST(SubFingerprints, ARisingToneClearsTheBitOfTheEdgeItCrossesAndAFallingOneSetsIt) {
  // Rising across the edge between bands m and m + 1, the tone's energy passes from band m to
  // band m + 1: band m's lead shrinks, bit m is clear; falling, the lead grows and the bit is set.
  EXPECT_LT(shareBesideTheTone(280, 3200, 20), 0.1);
  EXPECT_GT(shareBesideTheTone(3200, 280, 20), 0.9);
}

TEST(SubFingerprints, TheWeakBitsAreTheWeakestOfTheWholeSampleSoAQuietPassageKeepsFew) {
  // Loud noise, then the same noise 30 dB down: the quiet half's changes are all smaller, so
  // nearly every bit kept is the loud half's, while the whole keeps its share of the bits.
  std::vector<float> audio = whiteNoise(8, 7);
  for (size_t i = audio.size() / 2; i < audio.size(); ++i) audio[i] *= 0.03f;
  const SubFingerprints s = computeSubFingerprints(audio, true);
  ASSERT_EQ(s.Ranks.size(), s.Words.size() * kSubBits);
  const std::vector<uint32_t> masks = weakBitMasks(s.Ranks, 24);
  ASSERT_EQ(masks.size(), s.Words.size());
  const size_t half = s.Words.size() / 2;
  size_t keptLoud = 0, keptQuiet = 0;
  for (size_t w = 0; w < masks.size(); ++w) (w < half ? keptLoud : keptQuiet) += kSubBits - std::popcount(masks[w]);
  const double kept = static_cast<double>(keptLoud + keptQuiet) / static_cast<double>(masks.size() * kSubBits);
  EXPECT_NEAR(kept, 0.25, 0.01);
  EXPECT_GT(keptLoud, 20 * keptQuiet);
}

// The lowest bit error rate of Query against Track within a few words of Offset.
double bestRate(const std::vector<uint32_t>& Query, const std::vector<uint32_t>& Masks, const std::vector<uint32_t>& Track,
                int64_t Offset) {
  double best = 1;
  for (int64_t d = -4; d <= 4; ++d)
    best = std::min(best, compareSubFingerprints(Query, Masks, Track, Offset + d, kSubPrintStride).rate());
  return best;
}

TEST(SubFingerprints, BitErrorRateOfAPieceAgainstItselfThroughTheConverterAndAgainstNoise) {
  TempDir dir;
  const std::string piece = dir.file("piece.wav"), excerpt = dir.file("excerpt.amr");
  makePiece(piece, 11, Texture::Chords, 0.4, 30);
  encodeClientSample(piece, excerpt);
  DecodedAudio whole, sample;
  ASSERT_EQ(decodeFile(piece, DecodeLimits{}, whole), "");
  ASSERT_EQ(decodeBuffer(readBytes(excerpt), "amr", DecodeLimits{60}, sample), "");
  const std::vector<uint32_t> track = computeFingerprint(whole.Samples).SubPrints;
  const Fingerprint query = computeQueryFingerprint(sample.Samples);
  const std::vector<uint32_t> masks = weakBitMasks(query.SubPrintRanks, 8);

  EXPECT_EQ(compareSubFingerprints(track, {}, track, 0).Errors, 0u);
  EXPECT_EQ(compareSubFingerprints(track, {}, track, 0).Compared, track.size() * kSubBits);
  // The excerpt starts 10 s in.
  const auto start = static_cast<int64_t>(std::lround(10.0 * kSubFramesPerSecond));
  const double converted = bestRate(query.SubPrints, masks, track, start);
  EXPECT_LT(converted, 0.15);
  EXPECT_LT(converted, bestRate(query.SubPrints, {}, track, start)) << "leaving out the weak bits helps";
  const std::vector<uint32_t> noise = computeFingerprint(whiteNoise(30, 3)).SubPrints;
  EXPECT_NEAR(bestRate(query.SubPrints, masks, noise, start), 0.5, 0.05);
  EXPECT_NEAR(compareSubFingerprints(query.SubPrints, masks, track, start + 400, kSubPrintStride).rate(), 0.5, 0.1)
      << "another passage";
}

TEST(SubFingerprints, WordsAreComparedWhereBothHaveThemAndNothingComparedIsChance) {
  const std::vector<uint32_t> words = {1, 2, 3};
  EXPECT_EQ(compareSubFingerprints(words, {}, words, 5).Compared, 0u);
  EXPECT_EQ(compareSubFingerprints(words, {}, words, -5).rate(), 0.5);
  EXPECT_EQ(compareSubFingerprints(words, {}, words, 1).Compared, 2u * kSubBits);
  EXPECT_EQ(compareSubFingerprints(words, {}, words, 1).Errors, 3u);  // 1 ^ 2 has two bits, 2 ^ 3 one
  // A track that keeps every second frame's word: query words 0..6 against frames 0, 2, 4.
  const std::vector<uint32_t> query = {10, 11, 12, 13, 14, 15, 16}, kept = {10, 12, 14};
  struct Case {
    int64_t Offset;
    uint64_t Compared, Errors;
  };
  for (const Case& c : {Case{0, 3, 0}, Case{-2, 3, 7}, Case{1, 2, 5}, Case{-1, 3, 3}, Case{-7, 0, 0}, Case{5, 0, 0}}) {
    const BitErrors e = compareSubFingerprints(query, {}, kept, c.Offset, 2);
    EXPECT_EQ(e.Compared, c.Compared * kSubBits) << c.Offset;
    EXPECT_EQ(e.Errors, c.Errors) << c.Offset;
  }
}

}  // namespace
}  // namespace zuk::recog::test
