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
#include "scan/order.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/scan_fs.h"
#include "scan/archive/archive.h"
#include "scan/inspect.h"

namespace {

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

Slots MakeSlots() {
  void* memory = AllocateLarge(kInFlight * sizeof(Slot));
  if (memory == nullptr) throw std::bad_alloc();
  Slot* slots = static_cast<Slot*>(memory);
  for (size_t k = 0; k < kInFlight; ++k) new (slots + k) Slot();
  return Slots(slots);
}

struct Bed {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<unsigned> sleepers{0};
};

struct Ring {
  Slots slots = MakeSlots();
  const ScanContext* scan = nullptr;  // the run's settings, its -j among them
  unsigned processors = 1;
  WalkCounts* counts = nullptr;  // for the walks of listed directories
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
  const RunHooks* hooks = nullptr;  // the library's, or none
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

// Starts one more worker, if fewer than -j run.
//
// A thread the system will not give (too little address space for its
// stack, too many processes) leaves the work to those started: that is
// said once in the run, and this ring tries no more.
std::atomic<bool> gSaidFewerThreads{false};

//
// up_to: no more are started once this many are, so that callers that
// each saw the same count and want the same workers start them once.
void StartWorker(Ring* ring, unsigned up_to) {
  std::lock_guard<std::mutex> hold(ring->startLock);
  if (ring->closed || ring->startFailed ||
      ring->started.load() >= std::min(up_to, ring->scan->jobs)) {
    return;
  }
  ring->started.fetch_add(1);
  try {
    ring->threads.emplace_back(Work, ring);
  } catch (const std::exception& failure) {
    ring->started.fetch_sub(1);
    ring->startFailed = true;
    snprintf(ring->startError, sizeof ring->startError, "%s", failure.what());
    const unsigned started = ring->started.load();
    // With none, the caller goes on in one thread and says so.
    if (started == 0 || gSaidFewerThreads.exchange(true)) return;
    try {
      WriteStandardError("pakpeek-scan: " + std::to_string(started) + " of " +
                         std::to_string(ring->scan->jobs) + " worker threads started (" +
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
// that many reads in flight. At most most_woken are woken by this call.
void CallWorker(Ring* ring, uint64_t waiting, bool eager, uint64_t most_woken) {
  if (waiting == 0) return;
  const unsigned sleepers = ring->workers.sleepers.load();
  const unsigned started = ring->started.load();
  const uint64_t awake = Awake(ring);
  const bool slow = ring->slowItems.load(std::memory_order_relaxed);
  const unsigned jobs = ring->scan->jobs;
  const uint64_t most = std::min<uint64_t>(jobs, slow ? jobs : ring->processors);
  // As many as the backlog calls for, woken together by a worker rather
  // than each by the one before it.
  uint64_t wanted = std::min(most, waiting / kItemsPerWaking);
  wanted = wanted > awake ? wanted - awake : 0;
  if (wanted == 0 && (awake == 0 || (eager && sleepers > 0))) wanted = 1;
  if (wanted == 0) return;
  if (sleepers > 0) {
    const uint64_t woken = std::min<uint64_t>({wanted, sleepers, most_woken});
    {
      std::lock_guard<std::mutex> hold(ring->workers.lock);
    }
    if (woken == sleepers && woken > 1) {
      ring->workers.wake.notify_all();
    } else {
      for (uint64_t k = 0; k < woken; ++k) ring->workers.wake.notify_one();
    }
    wanted -= woken;
    most_woken -= woken;
  }
  wanted = std::min(wanted, most_woken);
  const unsigned up_to = static_cast<unsigned>(std::min<uint64_t>(jobs, started + wanted));
  for (unsigned more = started; more < up_to; ++more) StartWorker(ring, up_to);
}

// Items that wait for a worker: not yet claimed, or given back.
uint64_t Waiting(Ring* ring) {
  return ring->sent.load() - ring->claimed.load() + ring->backItems.load();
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

// Items are taken in runs of consecutive ones, a share of what waits.
constexpr uint64_t kLongestRun = 32;

// Takes the first run given back, if any.
bool ClaimGivenBack(Ring* ring, uint64_t* first, uint64_t* count) {
  if (ring->backItems.load() == 0) return false;
  std::lock_guard<std::mutex> hold(ring->backLock);
  if (ring->givenBack.empty()) return false;
  // The earliest run first: the item the printer waits for is never left
  // behind runs that wait for it (their member records wait for room).
  const auto earliest = std::min_element(ring->givenBack.begin(), ring->givenBack.end());
  const auto [from, end] = *earliest;
  ring->givenBack.erase(earliest);
  *first = from;
  *count = end - from;
  ring->busy.fetch_add(1);
  ring->backItems.fetch_sub(end - from);
  return true;
}

// Whether every item is claimed and no worker may give any back.
bool AllClaimed(Ring* ring) {
  return ring->walkDone.load() && ring->claimed.load() == ring->sent.load() &&
         ring->backItems.load() == 0 && ring->busy.load() == 0;
}

// A worker leaves a run (or a claim that failed): the last one out after
// the walk wakes those that wait to see that nothing more can come.
void EndBusy(Ring* ring) {
  if (ring->busy.fetch_sub(1) == 1 && ring->walkDone.load() &&
      ring->workers.sleepers.load() > 0) {
    Wake(&ring->workers, true);
  }
}

// Claims the next run into [*first, *first + *count), a run given back
// first; false when the walk is over and every item is claimed.
bool Claim(Ring* ring, uint64_t* first, uint64_t* count) {
  for (;;) {
    if (ClaimGivenBack(ring, first, count)) return true;
    uint64_t from = ring->claimed.load();
    const uint64_t sent = ring->sent.load();
    if (from == sent) {
      if (AllClaimed(ring)) return false;
      Sleep(&ring->workers,
            [ring] {
              return ring->claimed.load() != ring->sent.load() || ring->backItems.load() > 0 ||
                     AllClaimed(ring);
            },
            false);
      continue;
    }
    const uint64_t share = (sent - from) / std::max<uint64_t>(1, Awake(ring));
    const uint64_t size = std::min(kLongestRun, std::max<uint64_t>(1, share));
    ring->busy.fetch_add(1);
    if (!ring->claimed.compare_exchange_weak(from, from + size)) {
      EndBusy(ring);
      continue;
    }
    *first = from;
    *count = size;
    CallWorker(ring, sent - from - size, false, UINT64_MAX);
    return true;
  }
}

// An item that takes this long is slow: far more than a file in the page
// cache costs to open and read, about what a read from a disk does.
constexpr auto kSlowItem = std::chrono::microseconds(50);

// Empties item and frees what it held: assigning an empty item keeps the
// capacity of its strings, and every slot would end up holding the
// longest path it ever carried.
void Release(WalkItem* item) {
  // Ended and made anew in place: what it held is freed, and no empty
  // item is built only to be moved in.
  item->~WalkItem();
  new (item) WalkItem();
}

// A slot keeps the room of its record's path up to this size for the next
// item's path: a ring of them holds at most a MiB so.
constexpr size_t kKeptPath = 256;

// Release, the room of the record's path kept for the slot's next item.
void ReleaseSlotItem(WalkItem* item) {
  std::string path = std::move(item->record.path);
  Release(item);
  if (path.capacity() <= kKeptPath) {
    path.clear();
    item->path = std::move(path);
  }
}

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
  if (!WalkSmallDirectory(found.path, follow, scan.filters, &items)) {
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

// After the records of an item that held this much are let go, what was
// freed is given back to the system: glibc keeps it in the arena of the
// worker that made them, and each worker's arena would otherwise stay as
// large as the largest archive it read.
constexpr uint64_t kTrimAfter = 4u << 20;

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
  static_cast<const WorkerTurn*>(context)->ring->hooks->keep(record, kept);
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

void Work(Ring* ring) {
  // Every directory and file a worker opens is its own (scan/dirs.h), so
  // it needs none of the walker's descriptors.
  OwnDescriptorTable();
  WorkerTurn turn{ring};
  FileTurn fileTurn;
  fileTurn.first = IsFirst;
  fileTurn.hold = HoldRecords;
  if (ring->hooks != nullptr && ring->hooks->keep) fileTurn.keep = KeepRecord;
  fileTurn.context = &turn;
  const ScanContext& scan = *ring->scan;
  InspectBuffer buffer;
  buffer.turn = &fileTurn;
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
             const std::function<void(Record&&)>& take, const std::function<void()>& idle,
             WalkCounts* counts, const std::function<void(const char*)>& stop,
             const RunHooks* hooks);

// A listed directory's records, in its place: those of a small one kept
// in the item, else those of its walk, on a ring of its own.
void TakeDirectory(Ring* ring, WalkItem* item, const std::function<void(Record&&)>& take,
                   const std::function<void()>& idle,
                   const std::function<void(const char*)>& stop) {
  if (item->walked) {
    for (Record& record : item->records) take(std::move(record));
    return;
  }
  const std::string path = item->path;
  const bool follow = item->follow;
  const ScanContext& scan = *ring->scan;
  WalkCounts* counts = ring->counts;
  RunRing(
      scan,
      [&path, follow, &scan, counts](const ItemSink& sink) {
        WalkDirectory(path, follow, scan.filters, sink, counts);
      },
      take, idle, counts, stop, ring->hooks);
}

bool Finished(Ring* ring, uint64_t printed) {
  return ring->walkDone.load() && ring->sent.load() == printed;
}

void Print(Ring* ring, const std::function<void(Record&&)>& take,
           const std::function<void()>& idle, const std::function<void(const char*)>& stop) {
  uint64_t printed = 0;
  uint64_t printedBytes = 0;
  for (;;) {
    bool took = false;
    while (SlotOf(ring, printed).ready.load()) {
      Slot& slot = SlotOf(ring, printed);
      if (slot.lost) stop(kNoMemory);
      if (slot.item.directory) {
        TakeDirectory(ring, &slot.item, take, idle, stop);
      } else {
        take(std::move(slot.item.record));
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
// inspection and its records, one after the other here.
void RunInline(Ring* ring, const std::function<void(const ItemSink&)>& walk,
               const std::function<void(Record&&)>& take, const std::function<void()>& idle,
               const std::function<void(const char*)>& stop) {
  InspectBuffer buffer;
  buffer.chunk = ChunkForJobs(1);
  ItemSink sink;
  sink.send = [&](WalkItem&& item) {
    if (!Inspect(*ring->scan, &item, &buffer)) stop(kNoMemory);
    if (item.directory) {
      TakeDirectory(ring, &item, take, idle, stop);
    } else {
      take(std::move(item.record));
    }
    idle();
  };
  sink.flush = [] {};
  if (ring->hooks != nullptr) sink.stop = ring->hooks->stop;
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
  if (gSaidFewerThreads.exchange(true)) return;
  WriteStandardError(std::string("pakpeek-scan: no worker thread could be started (") + why +
                     "); going on in one thread\n");
}

void RunRing(const ScanContext& scan, const std::function<void(const ItemSink&)>& walk,
             const std::function<void(Record&&)>& take, const std::function<void()>& idle,
             WalkCounts* counts, const std::function<void(const char*)>& stop,
             const RunHooks* hooks) {
  auto owned = std::make_unique<Ring>();
  Ring& ring = *owned;
  ring.scan = &scan;
  ring.counts = counts;
  ring.hooks = hooks;
  ring.processors = UsableProcessors();
  // The first worker before the walk's thread, so that a system that gives
  // no thread at all is known before anything is sent.
  StartWorker(&ring, 1);
  if (ring.started.load() == 0) {
    SayInline(ring.startError);
    RunInline(&ring, walk, take, idle, stop);
    return;
  }
  std::thread walkThread;
  try {
    walkThread = std::thread([&ring, &walk] {
      Walker walker{&ring};
      ItemSink sink;
      sink.send = [&walker](WalkItem&& item) { Send(&walker, std::move(item)); };
      sink.flush = [&walker] { Publish(&walker, true); };
      if (ring.hooks != nullptr) sink.stop = ring.hooks->stop;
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
    RunInline(&ring, walk, take, idle, stop);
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

}  // namespace

void RunOrdered(const ScanContext& scan, const std::function<void(const ItemSink&)>& walk,
                const std::function<void(Record&&)>& take, const std::function<void()>& idle,
                WalkCounts* counts, const std::function<void(const char*)>& stop,
                const RunHooks* hooks) {
  RunRing(scan, walk, take, idle, counts, stop, hooks);
}
