// The walk: every path given, directories recursively in bytewise name
// order, each yielding items in input order.
#ifndef PAKPEEK_SCAN_WALK_H_
#define PAKPEEK_SCAN_WALK_H_

#include <cstdint>
#include <functional>
#include <string>

#include "scan/record.h"

// A file to inspect, or a record the walk settled itself (an error).
struct WalkItem {
  std::string path;
  bool settled = false;
  Record record;  // when settled
};

using ItemSink = std::function<void(WalkItem&&)>;

// Sends the items of one path given: the file itself, or each regular file
// below the directory; an error as a settled record. Special files and
// (without follow) symbolic links met below a directory are only counted
// in *skipped.
void WalkPath(const std::string& path, bool follow, const ItemSink& sink, uint64_t* skipped);

// Reads names from the list at listPath ("-": standard input), separated
// by LF or (nulSeparated) NUL, and walks each; empty names are passed
// over. A list that fails part way yields an error record for it.
void WalkList(const std::string& listPath, bool nulSeparated, bool follow, const ItemSink& sink,
              uint64_t* skipped);

// A settled error record for path.
WalkItem ErrorItem(const std::string& path, const std::string& message);

#endif  // PAKPEEK_SCAN_WALK_H_
