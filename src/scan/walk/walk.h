// scan/walk: turns the paths given or listed into items in input order
// (walk.cc, the walker thread, over the bounded listing of listing.cc and
// the listing ahead of ahead.cc; list.cc, the lists of --files-from) and
// reopens the directories of a walk on any thread (dirs.cc); the worker
// that inspects an item opens it here too (open.cc). It reaches every
// directory and file through the directory source it is handed (source.h:
// the system's platform/scan_fs.h, or a test's tree), reads only a list
// from the system itself, inspects no file and knows nothing of archives
// or printing. Its items carry Records (scan/record.h) as plain
// values: the walk fills in only those it settles itself (a path's error,
// an entry skipped); the records of a listed directory's files are filled
// in by the worker that walks it.
//
// The walk: every path given, directories recursively in bytewise name
// order, each yielding items in input order.
#ifndef PAKPEEK_SCAN_WALK_WALK_H_
#define PAKPEEK_SCAN_WALK_WALK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scan/walk/dirs.h"
#include "scan/walk/filter.h"
#include "scan/walk/source.h"
#include "scan/record.h"

// A file to inspect, or a record the walk settled itself (an error). A
// file met in a walk is opened by its name inside the directory it was
// listed in, never by its whole path; a path given is opened as given.
struct WalkItem {
  std::string path;                    // as shown
  std::shared_ptr<const WalkDir> dir;  // where it was listed; none for a path given
  size_t nameAt = 0;                   // path.substr(nameAt): its name in dir
  bool follow = false;                 // a link listed with --follow: followed;
                                       // for a listed name, the walk's --follow
  bool standardInput = false;          // "-" given: standard input's bytes, read once
  // A name of a list, not looked at by the walk: the worker that takes it
  // opens it and decides, a regular file inspected, a directory walked in
  // its place (directory set, and with walked its small walk done there).
  // With dir set, its directory's listing showed it a regular file: it is
  // opened there first, and looked at by its path only if that fails.
  bool listed = false;
  bool directory = false;
  bool walked = false;
  bool settled = false;         // record holds its error
  std::vector<Record> records;  // walked: the records of its files, in order
  Record record;  // when settled
};

// Where the walk sends its items. send may gather them; flush hands on
// what it holds, and is called before the walk may block on its input.
struct ItemSink {
  std::function<void(WalkItem&&)> send;
  std::function<void()> flush;
  // Set (by the library's caller) when the records are no longer wanted:
  // the walk then ends at its next entry.
  const std::atomic<bool>* stop = nullptr;
};

inline bool Stopped(const ItemSink& sink) {
  return sink.stop != nullptr && sink.stop->load(std::memory_order_relaxed);
}

// What the walks of one run pass over, counted for its summary; they may
// count on several threads at once.
struct WalkCounts {
  std::atomic<uint64_t> skipped{0};  // special files, and links not followed
  std::atomic<uint64_t> leftOut{0};  // entries the filters left out
};

// Sends what a path given names, its link followed: a regular file as an
// item, a directory as its walk, anything else as an error record; "-" is
// standard input, read as one file's bytes.
// A walk applies the run's filters. Special files and (without follow)
// symbolic links met in a walk are only counted, as is what the filters
// leave out. Every directory and file is reached through source.
void SendPath(const std::string& path, bool follow, const WalkFilters& filters,
              const WalkSource& source, const ItemSink& sink, WalkCounts* counts);

// Sends the items of the directory at path: each regular file below it
// that the filters keep, and an error as a settled record.
void WalkDirectory(const std::string& path, bool follow, const WalkFilters& filters,
                   const WalkSource& source, const ItemSink& sink, WalkCounts* counts);

// Reads names from the list at listPath ("-": standard input), separated
// by LF or (nulSeparated) NUL, and sends each unlooked-at as a listed item;
// empty names are passed over. A name with a NUL byte in a list of lines,
// or longer than the system takes, is an error record. A list that fails
// part way yields an error record for it.
// The list itself is read from the system; its names' directories are
// listed through source.
void WalkList(const std::string& listPath, bool nulSeparated, bool follow,
              const WalkSource& source, const ItemSink& sink);

// The walk of a listed directory at path by the thread that found it,
// when it holds at most kSmallDirectory names, none of them a directory
// (nor, with follow, a link): its files as items in name order, each
// special file or link as a settled record marked skipped. False when the
// directory is not such a one (or cannot be listed): it is then walked
// in its place by WalkDirectory, as it is whenever a filter is set (the
// filters are the walk's alone to apply).
bool WalkSmallDirectory(const std::string& path, bool follow, const WalkFilters& filters,
                        const DirSource& source, std::vector<WalkItem>* items);
constexpr size_t kSmallDirectory = 64;

// A settled error record for path.
WalkItem ErrorItem(const std::string& path, const std::string& message);

#endif  // PAKPEEK_SCAN_WALK_WALK_H_
