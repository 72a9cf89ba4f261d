// SPDX-License-Identifier: GPL-3.0-or-later
// The ID3v1 tag: the 128 bytes at the very end of an audio file holding title, artist, album,
// year, comment, genre byte and (revision 1.1) a track number. All texts are 8-bit text in the
// configured code page (zuk::toAnsi / zuk::fromAnsi convert them).
//
// File names are std::string holding the operating system's bytes (UTF-8); the std::u16string
// overloads convert with zuk::toUtf8. No operation throws: each returns one of the codes below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/tag_stream.h"
#include "tags/tag_text.h"

inline constexpr int ID3V1TAGSIZE = 128;
extern const std::string ID3V1TAGID;  // "TAG"

inline constexpr int ID3V1LIBRARY_SUCCESS = 0;
inline constexpr int ID3V1LIBRARY_ERROR = 0xFFFF;
inline constexpr int ID3V1LIBRARY_ERROR_OPENING_FILE = 3;
inline constexpr int ID3V1LIBRARY_ERROR_READING_FILE = 4;
inline constexpr int ID3V1LIBRARY_ERROR_WRITING_FILE = 5;

// The tag as it lies on disk.
struct TID3v1TagData {
  char Identifier[3];
  char Title[30];
  char Artist[30];
  char Album[30];
  char Year[4];
  char Comment[30];  // revision 1.1: 28 bytes of comment, a zero, the track number
  std::uint8_t Genre;
};
static_assert(sizeof(TID3v1TagData) == ID3V1TAGSIZE);

class TID3v1Tag {
 public:
  std::string FileName;  // the file of the last successful load or save; empty after Clear
  bool Loaded = false;
  bool Revision1 = false;  // the loaded tag had byte 125 zero (comment of 28 bytes, track)
  std::string Title;       // up to 30 bytes are stored
  std::string Artist;      // up to 30 bytes
  std::string Album;       // up to 30 bytes
  std::string Year;        // up to 4 bytes
  std::string Comment;     // up to 30 bytes; a track number is stored when it has at most 28
  std::uint8_t Track = 0;  // 0 for none
  std::string Genre;       // a name of the genre table

  TID3v1Tag();
  virtual ~TID3v1Tag();

  void Clear();
  int LoadFromFile(const std::string& FileName);
  int LoadFromFile(const std::u16string& FileName);
  // Reads the tag at the end of a file already open (at any position); FileName is recorded on
  // success.
  int LoadFromOpenFile(zuk::TagStream& File, const std::string& FileName);
  // The stream is positioned at the start of the 128 bytes to examine.
  int LoadFromStream(zuk::TagStream& TagStream);
  int SaveToFile(const std::string& FileName);
  int SaveToFile(const std::u16string& FileName);
  // The stream is positioned where an existing tag would start (128 bytes before its end).
  int SaveToStream(zuk::TagStream& TagStream);
};

// The genre table: 148 names, a genre byte is an index into it.
inline constexpr int ID3V1GENRECOUNT = 148;
extern const char* const ID3Genres[ID3V1GENRECOUNT];

// The name of a genre byte; bytes past the table read as "Other".
std::string ID3GenreDataToString(std::uint8_t GenreIndex);
// The byte of a genre name (exact, case-sensitive; "Psychadelic" is taken for "Psychedelic");
// an unknown name gives 12 ("Other").
std::uint8_t ID3GenreStringToData(const std::string& Genre);

// Cuts the ID3v1 tag off the end of a file. 0 removed; 65535 the file is missing or has no
// tag; 3 the file cannot be opened (or is held open by another program) or no temporary file
// can be made; 5 the shortened file could not be written.
int ID3v1RemoveTag(const std::string& FileName);
int ID3v1RemoveTag(const std::u16string& FileName);
