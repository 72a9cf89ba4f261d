// SPDX-License-Identifier: GPL-3.0-or-later
// zuk-recognizer index over a music folder made with sox: one worker against two (the speed-up
// from the second core), and a second run over the unchanged folder against the first (what
// skipping unchanged files saves). Figures are measured in the same run and printed as ratios.
//
//   index_library_bench PATH/TO/zuk-recognizer [PIECES] [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
  std::string out(1, '\'');
  for (char c : s) {
    if (c == '\'') out.append("'\\''");
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) == -1) {
    std::fprintf(stderr, "cannot run: %s\n", command.c_str());
    std::exit(1);
  }
}

double timed(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  run(command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH/TO/zuk-recognizer [PIECES] [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const int pieces = argc > 2 ? std::atoi(argv[2]) : 16;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 120;
  char name[] = "/tmp/zuk_index_bench_XXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  const std::string root = name;
  fs::create_directories(root + "/music");
  for (int i = 0; i < pieces; ++i) {
    // A different chord for each piece, plucked over and over with some tremolo.
    const std::string file = root + "/music/Bench Artist - Piece " + std::to_string(i) + ".wav";
    char synth[160];
    std::snprintf(synth, sizeof synth, " synth %d pluck %%%d pluck %%%d tremolo %d 60 gain -n -3 2>/dev/null", seconds,
                  i % 12, i % 12 + 4, 2 + i % 5);
    std::string sox("sox -n -r 44100 -c 2 ");
    sox.append(quoted(file)).append(synth);
    run(sox);
  }
  const std::string index = quoted(program) + " index --quiet --db ";
  std::string music(" ");
  music.append(quoted(root + "/music")).append(" >/dev/null");
  const double one = timed(index + quoted(root + "/db1") + " -j 1" + music);
  const double two = timed(index + quoted(root + "/db2") + " -j 2" + music);
  const double again = timed(index + quoted(root + "/db2") + " -j 2" + music);
  const double audio = static_cast<double>(pieces) * seconds;

  std::printf("index of %d pieces, %.1f min of audio\n", pieces, audio / 60);
  std::printf("%-34s %8.2f s  %6.0f x real time\n", "one worker (-j 1)", one, audio / one);
  std::printf("%-34s %8.2f s  %6.0f x real time  speed-up %.2f\n", "two workers (-j 2)", two, audio / two, one / two);
  std::printf("%-34s %8.2f s  %6.3f of the first run\n", "second run, nothing changed", again, again / two);
  fs::remove_all(root);
  return 0;
}
