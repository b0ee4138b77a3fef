// libpakpeek: the C API over the scanner's own run (scan/run.h) and
// inspection (scan/inspect.h). Nothing of C++ crosses it: every entry point
// catches what the standard library may throw and turns it into a result.
#include "pakpeek/pakpeek.h"

#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "scan/inspect.h"
#include "scan/options.h"
#include "scan/print/print.h"
#include "scan/run.h"

struct pp_scanner {
  std::mutex lock;  // held while the options change or are copied
  std::vector<std::string> words;
  ScanOptions options;
};

namespace {

constexpr char kVersion[] = PP_VERSION_STRING;

thread_local std::string tMessage;

int Fail(int code, const std::string& message) {
  tMessage = message;
  return code;
}

int OutOfMemory() { return Fail(PP_ENOMEM, "not enough memory"); }

// The scanner's options as of now, for one call.
ScanOptions OptionsOf(pp_scanner* scanner) {
  std::lock_guard<std::mutex> hold(scanner->lock);
  return scanner->options;
}

RecordCall CallOf(pp_record_fn each, void* user) {
  return [each, user](const std::string& line) {
    return each(line.data(), line.size(), user) == 0;
  };
}

int Scan(pp_scanner* scanner, const char* const* paths, size_t count, const char* list,
         pp_record_fn each, void* user) {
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
    const int result = RunScanTo(options, CallOf(each, user));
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
    pp_scanner* made = new pp_scanner;
    for (size_t k = 0; k < count; ++k) {
      if (words[k] == nullptr) {
        delete made;
        return Fail(PP_EARGUMENT, "a null option word");
      }
      made->words.emplace_back(words[k]);
    }
    std::string message;
    if (ParseLibraryOptions(made->words, &made->options, &message) != OptionStatus::Ok) {
      delete made;
      return Fail(PP_EOPTION, message);
    }
    *scanner = made;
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
    std::vector<std::string> words = scanner->words;
    words.emplace_back(option);
    if (value != nullptr) words.emplace_back(value);
    ScanOptions options;
    std::string message;
    if (ParseLibraryOptions(words, &options, &message) != OptionStatus::Ok) {
      return Fail(PP_EOPTION, message);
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
  return Scan(scanner, paths, count, nullptr, each, user);
}

int pp_scan_list(pp_scanner* scanner, const char* list_path, pp_record_fn each, void* user) {
  if (list_path == nullptr || *list_path == '\0') {
    return Fail(PP_EARGUMENT, "--files-from: the list's name is empty ('-' is standard input)");
  }
  return Scan(scanner, nullptr, 0, list_path, each, user);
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

void pp_close(pp_scanner* scanner) { delete scanner; }

}  // extern "C"
