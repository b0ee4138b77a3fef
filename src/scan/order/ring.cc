// The ring's slots, its beds, the worker start policy and the claiming of
// runs of items by the workers.
#include "scan/order/ring.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/scan_fs.h"

namespace order {

Slots MakeSlots() {
  void* memory = AllocateLarge(kInFlight * sizeof(Slot));
  if (memory == nullptr) throw std::bad_alloc();
  Slot* slots = static_cast<Slot*>(memory);
  for (size_t k = 0; k < kInFlight; ++k) new (slots + k) Slot();
  return Slots(slots);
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

namespace {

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

}  // namespace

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

}  // namespace order
