// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising the client's AMR-NB excerpts against a catalogue of synthetic pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "recognizer/catalogue/indexer.h"
#include "recognizer/catalogue/matcher.h"
#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/fingerprint/fingerprint.h"
#include "tests/recognizer/shared_catalogue.h"

namespace zuk::recog::test {
namespace {

// Decodes the AMR file under DecodeLimits{60}, expects an empty error string, then fingerprints
// the samples as a query and matches them against db. A decode error is recorded as a test
// failure, but matching still runs on whatever audio holds, so the later expectations also fail
// rather than the test stopping.
MatchResult matchExcerpt(const Catalogue& db, const std::string& amrPath) {
  DecodedAudio audio;
  std::string error = decodeBuffer(readBytes(amrPath), "amr", DecodeLimits{60}, audio);
  EXPECT_EQ(error, "");
  return matchSample(db, computeQueryFingerprint(audio.Samples));
}

class EachPiece : public ::testing::TestWithParam<size_t> {};

TEST_P(EachPiece, IsFoundFromTheClientsExcerptTakenTenSecondsIn) {
  SharedCatalogue& s = sharedCatalogue();
  const IndexedPiece& piece = s.Pieces.at(GetParam());
  MatchResult m = matchExcerpt(*s.Db, piece.Excerpt);
  // Votes, runner-up and landmark count are printed so that a near miss can be told from a query
  // that produced no landmarks.
  EXPECT_TRUE(m.Found) << piece.Title << ": " << m.Votes << " votes, runner-up " << m.RunnerUp << " of "
                       << m.SampleLandmarks;
  EXPECT_EQ(m.Track, piece.Track);
  // The excerpt starts 10 s into the piece.
  EXPECT_NEAR(static_cast<double>(m.OffsetFrames) / kFramesPerSecond, 10.0, 0.1);
  auto info = s.Db->track(m.Track);
  // ASSERT rather than EXPECT, because the next lines dereference info.
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Artist, piece.Artist);
  EXPECT_EQ(info->Title, piece.Title);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EachPiece, ::testing::Values(0, 1, 2, 3));

TEST(Matching, APieceNotInTheCatalogueIsNotFound) {
  SharedCatalogue& s = sharedCatalogue();
  MatchResult m = matchExcerpt(*s.Db, s.UnknownExcerpt);
  EXPECT_FALSE(m.Found) << m.Votes << " votes for track " << m.Track << " of " << m.SampleLandmarks;
}

TEST(Matching, NoiseIsNotFound) {
  SharedCatalogue& s = sharedCatalogue();
  MatchResult m = matchExcerpt(*s.Db, s.NoiseExcerpt);
  EXPECT_FALSE(m.Found) << m.Votes << " votes for track " << m.Track;
}

TEST(Matching, SilenceAndTooShortAudioGiveNoLandmarksAndNoMatch) {
  SharedCatalogue& s = sharedCatalogue();
  // Three lengths: empty, 100 samples, and 8000 * 15 = 120000 zero samples, so silence of real
  // length is covered as well as input too short to fingerprint.
  for (size_t samples : {size_t{0}, size_t{100}, size_t{8000 * 15}}) {
    std::vector<float> silence(samples, 0.0f);
    const Fingerprint query = computeQueryFingerprint(silence);
    EXPECT_TRUE(query.Landmarks.empty()) << samples;
    EXPECT_TRUE(query.Peaks.empty()) << samples;
    // The indexing fingerprint is checked too, not only the query one, so silence can neither be
    // stored nor queried.
    EXPECT_TRUE(computeFingerprint(silence).Landmarks.empty()) << samples;
    EXPECT_FALSE(matchSample(*s.Db, query).Found);
  }
}

TEST(Matching, AQuieterCopyStillMatches) {
  // Loudness must not matter: the same excerpt at a tenth of the amplitude.
  SharedCatalogue& s = sharedCatalogue();
  DecodedAudio audio;
  ASSERT_EQ(decodeBuffer(readBytes(s.Pieces[0].Excerpt), "amr", DecodeLimits{60}, audio), "");
  // Scaling every sample by 0.1 lowers the level by 20 dB without changing the spectrum's shape.
  for (float& v : audio.Samples) v *= 0.1f;
  MatchResult m = matchSample(*s.Db, computeQueryFingerprint(audio.Samples));
  EXPECT_TRUE(m.Found);
  EXPECT_EQ(m.Track, s.Pieces[0].Track);
}

// RMS amplitude of a sound file, as sox measures it.
double rmsOf(const std::string& path) {
  std::string out;
  // The stat report is read from the captured output; a nonzero exit fails the test and prints
  // that output.
  EXPECT_EQ(runProgram({"sox", path, "-n", "stat"}, &out), 0) << out;
  auto at = out.find("RMS     amplitude:");
  // 18 is the length of the searched label, so atof starts at the number after it. A missing label
  // yields 0.
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 18);
}

