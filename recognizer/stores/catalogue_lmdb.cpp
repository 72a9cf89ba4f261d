// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/stores/catalogue_lmdb.h"

#include <fcntl.h>
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "recognizer/catalogue/varint.h"
#include "recognizer/stores/catalogue_open.h"

namespace zuk::recog {
namespace {

// The shape of the records; a folder holding another is refused.
constexpr std::string_view kLayout = "zuk-catalogue-2 packed-postings-by-bucket";
constexpr size_t kMapSize = size_t{16} << 30;  // address space reserved; the file grows as needed

void check(int rc, const char* what) {
  if (rc == MDB_MAP_FULL) throw CatalogueError("the catalogue is full");
  if (rc != MDB_SUCCESS) throw CatalogueError(std::string(what) + ": " + mdb_strerror(rc));
}

MDB_val view(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }
MDB_val view(std::string_view s) { return view(s.data(), s.size()); }
std::string_view bytesOf(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

bool getText(std::string_view& in, std::string& s) {
  uint64_t n = 0;
  if (!getVar(in, n) || in.size() < n) return false;
  s.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

std::string encodeTrack(const TrackInfo& t) {
  std::string out;
  putVar(out, t.Frames);
  putVar(out, t.FileSize);
  putVar(out, static_cast<uint64_t>(t.FileModified));
  for (const std::string* s : {&t.Artist, &t.Title, &t.File}) {
    putVar(out, s->size());
    out += *s;
  }
  return out;
}

std::optional<TrackInfo> decodeTrack(std::string_view in) {
  TrackInfo t;
  uint64_t modified = 0;
  if (!getVar32(in, t.Frames) || !getVar(in, t.FileSize) || !getVar(in, modified) || !getText(in, t.Artist) ||
      !getText(in, t.Title) || !getText(in, t.File))
    return std::nullopt;
  t.FileModified = static_cast<int64_t>(modified);
  return t;
}

// Postings are stored by bucket: the hashes that differ only in their lowest kBucketBits bits
// share one record, so that the store's cost per record is spread over many postings. A record
// holds, for each of its hashes in rising order, the hash's low bits, its number of postings and
// their length in bytes, then the postings sorted by track and frame, each as the distance in
// track ids to the previous one and the frame (the distance in frames within the same track).
constexpr int kBucketBits = 4;
uint32_t bucketOf(uint32_t hash) { return hash >> kBucketBits; }
uint8_t lowOf(uint32_t hash) { return static_cast<uint8_t>(hash & ((1u << kBucketBits) - 1)); }

struct Entry {
  uint8_t Low;
  Posting P;
};
bool entryBefore(const Entry& a, const Entry& b) {
  if (a.Low != b.Low) return a.Low < b.Low;
  return a.P.Track != b.P.Track ? a.P.Track < b.P.Track : a.P.Frame < b.P.Frame;
}

// A track's peaks are kept in records of kPeakBlock frames, keyed by track and block, so that
// the peaks over a query read one or two small records whatever the track's length.
constexpr uint32_t kPeakBlock = 1024;
uint64_t peakKey(uint32_t track, uint32_t block) { return uint64_t{track} << 32 | block; }

// Sub-fingerprints are kept the same way, in records of kSubPrintBlock words: 4,080 bytes, what
// one page of the store holds beside its header.
constexpr uint32_t kSubPrintBlock = 1020;

// The fewest hashes a lookup splits between two threads: a small query is over before a thread
// would start.
constexpr size_t kParallelLookup = 2048;

[[noreturn]] void damaged() { throw CatalogueError("the catalogue is damaged (a posting list)"); }

std::string encodeBucket(const std::vector<Entry>& sorted) {
  std::string out, group;
  for (size_t i = 0; i < sorted.size();) {
    const uint8_t low = sorted[i].Low;
    group.clear();
    Posting last{0, 0};
    size_t n = 0;
    for (; i < sorted.size() && sorted[i].Low == low; ++i, ++n) {
      const Posting& p = sorted[i].P;
      putVar(group, p.Track - last.Track);
      putVar(group, p.Track == last.Track ? p.Frame - last.Frame : p.Frame);
      last = p;
    }
    out += static_cast<char>(low);
    putVar(out, n);
    putVar(out, group.size());
    out += group;
  }
  return out;
}

// Calls Visit(low, count, postings) for each hash of the record; postings is the undecoded list.
template <typename Visit>
void walkBucket(std::string_view in, Visit&& visit) {
  while (!in.empty()) {
    const auto low = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    uint32_t n = 0, bytes = 0;
    if (!getVar32(in, n) || !getVar32(in, bytes) || in.size() < bytes) damaged();
    if (!visit(low, n, in.substr(0, bytes))) return;
    in.remove_prefix(bytes);
  }
}

template <typename Out>
void decodeGroup(std::string_view in, uint32_t n, Out&& out) {
  Posting last{0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t dTrack = 0, frame = 0;
    if (!getVar32(in, dTrack) || !getVar32(in, frame)) damaged();
    Posting p{last.Track + dTrack, dTrack == 0 ? last.Frame + frame : frame};
    out(p);
    last = p;
  }
}

std::vector<Entry> decodeBucket(std::string_view in) {
  std::vector<Entry> out;
  walkBucket(in, [&](uint8_t low, uint32_t n, std::string_view list) {
    decodeGroup(list, n, [&](const Posting& p) { out.push_back({low, p}); });
    return true;
  });
  return out;
}

struct Txn {
  MDB_txn* T = nullptr;
  Txn(MDB_env* env, bool write) { check(mdb_txn_begin(env, nullptr, write ? 0 : MDB_RDONLY, &T), "cannot use the catalogue"); }
  ~Txn() {
    if (T) mdb_txn_abort(T);
  }
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  void commit() {
    int rc = mdb_txn_commit(T);
    T = nullptr;
    check(rc, "cannot write the catalogue");
  }
};

std::optional<std::string_view> get(MDB_txn* txn, MDB_dbi dbi, MDB_val key) {
  MDB_val val;
  int rc = mdb_get(txn, dbi, &key, &val);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  check(rc, "cannot read the catalogue");
  return bytesOf(val);
}

void put(MDB_txn* txn, MDB_dbi dbi, MDB_val key, std::string_view value) {
  MDB_val val = view(value);
  check(mdb_put(txn, dbi, &key, &val, 0), "cannot write the catalogue");
}

void del(MDB_txn* txn, MDB_dbi dbi, MDB_val key) {
  int rc = mdb_del(txn, dbi, &key, nullptr);
  if (rc != MDB_NOTFOUND) check(rc, "cannot write the catalogue");
}

uint64_t metaNumber(MDB_txn* txn, MDB_dbi meta, std::string_view name) {
  auto v = get(txn, meta, view(name));
  uint64_t n = 0;
  if (v && !getVar(*v, n)) throw CatalogueError("the catalogue is damaged (" + std::string(name) + ")");
  return n;
}

void setMetaNumber(MDB_txn* txn, MDB_dbi meta, std::string_view name, uint64_t n) {
  std::string out;
  putVar(out, n);
  put(txn, meta, view(name), out);
}

}  // namespace

struct LmdbCatalogue::Handles {
  MDB_env* Env = nullptr;
  MDB_dbi Meta = 0, Tracks = 0, Files = 0, Postings = 0, Peaks = 0, SubPrints = 0;
  bool HasPeaks = false;      // a catalogue of an earlier fingerprint may have no peak table ...
  bool HasSubPrints = false;  // ... nor a sub-fingerprint table
  uint32_t Version = 0;
  std::mutex SecretLock;  // guards Secret
  std::string Secret;
  ~Handles() {
    if (Env) mdb_env_close(Env);
  }

  // Takes track Id out of every posting list (a walk over the whole table: removing is rare,
  // and a list of each track's hashes would cost more room than the postings); returns how many
  // postings went.
  uint64_t unlinkTrack(MDB_txn* txn, uint32_t Id) {
    std::vector<std::pair<uint32_t, std::string>> changed;  // bucket -> new record (empty: none)
    {
      MDB_cursor* cursor = nullptr;
      check(mdb_cursor_open(txn, Postings, &cursor), "cannot read the catalogue");
      std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> hold(cursor, mdb_cursor_close);
      MDB_val key, val;
      int rc = mdb_cursor_get(cursor, &key, &val, MDB_FIRST);
      for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cursor, &key, &val, MDB_NEXT)) {
        std::vector<Entry> entries = decodeBucket(bytesOf(val));
        auto kept = std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.P.Track == Id; });
        if (kept == entries.end()) continue;
        entries.erase(kept, entries.end());
        uint32_t bucket = 0;
        if (key.mv_size != sizeof bucket) damaged();
        std::memcpy(&bucket, key.mv_data, sizeof bucket);
        changed.push_back({bucket, encodeBucket(entries)});
      }
      if (rc != MDB_NOTFOUND) check(rc, "cannot read the catalogue");
    }
    uint64_t removed = 0;
    for (const auto& [bucket, record] : changed) {
      auto old = get(txn, Postings, view(&bucket, sizeof bucket));
      removed += decodeBucket(*old).size() - decodeBucket(record).size();
      if (record.empty()) del(txn, Postings, view(&bucket, sizeof bucket));
      else put(txn, Postings, view(&bucket, sizeof bucket), record);
    }
    return removed;
  }

  // Calls Visit(cursor, block, record) for each record of Track from block First to block Last in
  // Table (the peaks or the sub-fingerprints).
  template <typename Visit>
  void walkBlocks(MDB_txn* txn, MDB_dbi Table, uint32_t Track, uint32_t First, uint32_t Last, Visit&& visit) const {
    MDB_cursor* cursor = nullptr;
    check(mdb_cursor_open(txn, Table, &cursor), "cannot read the catalogue");
    std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> hold(cursor, mdb_cursor_close);
    const uint64_t first = peakKey(Track, First), last = peakKey(Track, Last);
    MDB_val key = view(&first, sizeof first), val;
    int rc = mdb_cursor_get(cursor, &key, &val, MDB_SET_RANGE);
    for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cursor, &key, &val, MDB_NEXT)) {
      uint64_t k = 0;
      if (key.mv_size != sizeof k) damaged();
      std::memcpy(&k, key.mv_data, sizeof k);
      if (k > last) break;
      visit(cursor, static_cast<uint32_t>(k), bytesOf(val));
    }
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) check(rc, "cannot read the catalogue");
  }

  // Drops every peak and sub-fingerprint record of track Id.
  void dropBlocks(MDB_txn* txn, uint32_t Id) {
    for (MDB_dbi table : {Peaks, SubPrints})
      walkBlocks(txn, table, Id, 0, UINT32_MAX, [](MDB_cursor* cursor, uint32_t, std::string_view) {
        check(mdb_cursor_del(cursor, 0), "cannot write the catalogue");
      });
  }

  // Stores Items of track Id in records of Block frames of Table, each encoded by Encode.
  template <typename Item, typename FrameOf, typename Encode>
  void putBlocks(MDB_txn* txn, MDB_dbi Table, uint32_t Id, std::span<const Item> Items, uint32_t Block,
                 FrameOf&& frameOf, Encode&& encode) {
    for (size_t i = 0; i < Items.size();) {
      const uint32_t block = frameOf(Items[i], i) / Block;
      size_t end = i;
      while (end < Items.size() && frameOf(Items[end], end) / Block == block) ++end;
      const uint64_t key = peakKey(Id, block);
      put(txn, Table, view(&key, sizeof key), encode(Items.subspan(i, end - i)));
      i = end;
    }
  }
};

