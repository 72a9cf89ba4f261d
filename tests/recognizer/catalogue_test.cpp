// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue through its interface, on the LMDB store: tracks and their postings kept across
// openings, replaced, removed and looked up in bulk; catalogues of another fingerprint version
// or of an earlier layout are refused with the command that rebuilds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "recognizer/stores/catalogue_lmdb.h"
#include "recognizer/stores/catalogue_open.h"
#include "tests/recognizer/catalogue_fixture.h"
#include "tests/recognizer/catalogue_meta.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {
namespace {

TEST(CatalogueStore, KeepsTracksAcrossOpeningsAndRefusesAMissingOneForServing) {
  TempDir dir;
  // A folder that does not exist is refused when opened for reading; opening for writing, as at
  // the next lines, creates it.
  EXPECT_THROW(LmdbCatalogue(dir.file("none"), CatalogueUse::Read), CatalogueError);
  uint32_t id = 0;
  // The accented artist and title check that text other than ASCII comes back unchanged from the
  // store.
  const TrackInfo stored = info("Ártist", "Títle", "/x/y.wav");
  {
    // The block ends the writing store before the same folder is opened again for reading, so
    // everything checked below is what outlived one opening.
    LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
    id = db.putTrack(stored, print({{hashLandmark(10, 20, 5), 7}}));
  }
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Read);
  EXPECT_EQ(db.fingerprintVersion(), kFingerprintVersion);
  EXPECT_NO_THROW(requireCurrentFingerprint(db, dir.file("db")));
  EXPECT_EQ(db.track(id), stored);
  // An id no track was given, one past the only id, reads as no track rather than as an error.
  EXPECT_FALSE(db.track(id + 1).has_value());
  EXPECT_EQ(db.trackOfFile("/x/y.wav"), id);
  EXPECT_FALSE(db.trackOfFile("/x/z.wav").has_value());
  EXPECT_EQ(postingsOf(db, hashLandmark(10, 20, 5)), (std::vector<Posting>{{id, 7}}));
}

TEST(CatalogueStore, LooksUpManyHashesAtOnceAndSkipsThoseCommonerThanTheLimit) {
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  const uint32_t common = hashLandmark(3, 4, 1), rare = hashLandmark(9, 9, 9), absent = hashLandmark(1, 2, 3);
  std::vector<Landmark> many;
  // The common hash gets 50 postings for track a, at frames 0, 1000, … 49000.
  for (uint32_t f = 0; f < 50; ++f) many.push_back({common, f * 1000});  // frames far apart: large deltas
  many.push_back({rare, 70000});
  many.push_back({rare, 5});
  many.push_back({rare, 5});  // the same landmark twice is one posting
  // Track a has 53 landmarks but only 52 distinct ones, because the rare landmark at frame 5 is
  // repeated; b adds one more.
  uint32_t a = db.putTrack(info("A", "T", "/a.wav"), print(many));
  uint32_t b = db.putTrack(info("B", "U", "/b.wav"), print({{rare, 1}}));

  const uint32_t asked[] = {rare, absent, common, rare};
  // The limit is 49 and the common hash has 50 postings, so its list stays empty while Counts
  // still reports 50; a hash asked twice is answered in both places.
  PostingLists found = db.lookup(asked, 49);
  ASSERT_EQ(found.Counts, (std::vector<uint32_t>{3, 0, 50, 3}));
  // Postings come sorted by track and then by frame, so a's frame 5 comes before its 70000 and
  // both come before b.
  const std::vector<Posting> rarePostings = {{a, 5}, {a, 70000}, {b, 1}};
  EXPECT_EQ(std::vector<Posting>(found.of(0).begin(), found.of(0).end()), rarePostings);
  EXPECT_TRUE(found.of(1).empty());
  EXPECT_TRUE(found.of(2).empty());  // over the limit
  EXPECT_EQ(std::vector<Posting>(found.of(3).begin(), found.of(3).end()), rarePostings);
  EXPECT_EQ(postingsOf(db, common, 50).size(), 50u);
  EXPECT_EQ(postingsOf(db, common, 50)[49], (Posting{a, 49000}));
  // Landmarks counts distinct postings: 50 common plus 2 rare in a plus 1 rare in b gives 53, not
  // the 54 landmarks that were passed in.
  EXPECT_EQ(db.stats().Landmarks, 53u);
}

