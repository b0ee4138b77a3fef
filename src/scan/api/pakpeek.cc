// libpakpeek: the C API over the scanner's own run (scan/run.h) and
// inspection (scan/inspect.h). Nothing of C++ crosses it: every entry point
// catches what the standard library may throw and turns it into a result.
#include "pakpeek/pakpeek.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <string>
#include <unordered_set>
#include <vector>

#include "scan/inspect.h"
#include "scan/options.h"
#include "scan/print/print.h"
#include "scan/run.h"

// Gives C callers a scanner handle that pairs option words with the ScanOptions parsed from them.
// pp_open makes it, pp_set replaces both parts under the lock, and pp_close frees it. pp_scan and
// pp_scan_list meet in Scan; that function and pp_inspect work from a copy of the options and hand
// record lines to the caller's callback. A refused call leaves its text in a per-thread message,
// which pp_message returns.
struct pp_scanner {
  std::mutex lock;  // held while the options change or are copied
  std::vector<std::string> words;
  ScanOptions options;
};

struct pp_cancel {
  std::atomic<bool> set{false};
};

// Setting the flag must be safe in a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag takes no lock");

namespace {

constexpr char kVersion[] = PP_VERSION_STRING;

// One message for each thread: pp_message has to be called on the thread whose call failed.
// Success does not clear it, so it means something only after a failure, and the next failure on
// that thread replaces the text.
thread_local std::string tMessage;

int Fail(int code, const std::string& message) {
  tMessage = message;
  return code;
}

int OutOfMemory() { return Fail(PP_ENOMEM, "not enough memory"); }

// The scanners open, so that closing one a second time does nothing
// rather than free it twice. Never destroyed: a host may close scanners while its
// static objects go.
std::mutex gOpenLock;
std::unordered_set<const pp_scanner*>& OpenScanners() {
  static auto* open = new std::unordered_set<const pp_scanner*>;
  return *open;
}

// Whether the scanner's words with added (one option) after them were
// refused with message only because that option is among them already:
// alone it parses, and given twice alone it is refused with the very same
// message (the parser's own words for it, which this spares the caller).
bool SetAlready(const std::vector<std::string>& added, const std::string& message) {
  ScanOptions ignored;
  std::string said;
  if (ParseLibraryOptions(added, &ignored, &said) != OptionStatus::Ok) return false;
  std::vector<std::string> twice = added;
  twice.insert(twice.end(), added.begin(), added.end());
  return ParseLibraryOptions(twice, &ignored, &said) != OptionStatus::Ok && said == message;
}

// The message for an option of one value set a second time, under the
// caller's spelling of its name.
std::string SetAlreadyMessage(const std::string& option) {
  return option.substr(0, option.find('=')) +
         ": set already (an option that takes one value is given once; another value "
         "takes another scanner)";
}

// The scanner's options as of now, for one call.
ScanOptions OptionsOf(pp_scanner* scanner) {
  // The lock covers the copy alone, so a long scan does not block pp_set, even one made from
  // inside the callback; the running call keeps the options it started with.
  std::lock_guard<std::mutex> hold(scanner->lock);
  return scanner->options;
}

// Turns the C convention round: a callback that returns 0 gives true, any other value false. The
// line is passed with its length, straight from the string.
RecordCall CallOf(pp_record_fn each, void* user) {
  return [each, user](const std::string& line) {
    return each(line.data(), line.size(), user) == 0;
  };
}

int Scan(pp_scanner* scanner, const char* const* paths, size_t count, const char* list,
         pp_cancel* cancel, pp_record_fn each, void* user) {
  if (scanner == nullptr || each == nullptr || (count > 0 && paths == nullptr)) {
    return Fail(PP_EARGUMENT, "a null scanner, callback or list of paths");
  }
  try {
    ScanOptions options = OptionsOf(scanner);
    for (size_t k = 0; k < count; ++k) {
      if (paths[k] == nullptr) return Fail(PP_EARGUMENT, "a null path");
      options.paths.emplace_back(paths[k]);
    }
    if (list != nullptr) options.filesFrom = list;
    const int result =
        RunScanTo(options, CallOf(each, user), cancel == nullptr ? nullptr : &cancel->set);
    return result == kRunOutOfMemory ? OutOfMemory() : result;
  } catch (const std::exception&) {
    return OutOfMemory();
  }
}

}  // namespace