LmdbCatalogue::LmdbCatalogue(const std::string& Dir, CatalogueUse Use) : H(std::make_unique<Handles>()) {
  const bool writable = Use == CatalogueUse::Write;
  std::error_code ec;
  if (Use == CatalogueUse::ReadOrMake && !std::filesystem::exists(std::filesystem::path(Dir) / "data.mdb", ec))
    LmdbCatalogue(Dir, CatalogueUse::Write);  // an empty catalogue, closed again at once
  if (writable) {
    std::filesystem::create_directories(Dir, ec);
    if (ec) throw CatalogueError("cannot create " + Dir + ": " + ec.message());
  } else if (!std::filesystem::exists(std::filesystem::path(Dir) / "data.mdb", ec)) {
    throw CatalogueError("no catalogue in " + Dir + " (index some files into it first)");
  }
  check(mdb_env_create(&H->Env), "cannot set up the catalogue");
  check(mdb_env_set_maxdbs(H->Env, 8), "cannot set up the catalogue");
  check(mdb_env_set_mapsize(H->Env, kMapSize), "cannot set up the catalogue");
  check(mdb_env_set_maxreaders(H->Env, 256), "cannot set up the catalogue");
  unsigned flags = MDB_NOTLS | (writable ? 0u : MDB_RDONLY);
  int rc = mdb_env_open(H->Env, Dir.c_str(), flags, 0644);
  if (rc != MDB_SUCCESS) throw CatalogueError("cannot open the catalogue in " + Dir + ": " + mdb_strerror(rc));

  Txn txn(H->Env, writable);
  MDB_dbi meta = 0;
  rc = mdb_dbi_open(txn.T, "meta", writable ? MDB_CREATE : 0, &meta);
  if (rc == MDB_NOTFOUND) throw CatalogueError(Dir + " holds no catalogue of this program");
  check(rc, "cannot open the catalogue's tables");
  H->Meta = meta;
  auto layout = get(txn.T, meta, view("layout"));
  if (!layout) {
    // An empty environment becomes a catalogue; one of an earlier program is refused.
    if (!writable || get(txn.T, meta, view("format")))
      throw CatalogueError("the catalogue in " + Dir + " was made by an earlier zuk-recognizer; " + rebuildAdvice(Dir));
    put(txn.T, meta, view("layout"), kLayout);
    setMetaNumber(txn.T, meta, "fingerprint", kFingerprintVersion);
  } else if (*layout != kLayout) {
    throw CatalogueError(Dir + " holds a catalogue this program cannot read; " + rebuildAdvice(Dir));
  }
  H->Version = static_cast<uint32_t>(metaNumber(txn.T, meta, "fingerprint"));
  const unsigned create = writable ? MDB_CREATE : 0;
  auto open = [&](const char* name, unsigned extra, MDB_dbi& dbi) {
    int r = mdb_dbi_open(txn.T, name, create | extra, &dbi);
    if (r == MDB_NOTFOUND) throw CatalogueError(Dir + " holds a damaged catalogue; " + rebuildAdvice(Dir));
    check(r, "cannot open the catalogue's tables");
  };
  open("tracks", MDB_INTEGERKEY, H->Tracks);
  open("files", 0, H->Files);
  open("postings", MDB_INTEGERKEY, H->Postings);
  // Opened for reading, a catalogue of an earlier fingerprint without peaks opens all the same,
  // so that its version is what gets reported.
  auto openOptional = [&](const char* name, MDB_dbi& dbi) {
    int r = mdb_dbi_open(txn.T, name, create | MDB_INTEGERKEY, &dbi);
    if (r == MDB_SUCCESS) return true;
    if (r != MDB_NOTFOUND || H->Version == kFingerprintVersion) open(name, MDB_INTEGERKEY, dbi);
    return false;
  };
  H->HasPeaks = openOptional("peaks", H->Peaks);
  H->HasSubPrints = openOptional("subprints", H->SubPrints);
  // serve opens the catalogue read-only: the writer that makes or indexes it leaves the shared
  // secret there for the serve processes to find.
  if (writable && !get(txn.T, meta, view("secret"))) put(txn.T, meta, view("secret"), randomSecret());
  txn.commit();
}