// A query's thousands of hashes, some of them absent and some commoner than the limit, are
// looked up at once as each would be alone.
TEST(CatalogueStore, LooksUpAQueryOfThousandsOfHashesAsEachAlone) {
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  // A fixed seed makes the hashes, and so the test, the same on every run.
  std::mt19937 random(7);
  std::vector<uint32_t> asked;
  for (uint32_t t = 0; t < 3; ++t) {
    std::vector<Landmark> landmarks;
    for (uint32_t i = 0; i < 4000; ++i) {
      const uint32_t hash = hashLandmark(static_cast<int>(random() % 200) + 19, static_cast<int>(random() % 200) + 19,
                                         static_cast<int>(random() % 63) + 1);
      landmarks.push_back({hash, static_cast<uint32_t>(random() % 10000)});
      asked.push_back(hash);
    }
    // Each of the three tracks adds 40 postings to this hash, so it holds 120, more than the limit
    // of 100 used below.
    for (uint32_t f = 0; f < 40; ++f) landmarks.push_back({hashLandmark(50, 60, 7), f * 3});  // commoner than the limit
    db.putTrack(info("A", std::to_string(t), "/" + std::to_string(t) + ".wav"), print(landmarks));
  }
  for (uint32_t i = 0; i < 3000; ++i) asked.push_back(hashLandmark(static_cast<int>(random() % 200) + 19, 100, 0));  // absent: no pair is 0 frames apart
  asked.push_back(hashLandmark(50, 60, 7));
  // Sorting and removing duplicates asks each hash once, so entry h of the result lines up with
  // asked[h].
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  // More than 10000 distinct hashes makes sure this is the large bulk case and not a handful.
  ASSERT_GT(asked.size(), 10000u);

  const size_t limit = 100;
  const PostingLists found = db.lookup(asked, limit);
  ASSERT_EQ(found.Counts.size(), asked.size());
  ASSERT_EQ(found.Begin.size(), asked.size() + 1);
  size_t present = 0;
  for (size_t h = 0; h < asked.size(); ++h) {
    const uint32_t one[] = {asked[h]};
    // Each hash is looked up again on its own with the same limit; the counts and posting lists
    // must match the bulk answer exactly.
    const PostingLists alone = db.lookup(one, limit);
    ASSERT_EQ(found.Counts[h], alone.Counts[0]) << h;
    ASSERT_EQ(std::vector<Posting>(found.of(h).begin(), found.of(h).end()), std::vector<Posting>(alone.of(0).begin(), alone.of(0).end())) << h;
    present += !found.of(h).empty();
  }
  // Checks that the comparison covered many hashes that have postings, not only empty lists.
  EXPECT_GT(present, 5000u);
  EXPECT_EQ(found.Counts[static_cast<size_t>(std::find(asked.begin(), asked.end(), hashLandmark(50, 60, 7)) - asked.begin())], 120u);
}

// A damaged record is reported, wherever in a large query's hashes it lies.
TEST(CatalogueStore, ReportsADamagedPostingRecordAnywhereInALargeQuery) {
  // The test runs twice, once damaging the first record of the postings table and once the last.
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "the last record" : "the first record");
    TempDir dir;
    std::vector<uint32_t> asked;
    {
      LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
      std::vector<Landmark> landmarks;
      // Pairs (a, a+1) for 200 values of a, each with deltas 1..40, give 8000 distinct hashes,
      // each with a single posting.
      for (int a = 19; a < 219; ++a)
        for (int d = 1; d <= 40; ++d) {
          landmarks.push_back({hashLandmark(a, a + 1, d), static_cast<uint32_t>(d)});
          asked.push_back(hashLandmark(a, a + 1, d));
        }
      db.putTrack(info("A", "T", "/a.wav"), print(landmarks));
    }
    std::sort(asked.begin(), asked.end());
    // Three bytes replace the whole record, and the bulk lookup must turn them into a
    // CatalogueError.
    overwriteCatalogueRecord(dir.file("db"), "postings", last, std::string("\x00\x05\x7f", 3));
    LmdbCatalogue db(dir.file("db"), CatalogueUse::Read);
    EXPECT_THROW(db.lookup(asked, 100), CatalogueError);
    // A single hash from the middle of the sorted list is still answered with its one posting
    // after the failed bulk lookup.
    const uint32_t sound[] = {asked[asked.size() / 2]};
    EXPECT_EQ(db.lookup(sound, 100).Counts[0], 1u);  // the store still answers
  }
}

