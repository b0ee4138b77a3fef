// Runs a command as a separate process and collects its output, for the end-to-end tests.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The program path as the child must see it once it has moved to its working directory.
std::string AnchoredProgram(const std::string& program) {
  if (program.empty() || program[0] == '/' || program.find('/') == std::string::npos) {
    return program;
  }
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return program;
  std::string anchored = std::string(here) + "/" + program;
  std::free(here);
  return anchored;
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void CloseAll(int (&pipes)[4][2]) {
  for (auto& ends : pipes) {
    CloseIfOpen(&ends[0]);
    CloseIfOpen(&ends[1]);
  }
}

// Appends what fd holds now without waiting; closes fd at end of file or on an error.
void Drain(int* fd, std::string* into) {
  char chunk[4096];
  while (*fd >= 0) {
    const ssize_t got = read(*fd, chunk, sizeof chunk);
    if (got > 0) {
      into->append(chunk, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      CloseIfOpen(fd);
    }
  }
}

// Makes the file at path standard input; false with errno set when it cannot be opened.
bool OpenAsInput(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  dup2(fd, 0);
  close(fd);
  return true;
}

void Record(int status, ProcessResult* result) {
  if (WIFEXITED(status)) {
    result->exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result->signal = WTERMSIG(status);
  }
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

ProcessResult RunProcess(const std::vector<std::string>& command, const std::string& workDir,
                         int timeoutMs, uint64_t addressSpaceLimit) {
  return RunProcessWithInput(command, workDir, "", timeoutMs, addressSpaceLimit);
}

ProcessResult RunProcessWithInput(const std::vector<std::string>& command,
                                  const std::string& workDir, const std::string& inputPath,
                                  int timeoutMs, uint64_t addressSpaceLimit) {
  ProcessResult result;
  if (command.empty()) {
    result.problem = "empty command";
    return result;
  }

  // A program run under Wine writes only its own output: Wine's debug channels stay off
  // unless the caller turned some on, whether or not the runner was started by make.
  setenv("WINEDEBUG", "-all", 0);

  // Everything the child needs is built before the fork: after it, only plain system calls.
  const std::string program = AnchoredProgram(command[0]);
  std::vector<std::string> words = command;
  words[0] = program;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  // Standard input, standard output, standard error, and the exec status, in this order.
  int pipes[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  for (auto& ends : pipes) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
      result.problem = std::strerror(errno);
      CloseAll(pipes);
      return result;
    }
  }
  int* input = pipes[0];
  int* output = pipes[1];
  int* errors = pipes[2];
  int* status = pipes[3];

  const pid_t child = fork();
  if (child < 0) {
    result.problem = std::strerror(errno);
    CloseAll(pipes);
    return result;
  }
  if (child == 0) {
    // The child's own process group, so that a timeout also ends whatever it starts.
    setpgid(0, 0);
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(errors[1], 2);
    int failure = 0;
    const rlimit limit = {addressSpaceLimit, addressSpaceLimit};
    if (chdir(workDir.c_str()) != 0) {
      failure = errno;
    } else if (!inputPath.empty() && !OpenAsInput(inputPath.c_str())) {
      failure = errno;
    } else if (addressSpaceLimit != 0 && setrlimit(RLIMIT_AS, &limit) != 0) {
      failure = errno;
    } else {
      execvp(argv[0], argv.data());
      failure = errno;
    }
    ssize_t ignored = write(status[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }

  close(input[0]);
  close(output[1]);
  close(errors[1]);
  close(status[1]);
  close(input[1]);  // the child reads an empty, finished standard input

  // The status pipe closes on a successful exec and carries errno when chdir or exec fails.
  int failure = 0;
  ssize_t got;
  do {
    got = read(status[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(status[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int ignored;
    waitpid(child, &ignored, 0);
    close(output[0]);
    close(errors[0]);
    result.problem = "cannot run " + program + " in " + workDir + ": " + std::strerror(failure);
    return result;
  }
  result.started = true;

  int outFd = output[0];
  int errFd = errors[0];
  fcntl(outFd, F_SETFL, fcntl(outFd, F_GETFL) | O_NONBLOCK);
  fcntl(errFd, F_SETFL, fcntl(errFd, F_GETFL) | O_NONBLOCK);

  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    int code = 0;
    rusage usage = {};
    const pid_t ended = wait4(child, &code, WNOHANG, &usage);
    if (ended == child) {
      result.peakResidentKb = usage.ru_maxrss;
      // All it wrote is in the pipes now. A process it left behind may hold them open,
      // so take what is there and stop.
      Drain(&outFd, &result.out);
      Drain(&errFd, &result.err);
      Record(code, &result);
      break;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      waitpid(child, &code, 0);
      Drain(&outFd, &result.out);
      Drain(&errFd, &result.err);
      Record(code, &result);
      result.timedOut = true;
      break;
    }
    pollfd watch[2];
    nfds_t count = 0;
    if (outFd >= 0) watch[count++] = pollfd{outFd, POLLIN, 0};
    if (errFd >= 0) watch[count++] = pollfd{errFd, POLLIN, 0};
    // A short wait, so that an exit is noticed even while the pipes stay open.
    poll(watch, count, left < 10 ? static_cast<int>(left) : 10);
    Drain(&outFd, &result.out);
    Drain(&errFd, &result.err);
  }
  CloseIfOpen(&outFd);
  CloseIfOpen(&errFd);
  return result;
}