extern "C" {

const char* pp_version(void) { return kVersion; }

const char* pp_message(void) { return tMessage.c_str(); }

int pp_open(pp_scanner** scanner, size_t count, const char* const* words) {
  if (scanner == nullptr || (count > 0 && words == nullptr)) {
    return Fail(PP_EARGUMENT, "a null scanner or list of words");
  }
  *scanner = nullptr;
  try {
    std::unique_ptr<pp_scanner> made(new pp_scanner);
    for (size_t k = 0; k < count; ++k) {
      if (words[k] == nullptr) return Fail(PP_EARGUMENT, "a null option word");
      made->words.emplace_back(words[k]);
    }
    std::string message;
    if (ParseLibraryOptions(made->words, &made->options, &message) != OptionStatus::Ok) {
      return Fail(PP_EOPTION, message);
    }
    std::lock_guard<std::mutex> hold(gOpenLock);
    OpenScanners().insert(made.get());
    *scanner = made.release();
    return PP_OK;
  } catch (const std::exception&) {
    return OutOfMemory();
  }
}

int pp_set(pp_scanner* scanner, const char* option, const char* value) {
  if (scanner == nullptr || option == nullptr) {
    return Fail(PP_EARGUMENT, "a null scanner or option");
  }
  try {
    std::lock_guard<std::mutex> hold(scanner->lock);
    std::vector<std::string> added = {option};
    if (value != nullptr) added.emplace_back(value);
    std::vector<std::string> words = scanner->words;
    words.insert(words.end(), added.begin(), added.end());
    ScanOptions options;
    std::string message;
    if (ParseLibraryOptions(words, &options, &message) != OptionStatus::Ok) {
      return Fail(PP_EOPTION, SetAlready(added, message) ? SetAlreadyMessage(option) : message);
    }
    scanner->words = std::move(words);
    scanner->options = std::move(options);
    return PP_OK;
  } catch (const std::exception&) {
    return OutOfMemory();
  }
}

int pp_scan(pp_scanner* scanner, size_t count, const char* const* paths, pp_record_fn each,
            void* user) {
  return Scan(scanner, paths, count, nullptr, nullptr, each, user);
}

int pp_scan_list(pp_scanner* scanner, const char* list_path, pp_record_fn each, void* user) {
  if (list_path == nullptr) return Fail(PP_EARGUMENT, "a null list name");
  if (*list_path == '\0') {
    return Fail(PP_EARGUMENT, "--files-from: the list's name is empty ('-' is standard input)");
  }
  return Scan(scanner, nullptr, 0, list_path, nullptr, each, user);
}

int pp_cancel_open(pp_cancel** cancel) {
  if (cancel == nullptr) return Fail(PP_EARGUMENT, "a null flag");
  *cancel = new (std::nothrow) pp_cancel;
  return *cancel == nullptr ? OutOfMemory() : PP_OK;
}

void pp_cancel_set(pp_cancel* cancel) {
  if (cancel != nullptr) cancel->set.store(true);
}

void pp_cancel_close(pp_cancel* cancel) { delete cancel; }

int pp_scan_cancellable(pp_scanner* scanner, size_t count, const char* const* paths,
                        const char* list_path, pp_cancel* cancel, pp_record_fn each,
                        void* user) {
  if (list_path != nullptr && *list_path == '\0') {
    return Fail(PP_EARGUMENT, "--files-from: the list's name is empty ('-' is standard input)");
  }
  return Scan(scanner, paths, count, list_path, cancel, each, user);
}

int pp_inspect(pp_scanner* scanner, const void* data, size_t size, const char* name,
               pp_record_fn each, void* user) {
  if (scanner == nullptr || each == nullptr || name == nullptr || (size > 0 && data == nullptr)) {
    return Fail(PP_EARGUMENT, "a null scanner, callback, name or buffer");
  }
  try {
    const ScanOptions options = OptionsOf(scanner);
    InspectBuffer buffer;
    buffer.chunk = ChunkForJobs(1);
    Record record =
        InspectBytes(options.context, static_cast<const uint8_t*>(data), size, name, &buffer);
    const int result = RunRecordTo(options, std::move(record), CallOf(each, user));
    return result == kRunOutOfMemory ? OutOfMemory() : result;
  } catch (const std::exception&) {
    return OutOfMemory();
  }
}

void pp_close(pp_scanner* scanner) {
  if (scanner == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(gOpenLock);
    if (OpenScanners().erase(scanner) == 0) return;  // closed already
  }
  delete scanner;
}

}  // extern "C"
