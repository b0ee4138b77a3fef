// A tree of directories, files, links and special files in memory, as a
// walk's directory source (scan/walk/source.h), for in-process tests of the
// walk and the hand-off. Paths are '/'-separated names from the tree's top
// ("t", "t/a/f"); '\' reads as '/', as a Windows walk joins paths. Safe to
// use from the walk's threads at once.
#ifndef PAKPEEK_TESTS_FAKE_DIRS_H_
#define PAKPEEK_TESTS_FAKE_DIRS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scan/walk/source.h"

namespace fake {

// Forgets the whole tree and every count; nothing may be open.
void Reset();

// Adds an entry at path; its parent directories must exist already.
void AddDirectory(const std::string& path);
void AddFile(const std::string& path, const std::vector<uint8_t>& bytes);
void AddLink(const std::string& path, const std::string& target);  // target: a tree path
void AddSpecial(const std::string& path);                          // a FIFO, a device

// Puts the directory at path (and what is below it) on a device of its own.
void SetDevice(const std::string& path, uint64_t device);

// Right after the next listing of any directory (or, given after, of the
// directory at that path), each pair's entry is renamed from first to
// second, in order, so that a test swaps entries between a listing and
// their opening.
void RenameAfterListing(const std::vector<std::pair<std::string, std::string>>& renames,
                        const std::string& after = "");

// How many times the directory at path was listed (read from its start).
size_t ListingsOf(const std::string& path);

// Directories open now (opened and not closed).
size_t OpenDirectories();

// The tree as a walk's source.
extern const DirSource kDirectories;

}  // namespace fake

#endif  // PAKPEEK_TESTS_FAKE_DIRS_H_
