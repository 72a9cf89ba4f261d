// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/tool/progress_bar.h"

#include <fmt/core.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace zuk::recog {
namespace {

// Columns taken by UTF-8 text of characters one column wide each.
size_t columns(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

size_t terminalWidth(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string clockText(double Seconds) {
  const long total = std::lround(std::max(0.0, Seconds));
  const long h = total / 3600, m = total / 60 % 60, s = total % 60;
  return h > 0 ? fmt::format("{}:{:02}:{:02}", h, m, s) : fmt::format("{}:{:02}", m, s);
}

std::string renderProgress(const ProgressFigures& F, size_t Width) {
  std::string figures = fmt::format(" {}/{} files  {:.1f} h audio", F.FilesDone, F.FilesTotal, F.AudioSeconds / 3600);
  if (F.ElapsedSeconds > 0 && F.AudioSeconds > 0)
    figures += fmt::format("  {:.0f}× real time", F.AudioSeconds / F.ElapsedSeconds);
  if (F.BytesDone > 0 && F.BytesTotal >= F.BytesDone && F.FilesDone < F.FilesTotal) {
    double left = F.ElapsedSeconds * static_cast<double>(F.BytesTotal - F.BytesDone) / static_cast<double>(F.BytesDone);
    figures += "  " + clockText(left) + " left";
  }
  // The bar keeps one width while the figures change: it takes what the longest figures would
  // leave, between 10 and 40 columns; without that much room only the figures are shown.
  constexpr size_t kFiguresRoom = 62;  // " 9999/99999 files  999.9 h audio  999× real time  9:59:59 left"
  const size_t used = std::max(columns(figures), kFiguresRoom) + 2;
  if (Width < used + 10) return figures.substr(1);
  const size_t inner = std::min<size_t>(40, Width - used);
  const double share = F.FilesTotal == 0 ? 1.0 : static_cast<double>(F.FilesDone) / static_cast<double>(F.FilesTotal);
  const size_t full = static_cast<size_t>(share * static_cast<double>(inner));
  return fmt::format("[{}{}]{}", std::string(full, '#'), std::string(inner - full, '.'), figures);
}

ProgressBar::ProgressBar(std::FILE* Stream) : Stream(Stream && isatty(fileno(Stream)) ? Stream : nullptr) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(const ProgressFigures& Figures, bool Force) {
  if (!Stream) return;
  Last = Figures;
  auto now = std::chrono::steady_clock::now();
  if (!Force && Drawn && now - LastDraw < std::chrono::milliseconds(100)) return;
  LastDraw = now;
  draw();
}

void ProgressBar::draw() {
  // Carriage return, the line, then clear what an earlier longer line left to its right.
  fmt::print(Stream, "\r{}\x1b[K", renderProgress(Last, terminalWidth(Stream) - 1));
  std::fflush(Stream);
  Drawn = true;
}

void ProgressBar::finish() {
  if (!Stream || !Drawn) return;
  fmt::print(Stream, "\r\x1b[K");
  std::fflush(Stream);
  Drawn = false;
}

}  // namespace zuk::recog
