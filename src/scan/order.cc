// The ordered hand-off: the walk's side, which writes items straight into
// their slots and makes them visible in batches, the printer loop, which
// takes ready slots in order and hands room back, and the run of one ring
// (with no thread to be had, everything on the calling thread). The ring
// itself is order/ring.h.
#include "scan/order.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "platform/scan_fs.h"
#include "scan/order/ring.h"

namespace order {
namespace {

// The walk's side: it writes items straight into their slots and makes
// them visible in batches.
struct Walker {
  Ring* ring;
  uint64_t written = 0;
};

// The walk makes what it has written visible every this many items.
constexpr uint64_t kBatch = 64;
// A walk that waits for room sleeps until this many slots are free.
constexpr uint64_t kRefill = kInFlight / 4;
// The paths in flight hold at most this many bytes (but one path always
// goes), so that a deep tree's long paths are bounded as well as their
// count; a walk that waits sleeps until a quarter of it is free.
constexpr uint64_t kPathBytes = 4u << 20;

// Makes the written items visible; eager: wake a worker whenever one
// sleeps (before the walk may block, and at the end).
void Publish(Walker* walker, bool eager) {
  Ring* ring = walker->ring;
  const uint64_t before = ring->sent.load(std::memory_order_relaxed);
  if (walker->written == before) return;
  ring->sent.store(walker->written);
  // The walk wakes one worker at most: the wakes cost the thread that
  // makes them, the walk is the one every worker waits on, and a woken
  // worker wakes more as it claims its run.
  CallWorker(ring, walker->written - ring->claimed.load(), eager, 1);
}

// Whether room more items, bytes more bytes of paths among them, fit
// beside what is in flight.
bool HasRoom(Ring* ring, uint64_t written, uint64_t room, uint64_t bytes) {
  const uint64_t printed = ring->printed.load();
  if (written - printed + room > kInFlight) return false;
  const uint64_t inFlight = ring->sentBytes.load() - ring->printedBytes.load();
  return written == printed || inFlight + bytes <= kPathBytes;
}

// Moves the walk's side of from into the slot's item into, which the
// printer made new: its record is written only when the walk settled it.
// The path is copied into the room the slot kept from the path before
// when it fits, so that a path is not made on the walk's thread to be
// freed on the printer's, each time.
void PlaceItem(WalkItem* into, WalkItem&& from) {
  if (from.path.size() <= into->path.capacity()) {
    into->path.assign(from.path);
  } else {
    into->path = std::move(from.path);
  }
  into->dir = std::move(from.dir);
  into->nameAt = from.nameAt;
  into->follow = from.follow;
  into->standardInput = from.standardInput;
  into->listed = from.listed;
  into->directory = from.directory;
  into->walked = from.walked;
  if (!from.records.empty()) into->records = std::move(from.records);
  into->settled = from.settled;
  if (from.settled) into->record = std::move(from.record);
}

void Send(Walker* walker, WalkItem&& item) {
  Ring* ring = walker->ring;
  const uint64_t bytes = item.path.size();
  if (!HasRoom(ring, walker->written, 1, bytes)) {
    Publish(walker, true);
    const uint64_t written = walker->written;
    const uint64_t wants = std::min(kPathBytes, bytes + kPathBytes / 4);
    ring->walkWants.store(wants);
    Sleep(&ring->walker, [ring, written, wants] { return HasRoom(ring, written, kRefill, wants); },
          false);
  }
  ring->sentBytes.store(ring->sentBytes.load(std::memory_order_relaxed) + bytes,
                        std::memory_order_relaxed);
  SlotOf(ring, walker->written).bytes = bytes;
  PlaceItem(&SlotOf(ring, walker->written).item, std::move(item));
  ++walker->written;
  // Every worker asleep: a few items are worth a wake-up. Asked only
  // every few items, since the count moves whenever a worker sleeps.
  const uint64_t unsent = walker->written - ring->sent.load(std::memory_order_relaxed);
  if (unsent >= kBatch || (unsent % kItemsPerWaking == 0 && Awake(ring) == 0)) {
    Publish(walker, false);
  }
}

void EndWalk(Walker* walker) {
  Publish(walker, true);
  Ring* ring = walker->ring;
  ring->walkDone.store(true);
  if (ring->workers.sleepers.load() > 0) Wake(&ring->workers, true);
  if (ring->printer.sleepers.load() > 0) Wake(&ring->printer, false);
}

// The printer waits for the record this far ahead of the next one to
// print (or the last one sent, when fewer wait), so that it wakes once for
// many records rather than once for each.
constexpr uint64_t kPrintAhead = 63;
// While it prints a long stretch, the printer hands back room this often.
constexpr uint64_t kPrintBatch = 64;

// printedBytes: of the paths of the items printed, stored before printed
// so that a walk that sees printed sees their bytes freed as well.
void Free(Ring* ring, uint64_t printed, uint64_t printedBytes) {
  ring->printedBytes.store(printedBytes);
  ring->printed.store(printed);
  if (ring->holders.sleepers.load() > 0) Wake(&ring->holders, true);
  if (ring->walker.sleepers.load() > 0 &&
      HasRoom(ring, ring->sent.load(), kRefill, ring->walkWants.load())) {
    Wake(&ring->walker, false);
  }
}

void RunRing(const ScanContext& scan, const std::function<void(const ItemSink&)>& walk,
             const OrderedRoles& roles);

// A listed directory's records, in its place: those of a small one kept
// in the item, else those of its walk, on a ring of its own.
void TakeDirectory(Ring* ring, WalkItem* item) {
  if (item->walked) {
    for (Record& record : item->records) ring->roles->take(std::move(record));
    return;
  }
  const std::string path = item->path;
  const bool follow = item->follow;
  const ScanContext& scan = *ring->scan;
  WalkCounts* counts = ring->roles->counts;
  RunRing(
      scan,
      [&path, follow, &scan, counts](const ItemSink& sink) {
        WalkDirectory(path, follow, scan.filters, scan.walk, sink, counts);
      },
      *ring->roles);
}

bool Finished(Ring* ring, uint64_t printed) {
  return ring->walkDone.load() && ring->sent.load() == printed;
}

void Print(Ring* ring) {
  const OrderedRoles& roles = *ring->roles;
  uint64_t printed = 0;
  uint64_t printedBytes = 0;
  for (;;) {
    bool took = false;
    while (SlotOf(ring, printed).ready.load()) {
      Slot& slot = SlotOf(ring, printed);
      if (slot.lost) roles.stop(kNoMemory);
      if (slot.item.directory) {
        TakeDirectory(ring, &slot.item);
      } else {
        roles.take(std::move(slot.item.record));
      }
      ReleaseSlotItem(&slot.item);
      printedBytes += slot.bytes;
      if (slot.held > 0) {
        ring->heldBytes.fetch_sub(slot.held);
        if (slot.held >= kTrimAfter) GiveBackFreedMemory();
        slot.held = 0;
      }
      slot.ready.store(false, std::memory_order_relaxed);
      ++printed;
      took = true;
      if (printed % kPrintBatch == 0) Free(ring, printed, printedBytes);
    }
    if (took) Free(ring, printed, printedBytes);
    if (Finished(ring, printed)) {
      if (ring->walkLost.load()) roles.stop(kNoMemory);
      return;
    }
    roles.idle();
    if (SlotOf(ring, printed).ready.load()) continue;
    const uint64_t sent = ring->sent.load();
    uint64_t target = sent > printed ? std::min(printed + kPrintAhead, sent - 1) : printed;
    // Done out of order already: wait for the next one itself.
    if (SlotOf(ring, target).ready.load()) target = printed;
    ring->printerTarget.store(target);
    Sleep(&ring->printer,
          [ring, target, printed] {
            return SlotOf(ring, target).ready.load() || Finished(ring, printed);
          },
          true);
  }
}

// With no thread to be had beside this one: the walk, each item's
// inspection and its records, one after the other here.
void RunInline(Ring* ring, const std::function<void(const ItemSink&)>& walk) {
  const OrderedRoles& roles = *ring->roles;
  InspectBuffer buffer;
  buffer.chunk = ChunkForJobs(1);
  buffer.stop = roles.walkStop;
  buffer.dirs.source = ring->scan->walk.dirs;
  ItemSink sink;
  sink.send = [&](WalkItem&& item) {
    if (!Inspect(*ring->scan, &item, &buffer)) roles.stop(kNoMemory);
    if (item.directory) {
      TakeDirectory(ring, &item);
    } else {
      roles.take(std::move(item.record));
    }
    roles.idle();
  };
  sink.flush = [] {};
  sink.stop = roles.walkStop;
  try {
    walk(sink);
  } catch (const std::bad_alloc&) {
    roles.stop(kNoMemory);
  }
  ReleaseDirectories(&buffer.dirs);
}

// Ends the workers started before the walk's thread failed to start.
void EndWorkers(Ring* ring) {
  ring->walkDone.store(true);
  Wake(&ring->workers, true);
  {
    std::lock_guard<std::mutex> hold(ring->startLock);
    ring->closed = true;
  }
  for (std::thread& worker : ring->threads) worker.join();
}

void SayInline(const char* why) {
  if (gSaidFewerThreads.exchange(true)) return;
  WriteStandardError(std::string("pakpeek-scan: no worker thread could be started (") + why +
                     "); going on in one thread\n");
}

void RunRing(const ScanContext& scan, const std::function<void(const ItemSink&)>& walk,
             const OrderedRoles& roles) {
  auto owned = std::make_unique<Ring>();
  Ring& ring = *owned;
  ring.scan = &scan;
  ring.roles = &roles;
  ring.processors = UsableProcessors();
  // The first worker before the walk's thread, so that a system that gives
  // no thread at all is known before anything is sent.
  StartWorker(&ring, 1);
  if (ring.started.load() == 0) {
    SayInline(ring.startError);
    RunInline(&ring, walk);
    return;
  }
  std::thread walkThread;
  try {
    walkThread = std::thread([&ring, &walk] {
      Walker walker{&ring};
      ItemSink sink;
      sink.send = [&walker](WalkItem&& item) { Send(&walker, std::move(item)); };
      sink.flush = [&walker] { Publish(&walker, true); };
      sink.stop = ring.roles->walkStop;
      try {
        walk(sink);
      } catch (const std::bad_alloc&) {
        ring.walkLost.store(true);
      }
      EndWalk(&walker);
    });
  } catch (const std::exception& failure) {
    EndWorkers(&ring);
    SayInline(failure.what());
    RunInline(&ring, walk);
    return;
  }
  Print(&ring);
  walkThread.join();
  {
    std::lock_guard<std::mutex> hold(ring.startLock);
    ring.closed = true;
  }
  for (std::thread& worker : ring.threads) worker.join();
}

}  // namespace

}  // namespace order

void RunOrdered(const ScanContext& scan, const OrderedRoles& roles) {
  order::RunRing(scan, roles.walk, roles);
}
