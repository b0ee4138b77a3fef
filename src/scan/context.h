// The settings of one scan, fixed once its options are parsed: the options
// parser makes them, the run (or a library scanner) owns them, and each part
// that reads a setting is handed them by const reference: the walk's
// filters and directory source, the printers, the hand-off, each worker's
// inspection, the digests and the archive reader. No part reads a setting from a global or from its
// thread, so that scans with other settings run side by side in one process.
#ifndef PAKPEEK_SCAN_CONTEXT_H_
#define PAKPEEK_SCAN_CONTEXT_H_

#include <vector>

#include "platform/digest.h"
#include "scan/archive/archive.h"
#include "scan/record.h"
#include "scan/walk/filter.h"
#include "scan/walk/source.h"

struct ScanContext {
  ScanMode mode = ScanMode::HeadAndTail;  // --window, --whole, --deep
  // -j: the run's workers, whose number also bounds the threads that read
  // one big zip's members side by side.
  unsigned jobs = 1;
  ArchiveSettings archives;      // -z and its limits
  std::vector<HashKind> hashes;  // --hash, in the order given
  WalkFilters filters;           // -x, --exclude, --include, --max-depth, the sizes
  // What the walk and the workers that open its items reach directories
  // and files through (the system's), and the walk's listing budget.
  WalkSource walk;
};

#endif  // PAKPEEK_SCAN_CONTEXT_H_
