// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/recognizer/test_audio.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/codepage.h"
#include "support/console_runner.h"

namespace zuk::recog::test {

TempDir::TempDir() {
  char name[] = "/tmp/zuk_recog_XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp replaced the XXXXXX in place and created the folder.
  Path = name;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(Path, ec);
}

int runProgram(const std::vector<std::string>& Arguments, std::string* Output) {
  std::vector<std::u16string> args;
  for (const std::string& a : Arguments) args.push_back(zuk::fromUtf8(a));
  // Arguments go to ExecuteWithCallback as UTF-16, and each output line comes back converted to
  // UTF-8 with a newline added.
  return ExecuteWithCallback(args, true, nullptr, [&](const std::u16string& line) {
    if (Output) *Output += zuk::toUtf8(line) + "\n";
  });
}

int runProgramBytes(const std::vector<std::string>& Arguments, std::string& Output) {
  Output.clear();
  int fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; the dup2 actions give it fresh
  // copies as standard output and error.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  // Standard input comes from /dev/null, so a program that reads it gets end of file at once
  // instead of waiting.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : Arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH when argv[0] has no slash.
  int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read would never see end of file.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    return -1;
  }
  char buffer[4096];
  // read returns 0 at end of file; an interrupted read is retried and any other error stops
  // reading.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) Output.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports -1, like one that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void makePiece(const std::string& Path, uint32_t Seed, Texture Kind, double NoteSeconds, double Seconds) {
  std::vector<std::string> args = {"sox", "-n", "-r", "44100", "-c", "1", Path};
  // The note sequence depends only on Seed, so the same seed gives the same piece on every
  // machine.
  uint32_t state = Seed * 2654435761u + 12345u;
  auto next = [&state](int range) {  // a small LCG: the same notes for the same seed everywhere
    state = state * 1664525u + 1013904223u;
    // Dropping the low 8 bits and reducing modulo range gives a value in [0, range).
    return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
  };
  auto note = [](int semitones) {  // sox's notation: semitones from A 440 Hz
    std::string text(1, '%');
    text += std::to_string(semitones);
    return text;
  };
  // The count is truncated: 50 s of 0.5 s notes gives 100 notes.
  const int count = static_cast<int>(Seconds / NoteSeconds);
  std::ostringstream length;
  // ostringstream writes 0.25 as "0.25", where std::to_string would give "0.250000".
  length << NoteSeconds;
  for (int i = 0; i < count; ++i) {
    // The ":" between notes makes sox play each note's synth after the previous one.
    if (i > 0) args.push_back(":");
    // k lies in [-12, 11], up to an octave either side of A 440.
    int k = next(24) - 12;
    switch (Kind) {
      case Texture::Melody:
        args.insert(args.end(), {"synth", length.str(), "pluck", note(k)});
        break;
      case Texture::Chords:
        args.insert(args.end(), {"synth", length.str(), "pluck", note(k), "pluck", note(k + 4), "pluck", note(k + 7)});
        break;
      case Texture::Fifths:
        args.insert(args.end(), {"synth", length.str(), "square", note(k), "square", note(k + 7)});
        break;
      case Texture::Rhythm:  // a short struck note, then a rest, in a swinging pattern
        // The struck note is an octave lower and 0.08 s long; the rest is a 0 Hz sine, which is
        // silent, lasting 0.75 note lengths except every third one, which lasts 1.5.
        args.insert(args.end(), {"synth", "0.08", "pluck", note(k - 12), ":", "synth",
                                 std::to_string(NoteSeconds * (i % 3 == 2 ? 1.5 : 0.75)), "sine", "0"});
        break;
    }
  }
  // Normalises the whole piece to a peak 3 dB below full scale.
  args.insert(args.end(), {"gain", "-n", "-3"});
  std::string out;
  if (runProgram(args, &out) != 0) throw std::runtime_error("sox failed: " + out);
}

void makeNoise(const std::string& Path, double Seconds) {
  std::string out;
  if (runProgram({"sox", "-n", "-r", "44100", "-c", "1", Path, "synth", std::to_string(Seconds), "pinknoise"}, &out) != 0)
    throw std::runtime_error("sox failed: " + out);
}

void encodeClientSample(const std::string& Input, const std::string& AmrOutput) {
  // The converter's command line, with its two file names substituted.
  std::vector<std::u16string> args = zuk::BuildArguments(
      u"FFMPEG -y -vn -i \"%s\" -ss 10 -acodec libopencore_amrnb -ac 1 -ar 8000 -ab 12.2k -t 15 -f amr \"%s\"",
      {zuk::fromUtf8(Input), zuk::fromUtf8(AmrOutput)});
  std::string out;
  // The output is collected only to go into the error message.
  int code = ExecuteWithCallback(args, true, nullptr, [&](const std::u16string& line) { out += zuk::toUtf8(line) + "\n"; });
  if (code != 0) throw std::runtime_error("ffmpeg failed: " + out);
}

std::string readBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& Path, const std::string& Bytes) {
  // Replaces any earlier content; write errors are not reported.
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

}  // namespace zuk::recog::test
