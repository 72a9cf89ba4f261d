// zuk-tag set and remove: the ID3v2 and ID3v1 changes the recognition workflow makes, one file
// at a time. Every failed save or removal is reported as "zuk-tag: FILE: CODE TEXT".
#include "tags/ID3v1Library.h"
#include "tags/ID3v2Library.h"
#include "support/codepage.h"
#include "cli/commands.h"
#include "cli/messages.h"

namespace zuk {

int setCommand(const std::string& file, const SetRequest& request) {
  int status = 0;
  TID3v2Tag v2;
  // Whatever it finds: a file without a tag gets a new one. A tag that could not be read (memory
  // ran out, the file failed) is not replaced by one that lacks its frames.
  int loaded = v2.LoadFromFile(file);
  if (loaded == ID3V2LIBRARY_ERROR) {
    reportFailure(file, loaded, id3v2Message(loaded));
    return 1;
  }
  if (request.titleGiven) v2.SetUnicodeText("TIT2", zuk::fromUtf8(request.title));
  if (request.artistGiven) v2.SetUnicodeText("TPE1", zuk::fromUtf8(request.artist));
  for (const auto& [id, text] : request.frames) v2.SetUnicodeText(id, zuk::fromUtf8(text));
  int code = v2.SaveToFile(file);
  if (code != ID3V2LIBRARY_SUCCESS) {
    reportFailure(file, code, id3v2Message(code));
    status = 1;
  }
  if (request.v1) {
    // As the workflow does: a fresh tag with only title and artist, in the configured code page.
    TID3v1Tag v1;
    v1.Title = zuk::toAnsi(zuk::fromUtf8(request.title));
    v1.Artist = zuk::toAnsi(zuk::fromUtf8(request.artist));
    code = v1.SaveToFile(file);
    if (code != ID3V1LIBRARY_SUCCESS) {
      reportFailure(file, code, id3v1ChangeMessage(code, false));
      status = 1;
    }
  }
  return status;
}

int removeCommand(const std::string& file, bool v2, bool v1) {
  int status = 0;
  if (!v2 && !v1) v2 = v1 = true;
  if (v2) {
    int code = ID3v2RemoveTag(file);
    if (code != ID3V2LIBRARY_SUCCESS) {
      reportFailure(file, code, id3v2Message(code));
      status = 1;
    }
  }
  if (v1) {
    int code = ID3v1RemoveTag(file);
    if (code != ID3V1LIBRARY_SUCCESS) {
      reportFailure(file, code, id3v1ChangeMessage(code, true));
      status = 1;
    }
  }
  return status;
}

}  // namespace zuk
