// SPDX-License-Identifier: GPL-3.0-or-later
// A small child program for the console runner's tests:
//   emit_helper write HEX [HEX...]   writes each chunk of bytes separately, pausing between them
//                                     so that each reaches the reader in a read of its own
//   emit_helper args ARG...          prints each argument on a line of its own as [ARG]
//   emit_helper exit N               exits with status N
//   emit_helper forever              writes a line every 10 ms until killed
//   emit_helper stdin                reads its input to the end, then prints "got N" (N bytes);
//                                     an input that never ends kills it after 3 s
//   emit_helper sleeper              prints its process id, then sleeps for a minute
//   emit_helper fds                  prints each descriptor it holds open, one per line
//   emit_helper create FILE          creates FILE (asking for mode 0666) and prints its mode in octal
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>

static std::string unhex(const char* h) {
  std::string out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(char(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return out;
}

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "write") {
    for (int i = 2; i < argc; ++i) {
      std::string bytes = unhex(argv[i]);
      if (write(1, bytes.data(), bytes.size()) < 0) return 101;
      if (i + 1 < argc) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  if (mode == "exit") return argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "forever") {
    for (int n = 0;; ++n) {
      std::printf("line %d\n", n);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (mode == "stdin") {
    alarm(3);
    size_t total = 0;
    char buffer[256];
    for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;) total += size_t(n);
    std::printf("got %zu\n", total);
    return 0;
  }
  if (mode == "sleeper") {
    std::printf("%d\n", int(getpid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "fds") {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 102;
    const int own = dirfd(d);
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) std::printf("%s\n", e->d_name);
    closedir(d);
    return 0;
  }
  if (mode == "create" && argc > 2) {
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return 103;
    std::printf("%o\n", unsigned(st.st_mode & 0777));
    close(fd);
    return 0;
  }
  return 100;
}
