// Inside the ordered hand-off (order.cc, order/ring.cc, order/work.cc):
// the ring of kInFlight slots. Slot seq % kInFlight belongs to item seq
// from the time the walk writes it until the printer takes its record.
//
// No lock is shared by the three roles. Three counters move the ring on:
// sent (the walk has written every slot below it), claimed (workers have
// taken every item below it, in runs, by compare-and-swap) and printed (the
// printer is done with every slot below it). Each slot has a ready flag that
// its worker sets when the record is in. A slot is written by one thread at
// a time: the walk until sent passes it, the claiming worker until ready is
// set, the printer until printed passes it.
//
// A worker that meets a heavy item gives the rest of its run back (a short
// list behind a lock of its own), and the slots it gave back are claimed
// from there. A listed name that is a directory keeps its place: the
// printer walks it there, on a ring of its own.
//
// A thread with nothing to do sleeps in its role's Bed (a mutex, a condition
// variable and a count of sleepers), and a thread that changes what a
// sleeper waits for wakes it only when the count says someone sleeps: the
// change and the count are both sequentially consistent, so either the
// sleeper sees the change before it sleeps or the waker sees the sleeper.
// Nothing spins, so workers beyond the number of processors cost nothing
// while they wait.
#ifndef PAKPEEK_SCAN_ORDER_RING_H_
#define PAKPEEK_SCAN_ORDER_RING_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scan/inspect.h"
#include "scan/order.h"

