// SPDX-License-Identifier: GPL-3.0-or-later
// Naming a piece of audio from the catalogue: decode, fingerprint as a query, match, and look up
// the track that was named. The service names an uploaded sample this way and "query" a file's
// excerpt, so that both give the same answer for the same audio.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "recognizer/catalogue/catalogue.h"
#include "recognizer/catalogue/matcher.h"
#include "recognizer/fingerprint/audio_decode.h"

namespace zuk::recog {

// The part of a file that is matched: by default what ZUK cuts (15 s from 10 s in).
struct ExcerptWindow {
  bool Whole = false;
  double Start = 10;
  double Length = 15;
};

// The samples [First, First + Count) of a decoded file of Total samples at Rate that Window takes.
// A window reaching past the end is moved back to end with the file (so a short file, or a
// sample that is itself an excerpt, is taken whole).
struct SampleRange {
  size_t First = 0;
  size_t Count = 0;
};
SampleRange excerptRange(const ExcerptWindow& Window, size_t Total, int Rate);

struct Identification {
  std::string Error;               // the audio could not be decoded: why (nothing else is set)
  MatchResult Match;
  std::optional<TrackInfo> Track;  // the track named, when the match named one still catalogued
  SampleRange Excerpt;             // the samples matched, at kAnalysisRate
};

// Names decoded samples. Throws CatalogueError.
Identification identifySamples(const Catalogue& Db, const std::vector<float>& Samples,
                               const MatchSettings& Settings = {});
// Names audio held in memory, of container Format (see decodeBuffer), decoded within Limits.
// Throws CatalogueError.
Identification identifyBytes(const Catalogue& Db, std::string_view Bytes, const char* Format,
                             const DecodeLimits& Limits, const MatchSettings& Settings = {});
// Names the part of a file that Window takes. Throws CatalogueError.
Identification identifyFile(const Catalogue& Db, const std::string& Path, const ExcerptWindow& Window,
                            const MatchSettings& Settings = {});

}  // namespace zuk::recog
