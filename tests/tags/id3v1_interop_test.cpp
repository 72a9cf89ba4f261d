// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v1 tags against outside readers and writers: what we write, mutagen, exiftool, eyeD3 and
// id3v2 read back field for field, and what they write, we read the same. Each tool that is not
// installed skips its part.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tags/ID3v1Library.h"
#include "support/codepage.h"
#include "tests/tags/id3v1_test_util.h"

using namespace id3v1_test;

namespace {

// The fields as UTF-8 text.
struct Fields {
  std::string title, artist, album, year, comment;
  int track = 0;
  std::string genre;
};

std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << "{" << f.title << "|" << f.artist << "|" << f.album << "|" << f.year << "|" << f.comment << "|"
            << f.track << "|" << f.genre << "}";
}

// EXPECT_EQ needs this to compare a reader's result with a case, and operator<< above gives gtest
// a readable value on failure.
bool operator==(const Fields& a, const Fields& b) {
  return a.title == b.title && a.artist == b.artist && a.album == b.album && a.year == b.year &&
         a.comment == b.comment && a.track == b.track && a.genre == b.genre;
}

// command -v exits 0 only when the shell finds the name, whether on PATH or given as a path such
// as /usr/bin/python3.
bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its standard output.
std::string run(const std::string& command) {
  // Standard error is discarded, and a failed popen gives an empty string, which the readers then
  // parse as no fields.
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Tabs are not stripped; readEyeD3 removes those separately.
std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Each byte becomes the code point of the same value, which is the Latin-1 mapping, and the result
// is encoded as UTF-8.
std::string latin1ToUtf8(const std::string& s) {
  std::u16string u;
  for (unsigned char c : s) u.push_back(char16_t(c));
  return zuk::toUtf8(u);
}

// Each line is split at its first sep, so a value may itself contain sep. emplace keeps the first
// line for a repeated key.
std::map<std::string, std::string> keyValues(const std::string& text, char sep) {
  std::map<std::string, std::string> kv;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(sep);
    if (at != std::string::npos) kv.emplace(line.substr(0, at), line.substr(at + 1));
  }
  return kv;
}

// Missing keys read as empty through operator[]. The comment value starts with a fixed prefix that
// is cut off, and an empty TRCK gives track 0.
Fields readMutagen(const std::string& file) {
  auto kv = keyValues(run("mutagen-inspect '" + file + "'"), '=');
  Fields f{kv["TIT2"], kv["TPE1"], kv["TALB"], kv["TDRC"], kv["COMM"], 0, kv["TCON"]};
  const std::string commPrefix = "ID3v1 Comment=eng=";
  if (f.comment.rfind(commPrefix, 0) == 0) f.comment = f.comment.substr(commPrefix.size());
  f.track = kv["TRCK"].empty() ? 0 : std::stoi(kv["TRCK"]);
  return f;
}

// exiftool prints a JSON array, and [0] takes this file's object. Values that are not strings are
// turned into their JSON text, so a number 1999 becomes "1999".
Fields readExiftool(const std::string& file) {
  auto j = nlohmann::json::parse(run("exiftool -j -ID3v1:all '" + file + "'"))[0];
  auto text = [&](const char* key) {
    if (!j.contains(key)) return std::string();
    return j[key].is_string() ? j[key].get<std::string>() : j[key].dump();
  };
  return {text("Title"), text("Artist"), text("Album"),
          text("Year"),  text("Comment"), j.contains("Track") ? j["Track"].get<int>() : 0,
          text("Genre")};
}

// The text of `line` after `prefix`, or nothing when the line does not begin with it.
bool after(const std::string& line, const std::string& prefix, std::string& rest) {
  if (line.rfind(prefix, 0) != 0) return false;
  rest = line.substr(prefix.size());
  return true;
}

// "Rock (id 17)" or "Rock (17)" -> "Rock".
std::string genreName(const std::string& s) {
  size_t open = s.rfind(" (");
  return open == std::string::npos ? s : s.substr(0, open);
}

