// SPDX-License-Identifier: GPL-3.0-or-later
// One catalogue of synthetic pieces for all tests: four pieces of different textures indexed
// under "Artist - Title" file names, each piece's AMR-NB excerpt as the client would upload it,
// and excerpts of a piece not in the catalogue and of noise. It is made once per build of the
// test program and kept in the build folder, so that the tests' many processes share it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "recognizer/stores/catalogue_lmdb.h"
#include "tests/recognizer/test_audio.h"

namespace zuk::recog::test {

struct IndexedPiece {
  std::string File;
  std::string Artist, Title;
  uint32_t Track = 0;
  std::string Excerpt;  // path of the AMR-NB excerpt taken 10 s in
};

struct SharedCatalogue {
  std::string Root;   // the folder holding everything below
  std::string DbDir;
  std::unique_ptr<Catalogue> Db;  // read-only: no test changes it
  std::vector<IndexedPiece> Pieces;
  std::string UnknownExcerpt;  // a piece that was never indexed
  std::string NoiseExcerpt;
};

SharedCatalogue& sharedCatalogue();

}  // namespace zuk::recog::test
