// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/catalogue/identify.h"

#include <algorithm>

#include "recognizer/fingerprint/fingerprint.h"

namespace zuk::recog {
namespace {

Identification unreadable(std::string Why) {
  Identification out;
  out.Error = std::move(Why);
  return out;
}

}  // namespace

// Negative starts or lengths count as zero; for example, Start 10 s and Length 15 s at Rate 4 over
// Total 100 give count 60 and first min(40, 40) = 40, while Total 50 gives count 50 and first 0.
SampleRange excerptRange(const ExcerptWindow& Window, size_t Total, int Rate) {
  if (Window.Whole) return {0, Total};
  const auto samples = [Rate](double seconds) { return static_cast<size_t>(std::max(0.0, seconds) * Rate); };
  const size_t count = std::min(Total, samples(Window.Length));
  // Since count never exceeds Total, Total - count cannot underflow, and it pulls a window running
  // past the end back to end with the file.
  const size_t first = std::min(samples(Window.Start), Total - count);
  return {first, count};
}

Identification identifySamples(const Catalogue& Db, const std::vector<float>& Samples, const MatchSettings& Settings) {
  Identification out;
  // Here the excerpt is every sample given; identifyFile overwrites it with the range within the
  // file.
  out.Excerpt = {0, Samples.size()};
  out.Match = matchSample(Db, computeQueryFingerprint(Samples), Settings);
  // A track taken out of the catalogue since it was matched is no match.
  if (out.Match.Found) out.Track = Db.track(out.Match.Track);
  return out;
}

Identification identifyBytes(const Catalogue& Db, std::string_view Bytes, const char* Format,
                             const DecodeLimits& Limits, const MatchSettings& Settings) {
  DecodedAudio audio;
  // A decode failure returns before matching, so Match and Track keep their defaults.
  if (std::string e = decodeBuffer(Bytes, Format, Limits, audio); !e.empty()) return unreadable(e);
  return identifySamples(Db, audio.Samples, Settings);
}

Identification identifyFile(const Catalogue& Db, const std::string& Path, const ExcerptWindow& Window,
                            const MatchSettings& Settings) {
  DecodeLimits limits;
  // Only a partial window sets MaxSeconds, to the window's end; a whole-file window keeps the
  // default limits.
  if (!Window.Whole) limits.MaxSeconds = Window.Start + Window.Length;
  DecodedAudio audio;
  if (std::string e = decodeFile(Path, limits, audio); !e.empty()) return unreadable(e);
  const SampleRange range = excerptRange(Window, audio.Samples.size(), kAnalysisRate);
  const auto first = audio.Samples.begin() + static_cast<long>(range.First);
  Identification out = identifySamples(Db, std::vector<float>(first, first + static_cast<long>(range.Count)), Settings);
  // This must follow identifySamples, which set Excerpt to the copied vector's own bounds.
  out.Excerpt = range;
  return out;
}

}  // namespace zuk::recog
