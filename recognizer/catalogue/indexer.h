// SPDX-License-Identifier: GPL-3.0-or-later
// Indexing one audio file: decode, name, fingerprint and store it in the catalogue.
#pragma once
#include <string>

#include "recognizer/catalogue/catalogue.h"
#include "recognizer/catalogue/track_names.h"

namespace zuk::recog {

struct IndexOutcome {
  bool Stored = false;
  std::string Error;  // why the file was not stored
  uint32_t Track = 0;
  TrackNames Names;
  size_t Landmarks = 0;
  double Seconds = 0;
};

IndexOutcome indexFile(Catalogue& Target, const std::string& Path);

}  // namespace zuk::recog
