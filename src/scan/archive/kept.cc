// Kept listings: framed, in runs, each run past kRun compressed at zlib's
// fastest level (the lines of one archive's members differ by little, and
// the fastest level already takes most of what repeats).
#include "scan/archive/kept.h"

#include <zlib.h>

#include <new>

namespace {

// A run is compressed once it holds this much; a shorter tail is compressed
// at the end only from kLeastRun on, so that a small archive pays nothing.
constexpr size_t kRun = 128u << 10;
constexpr size_t kLeastRun = 16u << 10;

void PutLe32(uint32_t value, std::string* out) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<char>(value >> (8 * k) & 0xFF));
}

uint32_t Le32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) {
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(k)]);
  }
  return value;
}

// The open run, compressed behind its own length; false, and it stays
// open, when zlib cannot have the memory.
bool Pack(KeptMembers* kept) {
  std::string& open = kept->open;
  uLongf size = compressBound(static_cast<uLong>(open.size()));
  std::string packed;
  PutLe32(static_cast<uint32_t>(open.size()), &packed);
  packed.resize(4 + size);
  if (compress2(reinterpret_cast<Bytef*>(&packed[4]), &size,
                reinterpret_cast<const Bytef*>(open.data()), static_cast<uLong>(open.size()),
                Z_BEST_SPEED) != Z_OK) {
    return false;
  }
  packed.resize(4 + size);
  packed.shrink_to_fit();
  kept->packed.push_back(std::move(packed));
  open.clear();
  return true;
}

// Calls each with every listing of run; false when each asked to stop.
bool EachInRun(const std::string& run,
               const std::function<bool(ListedTo to, const std::string& bytes)>& each) {
  std::string bytes;
  for (size_t at = 0; at + 5 <= run.size();) {
    const ListedTo to = static_cast<ListedTo>(run[at]);
    const size_t count = Le32At(run, at + 1);
    bytes.assign(run, at + 5, count);
    if (!each(to, bytes)) return false;
    at += 5 + count;
  }
  return true;
}

}  // namespace

void KeepListing(KeptMembers* kept, ListedTo to, const std::string& bytes) {
  kept->open.push_back(static_cast<char>(to));
  PutLe32(static_cast<uint32_t>(bytes.size()), &kept->open);
  kept->open.append(bytes);
  if (kept->open.size() >= kRun) Pack(kept);
}

void AppendKept(KeptMembers* kept, KeptMembers* from) {
  // Everything that may fail comes first, so that a failure leaves both
  // as they were (kept's open run packed, at most).
  if (!from->packed.empty() && !kept->open.empty() && !Pack(kept)) throw std::bad_alloc();
  Tally tally = kept->tally;
  AddTally(from->tally, &tally);
  kept->packed.reserve(kept->packed.size() + from->packed.size());
  std::string open = kept->open + from->open;
  for (std::string& run : from->packed) kept->packed.push_back(std::move(run));
  from->packed.clear();
  kept->open.swap(open);
  kept->tally = std::move(tally);
  kept->found = kept->found || from->found;
  *from = KeptMembers();
  if (kept->open.size() >= kRun) Pack(kept);
}

void FinishKept(KeptMembers* kept) {
  if (kept->open.size() >= kLeastRun) Pack(kept);
  kept->open.shrink_to_fit();
}

uint64_t KeptBytes(const KeptMembers& kept) {
  uint64_t bytes = kept.open.capacity() + kept.packed.capacity() * sizeof(std::string);
  for (const std::string& run : kept.packed) bytes += run.capacity();
  return bytes;
}

void EachKept(const KeptMembers& kept,
              const std::function<bool(ListedTo to, const std::string& bytes)>& each) {
  std::string run;
  for (const std::string& packed : kept.packed) {
    uLongf size = Le32At(packed, 0);
    run.resize(size);
    if (uncompress(reinterpret_cast<Bytef*>(&run[0]), &size,
                   reinterpret_cast<const Bytef*>(packed.data() + 4),
                   static_cast<uLong>(packed.size() - 4)) != Z_OK) {
      // Runs made here unpack unless memory runs short.
      throw std::bad_alloc();
    }
    run.resize(size);
    if (!EachInRun(run, each)) return;
  }
  EachInRun(kept.open, each);
}
