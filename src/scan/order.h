// The ordered hand-off: one walker thread, N inspecting workers, records
// handed back on the calling thread in input order.
#ifndef PAKPEEK_SCAN_ORDER_H_
#define PAKPEEK_SCAN_ORDER_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "scan/context.h"
#include "scan/record.h"
#include "scan/walk/walk.h"

// At most this many items are between the walk and the printer at once,
// which bounds memory whatever the length of the input.
constexpr size_t kInFlight = 4096;

// What the caller of RunOrdered plays beside the hand-off.
struct OrderedRoles {
  // Run on a thread of its own, given the sink to send items to.
  std::function<void(const ItemSink&)> walk;
  // Called on the calling thread with each record, in the order the walk
  // sent them.
  std::function<void(Record&&)> take;
  // Called about every 100 ms while take waits, and before every wait.
  std::function<void()> idle;
  // Called on the calling thread, after the records before it, when the
  // scan cannot go on (memory the walk or the hand-off needs could not be
  // had), with why; the program's does not return, and the library's
  // stops the walk (walkStop) and returns, the records after it then
  // dropped.
  std::function<void(const char*)> stop;
  // What the walks of listed directories pass over.
  WalkCounts* counts = nullptr;
  // For the library and -q: a flag that ends every walk of the run
  // (ItemSink::stop); none: the walks run to their end.
  const std::atomic<bool>* walkStop = nullptr;
  // Called on a worker with each archive member's record once its place is
  // settled, to keep it in the form it will be taken (scan/archive/kept.h);
  // none: members' records are held whole.
  std::function<void(const Record&, KeptMembers*)> keep;
};

// Runs roles.walk, inspects items on scan.jobs workers with the scan's
// settings (which, like roles, must outlive the call), and hands each
// record to roles.take in the order the walk sent them. A listed name
// found to be a directory is walked in its place. Threads that cannot be
// started leave the work to those that were (said once on standard
// error), and with none it is all done on this thread.
void RunOrdered(const ScanContext& scan, const OrderedRoles& roles);

#endif  // PAKPEEK_SCAN_ORDER_H_
