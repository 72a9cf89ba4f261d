// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers for the ID3v1 tests: whole-file reads and writes, tag bytes
// built by hand, and a process that holds a lock on a file as another program would.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/temp_dir.h"
#include "tests/common/test_audio.h"

namespace id3v1_test {

using Bytes = std::string;

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A field of `size` bytes: the text, then zero bytes.
inline Bytes field(const std::string& text, size_t size) {
  Bytes f = text.substr(0, size);
  f.resize(size, '\0');
  return f;
}

// 128 tag bytes as a reader finds them on disk.
inline Bytes tagBytes(const std::string& title, const std::string& artist, const std::string& album,
                      const std::string& year, const Bytes& comment30, uint8_t genre) {
  return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
         field(comment30, 30) + Bytes(1, char(genre));
}

// Audio-like bytes that never contain "TAG".
inline Bytes audio(size_t n) { return zuk::test::audio<Bytes>(n); }

// Another process that holds an open-file-description lock on a file until released, as
// another program holding the file open with a sharing mode would.
class LockHolder {
 public:
  // type: F_RDLCK (others may read) or F_WRLCK (no sharing).
  LockHolder(const std::string& path, short type) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      int fd = open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
      struct flock fl {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;
      char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    releaseFd_ = release[1];
    char ok = '0';
    locked_ = read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
  }
  ~LockHolder() {
    close(releaseFd_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool locked_ = false;
};

}  // namespace id3v1_test