LmdbCatalogue::~LmdbCatalogue() = default;

uint32_t LmdbCatalogue::fingerprintVersion() const { return H->Version; }

uint32_t LmdbCatalogue::putTrack(const TrackInfo& Info, const Fingerprint& Print) {
  const std::vector<Landmark>& Landmarks = Print.Landmarks;
  Txn txn(H->Env, true);
  uint64_t total = metaNumber(txn.T, H->Meta, "landmarks");
  uint32_t id = 0;
  auto known = get(txn.T, H->Files, view(Info.File));
  if (known && known->size() == sizeof id) {
    std::memcpy(&id, known->data(), sizeof id);
    total -= std::min(total, H->unlinkTrack(txn.T, id));
    H->dropBlocks(txn.T, id);
  } else {
    uint64_t last = metaNumber(txn.T, H->Meta, "next_id");
    if (last >= UINT32_MAX) throw CatalogueError("the catalogue is full");
    id = static_cast<uint32_t>(last + 1);
    setMetaNumber(txn.T, H->Meta, "next_id", id);
    put(txn.T, H->Files, view(Info.File), std::string_view(reinterpret_cast<const char*>(&id), sizeof id));
  }

  std::vector<Landmark> unique = Landmarks;
  std::sort(unique.begin(), unique.end(),
            [](const Landmark& a, const Landmark& b) { return a.Hash != b.Hash ? a.Hash < b.Hash : a.Frame < b.Frame; });
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

  std::vector<Entry> entries;
  for (size_t i = 0; i < unique.size();) {
    const uint32_t bucket = bucketOf(unique[i].Hash);
    entries.clear();
    if (auto record = get(txn.T, H->Postings, view(&bucket, sizeof bucket))) entries = decodeBucket(*record);
    for (; i < unique.size() && bucketOf(unique[i].Hash) == bucket; ++i)
      entries.push_back({lowOf(unique[i].Hash), {id, unique[i].Frame}});
    if (!std::is_sorted(entries.begin(), entries.end(), entryBefore)) std::sort(entries.begin(), entries.end(), entryBefore);
    put(txn.T, H->Postings, view(&bucket, sizeof bucket), encodeBucket(entries));
  }
  H->putBlocks(txn.T, H->Peaks, id, std::span<const Peak>(Print.Peaks), kPeakBlock,
               [](const Peak& p, size_t) { return p.Frame; }, [](std::span<const Peak> p) { return encodePeaks(p); });
  H->putBlocks(txn.T, H->SubPrints, id, std::span<const uint32_t>(Print.SubPrints), kSubPrintBlock,
               [](uint32_t, size_t i) { return static_cast<uint32_t>(i); },
               [](std::span<const uint32_t> w) { return encodeSubPrints(w); });
  put(txn.T, H->Tracks, view(&id, sizeof id), encodeTrack(Info));
  setMetaNumber(txn.T, H->Meta, "landmarks", total + unique.size());
  txn.commit();
  return id;
}

