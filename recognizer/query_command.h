// "query": names audio files from the catalogue directly, the way the service would name the
// excerpt ZUK sends of them, without going through HTTP.
#pragma once
#include <string>
#include <vector>

namespace zuk::recog {

// The part of a file that is matched: by default what ZUK cuts (15 s from 10 s in).
struct ExcerptWindow {
  bool Whole = false;
  double Start = 10;
  double Length = 15;
};

// The samples [First, First + Count) of a decoded file of Total samples at Rate that Window takes.
// A window reaching past the end is moved back to end with the file (so a short file, or a
// sample that is itself an excerpt, is taken whole).
struct SampleRange {
  size_t First = 0;
  size_t Count = 0;
};
SampleRange excerptRange(const ExcerptWindow& Window, size_t Total, int Rate);

struct QueryOptions {
  std::string Db;
  std::vector<std::string> Files;
  ExcerptWindow Window;
  bool Json = false;
};

// Exit code: 0 when every file was named, 1 when some were not recognised or not readable.
int runQuery(const QueryOptions& Options);

}  // namespace zuk::recog
