#include "catalogue.h"

#include <lmdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zuk::recog {
namespace {

// Landmarks of another shape cannot be matched against these; the catalogue says which it holds.
constexpr std::string_view kFormat = "zuk-landmarks-1 frame=512 hop=256 rate=8000";
constexpr size_t kMapSize = size_t{4} << 30;  // address space reserved; the file grows as needed

void check(int rc, const char* what) {
  if (rc == MDB_MAP_FULL) throw CatalogueError("the catalogue is full");
  if (rc != MDB_SUCCESS) throw CatalogueError(std::string(what) + ": " + mdb_strerror(rc));
}

MDB_val view(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }
MDB_val view(std::string_view s) { return view(s.data(), s.size()); }

void putU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
bool getU32(std::string_view& in, uint32_t& v) {
  if (in.size() < sizeof v) return false;
  std::memcpy(&v, in.data(), sizeof v);
  in.remove_prefix(sizeof v);
  return true;
}
bool getText(std::string_view& in, std::string& s) {
  uint32_t n = 0;
  if (!getU32(in, n) || in.size() < n) return false;
  s.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

std::string encodeTrack(const TrackInfo& t) {
  std::string out;
  putU32(out, t.Frames);
  for (const std::string* s : {&t.Artist, &t.Title, &t.File}) {
    putU32(out, static_cast<uint32_t>(s->size()));
    out += *s;
  }
  return out;
}

std::optional<TrackInfo> decodeTrack(std::string_view in) {
  TrackInfo t;
  if (!getU32(in, t.Frames) || !getText(in, t.Artist) || !getText(in, t.Title) || !getText(in, t.File))
    return std::nullopt;
  return t;
}

struct TxnGuard {
  MDB_txn* Txn = nullptr;
  ~TxnGuard() {
    if (Txn) mdb_txn_abort(Txn);
  }
  void commit(const char* what) {
    int rc = mdb_txn_commit(Txn);
    Txn = nullptr;
    check(rc, what);
  }
};

struct CursorGuard {
  MDB_cursor* Cursor = nullptr;
  ~CursorGuard() {
    if (Cursor) mdb_cursor_close(Cursor);
  }
};

}  // namespace

struct Catalogue::Handles {
  MDB_env* Env = nullptr;
  MDB_dbi Meta = 0, Tracks = 0, Files = 0, Hashes = 0, Owned = 0;
  ~Handles() {
    if (Env) mdb_env_close(Env);
  }
};

Catalogue::Catalogue(const std::string& Dir, Mode OpenMode) : H(std::make_unique<Handles>()) {
  const bool writable = OpenMode == Mode::ReadWrite;
  std::error_code ec;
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

  TxnGuard txn;
  check(mdb_txn_begin(H->Env, nullptr, writable ? 0 : MDB_RDONLY, &txn.Txn), "cannot read the catalogue");
  const unsigned create = writable ? MDB_CREATE : 0;
  auto open = [&](const char* name, unsigned extra, MDB_dbi& dbi) {
    int r = mdb_dbi_open(txn.Txn, name, create | extra, &dbi);
    if (r == MDB_NOTFOUND) throw CatalogueError(Dir + " holds no catalogue of this program");
    check(r, "cannot open the catalogue's tables");
  };
  open("meta", 0, H->Meta);
  open("tracks", MDB_INTEGERKEY, H->Tracks);
  open("files", 0, H->Files);
  open("hashes", MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED, H->Hashes);
  open("owned", MDB_INTEGERKEY, H->Owned);

  MDB_val key = view("format"), val;
  rc = mdb_get(txn.Txn, H->Meta, &key, &val);
  if (rc == MDB_NOTFOUND && writable) {
    MDB_val format = view(kFormat);
    check(mdb_put(txn.Txn, H->Meta, &key, &format, 0), "cannot write the catalogue");
  } else {
    check(rc, "cannot read the catalogue");
    if (std::string_view(static_cast<const char*>(val.mv_data), val.mv_size) != kFormat)
      throw CatalogueError(Dir + " holds fingerprints of another kind; index the files into a new folder");
  }
  txn.commit("cannot open the catalogue");
}

Catalogue::~Catalogue() = default;

uint32_t Catalogue::putTrack(const TrackInfo& Info, const std::vector<Landmark>& Landmarks) {
  TxnGuard txn;
  check(mdb_txn_begin(H->Env, nullptr, 0, &txn.Txn), "cannot write the catalogue");

  uint32_t id = 0;
  MDB_val fileKey = view(Info.File), val;
  int rc = mdb_get(txn.Txn, H->Files, &fileKey, &val);
  if (rc == MDB_SUCCESS && val.mv_size == sizeof id) {
    std::memcpy(&id, val.mv_data, sizeof id);
    // Take out every posting the earlier indexing of this file left.
    MDB_val idKey = view(&id, sizeof id), owned;
    if (mdb_get(txn.Txn, H->Owned, &idKey, &owned) == MDB_SUCCESS) {
      std::vector<Landmark> old(owned.mv_size / sizeof(Landmark));
      std::memcpy(old.data(), owned.mv_data, old.size() * sizeof(Landmark));
      for (const Landmark& l : old) {
        Posting p{id, l.Frame};
        MDB_val k = view(&l.Hash, sizeof l.Hash), v = view(&p, sizeof p);
        int r = mdb_del(txn.Txn, H->Hashes, &k, &v);
        if (r != MDB_NOTFOUND) check(r, "cannot write the catalogue");
      }
    }
  } else {
    if (rc != MDB_NOTFOUND) check(rc, "cannot read the catalogue");
    MDB_val nextKey = view("next_id"), next;
    uint32_t last = 0;
    rc = mdb_get(txn.Txn, H->Meta, &nextKey, &next);
    if (rc == MDB_SUCCESS && next.mv_size == sizeof last) std::memcpy(&last, next.mv_data, sizeof last);
    else if (rc != MDB_NOTFOUND) check(rc, "cannot read the catalogue");
    if (last == UINT32_MAX) throw CatalogueError("the catalogue is full");
    id = last + 1;
    MDB_val newNext = view(&id, sizeof id);
    check(mdb_put(txn.Txn, H->Meta, &nextKey, &newNext, 0), "cannot write the catalogue");
    MDB_val idVal = view(&id, sizeof id);
    check(mdb_put(txn.Txn, H->Files, &fileKey, &idVal, 0), "cannot write the catalogue");
  }

  std::vector<Landmark> unique = Landmarks;
  std::sort(unique.begin(), unique.end(),
            [](const Landmark& a, const Landmark& b) { return a.Hash != b.Hash ? a.Hash < b.Hash : a.Frame < b.Frame; });
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());