// The track line also carries the genre after "genre: " (7 characters). The track text before it
// is trimmed of spaces and tabs on both sides, and genreName keeps only the genre's name. The
// comment is the line after the one starting "Comment: [Description: ".
Fields readEyeD3(const std::string& file) {
  std::istringstream out(run("eyeD3 --no-color -1 '" + file + "'"));
  Fields f;
  std::string line, rest;
  while (std::getline(out, line)) {
    if (after(line, "title: ", f.title) || after(line, "artist: ", f.artist) || after(line, "album: ", f.album) ||
        after(line, "release date: ", f.year))
      continue;
    if (after(line, "track:", rest)) {
      size_t genre = rest.find("genre: ");
      std::string track = rtrim(rest.substr(0, genre));
      while (!track.empty() && (track[0] == ' ' || track[0] == '\t')) track.erase(0, 1);
      while (!track.empty() && track.back() == '\t') track.pop_back();
      f.track = track.empty() ? 0 : std::stoi(track);
      if (genre != std::string::npos) f.genre = genreName(rest.substr(genre + 7));
    } else if (after(line, "Comment: [Description: ", rest)) {
      std::getline(out, f.comment);
    }
  }
  // Trailing blanks are trimmed only after the loop, once every field has been stored.
  f.title = rtrim(f.title);
  f.artist = rtrim(f.artist);
  f.album = rtrim(f.album);
  f.year = rtrim(f.year);
  return f;
}

// id3v2 -l prints the tag's raw bytes (Latin-1) in columns: a 9-byte label, a field of 30 and
// two blanks, then the next label.
Fields readId3v2Tool(const std::string& file) {
  std::istringstream out(run("id3v2 -l '" + file + "'"));
  Fields f;
  std::string line, rest;
  auto column = [&](size_t from, size_t n) { return line.size() > from ? line.substr(from, n) : std::string(); };
  while (std::getline(out, line)) {
    if (after(line, "Title  : ", rest)) {
      f.title = latin1ToUtf8(rtrim(column(9, 30)));
      f.artist = latin1ToUtf8(rtrim(column(49, std::string::npos)));
    } else if (after(line, "Album  : ", rest)) {
      f.album = latin1ToUtf8(rtrim(column(9, 30)));
      f.year = rtrim(column(47, 4));
      f.genre = genreName(column(60, std::string::npos));
    } else if (after(line, "Comment: ", rest)) {
      f.comment = latin1ToUtf8(rtrim(column(9, 30)));
      std::string track = column(48, std::string::npos);
      f.track = track.empty() ? 0 : std::stoi(track);
    }
  }
  return f;
}

// Loads with our reader and turns each field from the ANSI code page set in SetUpTestSuite into
// UTF-8, so it compares directly with the tools' output.
Fields ours(const std::string& file) {
  TID3v1Tag t;
  EXPECT_EQ(t.LoadFromFile(file), ID3V1LIBRARY_SUCCESS);
  auto u = [](const std::string& s) { return zuk::toUtf8(zuk::fromAnsi(s)); };
  return {u(t.Title), u(t.Artist), u(t.Album), u(t.Year), u(t.Comment), t.Track, u(t.Genre)};
}

class ID3v1Interop : public ::testing::Test {
 protected:
  // CP1252 makes the accented letters in the cases single bytes in the tag. ffmpeg writes one
  // second of MP3 with metadata and both tag versions turned off, so the only tag in each test
  // file is the one a test adds. If ffmpeg is missing or fails, plain_ stays short and SetUp skips
  // every test.
  static void SetUpTestSuite() {
    zuk::setCodePage("CP1252");
    scratch_ = std::make_unique<zuk::test::TempDir>("zuk-id3v1");
    dir_ = scratch_->path.string();
    // One second of MPEG audio without any tag.
    run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -b:a 32k "
        "-map_metadata -1 -id3v2_version 0 -write_id3v1 0 -write_xing 0 '" + dir_ + "/plain.mp3'");
    plain_ = readFile(dir_ + "/plain.mp3");
  }
  static void TearDownTestSuite() { scratch_.reset(); }
  void SetUp() override {
    if (plain_.size() < 1000) GTEST_SKIP() << "ffmpeg could not make an MP3 file";
  }
  // Each case writes a fresh copy of the untagged audio under its own name, so no case sees
  // another's tag.
  std::string fresh(const std::string& name) {
    writeFile(dir_ + "/" + name, plain_);
    return dir_ + "/" + name;
  }
  static inline std::unique_ptr<zuk::test::TempDir> scratch_;
  static inline std::string dir_;
  static inline Bytes plain_;
};

const std::string k30 = "abcdefghijklmnopqrstuvwxyz0123";

}  // namespace

