// The ordered hand-off over a ring of kInFlight slots: slot seq % kInFlight
// belongs to item seq from the time the walk writes it until the printer
// takes its record.
//
// No lock is shared by the three roles. Three counters move the ring on:
// sent (the walk has written every slot below it), claimed (workers have
// taken every item below it, in runs, by compare-and-swap) and printed (the
// printer is done with every slot below it). Each slot has a ready flag that
// its worker sets when the record is in. A slot is written by one thread at
// a time: the walk until sent passes it, the claiming worker until ready is
// set, the printer until printed passes it.
//
// A thread with nothing to do sleeps in its role's Bed (a mutex, a condition
// variable and a count of sleepers), and a thread that changes what a
// sleeper waits for wakes it only when the count says someone sleeps: the
// change and the count are both sequentially consistent, so either the
// sleeper sees the change before it sleeps or the waker sees the sleeper.
// Nothing spins, so workers beyond the number of processors cost nothing
// while they wait.
#include "scan/order.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/scan_fs.h"
#include "scan/inspect.h"

namespace {

struct Slot {
  WalkItem item;
  // Set before ready: not even the item's error record could be made.
  bool lost = false;
  std::atomic<bool> ready{false};
};

struct Bed {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<unsigned> sleepers{0};
};

struct Ring {
  std::vector<Slot> slots = std::vector<Slot>(kInFlight);
  ScanMode mode = ScanMode::HeadAndTail;
  unsigned jobs = 1;
  unsigned processors = 1;
  // Whether the last run a worker finished took long for each item: reads
  // that wait for a disk, or big files.
  std::atomic<bool> slowItems{false};
  // Workers are started as work calls for them, up to jobs: a run that
  // never needs them all never pays for their threads.
  std::mutex startLock;
  std::vector<std::thread> threads;
  std::atomic<unsigned> started{0};
  bool closed = false;  // no more starts: the threads are being joined
  bool startFailed = false;  // a thread could not be started: no more are tried
  char startError[128] = {};  // why
  // Each counter is written by another role, so each has a cache line of
  // its own: a write to one does not take the others from their readers.
  alignas(64) std::atomic<uint64_t> sent{0};
  alignas(64) std::atomic<uint64_t> claimed{0};
  alignas(64) std::atomic<uint64_t> printed{0};
  std::atomic<bool> walkDone{false};
  // The walk ran out of memory: it sent what it could, and the scan ends
  // after their records.
  std::atomic<bool> walkLost{false};
  // The slot whose record the sleeping printer waits for.
  std::atomic<uint64_t> printerTarget{0};
  alignas(64) Bed walker;
  alignas(64) Bed workers;
  alignas(64) Bed printer;
};

Slot& SlotOf(Ring* ring, uint64_t seq) { return ring->slots[seq % kInFlight]; }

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

// Wakes a sleeper (or all), after the change it waits for is made. Taking
// the lock once orders the wake after a sleeper's last look at the state.
void Wake(Bed* bed, bool all) {
  {
    std::lock_guard<std::mutex> hold(bed->lock);
  }
  if (all) {
    bed->wake.notify_all();
  } else {
    bed->wake.notify_one();
  }
}

// A worker is woken (or started) for waiting items only when there are
// at least this many for each worker awake, or when none is awake, so that
// a few items do not cost a wake-up each.
constexpr uint64_t kItemsPerWaking = 8;

void Work(Ring* ring);

// Workers started and not asleep.
uint64_t Awake(Ring* ring) {
  const unsigned sleepers = ring->workers.sleepers.load();
  const unsigned started = ring->started.load();
  return started > sleepers ? started - sleepers : 0;
}

// Starts one more worker, if fewer than jobs run. A thread the system
// will not give (too little address space for its stack, too many
// processes) leaves the work to those started: that is said once, and no
// more are tried.
void StartWorker(Ring* ring) {
  std::lock_guard<std::mutex> hold(ring->startLock);
  if (ring->closed || ring->startFailed || ring->started.load() == ring->jobs) return;
  ring->started.fetch_add(1);
  try {
    ring->threads.emplace_back(Work, ring);
  } catch (const std::exception& failure) {
    ring->started.fetch_sub(1);
    ring->startFailed = true;
    snprintf(ring->startError, sizeof ring->startError, "%s", failure.what());
    const unsigned started = ring->started.load();
    if (started == 0) return;  // the caller goes on in one thread and says so
    try {
      WriteStandardError("pakpeek-scan: " + std::to_string(started) + " of " +
                         std::to_string(ring->jobs) + " worker threads started (" +
                         ring->startError + "); going on with " + std::to_string(started) +
                         "\n");
    } catch (const std::bad_alloc&) {
      // Too little memory to say it: the scan goes on all the same.
    }
  }
}

// Sees that waiting items get a worker: a sleeping one woken, or a new
// one started; eager (before the walk may block, and at its end) wakes one
// whenever one sleeps. While items are quick, no more than the processors
// are kept awake for a backlog: more would only take turns on them with
// the walk and the printer, and each turn costs more than an item. While
// they are slow (waiting for a disk), every worker of -j may be, which puts
// that many reads in flight.
void CallWorker(Ring* ring, uint64_t waiting, bool eager) {
  if (waiting == 0) return;
  const unsigned sleepers = ring->workers.sleepers.load();
  const unsigned started = ring->started.load();
  const uint64_t awake = Awake(ring);
  const bool slow = ring->slowItems.load(std::memory_order_relaxed);
  const uint64_t most = slow ? ring->jobs : ring->processors;
  const bool wanted = awake == 0 || (eager && sleepers > 0) ||
                      (awake < most && waiting >= awake * kItemsPerWaking);
  if (!wanted) return;
  if (sleepers > 0) {
    Wake(&ring->workers, false);
  } else if (started < ring->jobs) {
    StartWorker(ring);
  }
}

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

// Makes the written items visible; eager: wake a worker whenever one
// sleeps (before the walk may block, and at the end).
void Publish(Walker* walker, bool eager) {
  Ring* ring = walker->ring;
  const uint64_t before = ring->sent.load(std::memory_order_relaxed);
  if (walker->written == before) return;
  ring->sent.store(walker->written);
  CallWorker(ring, walker->written - ring->claimed.load(), eager);
}

bool HasRoom(Ring* ring, uint64_t written, uint64_t room) {
  return written - ring->printed.load() + room <= kInFlight;
}

void Send(Walker* walker, WalkItem&& item) {
  Ring* ring = walker->ring;
  if (!HasRoom(ring, walker->written, 1)) {
    Publish(walker, true);
    const uint64_t written = walker->written;
    Sleep(&ring->walker, [ring, written] { return HasRoom(ring, written, kRefill); }, false);
  }
  SlotOf(ring, walker->written).item = std::move(item);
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

// Items are taken in runs of consecutive ones, a share of what waits.
constexpr uint64_t kLongestRun = 32;

// Claims the next run into [*first, *first + *count); false when the walk
// is over and every item is claimed.
bool Claim(Ring* ring, uint64_t* first, uint64_t* count) {
  for (;;) {
    uint64_t from = ring->claimed.load();
    const uint64_t sent = ring->sent.load();
    if (from == sent) {
      if (ring->walkDone.load()) {
        if (ring->sent.load() == from) return false;
        continue;
      }
      Sleep(&ring->workers,
            [ring] { return ring->claimed.load() != ring->sent.load() || ring->walkDone.load(); },
            false);
      continue;
    }
    const uint64_t share = (sent - from) / std::max<uint64_t>(1, Awake(ring));
    const uint64_t size = std::min(kLongestRun, std::max<uint64_t>(1, share));
    if (!ring->claimed.compare_exchange_weak(from, from + size)) continue;
    *first = from;
    *count = size;
    CallWorker(ring, sent - from - size, false);
    return true;
  }
}

// An item that takes this long is slow: far more than a file in the page
// cache costs to open and read, about what a read from a disk does.
constexpr auto kSlowItem = std::chrono::microseconds(50);

// Inspects the item in its slot, in place: the record stays there for
// the printer, the rest of the item (its directory) is let go at once.
// False when not even its error record could be made for want of memory.
bool Inspect(WalkItem* item, ScanMode mode, InspectBuffer* buffer) {
  if (item->settled) return true;
  try {
    Record record = InspectItem(item, mode, buffer);
    *item = WalkItem();
    item->record = std::move(record);
    return true;
  } catch (const std::bad_alloc&) {
    *item = WalkItem();
    return false;
  }
}

void Work(Ring* ring) {
  // Every directory and file a worker opens is its own (scan/dirs.h), so
  // it needs none of the walker's descriptors.
  OwnDescriptorTable();
  const ScanMode mode = ring->mode;
  InspectBuffer buffer;
  buffer.chunk = ChunkForJobs(ring->jobs);
  uint64_t first = 0, count = 0;
  bool lastSlow = false;
  while (Claim(ring, &first, &count)) {
    const auto started = std::chrono::steady_clock::now();
    for (uint64_t seq = first; seq < first + count; ++seq) {
      Slot& slot = SlotOf(ring, seq);
      slot.lost = !Inspect(&slot.item, mode, &buffer);
      slot.ready.store(true);
    }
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

// The printer waits for the record this far ahead of the next one to
// print (or the last one sent, when fewer wait), so that it wakes once for
// many records rather than once for each.
constexpr uint64_t kPrintAhead = 63;
// While it prints a long stretch, the printer hands back room this often.
constexpr uint64_t kPrintBatch = 64;

void Free(Ring* ring, uint64_t printed) {
  ring->printed.store(printed);
  if (ring->walker.sleepers.load() > 0 && HasRoom(ring, ring->sent.load(), kRefill)) {
    Wake(&ring->walker, false);
  }
}

bool Finished(Ring* ring, uint64_t printed) {
  return ring->walkDone.load() && ring->sent.load() == printed;
}

void Print(Ring* ring, const std::function<void(Record&&)>& take,
           const std::function<void()>& idle, const std::function<void(const char*)>& stop) {
  uint64_t printed = 0;
  for (;;) {
    bool took = false;
    while (SlotOf(ring, printed).ready.load()) {
      Slot& slot = SlotOf(ring, printed);
      if (slot.lost) stop(kNoMemory);
      take(std::move(slot.item.record));
      slot.item = WalkItem();
      slot.ready.store(false, std::memory_order_relaxed);
      ++printed;
      took = true;
      if (printed % kPrintBatch == 0) Free(ring, printed);
    }
    if (took) Free(ring, printed);
    if (Finished(ring, printed)) {
      if (ring->walkLost.load()) stop(kNoMemory);
      return;
    }
    idle();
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
// inspection and its record, one after the other here.
void RunInline(ScanMode mode, const std::function<void(const ItemSink&)>& walk,
               const std::function<void(Record&&)>& take, const std::function<void()>& idle,
               const std::function<void(const char*)>& stop) {
  InspectBuffer buffer;
  buffer.chunk = ChunkForJobs(1);
  ItemSink sink;
  sink.send = [&](WalkItem&& item) {
    if (!Inspect(&item, mode, &buffer)) stop(kNoMemory);
    take(std::move(item.record));
    idle();
  };
  sink.flush = [] {};
  try {
    walk(sink);
  } catch (const std::bad_alloc&) {
    stop(kNoMemory);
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
  WriteStandardError(std::string("pakpeek-scan: no worker thread could be started (") + why +
                     "); going on in one thread\n");
}

}  // namespace

void RunOrdered(unsigned jobs, ScanMode mode, const std::function<void(const ItemSink&)>& walk,
                const std::function<void(Record&&)>& take, const std::function<void()>& idle,
                const std::function<void(const char*)>& stop) {
  Ring ring;
  ring.mode = mode;
  ring.jobs = jobs;
  ring.processors = std::max(1u, std::thread::hardware_concurrency());
  // The first worker before the walk's thread, so that a system that gives
  // no thread at all is known before anything is sent.
  StartWorker(&ring);
  if (ring.started.load() == 0) {
    SayInline(ring.startError);
    RunInline(mode, walk, take, idle, stop);
    return;
  }
  std::thread walkThread;
  try {
    walkThread = std::thread([&ring, &walk] {
      Walker walker{&ring};
      ItemSink sink;
      sink.send = [&walker](WalkItem&& item) { Send(&walker, std::move(item)); };
      sink.flush = [&walker] { Publish(&walker, true); };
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
    RunInline(mode, walk, take, idle, stop);
    return;
  }
  Print(&ring, take, idle, stop);
  walkThread.join();
  {
    std::lock_guard<std::mutex> hold(ring.startLock);
    ring.closed = true;
  }
  for (std::thread& worker : ring.threads) worker.join();
}
