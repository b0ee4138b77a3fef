// The walk: every path given, directories recursively in bytewise name
// order, each yielding items in input order.
#ifndef PAKPEEK_SCAN_WALK_H_
#define PAKPEEK_SCAN_WALK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "scan/record.h"

// A file to inspect, or a record the walk settled itself (an error). A
// path given (probe) is looked at by the worker first: it may name a
// directory, which comes back for walking.
struct WalkItem {
  std::string path;
  bool settled = false;
  bool probe = false;
  Record record;  // when settled
};

// Where the walk sends its items. send may gather them; flush hands on
// what it holds, and is called before the walk may block on its input.
struct ItemSink {
  std::function<void(WalkItem&&)> send;
  std::function<void()> flush;
};

// Sends a path given as a probe item.
void SendPath(const std::string& path, const ItemSink& sink);

// Sends the items of the directory at path: each regular file below it,
// and an error as a settled record. Special files and (without follow)
// symbolic links met below it are only counted in *skipped.
void WalkDirectory(const std::string& path, bool follow, const ItemSink& sink,
                   std::atomic<uint64_t>* skipped);

// Reads names from the list at listPath ("-": standard input), separated
// by LF or (nulSeparated) NUL, and sends each as a path given; empty names
// are passed over. A list that fails part way yields an error record for it.
void WalkList(const std::string& listPath, bool nulSeparated, const ItemSink& sink);

// A settled error record for path.
WalkItem ErrorItem(const std::string& path, const std::string& message);

#endif  // PAKPEEK_SCAN_WALK_H_
