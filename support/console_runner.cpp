// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/console_runner.h"

#include "support/codepage.h"
#include "support/file_names.h"
#include "support/paths.h"
#include "support/text_utils.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

bool CharIsReturn(char16_t C) { return C == NativeCarriageReturn || C == NativeLineFeed; }

void ResetMemory(void* P, int Size) {
  if (Size > 0) std::memset(P, 0, size_t(Size));
}

std::u16string MuteCRTerminatedLines(const std::u16string& RawOutput) {
  // Positions are 0-based here. The result grows by Delta whenever fewer than three places are
  // left after the write position, so a CR LF pair always fits.
  std::u16string result(RawOutput.size(), u'\0');
  size_t outPos = 0, lfPos = 0, endPos = 0;
  for (char16_t c : RawOutput) {
    if (outPos + 3 >= result.size()) result.resize(result.size() + Delta);
    if (c == NativeLineFeed) {
      outPos = endPos;
      result[outPos] = NativeCarriageReturn;
      result[outPos + 1] = NativeLineFeed;
      outPos += 2;
      lfPos = endPos = outPos;
    } else if (c == NativeCarriageReturn) {
      outPos = lfPos;
    } else {
      result[outPos++] = c;
      endPos = outPos;
    }
  }
  result.resize(outPos);
  return result;
}

