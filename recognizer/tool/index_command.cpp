// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/tool/index_command.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "recognizer/catalogue/forwarding_catalogue.h"
#include "recognizer/catalogue/indexer.h"
#include "recognizer/catalogue/track_names.h"
#include "recognizer/catalogue/utf8_text.h"
#include "recognizer/fingerprint/audio_probe.h"
#include "recognizer/tool/command_support.h"
#include "recognizer/tool/library_walk.h"
#include "recognizer/tool/progress_bar.h"

namespace zuk::recog {
namespace {

// The file in a catalogue's folder that says the user was told it could not be compacted.
constexpr const char* kNotCompactedMark = "not-compacted";

// The catalogue as the workers share it: reads go straight through, the changes one at a time.
class SerialWrites final : public ForwardingCatalogue {
 public:
  using ForwardingCatalogue::ForwardingCatalogue;
  uint32_t putTrack(const TrackInfo& Info, const Fingerprint& Print) override {
    std::lock_guard<std::mutex> hold(Lock);
    return Inner.putTrack(Info, Print);
  }
  bool removeTrack(uint32_t Id) override {
    std::lock_guard<std::mutex> hold(Lock);
    return Inner.removeTrack(Id);
  }

 private:
  std::mutex Lock;
};

enum class Verdict { Indexed, Unchanged, NotAudio, Failed };

struct FileResult {
  Verdict Kind = Verdict::Failed;
  std::string Error;
  IndexOutcome Outcome;
};

// Indexed before, and neither its size nor its modification time has changed since.
bool unchanged(const Catalogue& db, const FoundFile& f) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(f.Path, ec);
  if (ec) return false;
  std::optional<uint32_t> id = db.trackOfFile(canonical.string());
  std::optional<TrackInfo> t = id ? db.track(*id) : std::nullopt;
  return t && t->FileSize == f.Size && t->FileModified == f.Modified;
}

FileResult indexOne(Catalogue& db, const FoundFile& f, bool force) {
  FileResult r;
  if (!force && unchanged(db, f)) {
    r.Kind = Verdict::Unchanged;
    return r;
  }
  // Covers, booklets and playlists beside the music are passed over, also when they are named (as
  // a shell's "~/Music/*" names them): only audio that cannot be indexed is a failure.
  if (!holdsAudio(f.Path)) {
    r.Kind = Verdict::NotAudio;
    return r;
  }
  r.Outcome = indexFile(db, f.Path);
  r.Kind = r.Outcome.Stored ? Verdict::Indexed : Verdict::Failed;
  r.Error = r.Outcome.Error;
  return r;
}

class IndexRun {
 public:
  IndexRun(const IndexOptions& Options, LibraryWalk& Walk)
      : Options(Options), Walk(Walk), Bar(Options.Quiet ? nullptr : stderr),
        LinePerFile(!Options.Quiet && !isatty(STDOUT_FILENO)) {
    Figures.FilesTotal = Walk.Files.size() + Walk.Problems.size();
    Figures.FilesDone = Walk.Problems.size();
    for (const FoundFile& f : Walk.Files) Figures.BytesTotal += f.Size;
    for (const WalkProblem& p : Walk.Problems) failed(p.Path, p.Reason);
  }

