// The workers: each claims runs of items, inspects them in their slots and
// gives the rest of a run back when it meets a heavy item; the throttle on
// member records held for the printer; the turn taken while descriptors
// are short.
#include "scan/order/ring.h"

#include <algorithm>

#include "platform/scan_fs.h"
#include "scan/archive/archive.h"

namespace order {
namespace {

// An item that takes this long is slow: far more than a file in the page
// cache costs to open and read, about what a read from a disk does.
constexpr auto kSlowItem = std::chrono::microseconds(50);

// A listed directory, found by its worker: a small one of files only is
// walked and inspected here, its records kept in the item; any other is
// left for the printer to walk in its place.
void InspectDirectory(const ScanContext& scan, WalkItem* item, Record&& found,
                      InspectBuffer* buffer) {
  const bool follow = item->follow;
  Release(item);
  item->directory = true;
  item->follow = follow;
  std::vector<WalkItem> items;
  if (!WalkSmallDirectory(found.path, follow, scan.filters, *scan.walk.dirs, &items)) {
    item->path = std::move(found.path);
    return;
  }
  item->walked = true;
  for (WalkItem& file : items) {
    if (!file.settled) InspectItem(scan, &file, buffer, &file.record);
    item->records.push_back(std::move(file.record));
  }
}

// Inspects the item in its slot, in place: the record is written into the
// slot's (made new when the printer was done with the slot before) and
// stays there for the printer; the item's directory is let go at once.
// Nothing else of the slot is touched: each cache line of it that a
// worker writes is one the printer must fetch back.
void InspectInPlace(const ScanContext& scan, WalkItem* item, InspectBuffer* buffer) {
  if (item->settled) return;
  InspectItem(scan, item, buffer, &item->record);
  if (item->directory) {
    Record found = std::move(item->record);
    InspectDirectory(scan, item, std::move(found), buffer);
    return;
  }
  item->dir.reset();
}

}  // namespace

// InspectInPlace; false when not even the item's error record could be
// made for want of memory.
bool Inspect(const ScanContext& scan, WalkItem* item, InspectBuffer* buffer) {
  try {
    InspectInPlace(scan, item, buffer);
    return true;
  } catch (const std::bad_alloc&) {
    Release(item);
    return false;
  }
}

namespace {

// The run a worker is inside: [next, end). A heavy item (an archive, a
// big file under --whole) gives the rest back for other workers to take,
// so that a few of them are read side by side whatever the run.
struct Run {
  Ring* ring;
  uint64_t next = 0;
  uint64_t end = 0;
};

void GiveBack(Run* run) {
  Ring* ring = run->ring;
  if (run->next < run->end) {
    std::lock_guard<std::mutex> hold(ring->backLock);
    try {
      ring->givenBack.emplace_back(run->next, run->end);
      ring->backItems.fetch_add(run->end - run->next);
      run->end = run->next;
    } catch (const std::bad_alloc&) {
      // Kept: the worker reads them itself after this one.
    }
  }
  const uint64_t waiting = Waiting(ring);
  if (waiting == 0) return;
  if (ring->workers.sleepers.load() > 0) {
    Wake(&ring->workers, false);
  } else if (ring->started.load() < ring->scan->jobs) {
    StartWorker(ring, ring->scan->jobs);
  }
}

// The member records of items the printer does not wait for yet may hold
// this much between them; the item it waits for streams on regardless, so
// that the printer, and with it every item, always moves on.
constexpr uint64_t kHeldRecords = 16u << 20;

}  // namespace

namespace {

// The item a worker reads, for its archive reading's turn.
struct WorkerTurn {
  Ring* ring;
  uint64_t seq = 0;
  uint64_t held = 0;  // bytes of its member records so far
};

bool IsFirst(void* context) {
  const WorkerTurn* turn = static_cast<const WorkerTurn*>(context);
  return turn->ring->printed.load() >= turn->seq;
}

void HoldRecords(void* context, uint64_t bytes) {
  WorkerTurn* turn = static_cast<WorkerTurn*>(context);
  Ring* ring = turn->ring;
  turn->held += bytes;
  if (ring->heldBytes.fetch_add(bytes) + bytes <= kHeldRecords) return;
  // Timed: the printer's progress is seen within 100 ms even unwoken.
  while (ring->heldBytes.load() > kHeldRecords && !IsFirst(turn)) {
    Sleep(&ring->holders,
          [ring, turn] { return ring->heldBytes.load() <= kHeldRecords || IsFirst(turn); },
          true);
  }
}

void KeepRecord(void* context, const Record& record, KeptMembers* kept) {
  static_cast<const WorkerTurn*>(context)->ring->roles->keep(record, kept);
}

// Once descriptors have run short, workers inspect one item at a time,
// each giving back every directory it holds after it: where the threads
// share one descriptor table, each holding its root and a directory or
// two would leave none for the next open. The turn is waited for a while
// only, since its holder may itself wait for the printer (its records
// held back), and the printer for an item behind the turn.
struct Turn {
  std::mutex lock;
  std::condition_variable free;
  bool taken = false;
};
Turn shortageTurn;
constexpr auto kLongestTurnWait = std::chrono::milliseconds(100);

bool InspectInTurn(const ScanContext& scan, WalkItem* item, InspectBuffer* buffer) {
  if (!DescriptorsShort()) return Inspect(scan, item, buffer);
  bool mine = false;
  {
    std::unique_lock<std::mutex> hold(shortageTurn.lock);
    mine = shortageTurn.free.wait_for(hold, kLongestTurnWait, [] { return !shortageTurn.taken; });
    if (mine) shortageTurn.taken = true;
  }
  const bool inspected = Inspect(scan, item, buffer);
  ReleaseDirectories(&buffer->dirs);
  if (mine) {
    {
      std::lock_guard<std::mutex> hold(shortageTurn.lock);
      shortageTurn.taken = false;
    }
    shortageTurn.free.notify_one();
  }
  return inspected;
}

}  // namespace

void Work(Ring* ring) {
  // Every directory and file a worker opens is its own (scan/dirs.h), so
  // it needs none of the walker's descriptors.
  OwnDescriptorTable();
  WorkerTurn turn{ring};
  FileTurn fileTurn;
  fileTurn.first = IsFirst;
  fileTurn.hold = HoldRecords;
  if (ring->roles->keep) fileTurn.keep = KeepRecord;
  fileTurn.context = &turn;
  const ScanContext& scan = *ring->scan;
  InspectBuffer buffer;
  buffer.dirs.source = scan.walk.dirs;
  buffer.turn = &fileTurn;
  buffer.stop = ring->roles->walkStop;
  // A listed directory's walk runs workers of its own beside these.
  buffer.chunk = ChunkForJobs(2 * scan.jobs);
  Run run{ring};
  buffer.heavy = [&run] { GiveBack(&run); };
  uint64_t first = 0, count = 0;
  bool lastSlow = false;
  while (Claim(ring, &first, &count)) {
    const auto started = std::chrono::steady_clock::now();
    run.end = first + count;
    for (run.next = first + 1; run.next <= run.end; ++run.next) {
      const uint64_t seq = run.next - 1;
      Slot& slot = SlotOf(ring, seq);
      turn.seq = seq;
      turn.held = 0;
      slot.lost = !InspectInTurn(scan, &slot.item, &buffer);
      slot.held = turn.held;
      slot.ready.store(true);
    }
    count = run.end - first;
    EndBusy(ring);
    // Two slow runs in a row: one alone may only have been taken off its
    // processor for a while, which more workers would make worse.
    const bool slowRun = std::chrono::steady_clock::now() - started >= kSlowItem * count;
    const bool slow = slowRun && lastSlow;
    lastSlow = slowRun;
    if (ring->slowItems.load(std::memory_order_relaxed) != slow) {
      ring->slowItems.store(slow, std::memory_order_relaxed);
    }
    if (ring->printer.sleepers.load() > 0) {
      const uint64_t target = ring->printerTarget.load();
      if (target >= first && target < first + count) Wake(&ring->printer, false);
    }
  }
  ReleaseDirectories(&buffer.dirs);
}

}  // namespace order
