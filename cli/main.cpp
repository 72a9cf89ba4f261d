// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-tag: shows, sets and removes the ID3v2 and ID3v1 tags of audio files, and the Vorbis
// comments of Ogg Vorbis, Ogg Opus and FLAC files, from a terminal, and extracts pictures.
// Exit status: 0 success, 1 a file could not be opened (show, set), a save or removal failed
// (set, remove), the file holds neither tag (remove of both) or there is no picture (picture),
// 2 a usage error.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <new>
#include <tuple>

#include "cli/commands.h"
#include "cli/comment_commands.h"
#include "support/command_line.h"
#include "support/settings.h"
#include "zuk_version.h"

namespace {

// "--text ID=TEXT": a text frame identifier (four capitals or digits beginning with "T") and its
// text, split at the first "=".
bool parseTextFrame(const std::string& arg, std::pair<std::string, std::string>& out) {
  // eq != 4 refuses both a missing "=" (npos) and an identifier of another length, and once eq is
  // 4 the string has at least five characters, so the reads of arg[0] to arg[3] stay in range.
  // "TALB=Blue" gives {"TALB", "Blue"}; "TALB=" gives an empty text; "TALB=a=b" keeps "a=b" as the
  // text.
  size_t eq = arg.find('=');
  if (eq != 4 || arg[0] != 'T') return false;
  for (size_t i = 1; i < 4; ++i)
    if (!((arg[i] >= 'A' && arg[i] <= 'Z') || (arg[i] >= '0' && arg[i] <= '9'))) return false;
  out = {arg.substr(0, eq), arg.substr(eq + 1)};
  return true;
}

// A year as the tags keep it: four digits.
bool isYear(const std::string& text) {
  // Only the form is checked, not the range: "1973" and "0000" pass, "973" and "19a3" fail.
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A track number, alone or with the count of tracks: "7" or "7/12".
bool isTrackNumber(const std::string& text) {
  // With no slash, substr(0, npos) is the whole text and the second test is skipped. "7/12" checks
  // "7" and "12"; "7/" and "/12" fail on an empty part; "7/1/2" fails because "1/2" is not a whole
  // number. n only receives the parsed values and is then dropped.
  const size_t slash = text.find('/');
  uint64_t n = 0;
  return zuk::parseNumber(text.substr(0, slash), 9999, n) &&
         (slash == std::string::npos || zuk::parseNumber(text.substr(slash + 1), 9999, n));
}

// The identifiers and language of the typed frames; throws a usage error for a bad one.
void checkTypedFrames(const zuk::TypedFrames& typed) {
  // Identifiers to delete are checked for their form only, not for whether such a frame exists.
  for (const std::string& id : typed.deleteFrames)
    if (!zuk::isFrameId(id)) throw CLI::ValidationError("--delete-frame", "expected a frame identifier such as COMM, got: " + id);
  // Language codes are ISO-639-2: three lower-case letters.
  const std::string& lang = typed.language;
  // An empty --lang fails on the size test; upper case such as ENG fails the letter test.
  if (lang.size() != 3 || !std::all_of(lang.begin(), lang.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    throw CLI::ValidationError("--lang", "expected three lower-case letters such as eng, got: " + lang);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Shows, sets and removes the ID3v2 and ID3v1 tags of audio files, and the Vorbis comments of Ogg "
               "Vorbis, Ogg Opus and FLAC files.",
               "zuk-tag"};
  // Exactly one subcommand is required, which the dispatch at the end relies on: once show, set
  // and picture are ruled out, the command is remove.
  app.require_subcommand(1);
  app.set_version_flag("--version", "zuk-tag " ZUK_VERSION);

  bool json = false;
  std::vector<std::string> showFiles;
  CLI::App* show = app.add_subcommand("show", "Print the ID3v2 and ID3v1 tags of each file.");
  show->add_flag("--json", json, "One JSON object per file and line.");
  show->add_option("FILE", showFiles, "Audio files.")->required();

  // Title and artist are parsed straight into the request; album, year, track and genre go to
  // locals and are copied into it only when given, after parsing.
  zuk::SetRequest request;
  std::vector<std::string> texts;
  std::vector<std::string> setFiles;
  CLI::App* set = app.add_subcommand("set", "Set text frames of the ID3v2 tag (and an ID3v1 tag) of each file.");
  // The Option pointers are kept so that count() can tell an option given with an empty value from
  // one not given at all.
  CLI::Option* title = set->add_option("--title", request.title, "Title (frame TIT2; comment TITLE).");
  CLI::Option* artist = set->add_option("--artist", request.artist, "Artist (frame TPE1; comment ARTIST).");
  std::string album;
  CLI::Option* albumOpt = set->add_option("--album", album, "Album (frame TALB; comment ALBUM).");
  std::string year, track, genre;
  CLI::Option* yearOpt = set->add_option("--year", year, "Year, four digits (frame TYER, TDRC in version 2.4; comment DATE).");
  CLI::Option* trackOpt = set->add_option("--track", track, "Track number, as N or N/COUNT (frame TRCK; comment TRACKNUMBER).");
  CLI::Option* genreOpt = set->add_option("--genre", genre, "Genre (frame TCON; comment GENRE).");
  // One value per occurrence, and TakeAll keeps every occurrence in order, so --text can be
  // repeated; the repeatable lambda below makes the same setting.
  set->add_option("--text", texts, "A text frame, as ID=TEXT; for Ogg and FLAC a comment, as NAME=VALUE; may be repeated.")
      ->type_size(1)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  set->add_flag("--v1", request.v1, "Also save an ID3v1 tag holding only the title and artist.");
  zuk::TypedFrames& typed = request.typed;
  std::string comment, lyrics, picturePath, pictureDesc, rating, ufid;
  std::vector<std::string> userTexts, urls, userUrls;
  std::string playCount;
  uint64_t pictureType = 3;
  auto repeatable = [](CLI::Option* o) {
    o->type_size(1)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  CLI::Option* commentOpt = set->add_option("--comment", comment, "Comment (frame COMM, empty description; comment COMMENT).");
  set->add_option("--lang", typed.language, "Language of the comment and lyrics (default eng).");
  CLI::Option* lyricsOpt = set->add_option("--lyrics", lyrics, "Unsynchronised lyrics (frame USLT).");
  repeatable(set->add_option("--user-text", userTexts, "User-defined text, as DESC=TEXT (frame TXXX); may be repeated."));
  repeatable(set->add_option("--url", urls, "A URL link frame, as ID=URL (such as WOAR); may be repeated."));
  repeatable(set->add_option("--user-url", userUrls, "User-defined URL link, as DESC=URL (frame WXXX); may be repeated."));
  CLI::Option* pictureOpt = set->add_option("--picture", picturePath, "A JPEG or PNG picture (frame APIC).");
  set->add_option("--picture-type", pictureType, "The picture's type, 0 to 20 (default 3, front cover).");
  set->add_option("--picture-desc", pictureDesc, "The picture's description.");
  CLI::Option* ratingOpt = set->add_option("--rating", rating, "Rating, as EMAIL=N with N from 0 to 255 (frame POPM).");
  CLI::Option* playCountOpt = set->add_option("--play-count", playCount, "Play counter (frame PCNT).");
  CLI::Option* ufidOpt = set->add_option("--ufid", ufid, "Unique file identifier, as OWNER=ID (frame UFID).");
  repeatable(set->add_option("--delete-frame", typed.deleteFrames, "Delete every frame of this identifier; may be repeated."));
  set->add_option("FILE", setFiles, "Audio files; each must exist.")->required();

  std::string pictureFile, pictureOut;
  CLI::App* picture = app.add_subcommand("picture", "Write the first attached picture to OUT (- for standard output).");
  picture->add_option("FILE", pictureFile, "Audio file.")->required();
  picture->add_option("OUT", pictureOut, "Where the picture goes.")->required();

  bool v2 = false, v1 = false;
  std::string removeFile;
  std::vector<std::string> removeFields;
  CLI::App* remove = app.add_subcommand("remove", "Remove the named tags (both when none is named).");
  remove->add_flag("--v2", v2, "Remove the ID3v2 tag.");
  remove->add_flag("--v1", v1, "Remove the ID3v1 tag.");
  repeatable(remove->add_option("--field", removeFields,
                                "Ogg and FLAC: remove the comments of this name (all comments when none is named); may be "
                                "repeated."));
  remove->add_option("FILE", removeFile, "Audio file.")->required();

  // Ogg and FLAC files carry Vorbis comments: the options name comments, and ID3-only ones are
  // refused before anything is written.
  std::vector<std::pair<std::string, std::string>> comments;
  // setComments becomes true once any file of set takes Vorbis comments; removeComments tells
  // whether the file of remove does and picks the command run at the end.
  bool setComments = false, removeComments = false;
  // Every check below throws CLI::ValidationError, a kind of CLI::ParseError, so a bad value ends
  // in the same handler as a parse error, before any file is written.
  try {
    app.parse(argc, argv);
    if (yearOpt->count() && !isYear(year)) throw CLI::ValidationError("--year", "expected four digits such as 1973, got: " + year);
    if (trackOpt->count() && !isTrackNumber(track))
      throw CLI::ValidationError("--track", "expected a track number such as 7 or 7/12, got: " + track);
    // Each file named takes the tags of its kind; every one is checked before any is written.
    bool anyId3 = false;
    // A list that mixes formats is checked against all of them: one Ogg or FLAC file among MP3
    // files is enough to refuse every ID3-only option.
    for (const std::string& setFile : setFiles) {
      zuk::AudioFormat setFormat = zuk::detectAudioFormat(setFile);
      if (!zuk::takesComments(setFormat)) {
        anyId3 = true;
        continue;
      }
      setComments = true;
      // Each name must be registered on set, since get_option throws for an unknown one; --comment
      // is left out because it maps to the COMMENT comment.
      const char* id3Only[] = {"--v1", "--lang", "--lyrics", "--user-text", "--url", "--user-url", "--picture", "--picture-type",
                               "--picture-desc", "--rating", "--play-count", "--ufid", "--delete-frame"};
      for (const char* name : id3Only)
        if (set->get_option(name)->count())
          throw CLI::ValidationError(name, std::string("is an ID3 option; ") + setFile + " is an " +
                                               zuk::audioFormatName(setFormat) +
                                               " file, whose tags are Vorbis comments (use --title, --artist, --album, "
                                               "--year, --track, --genre, --comment or --text NAME=VALUE)");
    }
    // The comment list is built once for every Ogg and FLAC file: the named options first, in this
    // fixed order, then each --text in the order given; count() rather than emptiness decides, so
    // --title "" writes an empty TITLE.
    if (setComments) {
      for (const auto& [option, name, value] :
           {std::tuple{title, "TITLE", &request.title}, std::tuple{artist, "ARTIST", &request.artist},
            std::tuple{albumOpt, "ALBUM", &album}, std::tuple{yearOpt, "DATE", &year},
            std::tuple{trackOpt, "TRACKNUMBER", &track}, std::tuple{genreOpt, "GENRE", &genre},
            std::tuple{commentOpt, "COMMENT", &comment}})
        if (option->count()) comments.emplace_back(name, *value);
      for (const std::string& t : texts) {
        size_t eq = t.find('=');
        // Split at the first "=": "ALBUM=Blue=Green" gives the name ALBUM and the value
        // "Blue=Green".
        if (eq == std::string::npos || !zuk::VorbisComments::validName(t.substr(0, eq)))
          throw CLI::ValidationError("--text", "expected NAME=VALUE with a comment name such as ALBUM, got: " + t);
        comments.emplace_back(t.substr(0, eq), t.substr(eq + 1));
      }
    }
    // With only Ogg and FLAC files the texts were NAME=VALUE comments, which the ID3 checks below
    // would refuse ("ALBUM=Blue" has its "=" at 5, not 4); in a mixed list each text must pass
    // both checks.
    if (!anyId3) texts.clear();
    if (*remove) {
      zuk::AudioFormat format = zuk::detectAudioFormat(removeFile);
      removeComments = zuk::takesComments(format);
      // The format is decided before anything is written, so a mismatched option fails as a usage
      // error; with both flags given the message names --v1.
      if (removeComments && (v1 || v2))
        throw CLI::ValidationError(v1 ? "--v1" : "--v2", "is an ID3 option; " + removeFile + " is an " +
                                                             zuk::audioFormatName(format) +
                                                             " file, whose tags are Vorbis comments (use --field NAME, "
                                                             "or nothing to remove every comment)");
      if (!removeComments && !removeFields.empty())
        throw CLI::ValidationError("--field", "names Vorbis comments, which only Ogg and FLAC files carry");
    }
    // rfind(id, 0) == 0 is a prefix test and std::string(id, 4) drops the "="; WXXX and COMM would
    // fail parseTextFrame anyway, but this message points to the option that keeps their
    // description.
    for (const std::string& t : texts) {
      // Frames with a description (or a language) beside their text have options of their own:
      // as plain text frames they would lose it.
      for (const auto& [id, option] : {std::pair{"TXXX=", "--user-text DESC=TEXT"}, std::pair{"WXXX=", "--user-url DESC=URL"},
                                       std::pair{"COMM=", "--comment TEXT"}})
        if (t.rfind(id, 0) == 0)
          throw CLI::ValidationError("--text", std::string(id, 4) + " is not a plain text frame: use " + option);
      std::pair<std::string, std::string> frame;
      if (!parseTextFrame(t, frame))
        throw CLI::ValidationError("--text", "expected ID=TEXT with a text frame identifier such as TALB, got: " + t);
      request.frames.push_back(frame);
    }
    // Runs after parsing, so an unset --lang is checked as the default "eng".
    checkTypedFrames(typed);
    if (commentOpt->count()) typed.comment = comment;
    if (lyricsOpt->count()) typed.lyrics = lyrics;
    // splitPair refuses a missing "=" or an empty key but keeps an empty value: "MOOD=calm" gives
    // {"MOOD", "calm"}, "MOOD=" an empty text, while "=calm" and "calm" are usage errors.
    auto pairs = [](const std::vector<std::string>& args, const char* option, const char* shape,
                    std::vector<std::pair<std::string, std::string>>& out) {
      for (const std::string& a : args) {
        std::pair<std::string, std::string> p;
        if (!zuk::splitPair(a, p)) throw CLI::ValidationError(option, std::string("expected ") + shape + ", got: " + a);
        out.push_back(p);
      }
    };
    pairs(userTexts, "--user-text", "DESC=TEXT", typed.userTexts);
    pairs(urls, "--url", "ID=URL", typed.urls);
    pairs(userUrls, "--user-url", "DESC=URL", typed.userUrls);
    // The key of each --url must name a URL link frame: "WOAR=..." passes, while "WXXX=..." (which
    // has --user-url) and "TALB=..." are refused.
    for (const auto& [id, url] : typed.urls)
      if (!zuk::isUrlFrameId(id)) throw CLI::ValidationError("--url", "expected a URL frame identifier such as WOAR, got: " + id);
    // A URL is one line of printable characters: a line break or another control character would
    // be stored as it is and read back as something else.
    for (const auto& [option, list] : {std::pair{"--url", &typed.urls}, std::pair{"--user-url", &typed.userUrls}})
      for (const auto& [key, url] : *list)
        if (!zuk::isSingleLine(url)) throw CLI::ValidationError(option, "a URL may not hold a line break or control character");
    // The split is at the first "=", so the e-mail part cannot hold one; "EMAIL=196" gives 196,
    // while "EMAIL=256" and "EMAIL=-1" are refused, and the cast to uint8_t loses nothing since n
    // is at most 255.
    if (ratingOpt->count()) {
      std::pair<std::string, std::string> p;
      uint64_t n = 0;
      if (!zuk::splitPair(rating, p) || !zuk::parseNumber(p.second, 255, n))
        throw CLI::ValidationError("--rating", "expected EMAIL=N with N from 0 to 255, got: " + rating);
      typed.rating = std::make_pair(p.first, uint8_t(n));
    }
    if (playCountOpt->count()) {
      uint64_t n = 0;
      // from_chars reports an out-of-range error for a number past UINT64_MAX, so every value that
      // fits is taken; a sign or an empty text is refused.
      if (!zuk::parseNumber(playCount, UINT64_MAX, n))
        throw CLI::ValidationError("--play-count", "expected a whole number from 0 to 18446744073709551615, got: " + playCount);
      typed.playCount = n;
    }
    if (ufidOpt->count()) {
      std::pair<std::string, std::string> p;
      // Only the owner must be non-empty: "OWNER=" gives an empty identifier.
      if (!zuk::splitPair(ufid, p)) throw CLI::ValidationError("--ufid", "expected OWNER=ID, got: " + ufid);
      typed.ufid = p;
    }
    if (pictureOpt->count()) {
      if (pictureType > 20) throw CLI::ValidationError("--picture-type", "expected a picture type from 0 to 20");
      // The size limit depends on the description, written in UTF-16: with an empty one it is
      // 0x0FFFFFFF - 17 = 268435438 bytes, and each UTF-16 unit of description takes two bytes
      // more off.
      std::string error;
      std::optional<std::string> bytes =
          zuk::readPicture(picturePath, zuk::maxPictureBytes(pictureDesc), error);
      if (!bytes) throw CLI::ValidationError("--picture", picturePath + ": " + error);
      // The type comes from the content's first bytes, not the file name, so a PNG named .jpg is
      // stored as image/png.
      const std::string mime = zuk::pictureMime(*bytes);
      if (mime.empty()) throw CLI::ValidationError("--picture", picturePath + ": not a JPEG or PNG picture");
      typed.picture = zuk::PictureRequest{std::move(*bytes), mime, uint8_t(pictureType), pictureDesc};
    }
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive here as ParseErrors too and are handed to commandLineError
    // with the usage errors.
    return zuk::commandLineError(app, e, argc, argv);
  }
  // Parsing is over here; an empty string alone cannot tell whether --title or --artist was given,
  // so the request records it.
  request.titleGiven = title->count() > 0;
  request.artistGiven = artist->count() > 0;
  if (albumOpt->count()) request.album = album;
  if (yearOpt->count()) request.year = year;
  if (trackOpt->count()) request.track = track;
  if (genreOpt->count()) request.genre = genre;

  try {
    zuk::settings();  // applies the configured code page
    if (*show) return zuk::showCommand(showFiles, json);
    if (*set) {
      int status = 0;
      // Each file is dispatched by its own format, detected again here; status keeps the highest
      // code, so one failing file gives 1 while the files after it are still written.
      for (const std::string& setFile : setFiles) {
        const bool takesComments = zuk::takesComments(zuk::detectAudioFormat(setFile));
        status = std::max(status, takesComments ? zuk::setComments(setFile, comments) : zuk::setCommand(setFile, request));
      }
      return status;
    }
    if (*picture) return zuk::pictureCommand(pictureFile, pictureOut);
    // Only remove is left at this point; removeComments was set during parsing from its file's
    // format.
    if (removeComments) return zuk::removeComments(removeFile, removeFields);
    return zuk::removeCommand(removeFile, v2, v1);
  } catch (const std::bad_alloc&) {
    // Flushed first, so whatever a command already printed appears before the message.
    std::fflush(stdout);
    std::fputs("zuk-tag: not enough memory\n", stderr);
    return 1;
  }
}
