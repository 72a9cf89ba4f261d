#include "shared_catalogue.h"

#include <stdexcept>

#include "indexer.h"

namespace zuk::recog::test {

SharedCatalogue& sharedCatalogue() {
  static SharedCatalogue shared = [] {
    SharedCatalogue s;
    s.Dir = std::make_unique<TempDir>();
    s.DbDir = s.Dir->file("db");
    s.Db = std::make_unique<Catalogue>(s.DbDir, Catalogue::Mode::ReadWrite);
    struct Spec {
      const char* Artist;
      const char* Title;
      uint32_t Seed;
      Texture Kind;
      double Note;
      double Seconds;
    };
    const Spec specs[] = {
        {"Pluck Ensemble", "Melody in Quarters", 11, Texture::Melody, 0.25, 45},
        {"Björk Trio", "Chords Ærø", 22, Texture::Chords, 0.5, 50},
        {"Square Wave", "Fifths", 33, Texture::Fifths, 0.35, 42},
        {"Drum Line", "Swing", 44, Texture::Rhythm, 0.25, 48},
    };
    for (const Spec& spec : specs) {
      IndexedPiece p;
      p.Artist = spec.Artist;
      p.Title = spec.Title;
      p.File = s.Dir->file(p.Artist + " - " + p.Title + ".wav");
      makePiece(p.File, spec.Seed, spec.Kind, spec.Note, spec.Seconds);
      IndexOutcome r = indexFile(*s.Db, p.File);
      if (!r.Stored) throw std::runtime_error("indexing failed: " + r.Error);
      p.Track = r.Track;
      p.Excerpt = s.Dir->file("excerpt" + std::to_string(spec.Seed) + ".amr");
      encodeClientSample(p.File, p.Excerpt);
      s.Pieces.push_back(p);
    }
    std::string unknown = s.Dir->file("Unknown - Piece.wav");
    makePiece(unknown, 55, Texture::Melody, 0.3, 40);
    s.UnknownExcerpt = s.Dir->file("unknown.amr");
    encodeClientSample(unknown, s.UnknownExcerpt);
    std::string noise = s.Dir->file("noise.wav");
    makeNoise(noise, 40);
    s.NoiseExcerpt = s.Dir->file("noise.amr");
    encodeClientSample(noise, s.NoiseExcerpt);
    return s;
  }();
  return shared;
}

}  // namespace zuk::recog::test
