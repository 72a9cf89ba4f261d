// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue of known pieces, as the matcher, the indexer and the tools see it: each track's
// landmarks (hash -> track and anchor frame), peaks and sub-fingerprints, with its artist, title
// and file. Storage engines implement this interface; the matcher and the service use nothing else.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recognizer/fingerprint/fingerprint.h"

namespace zuk::recog {

struct TrackInfo {
  std::string Artist;         // UTF-8
  std::string Title;          // UTF-8
  std::string File;           // the indexed file's absolute path; one track per file
  uint32_t Frames = 0;        // length in landmark frames
  uint64_t FileSize = 0;      // the file's size and modification time (nanoseconds since the
  int64_t FileModified = 0;   // epoch) when indexed, so that an unchanged file can be skipped
  bool operator==(const TrackInfo&) const = default;
};

struct TrackEntry {
  uint32_t Id = 0;
  TrackInfo Info;
};

struct Posting {
  uint32_t Track;
  uint32_t Frame;
  bool operator==(const Posting&) const = default;
};

// Frames First to Last of a track: landmark frames for its peaks, sub-fingerprint frames for its
// sub-fingerprints.
struct TrackSpan {
  uint32_t Track;
  uint32_t First;
  uint32_t Last;
};

// The answer to one lookup of many hashes: the postings of Hashes[i] are
// Postings[Begin[i] .. Begin[i + 1]), and Counts[i] is how many the hash has in all (a hash over
// the limit has a count but no postings).
struct PostingLists {
  std::vector<uint32_t> Begin;
  std::vector<Posting> Postings;
  std::vector<uint32_t> Counts;
  std::span<const Posting> of(size_t i) const {
    return std::span<const Posting>(Postings).subspan(Begin[i], Begin[i + 1] - Begin[i]);
  }
};

struct CatalogueStats {
  uint64_t Tracks = 0;
  uint64_t Landmarks = 0;     // postings stored
  uint64_t Frames = 0;        // audio indexed, in landmark frames
  uint64_t StorageBytes = 0;  // what the store takes on disk (or in memory for a remote store)
};

// What a program opens a catalogue for.
enum class CatalogueUse {
  Read,        // the catalogue must exist
  ReadOrMake,  // an empty one is made when missing, then read
  Write,       // made when missing
};

class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store does not answer for now (a node lost, a replica taking over) and the wait for it
// ran out: the same call may succeed later.
class CatalogueUnavailable : public CatalogueError {
 public:
  using CatalogueError::CatalogueError;
};

// While one lives, the catalogue calls of its thread wait for a store that does not answer for
// now at most until Until, then throw CatalogueUnavailable (a store waits its own time when no
// limit is set). Limits nest; the earliest one holds.
class CatalogueWaitLimit {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit CatalogueWaitLimit(TimePoint Until) : Outer(Innermost) {
    Innermost = Outer ? std::min(*Outer, Until) : Until;
  }
  ~CatalogueWaitLimit() { Innermost = Outer; }
  CatalogueWaitLimit(const CatalogueWaitLimit&) = delete;
  CatalogueWaitLimit& operator=(const CatalogueWaitLimit&) = delete;
  // The limit of the calling thread, if any.
  static std::optional<TimePoint> current() { return Innermost; }

 private:
  std::optional<TimePoint> Outer;
  static inline thread_local std::optional<TimePoint> Innermost;
};

// Every member may throw CatalogueError with a readable reason. The const members may be called
// from several threads at once; each one sees the catalogue as one consistent state.
class Catalogue {
 public:
  virtual ~Catalogue() = default;

  // The fingerprint version whose landmarks the catalogue holds.
  virtual uint32_t fingerprintVersion() const = 0;

  // Stores a track under its file, replacing everything stored before for the same file, as
  // one change. Returns the track id (the earlier one when the file was there before).
  virtual uint32_t putTrack(const TrackInfo& Info, const Fingerprint& Print) = 0;
  // Removes a track and its landmarks; false when there is no such track.
  virtual bool removeTrack(uint32_t Id) = 0;

  // The postings of many hashes at once; hashes with more than Limit postings (too common to
  // tell anything) come back without them.
  virtual PostingLists lookup(std::span<const uint32_t> Hashes, size_t Limit) const = 0;

  // The peaks (frame and bin; no strength) of many spans of tracks at once: for each span, its
  // track's peaks from frame First to frame Last, in order; none for a track that is not there.
  virtual std::vector<std::vector<Peak>> peakSpans(std::span<const TrackSpan> Spans) const = 0;
  // The same for one span.
  std::vector<Peak> peaks(uint32_t Track, uint32_t First, uint32_t Last) const {
    const TrackSpan one[] = {{Track, First, Last}};
    return std::move(peakSpans(one).at(0));
  }
  // The sub-fingerprints of many spans of tracks at once: for each span, its track's from frame
  // First to frame Last (fewer where the track ends sooner); none for a track that is not there.
  virtual std::vector<std::vector<uint32_t>> subPrintSpans(std::span<const TrackSpan> Spans) const = 0;

  virtual std::optional<TrackInfo> track(uint32_t Id) const = 0;
  virtual std::optional<uint32_t> trackOfFile(const std::string& File) const = 0;
  // Every track, in the order of their ids.
  virtual std::vector<TrackEntry> tracks() const = 0;
  virtual CatalogueStats stats() const = 0;

  // A random secret (64 hex digits, 32 random bytes) shared by every process that opens this
  // catalogue: made once, on first use, and stored in the catalogue, so that ids one serve
  // process signs are checked by the others. The default, for stores that cannot keep one, is
  // a secret of this process alone.
  virtual std::string sharedSecret() const;
};

// A track's peaks as the stores keep them: for each, in order, the distance in frames to the
// previous one (to frame 0 for the first) and the bin as one byte. A peak whose bin does not fit
// a byte is left out (the fingerprint finds none there).
std::string encodePeaks(std::span<const Peak> Peaks);
// Appends the peaks of an encoded list that lie from frame First to frame Last; false when the
// list is damaged.
bool decodePeaks(std::string_view Encoded, uint32_t First, uint32_t Last, std::vector<Peak>& Out);

// Sub-fingerprints as the stores keep them: each as 4 bytes, least significant first, so that a
// span is read at its place without decoding what lies before it.
std::string encodeSubPrints(std::span<const uint32_t> Words);
// Appends the words of an encoded list; false when its length is not a whole number of words.
bool decodeSubPrints(std::string_view Encoded, std::vector<uint32_t>& Out);

// 32 random bytes from the system's generator, as 64 hex digits.
std::string randomSecret();

}  // namespace zuk::recog
