// SPDX-License-Identifier: GPL-3.0-or-later
// The tags Ogg Vorbis, Ogg Opus and FLAC files carry themselves: Vorbis comments ("NAME=value"
// fields in order, and the encoder's vendor string), in the comment header packet of an Ogg
// stream or in the VORBIS_COMMENT metadata block of a FLAC file.
//
// A file that carries an ID3v2 tag in front of its Ogg or FLAC data (or an ID3v1 tag after it)
// is recognised all the same; loading carries that tag's title and artist into the comments when
// they lack them, and the next save removes the ID3 tags, so that the file is again what its
// format says.
//
// Conventions, as in the rest of the tag library: nothing throws to the caller, every file
// operation returns a CommentResult; files are opened and changed only through the file layer
// (support/); a save that is refused or fails leaves the file byte for byte as it was, and a
// save killed at any moment leaves the old file or the new one. Field names are ASCII and
// compared without regard to case; values are UTF-8 in the file and UTF-16 (std::u16string) in
// the text accessors.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tags/tag_stream.h"

namespace zuk {

// What a file holds, as far as its own tags go.
enum class AudioFormat {
  Other,      // none of the formats below: MP3, WAVE, AIFF... (the ID3 tags are theirs)
  OggVorbis,  // an Ogg stream whose first logical stream is Vorbis
  OggOpus,    // an Ogg stream whose first logical stream is Opus
  Flac,       // a native FLAC file ("fLaC")
  OggOther,   // an Ogg stream of another codec (Theora, FLAC in Ogg, Speex...): its tags are not
              // written by this library, and an ID3 tag must not be put in front of it either
};

// The name of a format for people and for JSON: "Ogg Vorbis", "Ogg Opus", "FLAC", "Ogg", "other".
const char* audioFormatName(AudioFormat format);

// Tells the format from the file's first bytes, after an ID3v2 tag in front of them if there is
// one. Other when the file cannot be opened or read.
AudioFormat detectAudioFormat(const std::string& fileName);
// The same on an open stream (its position is not kept).
AudioFormat detectAudioFormat(TagStream& stream);

enum class CommentResult : int {
  Success = 0,
  NotSupportedFormat = 1,   // not Ogg Vorbis, Ogg Opus or FLAC, or a layout this library does not
                            // rewrite (a multiplexed Ogg stream, say)
  OpeningFile = 2,          // missing, not a regular file, or no permission
  ReadingFile = 3,
  WritingFile = 4,
  DamagedFile = 5,          // truncated pages, wrong checksums, lengths past their packet or block
  TooLarge = 6,             // the comments exceed what the library holds (64 MiB, 4 Mi fields)
                            // or what the format can store (a FLAC block holds less than 16 MiB)
  NeedExclusiveAccess = 7,  // another program holds the file
  Error = 0xFFFF,           // anything else (memory ran out)
};

// The English text of a result, such as "Error: the file is damaged."
std::u16string commentResultMessage(CommentResult result);

// The comments of one file: loaded from it, changed in memory, saved back into it.
class VorbisComments {
 public:
  VorbisComments() = default;

  // Reads the comments of an Ogg Vorbis, Ogg Opus or FLAC file. On any result but Success the
  // object is empty (format() says what the file was, when that was found out).
  CommentResult load(const std::string& fileName);
  // The same on an open stream (from its start); used by zuk-tag show to read through one open.
  CommentResult load(TagStream& stream);

  // Writes the comments into the file they were loaded from (or another file of the same
  // format): the header packets or the metadata block are rebuilt, everything else is kept byte
  // for byte (in Ogg, pages after the headers get new sequence numbers and checksums when the
  // number of header pages changes). An ID3v2 tag in front and an ID3v1 tag at the end are
  // removed. NotSupportedFormat when the file is not of the format loaded.
  CommentResult save(const std::string& fileName) const;

  AudioFormat format() const { return format_; }
  const std::string& vendor() const { return vendor_; }
  void setVendor(std::string vendor) { vendor_ = std::move(vendor); }

  // The fields in file order. A field is the bytes "NAME=value": its name is what comes before
  // the first "=", its value (UTF-8) what follows. A field without "=" is all name, with an empty
  // value, and is written back as it was. The views stay valid until the next change.
  size_t count() const { return entries_.size(); }
  std::string_view field(size_t i) const;
  std::string_view name(size_t i) const;
  std::string_view valueAt(size_t i) const;
  // The value (UTF-8) of the first field named `name`; empty when there is none.
  std::string value(std::string_view name) const;
  // The same as UTF-16 (invalid UTF-8 becomes U+FFFD).
  std::u16string text(std::string_view name) const;
  std::u16string title() const { return text("TITLE"); }
  std::u16string artist() const { return text("ARTIST"); }

  // Sets the field `name`: the first field of that name takes the new value where it stands,
  // later fields of the same name are removed, and a new field goes to the end when there was
  // none. Every other field keeps its place and bytes. False for a name that the format does not
  // allow (empty, or a byte outside 0x20..0x7D, or "=").
  bool setValue(std::string_view name, std::string_view utf8Value);
  bool setText(std::string_view name, std::u16string_view text);
  bool setTitle(std::u16string_view title) { return setText("TITLE", title); }
  bool setArtist(std::u16string_view artist) { return setText("ARTIST", artist); }
  // Appends a field even when one of that name exists (several ARTIST fields are allowed).
  bool addValue(std::string_view name, std::string_view utf8Value);
  // Removes every field named `name`; returns how many went.
  size_t remove(std::string_view name);
  // Removes every field (the vendor string stays).
  void clear();

  // Whether the loaded file carried an ID3v2 tag in front of its data or an ID3v1 tag after it
  // (both go on the next save), and whether the title or artist among the fields came from them.
  bool hasId3Tags() const { return id3v2Size_ > 0 || id3v1Size_ > 0; }
  bool carriedFromId3() const { return carried_; }

  // A valid field name: at least one byte, each 0x20..0x7D except "=".
  static bool validName(std::string_view name);

 private:
  friend struct VorbisCommentCodec;
  AudioFormat format_ = AudioFormat::Other;
  std::string vendor_;
  // The fields' bytes, one after another, and where each lies in them: a million short fields
  // cost a few bytes each beyond their text.
  struct Entry {
    uint32_t offset;
    uint32_t length;
    uint32_t nameLength;
  };
  std::string pool_;
  std::vector<Entry> entries_;
  int64_t id3v2Size_ = 0;  // bytes of ID3 tag in front of the stream, 0 for none
  int64_t id3v1Size_ = 0;  // bytes of ID3v1 tag after it, 0 or 128
  bool carried_ = false;
};

}  // namespace zuk
