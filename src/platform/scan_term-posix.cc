// The scanner's terminal and standard streams on POSIX: what standard
// output and standard error are, the terminal's width and its resizes, the
// text written as a signal ends the program, and writes to both streams.
#include "platform/scan_fs.h"
#include "platform/scan_fs-posix.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using posix_fs::Fail;

bool StandardErrorIsTerminal() { return isatty(2) == 1; }

bool StandardInputIsTerminal() { return isatty(0) == 1; }

bool StandardOutputSharesTerminal() {
  struct stat out;
  struct stat err;
  return isatty(1) == 1 && isatty(2) == 1 && fstat(1, &out) == 0 && fstat(2, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

bool StandardOutputSuitsProgress() {
  struct stat out;
  struct stat null;
  if (fstat(1, &out) != 0) return false;
  if (S_ISREG(out.st_mode)) return true;
  if (S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
      out.st_rdev == null.st_rdev) {
    return true;
  }
  return StandardOutputSharesTerminal();
}

unsigned StandardErrorColumns() {
  struct winsize size;
  if (ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

namespace {

std::atomic<bool> resized{false};

void NoteResize(int) { resized.store(true); }

bool WatchResizes() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = NoteResize;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGWINCH, &action, nullptr) == 0;
}

}  // namespace

bool TerminalResized() {
  static const bool watching = WatchResizes();
  return watching && resized.exchange(false);
}

namespace {

std::atomic<const char*> textOnSignal{nullptr};

// Writes the text, then lets the signal end the program as it would have:
// the handler is reset on entry, and the signal raised again is delivered
// once the handler returns.
void WriteTextAndEnd(int number) {
  const int saved = errno;
  const char* text = textOnSignal.load();
  if (text != nullptr) {
    const ssize_t written = write(2, text, strlen(text));
    static_cast<void>(written);
  }
  raise(number);
  errno = saved;
}

// Every signal that ends the program and can be caught, but one ignored
// from the start (a hang-up under nohup) stays ignored.
bool CatchEndingSignals() {
  for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) {
    struct sigaction action;
    if (sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    memset(&action, 0, sizeof action);
    action.sa_handler = WriteTextAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
  }
  return true;
}

}  // namespace

void SetTextOnSignal(const char* text) {
  textOnSignal.store(text);
  static const bool caught = CatchEndingSignals();
  static_cast<void>(caught);
}

bool WriteStandardOutput(const char* bytes, size_t count, std::string* error) {
  while (count > 0) {
    const ssize_t n = write(1, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking output (as some callers leave a pipe) is waited on.
      pollfd ready = {1, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return Fail(error);
      continue;
    }
    if (n < 0) return Fail(error);
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void WriteStandardError(const std::string& text) {
  const char* bytes = text.data();
  size_t count = text.size();
  while (count > 0) {
    const ssize_t n = write(2, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}