namespace zuk {

std::vector<std::u16string> SplitCommandLine(const std::u16string& cl) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = cl.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (i < n && blank(cl[i])) ++i;
  if (i >= n) return args;
  // The program name: quotes group, no escapes.
  std::u16string name;
  bool quoted = false;
  for (; i < n; ++i) {
    char16_t c = cl[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (blank(c) && !quoted) {
      break;
    } else {
      name.push_back(c);
    }
  }
  args.push_back(name);
  for (;;) {
    while (i < n && blank(cl[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    quoted = false;
    while (i < n) {
      char16_t c = cl[i];
      if (c == u'\\') {
        size_t slashes = 0;
        while (i < n && cl[i] == u'\\') ++slashes, ++i;
        if (i < n && cl[i] == u'"') {
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg.push_back(u'"');
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < n && cl[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (blank(c) && !quoted) break;
      arg.push_back(c);
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

std::vector<std::u16string> BuildArguments(const std::u16string& Template, const std::vector<std::u16string>& Values) {
  std::vector<std::u16string> args = SplitCommandLine(Template);
  size_t next = 0;
  for (auto& a : args) {
    std::u16string out;
    size_t pos = 0;
    for (size_t k; (k = a.find(u"%s", pos)) != std::u16string::npos; pos = k + 2) {
      out.append(a, pos, k - pos);
      if (next < Values.size()) out += Values[next++];
    }
    out.append(a, pos, std::u16string::npos);
    a = std::move(out);
  }
  return args;
}

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string lowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

}  // namespace

std::string FindProgram(const std::string& Name) {
  if (Name.empty()) return {};
  if (Name.find('/') != std::string::npos) return isExecutableFile(Name) ? Name : std::string();
  // Never the current folder: started from a download folder, that would run whatever it holds.
  std::vector<std::string> dirs{programDir()};
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0;;) {
    size_t colon = p.find(':', start);
    std::string d = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty or relative PATH entry means the current folder too.
    if (!d.empty() && d.front() == '/') dirs.push_back(d);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const std::string lower = lowerAscii(Name);
  for (const auto& d : dirs) {
    for (const std::string* candidate : {&Name, &lower}) {
      std::string full = d + "/" + *candidate;
      if (isExecutableFile(full)) return full;
    }
  }
  return {};
}

}  // namespace zuk

namespace {

// The state of one call: the pending text and the line splitting over it.
struct Run {
  bool raw;
  const TTextHandler* callback;
  std::u16string Line;

  void ProcessLine(size_t LineEnd) {  // LineEnd: 1-based position of the last character
    if (!raw && Line[LineEnd - 1] == NativeCarriageReturn) return;
    size_t len = LineEnd;
    while (len > 0 && CharIsReturn(Line[len - 1])) --len;
    (*callback)(Line.substr(0, len));
  }

  void ProcessBuffer(TBuffer& Buffer, size_t PipeBytesRead) {
    Buffer[PipeBytesRead] = 0;
    const size_t len = strnlen(reinterpret_cast<const char*>(Buffer), PipeBytesRead);
    Line += zuk::fromAnsi(std::string_view(reinterpret_cast<const char*>(Buffer), len));
    if (!callback) return;
    for (;;) {
      size_t CR = Line.find(NativeCarriageReturn);
      CR = (CR == std::u16string::npos || CR + 1 == Line.size()) ? 0 : CR + 1;
      size_t LF = Line.find(NativeLineFeed);
      LF = LF == std::u16string::npos ? 0 : LF + 1;
      size_t end = LF;
      if (CR > 0 && (LF == 0 || CR + 1 < LF)) end = CR;
      if (end == 0) break;
      ProcessLine(end);
      Line.erase(0, end);
    }
  }
};

// Exit code of a waited-for child: its status, 1223 when our termination killed it, -1 otherwise.
int exitCodeOf(int status, bool terminated) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return terminated && WTERMSIG(status) == SIGKILL ? ABORT_EXIT_CODE : 128 + WTERMSIG(status);
  return -1;
}

int waitFor(pid_t pid, bool terminated) {
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return r == pid ? exitCodeOf(status, terminated) : -1;
}


// Children still running, so that a terminating signal can take them along. A fixed table of
// atomics: the signal handler may only read them.
constexpr int kSlots = 16;
std::atomic<pid_t> children[kSlots];

void endChildrenAndDie(int sig) {
  for (auto& c : children) {
    pid_t p = c.load();
    if (p > 0) kill(p, SIGKILL);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// On the first run, SIGTERM, SIGINT and SIGHUP that would end the process end the children first.
void installTerminationCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
      struct sigaction sa {};
      sa.sa_handler = endChildrenAndDie;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
  });
}

// Holds a running child in the table for as long as the runner waits for it.
class ChildSlot {
 public:
  explicit ChildSlot(pid_t pid) {
    for (auto& c : children) {
      pid_t empty = 0;
      if (c.compare_exchange_strong(empty, pid)) {
        slot_ = &c;
        break;
      }
    }
  }
  ~ChildSlot() {
    if (slot_) slot_->store(0);
  }
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;

 private:
  std::atomic<pid_t>* slot_ = nullptr;
};

// Ends the child after telling the parent why, through the report pipe.
[[noreturn]] void failInChild(int report) {
  int e = errno;
  (void)!write(report, &e, sizeof e);
  _exit(127);
}

// Closes every descriptor from `first` on, up to and including `last`.
void closeFrom(unsigned first, unsigned last) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  // Kernels before 5.9: every number up to the descriptor limit.
  struct rlimit rl {};
  const unsigned limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? unsigned(rl.rlim_cur) : 65536u;
  for (unsigned fd = first; fd <= last && fd < limit; ++fd) close(int(fd));
}

// Starts the program with /dev/null as input and both outputs on `out`, and no other descriptor
// of ours: whatever this process holds open without close-on-exec (a library's, one inherited)
// stays here. The files it creates get no rights for others (umask 077 added to ours). The child dies with the thread that started it (the runner waits for it there). -1
// when it could not be started; the reason of a failed exec comes back through a pipe that
// closes on exec.
pid_t startChild(const std::string& program, std::vector<std::string>& args, int out) {
  installTerminationCleanup();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec from here on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent is gone already
    // Every descriptor needed is first moved above the standard three, so that none of them is
    // overwritten or left behind when the three are set.
    const int rep = fcntl(report[1], F_DUPFD_CLOEXEC, 3);
    if (rep < 0) _exit(127);
    const int output = fcntl(out, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int input = null < 0 ? -1 : fcntl(null, F_DUPFD_CLOEXEC, 3);
    if (output < 0 || input < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) failInChild(rep);
    // What the program creates is its user's alone: ZUK's programs write working files.
    umask(umask(077) | 077);
    // What stays open besides the three is the report pipe, which closes on exec.
    closeFrom(3, unsigned(rep) - 1);
    closeFrom(unsigned(rep) + 1, ~0u);
    execve(program.c_str(), argv.data(), environ);
    failInChild(rep);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return -1;
  }
  int err = 0;
  ssize_t n;
  do n = read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {  // exec failed: the child has ended already
    waitFor(pid, false);
    return -1;
  }
  return pid;
}

}  // namespace

int InternalExecute(const std::vector<std::u16string>& Arguments, std::u16string& Output, bool RawOutput,
                    bool* AbortPtr, const TTextHandler& OutputLineCallback) {
  int result = -1;
  TBuffer Buffer;
  ResetMemory(Buffer, sizeof Buffer);
  Run run{RawOutput, OutputLineCallback ? &OutputLineCallback : nullptr, {}};

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  int PipeRead = fds[0], PipeWrite = fds[1];

  std::vector<std::string> argv8;
  for (const auto& a : Arguments) argv8.push_back(zuk::toFileBytes(a));
  std::string program = argv8.empty() ? std::string() : zuk::FindProgram(argv8[0]);

  pid_t pid = program.empty() ? -1 : startChild(program, argv8, PipeWrite);
  close(PipeWrite);
  if (pid < 0) {
    close(PipeRead);
    return result;
  }
  ChildSlot slot(pid);
  if (AbortPtr) *AbortPtr = false;

  bool terminated = false;
  try {
    while (!AbortPtr || !*AbortPtr) {
      ssize_t PipeBytesRead = read(PipeRead, Buffer, BufferSize);
      if (PipeBytesRead < 0 && errno == EINTR) continue;
      if (PipeBytesRead <= 0) break;
      run.ProcessBuffer(Buffer, size_t(PipeBytesRead));
    }
  } catch (...) {
    kill(pid, SIGKILL);
    waitFor(pid, true);
    close(PipeRead);
    throw;
  }
  if (AbortPtr && *AbortPtr) {
    terminated = kill(pid, SIGKILL) == 0;
  }
  result = waitFor(pid, terminated);
  close(PipeRead);

  if (!run.Line.empty()) {
    if (run.callback)
      run.ProcessLine(run.Line.size());
    else
      Output += RawOutput ? run.Line : MuteCRTerminatedLines(run.Line);
  }
  return result;
}

int InternalExecute(const std::u16string& CommandLine, std::u16string& Output, bool RawOutput, bool* AbortPtr,
                    const TTextHandler& OutputLineCallback) {
  return InternalExecute(zuk::SplitCommandLine(CommandLine), Output, RawOutput, AbortPtr, OutputLineCallback);
}

int ExecuteWithCallback(const std::u16string& CommandLine, bool RawOutput, bool* AbortPtr,
                        const TTextHandler& OutputLineCallback) {
  std::u16string discarded;
  return InternalExecute(CommandLine, discarded, RawOutput, AbortPtr, OutputLineCallback);
}

int ExecuteWithCallback(const std::vector<std::u16string>& Arguments, bool RawOutput, bool* AbortPtr,
                        const TTextHandler& OutputLineCallback) {
  std::u16string discarded;
  return InternalExecute(Arguments, discarded, RawOutput, AbortPtr, OutputLineCallback);
}
