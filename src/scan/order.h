// The ordered hand-off: one walker thread, N inspecting workers, records
// handed back on the calling thread in input order.
#ifndef PAKPEEK_SCAN_ORDER_H_
#define PAKPEEK_SCAN_ORDER_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "scan/record.h"
#include "scan/walk/walk.h"

// At most this many items are between the walk and the printer at once,
// which bounds memory whatever the length of the input.
constexpr size_t kInFlight = 4096;

// Runs walk (given the sink to send items to) on a thread of its own,
// inspects items on jobs workers, and calls take with each record in the
// order the walk sent them. idle is called about every 100 ms while take
// waits, and before every wait. A listed name found to be a directory is
// walked in its place, counting what it skips in *skipped.
void RunOrdered(unsigned jobs, ScanMode mode, const std::function<void(const ItemSink&)>& walk,
                const std::function<void(Record&&)>& take, const std::function<void()>& idle,
                std::atomic<uint64_t>* skipped);

#endif  // PAKPEEK_SCAN_ORDER_H_