  // Runs the workers; false when the catalogue failed (Fatal says why).
  bool run(Catalogue& Db) {
    SerialWrites shared(Db);
    unsigned workers = Options.Workers != 0 ? Options.Workers : std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::min<size_t>(workers, std::max<size_t>(1, Walk.Files.size())));
    Start = std::chrono::steady_clock::now();
    Bar.update(figures(), true);
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&] { work(shared); });
    threads.clear();  // joins
    Bar.finish();
    return Fatal.empty();
  }

  int finish() {
    // On a terminal the bar stood in for the lines of the files; those passed over are named now.
    if (!LinePerFile && !Options.Quiet)
      for (const std::string& path : NotAudioFiles) fmt::print("not audio {}\n", loggable(path));
    std::string summary = fmt::format("indexed {}, skipped {} unchanged, failed {}", Indexed, Unchanged, Failures.size());
    if (NotAudio > 0) summary += fmt::format(", passed over {} that are not audio", NotAudio);
    summary += fmt::format(" ({:.1f} h of audio in {})", Figures.AudioSeconds / 3600, clockText(elapsed()));
    fmt::print("{}\n", summary);
    std::fflush(stdout);
    for (const auto& [path, reason] : Failures) complain("failed: " + path + ": " + reason);
    return Failures.empty() ? 0 : kExitFilesFailed;
  }

  const std::string& fatal() const { return Fatal; }
  size_t stored() const { return Indexed; }

 private:
  double elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(); }

  ProgressFigures figures() {
    Figures.ElapsedSeconds = elapsed();
    return Figures;
  }

  void work(Catalogue& db) {
    for (size_t i = Next++; i < Walk.Files.size() && !Stop; i = Next++) {
      const FoundFile& f = Walk.Files[i];
      FileResult r;
      try {
        r = indexOne(db, f, Options.Force);
      } catch (const CatalogueError& e) {
        std::lock_guard<std::mutex> hold(Lock);
        if (Fatal.empty()) Fatal = e.what();
        Stop = true;
        return;
      }
      record(f, r);
    }
  }

  void record(const FoundFile& f, const FileResult& r) {
    std::lock_guard<std::mutex> hold(Lock);
    ++Figures.FilesDone;
    switch (r.Kind) {
      case Verdict::Unchanged:
        ++Unchanged;
        Figures.BytesTotal -= f.Size;
        line(fmt::format("unchanged {}", loggable(f.Path)));
        break;
      case Verdict::NotAudio:
        ++NotAudio;
        if (!LinePerFile) NotAudioFiles.push_back(f.Path);
        Figures.BytesTotal -= f.Size;
        line(fmt::format("not audio {}", loggable(f.Path)));
        break;
      case Verdict::Indexed: {
        ++Indexed;
        Figures.BytesDone += f.Size;
        Figures.AudioSeconds += r.Outcome.Seconds;
        const IndexOutcome& o = r.Outcome;
        // Names from outside, each escaped and bounded, so that one file stays one line.
        line(fmt::format("indexed {}: {} - {} (from the {}; {})", loggable(f.Path), loggable(o.Names.Artist),
                         loggable(o.Names.Title), o.Names.Source, clockText(o.Seconds)));
        for (auto [cut, what] : {std::pair{o.Names.ArtistCut, "artist"}, std::pair{o.Names.TitleCut, "title"}})
          if (cut) complain(fmt::format("warning: {}: the {} was cut to its first {} bytes", f.Path, what, kMaxNameBytes));
        break;
      }
      case Verdict::Failed:
        Figures.BytesDone += f.Size;
        failed(f.Path, r.Error);
        break;
    }
    Bar.update(figures(), Figures.FilesDone == Figures.FilesTotal);
  }

  void failed(const std::string& path, const std::string& reason) {
    Failures.emplace_back(path, reason);
    line(fmt::format("failed {}: {}", loggable(path), loggable(reason)));
  }

  void line(const std::string& text) {
    if (!LinePerFile) return;
    fmt::print("{}\n", text);
    std::fflush(stdout);
  }

  const IndexOptions& Options;
  LibraryWalk& Walk;
  ProgressBar Bar;
  const bool LinePerFile;
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  std::atomic<size_t> Next{0};
  std::atomic<bool> Stop{false};

  std::mutex Lock;  // guards everything below
  ProgressFigures Figures;
  size_t Indexed = 0, Unchanged = 0, NotAudio = 0;
  std::vector<std::pair<std::string, std::string>> Failures;
  std::vector<std::string> NotAudioFiles;  // kept only where no line named them
  std::string Fatal;
};

}  // namespace

int runIndex(const IndexOptions& Options) {
  size_t stored = 0;
  int code = withCatalogue(Options.Db, CatalogueUse::Write, [&](Catalogue& db) {
    LibraryWalk walk = walkLibrary(Options.Paths);
    IndexRun run(Options, walk);
    if (!run.run(db)) throw CatalogueError(run.fatal());
    stored = run.stored();
    return run.finish();
  });
  // The catalogue, closed again, gives back the room its changes left; while a serve or another
  // index has it open it stays as it is until a later run. That is said once: a mark in the
  // catalogue's folder remembers it until a run compacts it again.
  if (stored > 0) {
    try {
      const std::filesystem::path told = std::filesystem::path(Options.Db) / kNotCompactedMark;
      std::error_code ec;
      if (compactCatalogue(Options.Db)) {
        std::filesystem::remove(told, ec);
      } else if (!Options.Quiet && !std::filesystem::exists(told, ec)) {
        complain("the catalogue is in use by another program (such as a running service), so it is not compacted "
                 "until an index finds it free; this is said once");
        std::ofstream{told};
      }
    } catch (const CatalogueError& e) {
      complain(e.what());
      return kExitCatalogue;
    }
  }
  return code;
}

Command addIndexCommand(CLI::App& Program) {
  auto options = std::make_shared<IndexOptions>();
  CLI::App* command = Program.add_subcommand(
      "index", "Fingerprint audio files and folders (walked recursively, hidden entries skipped) into the "
               "catalogue. Names come from the ID3v2 tag, the container's tags, or a file name "
               "\"Artist - Title.ext\". Unchanged files are skipped; changed ones indexed again");
  addDbOption(*command, options->Db);
  command->add_option("FILE", options->Paths, "Audio files and folders");
  command->add_flag("--force", options->Force, "Index unchanged files too");
  command->add_flag("-q,--quiet", options->Quiet, "Print only the summary and the failures");
  command->add_option("-j,--jobs", options->Workers, "Files indexed at once (default: one per core)")
      ->check(wholeNumberFrom(1, 4096));
  command->footer("Exit code 0 when every file was indexed or skipped as unchanged, 1 when some failed "
                  "(they are listed at the end with their reasons).");
  return {command, [options] {
            if (options->Paths.empty()) {
              complain("index: name the folders or files to index (for example ~/Music)");
              return kExitUsage;
            }
            return runIndex(*options);
          }};
}

}  // namespace zuk::recog
