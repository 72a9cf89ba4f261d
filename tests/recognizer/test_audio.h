// SPDX-License-Identifier: GPL-3.0-or-later
// Audio fixtures made on the spot: pieces of synthetic music from sox, the client's AMR-NB
// excerpt from ffmpeg (the converter's own command line), a temporary folder for them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zuk::recog::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return Path; }
  std::string file(const std::string& name) const { return Path + "/" + name; }

 private:
  std::string Path;
};

// Runs a program (searched like the converter) with these arguments; returns its exit code and
// puts its output lines into Output when given.
int runProgram(const std::vector<std::string>& Arguments, std::string* Output = nullptr);
// Runs a program (found through PATH, or by its path) and keeps the bytes it writes to standard
// output and error as they are, UTF-8 included; returns its exit code, -1 when it did not run.
int runProgramBytes(const std::vector<std::string>& Arguments, std::string& Output);

enum class Texture { Melody, Chords, Fifths, Rhythm };

// A piece of Seconds of music: notes drawn from Seed, each NoteSeconds long, as a 44.1 kHz
// mono WAVE file. Throws when sox fails.
void makePiece(const std::string& Path, uint32_t Seed, Texture Kind, double NoteSeconds, double Seconds);
void makeNoise(const std::string& Path, double Seconds);

// The converter's excerpt: skip 10 s, keep 15 s, AMR-NB mono 8000 Hz 12.2 kbit/s. Throws on failure.
void encodeClientSample(const std::string& Input, const std::string& AmrOutput);

std::string readBytes(const std::string& Path);
void writeBytes(const std::string& Path, const std::string& Bytes);

}  // namespace zuk::recog::test
