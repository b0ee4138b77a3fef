// The ordered hand-off over a ring of kInFlight slots: slot seq % kInFlight
// belongs to item seq from the time the walk sends it until the printer
// takes its record.
#include "scan/order.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/scan_fs.h"
#include "scan/inspect.h"

namespace {

struct Slot {
  WalkItem item;
  bool ready = false;
};

struct Ring {
  std::mutex lock;
  std::condition_variable spaceFreed;  // walk waits: the ring is full
  std::condition_variable itemSent;    // workers wait: nothing to take
  std::condition_variable recordDone;  // printer waits: next not ready
  std::vector<Slot> slots = std::vector<Slot>(kInFlight);
  uint64_t sent = 0;     // items the walk has put in
  uint64_t taken = 0;    // items workers have started on
  uint64_t printed = 0;  // records handed to the printer
  bool walkDone = false;
  // Who is asleep: a wake-up costs a system call, so only a sleeper gets
  // one. The walk reads these without the lock to decide when to hand on.
  std::atomic<unsigned> idleWorkers{0};
  bool walkWaiting = false;
  std::atomic<bool> printerWaiting{false};
};

// The walk hands items on in batches of this many, or sooner when every
// worker waits for work, so that it takes the lock once a batch.
constexpr size_t kBatch = 64;

void WakePrinter(Ring* ring) {
  if (ring->printerWaiting) ring->recordDone.notify_one();
}

void Send(Ring* ring, std::vector<WalkItem>* batch) {
  if (batch->empty()) return;
  std::unique_lock<std::mutex> hold(ring->lock);
  for (WalkItem& item : *batch) {
    while (ring->sent - ring->printed >= kInFlight) {
      ring->walkWaiting = true;
      ring->spaceFreed.wait(hold);
      ring->walkWaiting = false;
    }
    Slot& slot = ring->slots[ring->sent % kInFlight];
    slot.item = std::move(item);
    slot.ready = slot.item.settled;
    ++ring->sent;
    if (slot.ready && ring->sent - 1 == ring->printed) WakePrinter(ring);
    if (ring->idleWorkers > 0) ring->itemSent.notify_one();
  }
  batch->clear();
}

// Items are taken in runs of consecutive ones, a share of what waits, so
// that the lock is taken about once a run rather than once an item.
constexpr uint64_t kLongestRun = 32;

void Work(Ring* ring, ScanMode mode, unsigned jobs) {
  // Every directory and file a worker opens is its own (scan/dirs.h), so
  // it needs none of the walker's descriptors.
  OwnDescriptorTable();
  InspectBuffer buffer;
  buffer.chunk = ChunkForJobs(jobs);
  struct Job {
    WalkItem item;
    Record record;
  };
  std::vector<Job> run;
  std::unique_lock<std::mutex> hold(ring->lock);
  for (;;) {
    while (ring->taken == ring->sent && !ring->walkDone) {
      ++ring->idleWorkers;
      ring->itemSent.wait(hold);
      --ring->idleWorkers;
    }
    if (ring->taken == ring->sent) {
      hold.unlock();
      ReleaseDirectories(&buffer.dirs);
      return;
    }
    const uint64_t first = ring->taken;
    const uint64_t count =
        std::min(kLongestRun, std::max<uint64_t>(1, (ring->sent - first) / jobs));
    ring->taken += count;
    run.resize(count);
    for (uint64_t k = 0; k < count; ++k) {
      WalkItem& item = ring->slots[(first + k) % kInFlight].item;
      run[k].item.settled = item.settled;
      if (!item.settled) run[k].item = std::move(item);
    }
    hold.unlock();
    for (Job& job : run) {
      if (!job.item.settled) job.record = InspectItem(&job.item, mode, &buffer);
      job.item = WalkItem();
    }
    hold.lock();
    for (uint64_t k = 0; k < count; ++k) {
      Slot& slot = ring->slots[(first + k) % kInFlight];
      if (!slot.item.settled) slot.item.record = std::move(run[k].record);
      slot.ready = true;
    }
    if (first <= ring->printed && ring->printed < first + count) WakePrinter(ring);
  }
}

}  // namespace

void RunOrdered(unsigned jobs, ScanMode mode, const std::function<void(const ItemSink&)>& walk,
                const std::function<void(Record&&)>& take, const std::function<void()>& idle) {
  Ring ring;
  std::thread walker([&ring, &walk, jobs] {
    std::vector<WalkItem> batch;
    ItemSink sink;
    sink.send = [&ring, &batch, jobs](WalkItem&& item) {
      batch.push_back(std::move(item));
      if (batch.size() >= kBatch || ring.idleWorkers == jobs) {
        Send(&ring, &batch);
      }
    };
    sink.flush = [&ring, &batch] { Send(&ring, &batch); };
    walk(sink);
    Send(&ring, &batch);
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.walkDone = true;
    ring.itemSent.notify_all();
    ring.recordDone.notify_all();
  });
  std::vector<std::thread> workers;
  for (unsigned k = 0; k < jobs; ++k) workers.emplace_back(Work, &ring, mode, jobs);

  std::vector<Record> ready;
  std::unique_lock<std::mutex> hold(ring.lock);
  for (;;) {
    // Every record ready in order is taken at once, and handed to the
    // printer without the lock.
    while (ring.printed < ring.sent && ring.slots[ring.printed % kInFlight].ready) {
      Slot& slot = ring.slots[ring.printed % kInFlight];
      ready.push_back(std::move(slot.item.record));
      slot.item = WalkItem();
      slot.ready = false;
      ++ring.printed;
    }
    if (!ready.empty()) {
      if (ring.walkWaiting) ring.spaceFreed.notify_one();
      hold.unlock();
      for (Record& record : ready) take(std::move(record));
      ready.clear();
      hold.lock();
      continue;
    }
    if (ring.walkDone && ring.printed == ring.sent) break;
    hold.unlock();
    idle();
    hold.lock();
    // The state may have moved on while idle ran without the lock.
    if (ring.printed < ring.sent && ring.slots[ring.printed % kInFlight].ready) continue;
    if (ring.walkDone && ring.printed == ring.sent) break;
    ring.printerWaiting = true;
    ring.recordDone.wait_for(hold, std::chrono::milliseconds(100));
    ring.printerWaiting = false;
  }
  hold.unlock();
  walker.join();
  for (std::thread& worker : workers) worker.join();
}
