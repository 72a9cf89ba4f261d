// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of an "index" run as one line on a terminal, redrawn in place: a bar, files done
// of all, hours of audio fingerprinted, how many times faster than real time, and the time left.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zuk::recog {

struct ProgressFigures {
  size_t FilesDone = 0;
  size_t FilesTotal = 0;
  double AudioSeconds = 0;    // audio decoded and fingerprinted so far
  double ElapsedSeconds = 0;
  uint64_t BytesDone = 0;     // of the files that needed work (skipped ones cost nothing)
  uint64_t BytesTotal = 0;
};

// The line for these figures, at most Width columns wide.
std::string renderProgress(const ProgressFigures& Figures, size_t Width);

// "0:42", "12:05", "1:02:03".
std::string clockText(double Seconds);

// Draws the line on a terminal. Made for a stream that is not a terminal, it draws nothing.
class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* Stream);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool shown() const { return Stream != nullptr; }
  // Redraws, at most ten times a second unless Force.
  void update(const ProgressFigures& Figures, bool Force = false);
  // Takes the bar off the screen.
  void finish();

 private:
  void draw();
  std::FILE* Stream;
  ProgressFigures Last;
  bool Drawn = false;
  std::chrono::steady_clock::time_point LastDraw{};
};

}  // namespace zuk::recog