// The piece with pink noise SnrDb below the music, through the converter's AMR-NB.
std::string noisyExcerpt(const TempDir& dir, const std::string& piece, const std::string& name, double SnrDb) {
  // All three files are named from name, so calling again with the same name in the same dir
  // overwrites the previous mix.
  const std::string noise = dir.file(name + ".noise.wav"), mixed = dir.file(name + ".wav"), amr = dir.file(name + ".amr");
  makeNoise(noise, 40);
  // Scales the noise so its RMS sits SnrDb relative to the piece's. At SnrDb 0 the gain is
  // rms(piece)/rms(noise), giving equal RMS; at -6 it is multiplied by 10^0.3 ≈ 2, so the noise is
  // about twice the music's RMS.
  const double gain = rmsOf(piece) / rmsOf(noise) * std::pow(10.0, -SnrDb / 20);
  std::string out;
  // sox -m sums the piece at volume 1 with the scaled noise and keeps the first 30 s.
  EXPECT_EQ(runProgram({"sox", "-m", "-v", "1", piece, "-v", std::to_string(gain), noise, mixed, "trim", "0", "30"}, &out), 0)
      << out;
  encodeClientSample(mixed, amr);
  return amr;
}

class AtSnr : public ::testing::TestWithParam<double> {};

TEST_P(AtSnr, ANoisyExcerptOfACataloguedTuneIsNamedAndATuneOutsideIsNot) {
  SharedCatalogue& s = sharedCatalogue();
  TempDir dir;
  for (const IndexedPiece& piece : s.Pieces) {
    // Each piece reuses the name "noisy" in one dir, so each iteration replaces the last mix.
    MatchResult m = matchExcerpt(*s.Db, noisyExcerpt(dir, piece.File, "noisy", GetParam()));
    EXPECT_TRUE(m.Found) << piece.Title << ": " << m.Votes << " votes, runner-up " << m.RunnerUp << ", bit errors "
                         << m.BitErrors << ", next " << m.RunnerUpBitErrors;
    EXPECT_EQ(m.Track, piece.Track) << piece.Title;
    // The track's sub-fingerprints stay far closer to the query's than chance.
    EXPECT_LT(m.BitErrors, 0.4) << piece.Title;
  }
  // The uncatalogued piece is mixed at the same SNR, so a noisy outsider must still go unnamed.
  MatchResult m = matchExcerpt(*s.Db, noisyExcerpt(dir, s.Root + "/Unknown - Piece.wav", "outside", GetParam()));
  EXPECT_FALSE(m.Found) << m.Votes << " votes for track " << m.Track << ", bit errors " << m.BitErrors;
}

// 0 dB gives equal music and noise; -6 dB gives noise louder than the music.
INSTANTIATE_TEST_SUITE_P(PinkNoise, AtSnr, ::testing::Values(0.0, -6.0));

TEST(Matching, ARecordingHeldTwiceIsNamedFromEitherCopy) {
  // A library often holds one recording more than once: an album's track, the same file in a
  // compilation, a remaster. The copies meet a query alike, so that no track leads the next;
  // one of them must still be named.
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  const std::string album = dir.file("Someone - Song.wav"), best = dir.file("Someone - Song (Best Of).wav"),
                    remaster = dir.file("Someone - Song (Remastered).wav"), other = dir.file("Else - Other.wav");
  makePiece(album, 303, Texture::Melody, 0.25, 40);
  // The compilation copy is byte-identical to the album file, while the remaster is re-equalised
  // through sox gain and treble, so two kinds of duplicate are covered.
  writeBytes(best, readBytes(album));
  std::string out;
  ASSERT_EQ(runProgram({"sox", album, remaster, "gain", "-2", "treble", "+3"}, &out), 0) << out;
  makePiece(other, 404, Texture::Chords, 0.5, 40);
  // Collects the track ids of all three copies; a match is accepted on any of them.
  std::set<uint32_t> copies;
  for (const std::string& file : {album, best, remaster}) {
    const IndexOutcome o = indexFile(db, file);
    ASSERT_TRUE(o.Stored) << o.Error;
    copies.insert(o.Track);
  }
  ASSERT_TRUE(indexFile(db, other).Stored);
  const std::string clean = dir.file("clean.amr");
  encodeClientSample(album, clean);
  // Both the clean AMR and a 0 dB noisy mix must name one of the copies.
  for (const std::string& excerpt : {clean, noisyExcerpt(dir, album, "noisy", 0)}) {
    const MatchResult m = matchExcerpt(db, excerpt);
    EXPECT_TRUE(m.Found) << excerpt << ": bit errors " << m.BitErrors << ", next " << m.RunnerUpBitErrors;
    EXPECT_EQ(copies.count(m.Track), 1u) << excerpt << ": track " << m.Track;
  }
  // Another tune is no copy of it: its excerpt names it alone.
  const std::string otherExcerpt = dir.file("other.amr");
  encodeClientSample(other, otherExcerpt);
  const MatchResult m = matchExcerpt(db, otherExcerpt);
  EXPECT_TRUE(m.Found);
  // The unrelated piece must match and must not be taken for any copy.
  EXPECT_EQ(copies.count(m.Track), 0u);
}

