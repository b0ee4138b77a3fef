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

// Runs walk (given the sink to send items to) on a thread of its own,
// inspects items on scan.jobs workers with the scan's settings (which must
// outlive the call), and calls take with each record in the order the walk
// sent them. idle is called about every 100 ms while take waits, and
// before every wait. A listed name found to be a directory is
// walked in its place, counting what it passes over in *counts. stop is called
// on the same thread, after the records before it, when the scan cannot
// go on (memory the walk or the hand-off needs could not be had), with
// why; the program's does not return, and the library's stops the walk
// (ItemSink::stop) and returns, the records after it then dropped.
// Threads that cannot be started leave the work to those that were (said
// once on standard error), and with none it is all done on this thread.
// hooks are the run's (below).
struct RunHooks;
void RunOrdered(const ScanContext& scan, const std::function<void(const ItemSink&)>& walk,
                const std::function<void(Record&&)>& take, const std::function<void()>& idle,
                WalkCounts* counts, const std::function<void(const char*)>& stop,
                const RunHooks* hooks = nullptr);

// What the run adds to the hand-off: for the library and -q, a flag that
// ends every walk of the run (ItemSink::stop); for every run, the keeping
// of members' records.
struct RunHooks {
  const std::atomic<bool>* stop = nullptr;
  // Called on a worker with each archive member's record once its place is
  // settled, to keep it in the form it will be taken (scan/archive/kept.h).
  std::function<void(const Record&, KeptMembers*)> keep;
};

#endif  // PAKPEEK_SCAN_ORDER_H_