namespace order {

// What each role writes of an item's own comes first, beside the item's
// path: an item in flight costs its slot's first cache line and as few
// others as its record needs.
struct Slot {
  std::atomic<bool> ready{false};
  // Set before ready: not even the item's error record could be made.
  bool lost = false;
  uint64_t bytes = 0;  // of the item's path, while it is in flight
  uint64_t held = 0;   // bytes of its member records, counted in heldBytes
  WalkItem item;
};

// The ring's slots, in memory of their own: kInFlight of them fill
// nearly 2 MiB, which in one large page costs the run one page fault (and
// its end one unmapping) rather than some 480 of each, more than a small
// scan's own work.
struct FreeSlots {
  void operator()(Slot* slots) const {
    for (size_t k = 0; k < kInFlight; ++k) slots[k].~Slot();
    FreeLarge(slots, kInFlight * sizeof(Slot));
  }
};
using Slots = std::unique_ptr<Slot[], FreeSlots>;

// kInFlight slots in memory of their own (MakeSlots), all of them in one
// large page.
static_assert(kInFlight * sizeof(Slot) <= (2u << 20), "the ring's slots fit in 2 MiB");

Slots MakeSlots();

struct Bed {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<unsigned> sleepers{0};
};

struct Ring {
  Slots slots = MakeSlots();
  const ScanContext* scan = nullptr;  // the run's settings, its -j among them
  unsigned processors = 1;
  // Runs [first, end) that a worker gave back when it met a heavy item
  // inside its run, and how many items they hold.
  std::mutex backLock;
  std::vector<std::pair<uint64_t, uint64_t>> givenBack;
  std::atomic<uint64_t> backItems{0};
  // Workers inside a run: a worker may give items back until it is done.
  std::atomic<unsigned> busy{0};
  // Whether the last run a worker finished took long for each item: reads
  // that wait for a disk, or big files.
  std::atomic<bool> slowItems{false};
  // Workers are started as work calls for them, up to -j: a run that
  // never needs them all never pays for their threads.
  std::mutex startLock;
  std::vector<std::thread> threads;
  std::atomic<unsigned> started{0};
  bool closed = false;  // no more starts: the threads are being joined
  bool startFailed = false;   // a thread could not be started: no more are tried
  char startError[128] = {};  // why
  const OrderedRoles* roles = nullptr;  // the caller's: where records go, the counts
  // Each counter is written by another role, so each has a cache line of
  // its own: a write to one does not take the others from their readers.
  alignas(64) std::atomic<uint64_t> sent{0};
  alignas(64) std::atomic<uint64_t> claimed{0};
  alignas(64) std::atomic<uint64_t> printed{0};
  // Bytes of the paths of the items sent, and of those printed: the
  // difference is in flight. Each is written by its role alone (the
  // printer's with printed), so that counting them costs no shared line.
  alignas(64) std::atomic<uint64_t> sentBytes{0};
  alignas(64) std::atomic<uint64_t> printedBytes{0};
  // What the sleeping walk waits to fit beside the paths in flight.
  std::atomic<uint64_t> walkWants{0};
  std::atomic<bool> walkDone{false};
  // The walk ran out of memory: it sent what it could, and the scan ends
  // after their records.
  std::atomic<bool> walkLost{false};
  // The slot whose record the sleeping printer waits for.
  std::atomic<uint64_t> printerTarget{0};
  // Bytes of the member records of items done or being read, not yet
  // printed; past kHeldRecords, workers on other items than the one the
  // printer waits for sleep in holders.
  alignas(64) std::atomic<uint64_t> heldBytes{0};
  alignas(64) Bed walker;
  alignas(64) Bed workers;
  alignas(64) Bed printer;
  alignas(64) Bed holders;
};

inline Slot& SlotOf(Ring* ring, uint64_t seq) { return ring->slots[seq % kInFlight]; }

// Sleeps until ready() holds; with timed, at most 100 ms.
template <typename Ready>
void Sleep(Bed* bed, Ready ready, bool timed) {
  bed->sleepers.fetch_add(1);
  {
    std::unique_lock<std::mutex> hold(bed->lock);
    if (timed) {
      bed->wake.wait_for(hold, std::chrono::milliseconds(100), ready);
    } else {
      bed->wake.wait(hold, ready);
    }
  }
  bed->sleepers.fetch_sub(1);
}

// Wakes a sleeper (or all), after the change it waits for is made.
void Wake(Bed* bed, bool all);

// Whether a worker thread could not be started, said once in the process.
extern std::atomic<bool> gSaidFewerThreads;

// The worker start policy (ring.cc).

// A worker is woken (or started) for waiting items only when there are
// at least this many for each worker awake, or when none is awake, so that
// a few items do not cost a wake-up each.
constexpr uint64_t kItemsPerWaking = 8;

// Workers started and not asleep.
inline uint64_t Awake(Ring* ring) {
  const unsigned sleepers = ring->workers.sleepers.load();
  const unsigned started = ring->started.load();
  return started > sleepers ? started - sleepers : 0;
}

// Starts one more worker, if fewer than -j run and no more than up_to.
void StartWorker(Ring* ring, unsigned up_to);

// Sees that waiting items get a worker: a sleeping one woken, or a new
// one started; at most most_woken are woken by this call.
void CallWorker(Ring* ring, uint64_t waiting, bool eager, uint64_t most_woken);

// Items that wait for a worker: not yet claimed, or given back.
uint64_t Waiting(Ring* ring);

// Run claiming (ring.cc).

// Claims the next run into [*first, *first + *count), a run given back
// first; false when the walk is over and every item is claimed.
bool Claim(Ring* ring, uint64_t* first, uint64_t* count);

// A worker leaves a run (or a claim that failed).
void EndBusy(Ring* ring);

// The workers (work.cc).

// Empties item and frees what it held: assigning an empty item keeps the
// capacity of its strings, and every slot would end up holding the
// longest path it ever carried.
inline void Release(WalkItem* item) {
  // Ended and made anew in place: what it held is freed, and no empty
  // item is built only to be moved in.
  item->~WalkItem();
  new (item) WalkItem();
}

// A slot keeps the room of its record's path up to this size for the next
// item's path: a ring of them holds at most a MiB so.
constexpr size_t kKeptPath = 256;

// Release, the room of the record's path kept for the slot's next item.
inline void ReleaseSlotItem(WalkItem* item) {
  std::string path = std::move(item->record.path);
  Release(item);
  if (path.capacity() <= kKeptPath) {
    path.clear();
    item->path = std::move(path);
  }
}

// A worker's life: runs claimed and inspected until every item is.
void Work(Ring* ring);

// Inspects the item in place; false when not even the item's error record
// could be made for want of memory.
bool Inspect(const ScanContext& scan, WalkItem* item, InspectBuffer* buffer);

// After the records of an item that held this much are let go, what was
// freed is given back to the system: glibc keeps it in the arena of the
// worker that made them, and each worker's arena would otherwise stay as
// large as the largest archive it read.
constexpr uint64_t kTrimAfter = 4u << 20;

}  // namespace order

#endif  // PAKPEEK_SCAN_ORDER_RING_H_
