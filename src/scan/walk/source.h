// Where a walk's directories and files come from: the system's, through
// platform/scan_fs.h, or a tree a test holds in memory. One table of plain
// functions, handed to the walk with its listing budget, so that the walk,
// its listing ahead and the workers that open its items all reach the
// same tree, and a test can run them in process with small limits.
#ifndef PAKPEEK_SCAN_WALK_SOURCE_H_
#define PAKPEEK_SCAN_WALK_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/scan_fs.h"

// Each function is the one of scan_fs.h by the same name, and answers as
// it does: the same statuses, the same messages for the same failures.
struct DirSource {
  FsStatus (*openDirectory)(const std::string& path, ScanDir* dir, PathInfo* info,
                            std::string* error);
  FsStatus (*openDirectoryAt)(const ScanDir& parent, const std::string& name, bool follow,
                              ScanDir* dir, PathInfo* info, std::string* error);
  FsStatus (*openParentDirectory)(const ScanDir& dir, ScanDir* parent, PathInfo* info,
                                  std::string* error);
  void (*closeDirectory)(ScanDir* dir);
  bool (*readDirectory)(const ScanDir& dir, bool again, const EntryVisit& each,
                        std::string* error);
  bool (*statPath)(const std::string& path, bool follow, PathInfo* info, std::string* error);
  bool (*statAt)(const ScanDir& dir, const std::string& name, bool follow, PathInfo* info,
                 std::string* error);
  FsStatus (*openRegular)(const std::string& path, ScanFile* file, uint64_t* size,
                          std::string* error);
  FsStatus (*openRegularAt)(const ScanDir& dir, const std::string& name, bool follow,
                            ScanFile* file, uint64_t* size, std::string* error);
  bool (*firstReadTellsSize)(const ScanDir& dir);
  FsStatus (*openListedFileAt)(const ScanDir& dir, const std::string& name, ScanFile* file,
                               std::string* error);
};

// The system's file system.
extern const DirSource kSystemDirectories;

// The bytes of names the directories being walked hold between them: a
// directory with more is listed in several passes (walk/listing.cc).
constexpr size_t kListingBudgetBytes = 16u << 20;

// What a walk runs on: where its directories come from, its listing
// budget, and whether threads of its own may list directories ahead of it
// (without, the walk and its listing stay on the walk's thread).
struct WalkSource {
  const DirSource* dirs = &kSystemDirectories;
  size_t listingBudget = kListingBudgetBytes;
  bool listAhead = true;
};

#endif  // PAKPEEK_SCAN_WALK_SOURCE_H_