TEST(CatalogueStore, ReplacesAFilesTrackAndRemovesTracks) {
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  const uint32_t shared = hashLandmark(50, 60, 10), onlyFirst = hashLandmark(51, 61, 11);
  uint32_t a = db.putTrack(info("A", "One", "/a.wav"), print({{shared, 1}, {onlyFirst, 2}}));
  uint32_t b = db.putTrack(info("B", "Two", "/b.wav"), print({{shared, 3}}));
  // The first file indexed again with other music keeps its id, loses its old postings and its
  // new ones sort before the second track's.
  EXPECT_EQ(db.putTrack(info("A", "One again", "/a.wav"), print({{shared, 9}})), a);
  // The new posting at frame 9 sorts first because ordering is by track id, and a is smaller than
  // b.
  EXPECT_EQ(postingsOf(db, shared), (std::vector<Posting>{{a, 9}, {b, 3}}));
  EXPECT_TRUE(postingsOf(db, onlyFirst).empty());
  EXPECT_EQ(db.track(a)->Title, "One again");

  std::vector<TrackEntry> all = db.tracks();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Id, a);
  EXPECT_EQ(all[1].Id, b);
  EXPECT_EQ(all[1].Info.Title, "Two");
  CatalogueStats st = db.stats();
  EXPECT_EQ(st.Tracks, 2u);
  EXPECT_EQ(st.Landmarks, 2u);
  // Frames sums the frame counts of the tracks; two tracks made with the info helper give 200.
  EXPECT_EQ(st.Frames, 200u);
  EXPECT_GT(st.StorageBytes, 0u);

  EXPECT_TRUE(db.removeTrack(a));
  // Removing an id a second time, or an id never given out, returns false and does not throw.
  EXPECT_FALSE(db.removeTrack(a));
  EXPECT_FALSE(db.removeTrack(777));
  EXPECT_FALSE(db.track(a).has_value());
  EXPECT_FALSE(db.trackOfFile("/a.wav").has_value());
  EXPECT_EQ(postingsOf(db, shared), (std::vector<Posting>{{b, 3}}));
  EXPECT_EQ(db.stats().Tracks, 1u);
  EXPECT_EQ(db.stats().Landmarks, 1u);
  // The file may come back; it gets a new id.
  EXPECT_GT(db.putTrack(info("A", "One", "/a.wav"), print({{shared, 4}})), b);
}

TEST(CatalogueStore, KeepsEachTracksPeaksAndGivesThoseOfASpan) {
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  std::vector<Peak> peaks;
  // A peak every 7 frames with bins cycling through 19..218; the expected answer for each span is
  // computed by filtering this same list.
  for (uint32_t f = 0; f < 5000; f += 7) peaks.push_back({f, 19 + static_cast<int>(f % 200), 0});
  peaks.push_back({5000, 255, 0});   // the highest bin a byte holds
  peaks.push_back({70000, 0, 0});    // far on: a long step, many empty blocks between
  const std::vector<Landmark> one = {{hashLandmark(1, 2, 3), 0}};
  const uint32_t a = db.putTrack(info("A", "One", "/a.wav"), print(one, peaks));
  const uint32_t b = db.putTrack(info("B", "Two", "/b.wav"), print(one, {{5, 40, 0}}));
  auto within = [&](uint32_t first, uint32_t last) {
    std::vector<Peak> out;
    for (const Peak& p : peaks)
      if (p.Frame >= first && p.Frame <= last) out.push_back(p);
    return out;
  };
  // The spans cover a single frame, edges near 1024, a stretch across the long jump to 70000,
  // everything, beyond the last peak, and an inverted span {9, 8} that must be empty.
  const std::pair<uint32_t, uint32_t> spans[] = {{0, 0}, {1, 6}, {1000, 2100}, {1023, 1024}, {4999, 69999},
                                                 {5000, 5000}, {0, UINT32_MAX}, {70001, UINT32_MAX}, {9, 8}};
  for (auto [first, last] : spans) EXPECT_EQ(db.peaks(a, first, last), within(first, last)) << first << ".." << last;
  EXPECT_EQ(db.peaks(b, 0, 10), (std::vector<Peak>{{5, 40, 0}}));
  // A track id never given out has no peaks, and asking for them is not an error.
  EXPECT_TRUE(db.peaks(777, 0, UINT32_MAX).empty());

  // Indexed again, the file's track keeps none of its old peaks; removed, it has none.
  db.putTrack(info("A", "One", "/a.wav"), print(one, {{3000, 30, 0}}));
  EXPECT_EQ(db.peaks(a, 0, UINT32_MAX), (std::vector<Peak>{{3000, 30, 0}}));
  EXPECT_TRUE(db.removeTrack(a));
  EXPECT_TRUE(db.peaks(a, 0, UINT32_MAX).empty());
  EXPECT_EQ(db.peaks(b, 0, UINT32_MAX).size(), 1u);
}

