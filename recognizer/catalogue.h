// The catalogue of known pieces in an LMDB environment (a folder): the landmarks of every piece
// (hash -> track id and anchor frame) and each track's artist, title and file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fingerprint.h"

struct MDB_txn;

namespace zuk::recog {

struct TrackInfo {
  std::string Artist;  // UTF-8
  std::string Title;   // UTF-8
  std::string File;    // the indexed file's absolute path
  uint32_t Frames = 0; // length in landmark frames
};

struct Posting {
  uint32_t Track;
  uint32_t Frame;
};

class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Catalogue {
 public:
  enum class Mode { ReadOnly, ReadWrite };
  // Opens (ReadWrite: creating the folder and the catalogue when missing) the catalogue in Dir.
  // Throws CatalogueError with a readable reason.
  Catalogue(const std::string& Dir, Mode OpenMode);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // Stores a track under its file, replacing everything stored before for the same file, in one
  // transaction. Returns the track id.
  uint32_t putTrack(const TrackInfo& Info, const std::vector<Landmark>& Landmarks);

  // One read transaction for a whole query; safe to use from several threads at once.
  class Reader {
   public:
    explicit Reader(const Catalogue& Owner);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Calls Visit for each posting of Hash, unless the hash has more than Limit postings (a hash
    // that common tells nothing); returns the number of postings of the hash.
    size_t postings(uint32_t Hash, size_t Limit, const std::function<void(const Posting&)>& Visit);
    std::optional<TrackInfo> track(uint32_t Id);
    size_t trackCount();

   private:
    const Catalogue& Owner;
    MDB_txn* Txn = nullptr;
  };

 private:
  struct Handles;
  std::unique_ptr<Handles> H;
};

}  // namespace zuk::recog
