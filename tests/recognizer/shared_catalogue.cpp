// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/recognizer/shared_catalogue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "recognizer/catalogue/indexer.h"

namespace zuk::recog::test {
namespace {

// One catalogue piece: the two name parts that make up its "Artist - Title.wav" file name, the
// seed, texture and note length passed to makePiece, and its length in seconds.
struct Spec {
  const char* Artist;
  const char* Title;
  uint32_t Seed;
  Texture Kind;
  double Note;
  double Seconds;
};
// The order is relied on by sharedCatalogue, which expects these to hold track ids 1 to 4 in this
// order. Each Seed also names its excerpt file, so seeds must differ.
const Spec kSpecs[] = {
    {"Pluck Ensemble", "Melody in Quarters", 11, Texture::Melody, 0.25, 45},
    {"Björk Trio", "Chords Ærø", 22, Texture::Chords, 0.5, 50},
    {"Square Wave", "Fifths", 33, Texture::Fifths, 0.35, 42},
    {"Drum Line", "Swing", 44, Texture::Rhythm, 0.25, 48},
};

// Which build of the test program made the folder: a new build makes it anew.
std::string buildStamp() {
  struct stat st {};
  // When the running executable cannot be examined the stamp is "unknown", so the folder is then
  // rebuilt only if it was made under another stamp.
  if (stat("/proc/self/exe", &st) != 0) return "unknown";
  // Size plus modification time down to nanoseconds: relinking the test program changes the time,
  // so the next run rebuilds the folder.
  return std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

void makeEverything(const std::string& root) {
  // The writable catalogue lives only inside this function, so it is closed before sharedCatalogue
  // opens it read-only.
  LmdbCatalogue db(root + "/db", CatalogueUse::Write);
  for (const Spec& spec : kSpecs) {
    std::string file = root + "/" + spec.Artist + " - " + spec.Title + ".wav";
    makePiece(file, spec.Seed, spec.Kind, spec.Note, spec.Seconds);
    IndexOutcome r = indexFile(db, file);
    // Throwing here leaves the stamp unwritten, so the next process starts the folder over.
    if (!r.Stored) throw std::runtime_error("indexing failed: " + r.Error);
    encodeClientSample(file, root + "/excerpt" + std::to_string(spec.Seed) + ".amr");
  }
  // Seed 55 is not in kSpecs and this piece is never indexed, so its excerpt must not be
  // recognised.
  makePiece(root + "/Unknown - Piece.wav", 55, Texture::Melody, 0.3, 40);
  encodeClientSample(root + "/Unknown - Piece.wav", root + "/unknown.amr");
  makeNoise(root + "/noise.wav", 40);
  encodeClientSample(root + "/noise.wav", root + "/noise.amr");
}

}  // namespace

SharedCatalogue& sharedCatalogue() {
  // A function-local static: the lambda runs once per process, on the first call; if it throws, a
  // later call runs it again.
  static SharedCatalogue shared = [] {
    const std::string base = ZUK_RECOGNIZER_FIXTURE_DIR;
    std::filesystem::create_directories(base);
    // One process makes the folder while the others wait for it.
    int lock = open((base + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The exclusive flock blocks while another process holds it, so only one process builds the
    // folder and the rest wait.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the fixture folder");
    SharedCatalogue s;
    s.Root = base + "/shared";
    const std::string stamp = buildStamp();
    // A missing stamp file reads as empty, which never equals a stamp, so a half-built or absent
    // folder is wiped and built again.
    if (readBytes(s.Root + "/stamp") != stamp) {
      std::filesystem::remove_all(s.Root);
      std::filesystem::create_directories(s.Root);
      makeEverything(s.Root);
      // The stamp is written last, so it only exists once everything above succeeded.
      writeBytes(s.Root + "/stamp", stamp);
    }
    // From here on the folder is only read, so the processes can use it at the same time.
    close(lock);  // releases the lock

    s.DbDir = s.Root + "/db";
    s.Db = std::make_unique<LmdbCatalogue>(s.DbDir, CatalogueUse::Read);
    uint32_t id = 0;
    for (const Spec& spec : kSpecs) {
      IndexedPiece p;
      p.Artist = spec.Artist;
      p.Title = spec.Title;
      p.File = s.Root + "/" + p.Artist + " - " + p.Title + ".wav";
      // Ids count from 1 in kSpecs order.
      p.Track = ++id;  // indexed in this order into an empty catalogue
      auto info = s.Db->track(p.Track);
      // Guards against a folder whose stamp matches but whose catalogue does not hold the expected
      // pieces under those ids.
      if (!info || info->Artist != p.Artist || info->Title != p.Title)
        throw std::runtime_error("the shared catalogue does not hold " + p.Title);
      p.Excerpt = s.Root + "/excerpt" + std::to_string(spec.Seed) + ".amr";
      s.Pieces.push_back(p);
    }
    s.UnknownExcerpt = s.Root + "/unknown.amr";
    s.NoiseExcerpt = s.Root + "/noise.amr";
    return s;
  }();
  return shared;
}

}  // namespace zuk::recog::test