TEST(CatalogueStore, KeepsEachTracksSubFingerprintsAndGivesThoseOfASpan) {
  TempDir dir;
  LmdbCatalogue db(dir.file("db"), CatalogueUse::Write);
  const std::vector<Landmark> one = {{hashLandmark(1, 2, 3), 0}};
  // 2500 words split into records of 1020, 1020 and 460; the spans {1019, 1020} and {2039, 2040}
  // cross the two record boundaries.
  const std::vector<uint32_t> words = madeUpSubPrints(2500, 1);  // records of 1020 words: two whole, one short
  const uint32_t a = db.putTrack(info("A", "One", "/a.wav"), print(one, {}, words));
  const uint32_t b = db.putTrack(info("B", "Two", "/b.wav"), print(one, {}, {7, 8, 9}));
  auto within = [&](uint32_t first, uint32_t last) {
    std::vector<uint32_t> out;
    for (uint32_t i = first; i <= last && i < words.size(); ++i) out.push_back(words[i]);
    return out;
  };
  // {2500, 4000} starts at the first index past the last word and must be empty; the expected
  // lists are clamped to words.size().
  const std::pair<uint32_t, uint32_t> spans[] = {{0, 0},       {1019, 1020}, {1000, 2100}, {2039, 2040}, {2400, 2600},
                                                 {0, UINT32_MAX}, {2499, 2499}, {2500, 4000}, {9, 8}};
  for (auto [first, last] : spans) EXPECT_EQ(subPrintsOf(db, a, first, last), within(first, last)) << first << ".." << last;
  // Many spans at once, each of its own track.
  const TrackSpan both[] = {{b, 1, 5}, {a, 1020, 1021}, {777, 0, 10}};
  EXPECT_EQ(db.subPrintSpans(both),
            (std::vector<std::vector<uint32_t>>{{8, 9}, {words[1020], words[1021]}, {}}));

  // Indexed again, the file's track keeps none of its old sub-fingerprints; removed, it has none.
  db.putTrack(info("A", "One", "/a.wav"), print(one, {}, {5}));
  EXPECT_EQ(subPrintsOf(db, a, 0, UINT32_MAX), (std::vector<uint32_t>{5}));
  EXPECT_TRUE(db.removeTrack(a));
  EXPECT_TRUE(subPrintsOf(db, a, 0, UINT32_MAX).empty());
  EXPECT_EQ(subPrintsOf(db, b, 0, UINT32_MAX), (std::vector<uint32_t>{7, 8, 9}));
}

TEST(CatalogueStore, SubFingerprintListsOfPartWordsAreDamaged) {
  const std::vector<uint32_t> words = {0x01020304, 0xFFFFFFFF};
  const std::string whole = encodeSubPrints(words);
  // Each word is stored as four little-endian bytes, so two words take eight.
  EXPECT_EQ(whole, std::string("\x04\x03\x02\x01\xFF\xFF\xFF\xFF", 8));
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    std::vector<uint32_t> out;
    // Only lengths that are whole words decode: a cut of 0, 4 or 8 bytes succeeds, while a cut of
    // 5 fails.
    EXPECT_EQ(decodeSubPrints(whole.substr(0, cut), out), cut % 4 == 0) << cut;
  }
}

TEST(CatalogueStore, PeakListsThatEndInsideAPeakAreDamaged) {
  const std::vector<Peak> peaks = {{3, 20, 0}, {300, 200, 0}};
  const std::string whole = encodePeaks(peaks);
  std::vector<Peak> out;
  // The frame range 0..UINT32_MAX lets every peak through the decoder's filter.
  EXPECT_TRUE(decodePeaks(whole, 0, UINT32_MAX, out));
  EXPECT_EQ(out, peaks);
  // Two bytes a peak, then three: only the cut after the first peak leaves whole peaks.
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    out.clear();
    // The loop skips a cut of 0 and the full length, so the only cut expected to decode is 2.
    EXPECT_EQ(decodePeaks(whole.substr(0, cut), 0, UINT32_MAX, out), cut == 2) << cut;
  }
}