bool LmdbCatalogue::removeTrack(uint32_t Id) {
  Txn txn(H->Env, true);
  auto record = get(txn.T, H->Tracks, view(&Id, sizeof Id));
  if (!record) return false;
  std::optional<TrackInfo> info = decodeTrack(*record);
  if (!info) throw CatalogueError("the catalogue is damaged (track " + std::to_string(Id) + ")");
  uint64_t total = metaNumber(txn.T, H->Meta, "landmarks");
  total -= std::min(total, H->unlinkTrack(txn.T, Id));
  setMetaNumber(txn.T, H->Meta, "landmarks", total);
  H->dropBlocks(txn.T, Id);
  del(txn.T, H->Files, view(info->File));
  del(txn.T, H->Tracks, view(&Id, sizeof Id));
  txn.commit();
  return true;
}

PostingLists LmdbCatalogue::lookup(std::span<const uint32_t> Hashes, size_t Limit) const {
  PostingLists out;
  const size_t n = Hashes.size();
  out.Counts.assign(n, 0);
  out.Begin.assign(n + 1, 0);
  // A large query's hashes are looked up in two halves side by side, each in its own read
  // transaction (the records stay mapped while it lasts): most of a lookup's time is spent
  // waiting for records spread over a large map, and a second core halves that wait. Each half
  // first finds its hashes' lists (neighbouring hashes share a record: a sorted query reads each
  // once); when both know their lengths, room for all the postings is made at once (a vector
  // grown posting by posting would copy them over and over into fresh memory), and each half
  // decodes its lists into its part of it.
  const size_t split = n >= kParallelLookup ? n / 2 : 0;
  std::vector<std::string_view> lists(n);
  size_t totals[2] = {0, 0};
  std::exception_ptr failed[2];
  std::barrier sized(split > 0 ? 2 : 1, [&]() noexcept {
    if (failed[0] || failed[1]) return;
    try {
      out.Postings.resize(totals[0] + totals[1]);
    } catch (...) {
      failed[0] = std::current_exception();
    }
  });
  auto half = [&](int k, size_t first, size_t last) {
    std::optional<Txn> txn;
    try {
      txn.emplace(H->Env, false);
      uint32_t lastBucket = UINT32_MAX;
      std::optional<std::string_view> record;
      for (size_t h = first; h < last; ++h) {
        const uint32_t hash = Hashes[h];
        const uint32_t bucket = bucketOf(hash);
        if (bucket != lastBucket) record = get(txn->T, H->Postings, view(&bucket, sizeof bucket));
        lastBucket = bucket;
        if (!record) continue;
        walkBucket(*record, [&](uint8_t low, uint32_t count, std::string_view list) {
          if (low < lowOf(hash)) return true;
          if (low == lowOf(hash)) {
            out.Counts[h] = count;
            if (count <= Limit) {
              lists[h] = list;
              totals[k] += count;
            }
          }
          return false;
        });
      }
    } catch (...) {
      failed[k] = std::current_exception();
    }
    sized.arrive_and_wait();  // reached whatever happened, or the other half would wait forever
    if (failed[0] || failed[1]) return;
    try {
      size_t at = k == 0 ? 0 : totals[0];
      for (size_t h = first; h < last; ++h) {
        out.Begin[h] = static_cast<uint32_t>(at);
        if (!lists[h].empty()) decodeGroup(lists[h], out.Counts[h], [&](const Posting& p) { out.Postings[at++] = p; });
      }
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  if (split > 0) {
    std::thread other(half, 0, 0, split);
    half(1, split, n);
    other.join();
  } else {
    half(0, 0, n);
  }
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  out.Begin[n] = static_cast<uint32_t>(out.Postings.size());
  return out;
}

std::vector<std::vector<Peak>> LmdbCatalogue::peakSpans(std::span<const TrackSpan> Spans) const {
  std::vector<std::vector<Peak>> out(Spans.size());
  if (!H->HasPeaks) return out;
  Txn txn(H->Env, false);
  for (size_t i = 0; i < Spans.size(); ++i) {
    const TrackSpan& s = Spans[i];
    if (s.First > s.Last) continue;
    H->walkBlocks(txn.T, H->Peaks, s.Track, s.First / kPeakBlock, s.Last / kPeakBlock, [&](MDB_cursor*, uint32_t, std::string_view record) {
      if (!decodePeaks(record, s.First, s.Last, out[i]))
        throw CatalogueError("the catalogue is damaged (peaks of track " + std::to_string(s.Track) + ")");
    });
  }
  return out;
}

std::vector<std::vector<uint32_t>> LmdbCatalogue::subPrintSpans(std::span<const TrackSpan> Spans) const {
  std::vector<std::vector<uint32_t>> out(Spans.size());
  if (!H->HasSubPrints) return out;
  Txn txn(H->Env, false);
  std::vector<uint32_t> words;
  for (size_t i = 0; i < Spans.size(); ++i) {
    const TrackSpan& s = Spans[i];
    if (s.First > s.Last) continue;
    uint32_t next = s.First / kSubPrintBlock * kSubPrintBlock;  // the frame of the next record's first word
    H->walkBlocks(txn.T, H->SubPrints, s.Track, s.First / kSubPrintBlock, s.Last / kSubPrintBlock,
                  [&](MDB_cursor*, uint32_t block, std::string_view record) {
                    words.clear();
                    // Only the last record of a track is short, so the records follow one another.
                    if (!decodeSubPrints(record, words) || block * uint64_t{kSubPrintBlock} != next)
                      throw CatalogueError("the catalogue is damaged (sub-fingerprints of track " + std::to_string(s.Track) + ")");
                    for (size_t k = 0; k < words.size(); ++k)
                      if (next + k >= s.First && next + k <= s.Last) out[i].push_back(words[k]);
                    next += kSubPrintBlock;
                  });
  }
  return out;
}

std::optional<TrackInfo> LmdbCatalogue::track(uint32_t Id) const {
  Txn txn(H->Env, false);
  auto record = get(txn.T, H->Tracks, view(&Id, sizeof Id));
  if (!record) return std::nullopt;
  auto info = decodeTrack(*record);
  if (!info) throw CatalogueError("the catalogue is damaged (track " + std::to_string(Id) + ")");
  return info;
}

std::optional<uint32_t> LmdbCatalogue::trackOfFile(const std::string& File) const {
  Txn txn(H->Env, false);
  auto v = get(txn.T, H->Files, view(File));
  uint32_t id = 0;
  if (!v || v->size() != sizeof id) return std::nullopt;
  std::memcpy(&id, v->data(), sizeof id);
  return id;
}

std::vector<TrackEntry> LmdbCatalogue::tracks() const {
  std::vector<TrackEntry> out;
  Txn txn(H->Env, false);
  MDB_cursor* cursor = nullptr;
  check(mdb_cursor_open(txn.T, H->Tracks, &cursor), "cannot read the catalogue");
  std::unique_ptr<MDB_cursor, void (*)(MDB_cursor*)> hold(cursor, mdb_cursor_close);
  MDB_val key, val;
  int rc = mdb_cursor_get(cursor, &key, &val, MDB_FIRST);
  while (rc == MDB_SUCCESS) {
    TrackEntry e;
    if (key.mv_size != sizeof e.Id) throw CatalogueError("the catalogue is damaged (a track key)");
    std::memcpy(&e.Id, key.mv_data, sizeof e.Id);
    auto info = decodeTrack(bytesOf(val));
    if (!info) throw CatalogueError("the catalogue is damaged (track " + std::to_string(e.Id) + ")");
    e.Info = std::move(*info);
    out.push_back(std::move(e));
    rc = mdb_cursor_get(cursor, &key, &val, MDB_NEXT);
  }
  if (rc != MDB_NOTFOUND) check(rc, "cannot read the catalogue");
  return out;
}

std::string LmdbCatalogue::sharedSecret() const {
  std::lock_guard<std::mutex> hold(H->SecretLock);
  if (!H->Secret.empty()) return H->Secret;
  {
    Txn txn(H->Env, false);
    if (auto stored = get(txn.T, H->Meta, view("secret"))) return H->Secret = std::string(*stored);
  }
  // Every read-write opening stores one, so only a read-only catalogue made before secrets existed
  // has none: this process then keeps one of its own.
  return H->Secret = Catalogue::sharedSecret();
}

CatalogueStats LmdbCatalogue::stats() const {
  CatalogueStats s;
  for (const TrackEntry& e : tracks()) {
    ++s.Tracks;
    s.Frames += e.Info.Frames;
  }
  Txn txn(H->Env, false);
  s.Landmarks = metaNumber(txn.T, H->Meta, "landmarks");
  MDB_envinfo info;
  MDB_stat st;
  check(mdb_env_info(H->Env, &info), "cannot read the catalogue");
  check(mdb_env_stat(H->Env, &st), "cannot read the catalogue");
  s.StorageBytes = static_cast<uint64_t>(info.me_last_pgno + 1) * st.ms_psize;
  return s;
}

bool compactLmdbCatalogue(const std::string& Dir) {
  namespace fs = std::filesystem;
  // Every process that has the environment open holds a shared lock on the lock file's first
  // byte (LMDB's own protocol); the write lock is had only when nobody does, and while it is
  // held a new opener waits. The lock goes with the descriptor at the end of this function.
  const fs::path lockFile = fs::path(Dir) / "lock.mdb";
  int lockFd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  if (lockFd < 0) throw CatalogueError("cannot open " + lockFile.string());
  std::unique_ptr<int, void (*)(int*)> closeLock(&lockFd, [](int* fd) { close(*fd); });
  struct flock exclusive {};
  exclusive.l_type = F_WRLCK;
  exclusive.l_whence = SEEK_SET;
  exclusive.l_start = 0;
  exclusive.l_len = 1;
  if (fcntl(lockFd, F_SETLK, &exclusive) != 0) return false;

  const fs::path tmp = fs::path(Dir) / "compacting";
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (!fs::create_directory(tmp, ec)) throw CatalogueError("cannot create " + tmp.string() + ": " + ec.message());
  {
    MDB_env* env = nullptr;
    check(mdb_env_create(&env), "cannot set up the catalogue");
    std::unique_ptr<MDB_env, void (*)(MDB_env*)> hold(env, mdb_env_close);
    check(mdb_env_set_maxdbs(env, 8), "cannot set up the catalogue");
    check(mdb_env_set_mapsize(env, kMapSize), "cannot set up the catalogue");
    check(mdb_env_open(env, Dir.c_str(), MDB_NOTLS | MDB_RDONLY, 0644), "cannot open the catalogue");
    check(mdb_env_copy2(env, tmp.c_str(), MDB_CP_COMPACT), "cannot compact the catalogue");
  }
  const fs::path copy = tmp / "data.mdb";
  int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (synced) fs::rename(copy, fs::path(Dir) / "data.mdb", ec);
  std::error_code ignored;
  fs::remove_all(tmp, ignored);
  if (!synced || ec) throw CatalogueError("cannot compact the catalogue in " + Dir);
  return true;
}

}  // namespace zuk::recog
