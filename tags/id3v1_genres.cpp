// SPDX-License-Identifier: GPL-3.0-or-later
// The ID3v1 genre table and the mapping between genre names and genre bytes.
#include "tags/ID3v1Library.h"

#include <string_view>

// The stored genre byte is the index into this table. Reordering or inserting names changes how
// every existing tag reads. Bytes 148 to 255 have no entry here.
const char* const ID3Genres[ID3V1GENRECOUNT] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Trash Metal", "Anime", "JPop", "SynthPop",
};

namespace {
// The index of "Other" in the table, the fallback used in both directions of the mapping.
constexpr std::uint8_t kOtherGenre = 12;
}

// A byte at or past the table's end, such as 200, reads as the entry at index 12, "Other".
std::string ID3GenreDataToString(std::uint8_t GenreIndex) {
  return ID3Genres[GenreIndex < ID3V1GENRECOUNT ? GenreIndex : kOtherGenre];
}

// The view points either at Genre or at a string literal, and both outlive the loop.
std::uint8_t ID3GenreStringToData(const std::string& Genre) {
  // An old misspelling of index 67 is still found in tags and programs.
  std::string_view name = Genre == "Psychadelic" ? std::string_view("Psychedelic") : Genre;
  // The comparison is exact, so letter case and spacing must match: "rock" does not find "Rock"
  // and yields 12.
  for (int i = 0; i < ID3V1GENRECOUNT; ++i)
    if (name == ID3Genres[i]) return std::uint8_t(i);
  // Unknown or empty names never fail. They become "Other", so such a name reads back as "Other"
  // after a save and load.
  return kOtherGenre;
}