// Each case is saved by us, checked against the untouched audio prefix, read by our own loader,
// then read by each installed tool except the one named in notFor. The third case fills every text
// field to 30 bytes, which leaves no room for a track.
TEST_F(ID3v1Interop, OthersReadWhatWeWrite) {
  struct Case {
    Fields fields;
    const char* notFor;  // a reader that reads this tag its own way
  } cases[] = {
      {{"Title X", "Artist Y", "Album Z", "1999", "A comment", 7, "Rock"}, ""},
      {{"Caf\u00e9 Noir", "Bj\u00f6rk M\u00fcller", "\u00c7a ira", "2024", "na\u00efve", 12, "Jazz"}, ""},
      // Full fields: revision 1.0, no track. mutagen takes byte 126 for a track whenever it is not
      // a blank, even after a comment of 30 bytes.
      {{k30, k30, k30, "1970", k30, 0, "Blues"}, "mutagen-inspect"},
  };
  using Reader = Fields (*)(const std::string&);
  const std::pair<const char*, Reader> readers[] = {
      {"mutagen-inspect", readMutagen}, {"exiftool", readExiftool}, {"eyeD3", readEyeD3}, {"id3v2", readId3v2Tool}};
  int n = 0;
  for (const auto& [c, notFor] : cases) {
    std::string file = fresh("ours" + std::to_string(n++) + ".mp3");
    TID3v1Tag tag;
    // Year and Genre are plain ASCII and are not converted.
    auto ansi = [](const std::string& s) { return zuk::toAnsi(zuk::fromUtf8(s)); };
    tag.Title = ansi(c.title);
    tag.Artist = ansi(c.artist);
    tag.Album = ansi(c.album);
    tag.Year = c.year;
    tag.Comment = ansi(c.comment);
    tag.Track = uint8_t(c.track);
    tag.Genre = c.genre;
    ASSERT_EQ(tag.SaveToFile(file), ID3V1LIBRARY_SUCCESS);
    // The file must begin with the audio exactly as it was; only the bytes after plain_.size() may
    // differ.
    EXPECT_EQ(readFile(file), plain_ + readFile(file).substr(plain_.size()));
    EXPECT_EQ(ours(file), c);
    for (const auto& [tool, read] : readers) {
      if (!haveTool(tool) || std::string(tool) == notFor) continue;
      EXPECT_EQ(read(file), c) << tool;
    }
  }
}

// %F is replaced with the quoted path, and each command must exit 0. The id3v2 case writes genre
// byte 8, which reads as Jazz. The mutagen case adds no comment, so an empty one is expected, and
// its accented letters all exist in CP1252.
TEST_F(ID3v1Interop, WeReadWhatOthersWrite) {
  struct Case {
    const char* tool;
    std::string command;  // %F is the file
    Fields expected;
  } cases[] = {
      {"id3v2", "id3v2 -1 -t 'Tool Title' -a 'Tool Artist' -A 'Tool Album' -y 1987 -c 'Tool comment' -T 11 -g 8 %F",
       {"Tool Title", "Tool Artist", "Tool Album", "1987", "Tool comment", 11, "Jazz"}},
      {"eyeD3",
       "eyeD3 -Q --v1 -t 'Eye Title' -a 'Eye Artist' -A 'Eye Album' -Y 2003 -n 4 -G Rock -c 'eye comment' %F",
       {"Eye Title", "Eye Artist", "Eye Album", "2003", "eye comment", 4, "Rock"}},
      {"/usr/bin/python3",
       "/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3, TIT2, TPE1, TALB, TDRC, TRCK, TCON; "
       "t = ID3(); t.add(TIT2(encoding=3, text='M\u00fctagen \u00e9t\u00e9')); t.add(TPE1(encoding=3, text='\u00c4rtist')); "
       "t.add(TALB(encoding=3, text='Alb')); t.add(TDRC(encoding=3, text='2010')); t.add(TRCK(encoding=3, text='9')); "
       "t.add(TCON(encoding=3, text='Blues')); "
       "t.save(sys.argv[1], v1=2)\" %F",
       {"M\u00fctagen \u00e9t\u00e9", "\u00c4rtist", "Alb", "2010", "", 9, "Blues"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (!haveTool(c.tool)) continue;
    SCOPED_TRACE(c.tool);
    std::string file = fresh("theirs" + std::to_string(n++) + ".mp3");
    std::string command = c.command;
    command.replace(command.find("%F"), 2, "'" + file + "'");
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    EXPECT_EQ(ours(file), c.expected);
  }
}

// Removal leaves exactly the audio the tag was appended to, as other readers see it.
TEST_F(ID3v1Interop, RemovalLeavesTheAudio) {
  // The tool's tag must add exactly 128 bytes. Removal must then restore plain_ byte for byte, and
  // exiftool must find no ID3v1 fields, which gives the default Fields.
  std::string file = fresh("removed.mp3");
  ASSERT_EQ(std::system(("id3v2 -1 -t T -a A '" + file + "' >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(readFile(file).size(), plain_.size() + 128);
  EXPECT_EQ(ID3v1RemoveTag(file), ID3V1LIBRARY_SUCCESS);
  EXPECT_EQ(readFile(file), plain_);
  if (haveTool("exiftool")) {
    EXPECT_EQ(readExiftool(file), Fields{});
  }
}