TEST(LandmarkHash, KeepsItsPartsApartAtTheirLimits) {
  struct Case {
    int Anchor, Target, Distance;
  };
  // The cases probe the extremes: anchor 0 and 256, bin differences of +63 (5 to 68) and -63 (224
  // to 161), and frame distances 1 and 63. All three parts must decode back unchanged.
  const Case cases[] = {{0, 0, 1}, {256, 256, 63}, {5, 68, 1}, {224, 161, 63}, {100, 37, 32}, {255, 255, 2}};
  for (const Case& c : cases) {
    uint32_t h = hashLandmark(c.Anchor, c.Target, c.Distance);
    EXPECT_EQ(hashAnchorBin(h), c.Anchor);
    // The hash carries a signed bin difference, not the target bin, so {224, 161} must decode to
    // -63.
    EXPECT_EQ(hashBinDistance(h), c.Target - c.Anchor);
    EXPECT_EQ(hashFrameDistance(h), c.Distance);
  }
}

TEST(Indexing, ReindexingAFileReplacesItsEntries) {
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  const std::string file = dir.file("Someone - Something.wav");
  const std::string first = dir.file("first.amr"), second = dir.file("second.amr");
  makePiece(file, 101, Texture::Melody, 0.25, 40);
  encodeClientSample(file, first);
  IndexOutcome a = indexFile(db, file);
  ASSERT_TRUE(a.Stored) << a.Error;
  ASSERT_TRUE(matchExcerpt(db, first).Found);

  // The same file now holds other music: its old landmarks must be gone, the track id kept.
  makePiece(file, 202, Texture::Chords, 0.5, 40);
  encodeClientSample(file, second);
  IndexOutcome b = indexFile(db, file);
  ASSERT_TRUE(b.Stored) << b.Error;
  // Reindexing the same path keeps its track id, and the catalogue still holds one track.
  EXPECT_EQ(b.Track, a.Track);
  EXPECT_EQ(db.tracks().size(), 1u);
  MatchResult stale = matchExcerpt(db, first);
  // The excerpt of the old content must no longer match, showing the first landmarks were deleted
  // rather than added to.
  EXPECT_FALSE(stale.Found) << stale.Votes << " votes, runner-up " << stale.RunnerUp << ", score " << stale.Score;
  MatchResult m = matchExcerpt(db, second);
  EXPECT_TRUE(m.Found);
  EXPECT_EQ(m.Track, a.Track);

  // Another way of naming the same file is the same entry.
  IndexOutcome c = indexFile(db, dir.path() + "/./Someone - Something.wav");
  ASSERT_TRUE(c.Stored);
  EXPECT_EQ(c.Track, a.Track);
  EXPECT_EQ(db.tracks().size(), 1u);
}

TEST(Indexing, RefusesWhatItCannotUse) {
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  const std::string noNames = dir.file("untitled.wav");
  makePiece(noNames, 7, Texture::Melody, 0.25, 20);
  const std::string garbage = dir.file("Band - Garbage.wav");
  // 4096 bytes of 'x' under an audio name cannot be decoded.
  writeBytes(garbage, std::string(4096, 'x'));
  const std::string silent = dir.file("Band - Silence.wav");
  // sox -n generates 20 s of 8000 Hz mono silence, which decodes but has nothing to fingerprint.
  ASSERT_EQ(runProgram({"sox", "-n", "-r", "8000", "-c", "1", silent, "trim", "0", "20"}), 0);
  struct Case {
    std::string Path;
    std::string ErrorPart;
  };
  // Each case is matched only on a substring of the error, so the message wording can change
  // around it.
  const Case cases[] = {{noNames, "no artist and title"},
                        {garbage, "cannot"},
                        {silent, "silent"},
                        {dir.file("missing.wav"), "No such file"},
                        {dir.path(), "not a regular file"}};
  for (const Case& c : cases) {
    IndexOutcome r = indexFile(db, c.Path);
    EXPECT_FALSE(r.Stored) << c.Path;
    EXPECT_NE(r.Error.find(c.ErrorPart), std::string::npos) << c.Path << ": " << r.Error;
  }
  // No failed case may leave a track behind.
  EXPECT_EQ(db.tracks().size(), 0u);
}

}  // namespace
}  // namespace zuk::recog::test
