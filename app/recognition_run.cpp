// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/recognition_run.h"

#include "app/converter.h"
#include "app/tag_and_rename.h"
#include "service/answer_fields.h"
#include "support/file_names.h"
#include "support/paths.h"
#include "support/text_utils.h"

#include <cstdio>
#include <sys/stat.h>

namespace zuk {

namespace {

bool blank(const std::u16string& s) { return Trim(s).empty(); }

bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Thrown from the converter's line handler to stop it (the runner then ends the converter).
struct ConversionAbandoned {};

}  // namespace

Recognition Recognise(TID3v2Tag& tag, const std::u16string& FN, const RecognitionSteps& steps) {
  Recognition r;
  const std::string file = toFileBytes(FN);
  if (KeepsVorbisComments(file)) {
    // An Ogg or FLAC file names the song in its own tags; an ID3 tag in front of it is not its own.
    tag.Clear();
    VorbisComments comments;
    if (comments.load(file) == CommentResult::Success) {
      r.title = comments.title();
      r.artist = comments.artist();
    }
  } else if (tag.LoadFromFile(file) == 0) {
    r.title = tag.GetUnicodeText("TIT2");
    r.artist = tag.GetUnicodeText("TPE1");
  }
  if (!blank(r.artist) && !blank(r.title)) {
    r.end = RecognitionEnd::FromTags;
    return r;
  }
  r.artist.clear();
  r.title.clear();

  // Conversion. A sample left behind by a run that never reached its end must not stand in for
  // this file's when the converter fails.
  steps.clearLog();
  const std::string sample = steps.service.SampleFile.empty() ? workingFile(SampleName) : steps.service.SampleFile;
  std::remove(sample.c_str());
  // The converter may read the file only with a demuxer that reads nothing else; without the
  // list of those, it is not run at all.
  const std::vector<std::string> demuxers = AllowedDemuxers(steps.listDemuxers ? steps.listDemuxers() : ListDemuxers());
  if (demuxers.empty()) {
    r.end = RecognitionEnd::Unsupported;
    r.cause = "the converter (ffmpeg) could not be run";
    return r;
  }
  const std::atomic<bool>* abandon = steps.service.Abandon;
  auto abandoned = [&] {
    if (!abandon || !abandon->load()) return false;
    r.end = RecognitionEnd::Abandoned;
    return true;
  };
  const auto args = ConverterArguments(FN, fromFileBytes(sample), demuxers);
  const TTextHandler line = [&](const std::u16string& text) {
    if (abandon && abandon->load()) throw ConversionAbandoned{};
    steps.converterLine(text);
  };
  try {
    if (steps.convert)
      steps.convert(args, line);
    else
      ExecuteWithCallback(args, false, nullptr, line);
  } catch (const ConversionAbandoned&) {
  }
  if (abandoned()) return r;
  if (!isFile(sample)) {
    r.end = RecognitionEnd::Unsupported;
    return r;
  }

  // Register, upload, fetch the results. An empty answer ends the run at its stage; every
  // other answer goes to the log.
  ServiceOptions options = steps.service;
  options.SampleFile = sample;
  options.Failure = &r.cause;
  auto answered = [&](const std::u16string& S, RecognitionEnd failure) {
    if (abandoned()) return false;
    if (blank(S)) r.end = failure;
    else steps.logLine(S);
    return !blank(S);
  };
  // Each request, with word of when its answer is awaited.
  auto ask = [&](auto request) {
    steps.serviceWait(true);
    std::u16string answer = request();
    steps.serviceWait(false);
    return answer;
  };
  steps.logLine(u"");
  std::u16string S = ask([&] { return RequestConfig(options); });
  if (!answered(S, RecognitionEnd::NoAnswer1)) return r;
  const std::u16string DID = ReadDeviceId(S).Value;
  steps.logLine(u"DID: " + DID);
  steps.logLine(u"");

  S = ask([&] { return DoRecognition(DID, options); });
  if (!answered(S, RecognitionEnd::NoAnswer2)) return r;
  const std::u16string RID = ReadRequestId(S).Value;
  steps.logLine(u"RID: " + RID);
  steps.logLine(u"");

  S = ask([&] { return RecognitionResults(DID, RID, options); });
  if (!answered(S, RecognitionEnd::NoAnswer3)) return r;
  steps.logLine(u"");
  const SongNames song = ReadSongNames(S);
  r.artist = song.Artist;
  r.title = song.Title;
  r.end = song.Named() ? RecognitionEnd::Recognised : RecognitionEnd::UnknownArtist;
  return r;
}

}  // namespace zuk