TEST(CatalogueStore, CompactingKeepsEverythingAndGivesBackTheRoomChangesLeft) {
  TempDir dir;
  const std::string path = dir.file("db");
  std::vector<Landmark> probe;
  {
    LmdbCatalogue db(path, CatalogueUse::Write);
    uint32_t state = 1;
    for (int t = 0; t < 30; ++t) {
      std::vector<Landmark> l;
      for (uint32_t f = 0; f < 3000; ++f) {
        // A linear congruential step gives repeatable pseudo-random values without needing
        // <random>.
        state = state * 1664525u + 1013904223u;
        // Different bit ranges of the state pick the three hash arguments, kept to 19..218,
        // 19..218 and 1..63.
        l.push_back({hashLandmark(19 + static_cast<int>(state >> 8) % 200, 19 + static_cast<int>(state >> 16) % 200,
                                  1 + static_cast<int>(state >> 24) % 63),
                     f});
      }
      if (t == 7) probe = l;
      const std::string n = std::to_string(t);
      db.putTrack(info("A", std::string("T").append(n), std::string("/t").append(n).append(".wav")), print(l));
    }
  }
  // The size of the data file before compacting is the baseline that compacting must shrink.
  const auto before = std::filesystem::file_size(path + "/data.mdb");
  compactLmdbCatalogue(path);
  EXPECT_LT(std::filesystem::file_size(path + "/data.mdb"), before);
  // The working path used while compacting must not be left behind afterwards.
  EXPECT_FALSE(std::filesystem::exists(path + "/compacting"));
  LmdbCatalogue db(path, CatalogueUse::Read);
  EXPECT_EQ(db.tracks().size(), 30u);
  EXPECT_EQ(db.track(8)->Title, "T7");
  // Every 97th landmark of the probe track must still have its posting after compacting.
  for (size_t i = 0; i < probe.size(); i += 97) {
    std::vector<Posting> p = postingsOf(db, probe[i].Hash);
    EXPECT_NE(std::find(p.begin(), p.end(), Posting{8, probe[i].Frame}), p.end()) << i;
  }
}

TEST(CatalogueStore, ACatalogueOfAnotherFingerprintOrAnEarlierLayoutIsRefusedWithTheRebuildCommand) {
  TempDir dir;
  const std::string other = dir.file("other"), earlier = dir.file("earlier");
  { LmdbCatalogue db(other, CatalogueUse::Write); }
  // The version is written as one byte holding kFingerprintVersion + 1.
  setCatalogueMeta(other, "fingerprint", std::string(1, static_cast<char>(kFingerprintVersion + 1)));
  LmdbCatalogue db(other, CatalogueUse::Read);
  // Opening for reading still works; the refusal comes only from requireCurrentFingerprint.
  EXPECT_EQ(db.fingerprintVersion(), kFingerprintVersion + 1);
  try {
    requireCurrentFingerprint(db, other);
    ADD_FAILURE() << "accepted";
  } catch (const CatalogueError& e) {
    // The message must contain the index command for this very folder, so it can be run as shown.
    EXPECT_NE(std::string(e.what()).find("zuk-recognizer index --db " + other), std::string::npos) << e.what();
  }

  // What the previous fingerprint left: no peaks. Opened for serving, it is refused for its
  // version, not as damaged.
  const std::string previous = dir.file("previous");
  {
    LmdbCatalogue db(previous, CatalogueUse::Write);
    db.putTrack(info("A", "One", "/a.wav"), print({{hashLandmark(1, 2, 3), 0}}));
  }
  dropCatalogueTable(previous, "peaks");
  setCatalogueMeta(previous, "fingerprint", std::string(1, static_cast<char>(kFingerprintVersion - 1)));
  LmdbCatalogue old(previous, CatalogueUse::Read);
  // With the peaks table gone, asking for peaks gives an empty list rather than an error.
  EXPECT_TRUE(old.peaks(1, 0, UINT32_MAX).empty());
  try {
    requireCurrentFingerprint(old, previous);
    ADD_FAILURE() << "accepted";
  } catch (const CatalogueError& e) {
    // The refusal names the old version number, which shows it was refused for its version and not
    // as damaged.
    EXPECT_NE(std::string(e.what()).find("version " + std::to_string(kFingerprintVersion - 1)), std::string::npos) << e.what();
  }

  // What the first program left: its format key and nothing of ours.
  std::filesystem::create_directories(earlier);
  setCatalogueMeta(earlier, "format", "zuk-landmarks-1 frame=512 hop=256 rate=8000");
  // A catalogue holding only the format key is refused as soon as it is opened, both for reading
  // and for writing.
  for (auto mode : {CatalogueUse::Read, CatalogueUse::Write}) {
    try {
      LmdbCatalogue refused(earlier, mode);
      ADD_FAILURE() << "opened";
    } catch (const CatalogueError& e) {
      EXPECT_NE(std::string(e.what()).find("zuk-recognizer index --db " + earlier), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zuk::recog::test