  MDB_val idKey = view(&id, sizeof id);
  std::string record = encodeTrack(Info);
  MDB_val recordVal = view(record);
  check(mdb_put(txn.Txn, H->Tracks, &idKey, &recordVal, 0), "cannot write the catalogue");
  MDB_val ownedVal = view(unique.data(), unique.size() * sizeof(Landmark));
  check(mdb_put(txn.Txn, H->Owned, &idKey, &ownedVal, 0), "cannot write the catalogue");
  for (const Landmark& l : unique) {
    Posting p{id, l.Frame};
    MDB_val k = view(&l.Hash, sizeof l.Hash), v = view(&p, sizeof p);
    check(mdb_put(txn.Txn, H->Hashes, &k, &v, 0), "cannot write the catalogue");
  }
  txn.commit("cannot write the catalogue");
  return id;
}

Catalogue::Reader::Reader(const Catalogue& Owner) : Owner(Owner) {
  check(mdb_txn_begin(Owner.H->Env, nullptr, MDB_RDONLY, &Txn), "cannot read the catalogue");
}

Catalogue::Reader::~Reader() {
  if (Txn) mdb_txn_abort(Txn);
}

size_t Catalogue::Reader::postings(uint32_t Hash, size_t Limit, const std::function<void(const Posting&)>& Visit) {
  CursorGuard cursor;
  check(mdb_cursor_open(Txn, Owner.H->Hashes, &cursor.Cursor), "cannot read the catalogue");
  MDB_val key = view(&Hash, sizeof Hash), val;
  int rc = mdb_cursor_get(cursor.Cursor, &key, &val, MDB_SET);
  if (rc == MDB_NOTFOUND) return 0;
  check(rc, "cannot read the catalogue");
  size_t count = 0;
  check(mdb_cursor_count(cursor.Cursor, &count), "cannot read the catalogue");
  if (count > Limit) return count;
  rc = mdb_cursor_get(cursor.Cursor, &key, &val, MDB_GET_MULTIPLE);
  while (rc == MDB_SUCCESS) {
    const auto* bytes = static_cast<const unsigned char*>(val.mv_data);
    for (size_t off = 0; off + sizeof(Posting) <= val.mv_size; off += sizeof(Posting)) {
      Posting p;
      std::memcpy(&p, bytes + off, sizeof p);
      Visit(p);
    }
    rc = mdb_cursor_get(cursor.Cursor, &key, &val, MDB_NEXT_MULTIPLE);
  }
  if (rc != MDB_NOTFOUND) check(rc, "cannot read the catalogue");
  return count;
}

std::optional<TrackInfo> Catalogue::Reader::track(uint32_t Id) {
  MDB_val key = view(&Id, sizeof Id), val;
  int rc = mdb_get(Txn, Owner.H->Tracks, &key, &val);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  check(rc, "cannot read the catalogue");
  return decodeTrack(std::string_view(static_cast<const char*>(val.mv_data), val.mv_size));
}

size_t Catalogue::Reader::trackCount() {
  MDB_stat st;
  check(mdb_stat(Txn, Owner.H->Tracks, &st), "cannot read the catalogue");
  return st.ms_entries;
}

}  // namespace zuk::recog
