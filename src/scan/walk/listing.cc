// The bounded listing of a directory: its names in passes of at most the
// listing budget, each pass the smallest names after the last pass's, so
// that the order stays bytewise over the whole directory.
#include "scan/walk/listing.h"

#include <algorithm>
#include <cstring>

#ifdef PAKPEEK_SCAN_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#endif

// The names of a directory are held in one buffer of at most the budget's
// bytes across the directories being walked (kListingBudgetBytes for a
// scan). A directory with more is listed in several passes, each keeping
// the smallest names after the last pass's, so that the order stays
// bytewise over the whole directory and memory stays bounded. Each pass
// reads the whole directory, so a pass must hold a fair share of it: a
// listing gets at least a quarter of the budget, the names that the
// directories above it hold but have not walked yet cut back for it (read
// again by a later pass of theirs).
namespace walk {

#ifdef PAKPEEK_SCAN_TEST_HOOKS
// Test builds only: PAKPEEK_SCAN_TEST_LISTING_BUDGET sets the budget in
// bytes in place of the one given, so that a test of the program shows
// passes and cuts with few names; with
// PAKPEEK_SCAN_TEST_PASSES set, the number of passes over each directory
// named in it (by its name in its parent) is written to standard error.
size_t ListingBudget(size_t given) {
  const char* set = std::getenv("PAKPEEK_SCAN_TEST_LISTING_BUDGET");
  return set == nullptr ? given : static_cast<size_t>(std::strtoull(set, nullptr, 10));
}

void CountPass(const std::string& name) {
  const char* counted = std::getenv("PAKPEEK_SCAN_TEST_PASSES");
  if (counted == nullptr) return;
  static std::vector<std::pair<std::string, size_t>> passes;
  static bool reported = false;
  if (!reported) {
    reported = true;
    std::atexit([] {
      for (const auto& [directory, count] : passes) {
        std::fprintf(stderr, "%s: %zu passes\n", directory.c_str(), count);
      }
    });
  }
  for (auto& [directory, count] : passes) {
    if (directory == name) {
      ++count;
      return;
    }
  }
  const std::string wanted = std::string(",") + counted + ",";
  if (wanted.find("," + name + ",") != std::string::npos) passes.emplace_back(name, 1);
}
#else
size_t ListingBudget(size_t given) { return given; }
void CountPass(const std::string&) {}
#endif

void SortBatch(Batch* batch) {
  std::sort(batch->entries.begin(), batch->entries.end(),
            [batch](const Entry& a, const Entry& b) {
              if (a.key != b.key) return a.key < b.key;
              return NameOf(*batch, a) < NameOf(*batch, b);
            });
}

namespace {

// Keeps the smaller half of the names; the largest kept becomes the ceiling.
void Halve(Batch* batch, std::string* ceiling) {
  SortBatch(batch);
  batch->entries.resize(std::max<size_t>(1, batch->entries.size() / 2));
  Names names;
  for (Entry& entry : batch->entries) {
    const std::string_view name = NameOf(*batch, entry);
    entry.at = static_cast<uint32_t>(names.size());
    names.append(name.data(), name.size());
  }
  batch->names.swap(names);
  const std::string_view last = NameOf(*batch, batch->entries.back());
  ceiling->assign(last.data(), last.size());
}

}  // namespace

#ifdef PAKPEEK_SCAN_TEST_HOOKS
// Test builds only: PAKPEEK_SCAN_TEST_RENAMES holds lines in pairs, "from"
// and "to". Right after the first directory is listed each from is
// renamed to its to, so that a test swaps entries between a listing and
// their opening without leaving the race to chance.
void AfterListing() {
  static bool done = false;
  const char* renames = std::getenv("PAKPEEK_SCAN_TEST_RENAMES");
  if (done || renames == nullptr) return;
  done = true;
  std::vector<std::string> lines(1);
  for (const char* c = renames; *c != 0; ++c) {
    if (*c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(*c);
    }
  }
  for (size_t k = 0; k + 1 < lines.size(); k += 2) {
    std::rename(lines[k].c_str(), lines[k + 1].c_str());
  }
}
#else
void AfterListing() {}
#endif

// Gives back names that the levels above level hold but have not walked,
// the larger half of the largest level's at a time, until a quarter of
// the budget is free for level's pass.
void MakeRoom(Walker* walker, const Level* level) {
  const size_t least = walker->budget / 4;
  while (walker->held + least > walker->budget) {
    Level* largest = nullptr;
    for (Level& other : walker->stack) {
      const Batch& batch = other.batch;
      if (&other == level || batch.entries.size() - batch.next < 2) continue;
      if (largest == nullptr || batch.names.size() > largest->batch.names.size()) {
        largest = &other;
      }
    }
    if (largest == nullptr) return;
    Batch& batch = largest->batch;
    const size_t left = batch.entries.size() - batch.next;
    Entries kept(batch.entries.begin() + batch.next,
                 batch.entries.begin() + batch.next + left / 2);
    Names names;
    for (Entry& entry : kept) {
      const std::string_view name = NameOf(batch, entry);
      entry.at = static_cast<uint32_t>(names.size());
      names.append(name.data(), name.size());
    }
    walker->held -= batch.names.size() - names.size();
    batch.names.swap(names);
    batch.entries.swap(kept);
    batch.next = 0;
    batch.complete = false;
  }
}

// Lists the next pass of dir into level's batch, names after the last
// one of the pass before.
bool ListBatch(Walker* walker, const ScanDir& dir, Level* level, std::string* error) {
  Batch& batch = level->batch;
  std::string after;
  const bool first = batch.entries.empty() && !batch.complete && batch.next == 0;
  if (!batch.entries.empty()) {
    const std::string_view last = NameOf(batch, batch.entries.back());
    after.assign(last.data(), last.size());
  }
  walker->held -= batch.names.size();
  batch.names.clear();
  batch.names.shrink_to_fit();
  batch.entries.clear();
  batch.next = 0;
  level->aheadAt = 0;
  MakeRoom(walker, level);
  const size_t budget = std::max(walker->budget / 4,
                                 walker->budget - std::min(walker->budget, walker->held));
  CountPass(level->node->name);
  bool cut = false;
  std::string ceiling;
  const bool read = walker->dirs.source->readDirectory(
      dir, !first,
      [&](const char* name, size_t length, EntryType type) {
        const std::string_view view(name, length);
        if (!first && view <= after) return;
        if (cut && view > ceiling) return;
        if (batch.names.size() + length > budget && !batch.entries.empty()) {
          Halve(&batch, &ceiling);
          cut = true;
          if (view > ceiling) return;
        }
        AddEntry(&batch, name, length, type);
      },
      error);
  SortBatch(&batch);
  batch.complete = !cut;
  walker->held += batch.names.size();
  AfterListing();
  return read;
}

}  // namespace walk
