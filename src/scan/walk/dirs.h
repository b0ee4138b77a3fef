// The directories of a walk as each thread reaches them: a chain of nodes
// from the path given down, each known by its name in its parent and its
// identity, so that a thread that holds none of the walk's descriptors can
// open the very directory that was listed, or learn that it was replaced.
#ifndef PAKPEEK_SCAN_WALK_DIRS_H_
#define PAKPEEK_SCAN_WALK_DIRS_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/scan_fs.h"
#include "scan/walk/source.h"

struct WalkDir {
  std::shared_ptr<const WalkDir> parent;  // none for the path given
  std::string name;                       // in parent; the path given for a root
  PathInfo identity;
  size_t depth = 0;
  bool followed = false;  // a link was followed to it (--follow)
  // Whether a first read of one of its files tells the file's size
  // (FirstReadTellsSize), asked by the first worker that opens one of
  // them: 0 not yet, 1 yes, 2 no.
  mutable std::atomic<uint8_t> firstReadTellsSize{0};

  // Lets go of the parents that this node held the last reference to one
  // after the other, not one inside the other: a chain as deep as the tree
  // would take a stack frame per level, and the stack may not grow when
  // memory is short (under an address-space limit the main thread's
  // cannot), which is when a walk's chain is let go whole.
  ~WalkDir();
};

// The directories one thread holds open: chain[k] is the node at depth k
// of the chain from a root down to the last one reached. The root (root)
// and the deepest few (open[k - low] for chain[k], from index low on) are
// open; the rest are opened again through ".." or by name when needed, so
// that a level costs a thread one node pointer, not a directory. Deques:
// a chain as deep as the tree grows by blocks, never copied whole into
// twice its room.
struct DirHolder {
  const DirSource* source = &kSystemDirectories;  // what every open goes to
  std::deque<std::shared_ptr<const WalkDir>> chain;
  ScanDir root;
  std::deque<ScanDir> open;
  size_t low = 1;
  // The directory part of the last listed name looked at, and while names
  // in a row lie there, that directory held open: each name is then looked
  // up alone inside it rather than along its whole path, twice.
  std::string listedParent;
  ScanDir listedDir;
  bool listedDirFailed = false;  // it would not open: names there go by path
};

// At most this many directories below the root are held open per thread.
constexpr size_t kHeldOpen = 16;

// Opens node's directory for the thread, checked against its identity at
// every step; *dir stays valid until the next call on holder.
bool ReachDirectory(DirHolder* holder, const std::shared_ptr<const WalkDir>& node,
                    const ScanDir** dir, std::string* error);

// Puts dir, just opened as node (a child of the last one reached), on top.
void HoldDirectory(DirHolder* holder, const std::shared_ptr<const WalkDir>& node, ScanDir dir);

// The directory on top of the chain, the last one reached or held (open).
const ScanDir& TopDirectory(const DirHolder& holder);

// Closes everything holder holds.
void ReleaseDirectories(DirHolder* holder);

// The directory that holds the listed name path, open, when the name
// before it on this thread lay there too, with *nameAt where path's last
// component starts; else none (the name then goes by its whole path).
// Valid until the next call on holder.
const ScanDir* ListedDirectory(DirHolder* holder, const std::string& path, size_t* nameAt);

// After an open that failed with status: true when it is worth another
// try, after a shortage of descriptors. Then the directories holder holds
// but the root and the last one reached are closed, every thread holds as
// few as it can from then on, and from the second try on the caller
// first waits, longer each time, for other threads to give theirs back.
// *tries counts the calls.
bool RetryOpen(DirHolder* holder, FsStatus status, int* tries);

// Whether descriptors have run short in this process: a thread then gives
// back the directories it holds whenever it stops for a while.
bool DescriptorsShort();

// The message for a directory that is not the one listed any more.
extern const char kDirectoryChanged[];

#endif  // PAKPEEK_SCAN_WALK_DIRS_H_
