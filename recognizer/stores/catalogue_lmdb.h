// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue in an LMDB environment (a folder). Postings are packed: one record per bucket of
// sixteen neighbouring hashes, holding each hash's sorted, delta-coded list of track and frame.
#pragma once
#include <memory>
#include <string>

#include "recognizer/catalogue/catalogue.h"

namespace zuk::recog {

class LmdbCatalogue final : public Catalogue {
 public:
  // Opens the catalogue in Dir; Write (and ReadOrMake, which then reads it) creates the folder
  // and an empty catalogue (of this program's fingerprint version) when missing.
  LmdbCatalogue(const std::string& Dir, CatalogueUse Use);
  ~LmdbCatalogue() override;
  LmdbCatalogue(const LmdbCatalogue&) = delete;
  LmdbCatalogue& operator=(const LmdbCatalogue&) = delete;

  uint32_t fingerprintVersion() const override;
  uint32_t putTrack(const TrackInfo& Info, const Fingerprint& Print) override;
  bool removeTrack(uint32_t Id) override;
  PostingLists lookup(std::span<const uint32_t> Hashes, size_t Limit) const override;
  std::vector<std::vector<Peak>> peakSpans(std::span<const TrackSpan> Spans) const override;
  std::vector<std::vector<uint32_t>> subPrintSpans(std::span<const TrackSpan> Spans) const override;
  std::optional<TrackInfo> track(uint32_t Id) const override;
  std::optional<uint32_t> trackOfFile(const std::string& File) const override;
  std::vector<TrackEntry> tracks() const override;
  CatalogueStats stats() const override;
  // Kept in the meta table under "secret", made by every read-write open that finds none; a
  // read-only open of a catalogue that has none yet falls back to a secret of this process.
  std::string sharedSecret() const override;

 private:
  struct Handles;
  std::unique_ptr<Handles> H;
};

// Rewrites the catalogue in Dir without the free pages that each change leaves behind (every
// track touches most of the posting table, and LMDB copies what it changes), then puts the copy
// in the catalogue's place in one rename. Only while no other process has the catalogue open
// (a running serve, another index): it holds LMDB's own exclusive lock meanwhile, so that nobody
// opens the old file halfway; returns false, changing nothing, when the catalogue is in use.
// Throws CatalogueError.
bool compactLmdbCatalogue(const std::string& Dir);

}  // namespace zuk::recog
