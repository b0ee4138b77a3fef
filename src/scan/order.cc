// The ordered hand-off over a ring of kInFlight slots: slot seq % kInFlight
// belongs to item seq from the time the walk sends it until the printer
// takes its record.
#include "scan/order.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
};

void Send(Ring* ring, WalkItem&& item) {
  std::unique_lock<std::mutex> hold(ring->lock);
  ring->spaceFreed.wait(hold, [ring] { return ring->sent - ring->printed < kInFlight; });
  Slot& slot = ring->slots[ring->sent % kInFlight];
  slot.item = std::move(item);
  slot.ready = slot.item.settled;
  ++ring->sent;
  if (slot.ready && ring->sent - 1 == ring->printed) ring->recordDone.notify_one();
  ring->itemSent.notify_one();
}

void Work(Ring* ring, ScanMode mode) {
  InspectBuffer buffer;
  std::unique_lock<std::mutex> hold(ring->lock);
  for (;;) {
    ring->itemSent.wait(hold, [ring] { return ring->taken < ring->sent || ring->walkDone; });
    if (ring->taken == ring->sent) return;
    const uint64_t seq = ring->taken++;
    Slot& slot = ring->slots[seq % kInFlight];
    if (slot.item.settled) continue;
    const std::string path = std::move(slot.item.path);
    hold.unlock();
    Record record = InspectFile(path, mode, &buffer);
    hold.lock();
    slot.item.record = std::move(record);
    slot.ready = true;
    if (seq == ring->printed) ring->recordDone.notify_one();
  }
}

}  // namespace

void RunOrdered(unsigned jobs, ScanMode mode, const std::function<void(const ItemSink&)>& walk,
                const std::function<void(Record&&)>& take, const std::function<void()>& idle) {
  Ring ring;
  std::thread walker([&ring, &walk] {
    walk([&ring](WalkItem&& item) { Send(&ring, std::move(item)); });
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.walkDone = true;
    ring.itemSent.notify_all();
    ring.recordDone.notify_one();
  });
  std::vector<std::thread> workers;
  for (unsigned k = 0; k < jobs; ++k) workers.emplace_back(Work, &ring, mode);

  std::unique_lock<std::mutex> hold(ring.lock);
  for (;;) {
    Slot& slot = ring.slots[ring.printed % kInFlight];
    if (ring.printed < ring.sent && slot.ready) {
      Record record = std::move(slot.item.record);
      slot.item = WalkItem();
      slot.ready = false;
      ++ring.printed;
      ring.spaceFreed.notify_one();
      hold.unlock();
      take(std::move(record));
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
    ring.recordDone.wait_for(hold, std::chrono::milliseconds(100));
  }
  hold.unlock();
  walker.join();
  for (std::thread& worker : workers) worker.join();
}
