// SPDX-License-Identifier: GPL-3.0-or-later
// One recognition over one audio file, free of the window: the tag check, the converter, the
// three requests and the reading of their answers. The window's runs (GeneralWork,
// GeneralWorkHidden) call it and turn its end into their messages; what it would put in the run
// log goes to a sink, so it can run on a thread of its own and be tested without a display.
#pragma once
#include "tags/ID3v2Library.h"
#include "service/KavuzoIdAPI.h"
#include "support/console_runner.h"

#include <functional>
#include <string>
#include <vector>

namespace zuk {

// How a recognition ended.
enum class RecognitionEnd {
  FromTags,       // the file's tag holds both values: nothing was converted or asked
  Recognised,     // the service named artist and title
  Unsupported,    // the converter left no sample (or the file is a list of other inputs)
  NoAnswer1,      // the registration's answer was empty
  NoAnswer2,      // the upload's answer was empty
  NoAnswer3,      // the results' answer was empty
  UnknownArtist,  // the results named no artist or no title
  Abandoned,      // given up on request (the window closed, a terminating signal): nothing said
};

struct Recognition {
  RecognitionEnd end = RecognitionEnd::Unsupported;
  std::u16string artist, title;  // set for FromTags and Recognised
  // For NoAnswer1..3: why the request got no answer, as the system or the transfer gave it
  // ("Connection refused", "no answer within 90 s"); empty when the service answered with
  // nothing. For Unsupported: empty, or why the converter could not be run at all.
  std::string cause;
  bool named() const { return end == RecognitionEnd::FromTags || end == RecognitionEnd::Recognised; }
};

// What a recognition uses of the world. Every member has a working default.
struct RecognitionSteps {
  // The run log: emptied when the conversion starts; a line of the run's own; a line of the
  // converter's output.
  std::function<void()> clearLog = [] {};
  std::function<void(const std::u16string&)> logLine = [](const std::u16string&) {};
  std::function<void(const std::u16string&)> converterLine = [](const std::u16string&) {};
  // Told when a request to the service goes out (true) and when its answer is in (false).
  std::function<void(bool)> serviceWait = [](bool) {};
  // Runs the converter with these arguments, each line of its output to the handler. By default
  // the console runner.
  std::function<void(const std::vector<std::u16string>&, const TTextHandler&)> convert;
  // The converter's listing of its demuxers (the lines of "ffmpeg -demuxers"), which decides
  // what kinds of input it may read. By default the converter's own.
  std::function<std::vector<std::u16string>()> listDemuxers;
  // Where the sample goes and where the requests go; the sample defaults to the working folder.
  // Its Abandon flag, when given, also stops the converter and ends the recognition as
  // Abandoned at the next step.
  ServiceOptions service = defaultServiceOptions();
};

// The tag check, then (unless the tag names the song) the conversion of FN into the sample and
// the three requests. The tag checked is the file's own: the Vorbis comments of an Ogg or FLAC
// file (`tag` is emptied then), the ID3v2 tag of any other file (`tag` is loaded from FN and
// keeps its frames for the writing that may follow). Errors of the steps (a sample that vanishes before the upload) propagate.
Recognition Recognise(TID3v2Tag& tag, const std::u16string& FN, const RecognitionSteps& steps);

}  // namespace zuk
