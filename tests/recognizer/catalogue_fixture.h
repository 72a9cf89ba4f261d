// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers for tests of the catalogue stores: a track's metadata, a fingerprint and one
// hash's postings.
#pragma once
#include <string>
#include <vector>

#include "recognizer/catalogue/catalogue.h"

namespace zuk::recog::test {

inline TrackInfo info(const std::string& artist, const std::string& title, const std::string& file) {
  TrackInfo t;
  t.Artist = artist;
  t.Title = title;
  t.File = file;
  t.Frames = 100;
  t.FileSize = 123456789012ull;
  t.FileModified = 1700000000123456789ll;
  return t;
}

// A fingerprint of landmarks alone, or with peaks and sub-fingerprints.
inline Fingerprint print(std::vector<Landmark> landmarks, std::vector<Peak> peaks = {}, std::vector<uint32_t> subPrints = {}) {
  return Fingerprint{std::move(landmarks), std::move(peaks), 0, std::move(subPrints), {}};
}

// Made-up sub-fingerprints: Count words that differ from one another.
inline std::vector<uint32_t> madeUpSubPrints(uint32_t Count, uint32_t Seed) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < Count; ++i) out.push_back((i + Seed) * 2654435761u ^ Seed);
  return out;
}

// The sub-fingerprints of one span of a track.
inline std::vector<uint32_t> subPrintsOf(const Catalogue& db, uint32_t track, uint32_t first, uint32_t last) {
  const TrackSpan one[] = {{track, first, last}};
  return db.subPrintSpans(one).at(0);
}

inline std::vector<Posting> postingsOf(const Catalogue& db, uint32_t hash, size_t limit = 1000) {
  const uint32_t one[] = {hash};
  PostingLists found = db.lookup(one, limit);
  auto span = found.of(0);
  return {span.begin(), span.end()};
}

}  // namespace zuk::recog::test
