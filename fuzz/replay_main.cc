// pakpeek_replay_TARGET PATH...: runs each file named, and each regular file
// of each directory named (in name order), once through the fuzz target's
// LLVMFuzzerTestOneInput, as libFuzzer runs its kept inputs, with no
// libFuzzer: the ordinary compiler and the sanitizer build are enough. Each
// input sits in a heap block of exactly its size, as libFuzzer hands it
// over, so that a read past it is caught under AddressSanitizer.
//
// A finding aborts or traps the process, as under libFuzzer, after the
// input's name was written to standard error. A path that cannot be read,
// or names no input at all, ends the run with 1, so that a moved
// directory cannot pass for a clean one.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The regular files of a directory, in name order; false when it cannot be listed.
bool ListInputs(const std::string& directory, std::vector<std::string>* inputs) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  std::vector<std::string> names;
  for (const dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
    const std::string path = directory + "/" + entry->d_name;
    if (IsRegularFile(path)) names.push_back(path);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  inputs->insert(inputs->end(), names.begin(), names.end());
  return true;
}

// The file's bytes in a heap block of exactly their count; false when unreadable.
bool ReadInput(const std::string& path, std::unique_ptr<uint8_t[]>* bytes, size_t* size) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> read;
  uint8_t block[65536];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    read.insert(read.end(), block, block + got);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  bytes->reset(new uint8_t[read.size()]);
  std::copy(read.begin(), read.end(), bytes->get());
  *size = read.size();
  return ok;
}

bool Replay(const std::string& path) {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  if (!ReadInput(path, &bytes, &size)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), size);
  LLVMFuzzerTestOneInput(bytes.get(), size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> inputs;
  bool ok = true;
  for (int k = 1; k < argc; ++k) {
    const std::string path = argv[k];
    if (!IsDirectory(path)) {
      inputs.push_back(path);
    } else if (!ListInputs(path, &inputs)) {
      std::fprintf(stderr, "cannot list %s\n", path.c_str());
      ok = false;
    }
  }
  size_t replayed = 0;
  for (const std::string& input : inputs) {
    if (Replay(input)) {
      ++replayed;
    } else {
      ok = false;
    }
  }
  std::fprintf(stderr, "inputs replayed: %zu\n", replayed);
  if (inputs.empty()) std::fputs("no input to replay\n", stderr);
  return ok && replayed > 0 ? 0 : 1;
}
