#include "app/recognition_run.h"

#include "support/file_names.h"
#include "support/paths.h"
#include "support/text_utils.h"

#include <cstdio>
#include <filesystem>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace zuk {

namespace {

bool blank(const std::u16string& s) { return Trim(s).empty(); }

bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file as the converter must read it: an absolute path, so that no name can be read as an
// option, a protocol or a list of inputs.
std::u16string absoluteName(const std::u16string& FN) {
  std::error_code ec;
  auto p = std::filesystem::absolute(std::filesystem::path(toFileBytes(FN)), ec);
  return ec ? FN : fromFileBytes(p.string());
}

}  // namespace

Recognition Recognise(TID3v2Tag& tag, const std::u16string& FN, const RecognitionSteps& steps) {
  Recognition r;
  if (tag.LoadFromFile(toFileBytes(FN)) == 0) {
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
  const auto args = BuildArguments(std::u16string(CMD_LINE), {absoluteName(FN), fromFileBytes(sample)});
  if (steps.convert)
    steps.convert(args, steps.converterLine);
  else
    ExecuteWithCallback(args, false, nullptr, steps.converterLine);
  if (!isFile(sample)) {
    r.end = RecognitionEnd::Unsupported;
    return r;
  }

  // Register, upload, fetch the results. An empty answer ends the run at its stage; every
  // other answer goes to the log.
  ServiceOptions options = steps.service;
  options.SampleFile = sample;
  auto answered = [&](const std::u16string& S, RecognitionEnd failure) {
    if (blank(S)) r.end = failure;
    else steps.logLine(S);
    return !blank(S);
  };
  int endPos = 0;
  steps.logLine(u"");
  std::u16string S = RequestConfig(options);
  if (!answered(S, RecognitionEnd::NoAnswer1)) return r;
  const std::u16string DID = GetValue(u"", S, u"<uid>", u"</uid>", endPos);
  steps.logLine(u"DID: " + DID);
  steps.logLine(u"");

  S = DoRecognition(DID, options);
  if (!answered(S, RecognitionEnd::NoAnswer2)) return r;
  const std::u16string RID = GetValue(u"", S, u"id=\"", u"\"", endPos);
  steps.logLine(u"RID: " + RID);
  steps.logLine(u"");

  S = RecognitionResults(DID, RID, options);
  if (!answered(S, RecognitionEnd::NoAnswer3)) return r;
  steps.logLine(u"");
  // The answer is XML: a name such as "Simon & Garfunkel" arrives as "Simon &amp; Garfunkel".
  r.artist = DecodeXmlEntities(GetValue(u"tartist id", S, u">", u"<", endPos));
  r.title = DecodeXmlEntities(GetValue(u"", S, u"<ttitle>", u"</ttitle>", endPos));
  r.end = blank(r.artist) || blank(r.title) ? RecognitionEnd::UnknownArtist : RecognitionEnd::Recognised;
  return r;
}

std::u16string RenameTarget(const std::u16string& FN, const std::u16string& base) {
  const size_t slash = FN.rfind(u'/');
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = FN.rfind(u'.');
  const std::u16string ext = dot == std::u16string::npos || dot < start ? std::u16string() : FN.substr(dot);
  return FN.substr(0, start) + base + ext;
}

bool NameFits(const std::u16string& path) {
  const std::string bytes = toFileBytes(path);
  const size_t slash = bytes.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : bytes.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = NAME_MAX;
  return name.size() <= size_t(limit);
}

}  // namespace zuk
