// What the reading of one file holds while it goes on: its readers' part
// of the decoder budget, and its members' records, held whole until their
// places in the output are settled and then handed to the turn's keep.
#include "scan/archive/reader.h"

#include <algorithm>
#include <memory>
#include <new>

#include "scan/archive/decoder.h"
#include "scan/archive/kept.h"
#include "scan/context.h"

namespace archive_read {
namespace {

DecoderShare* DecodersOf(Reading* reading) {
  return reading->split != nullptr ? reading->split->decoders : &reading->decoders;
}

// What one open reader holds beside its decoder's dictionary: libarchive's
// buffers and, below the file, the level's windows and first bytes (about
// 520 KiB were measured per level of a tar.gz nested 63 deep).
constexpr uint64_t kReaderCost = 512u << 10;

}  // namespace

// Takes what a reader on the stream that starts with bytes holds, its
// decoder's dictionary and, nested, its --whole chunk included; false with
// the archive error why when it cannot be had.
bool TakeDecoder(DecoderHold* hold, const uint8_t* bytes, size_t count, uint64_t chunk,
                 std::string* why) {
  const FileTurn* turn = hold->reading->buffer->turn;
  const uint64_t need =
      kReaderCost + chunk +
      DecoderMemory(bytes, static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX)));
  const uint64_t most = hold->reading->scan->archives.maxMemory;
  if (!TakeDecoderMemory(DecodersOf(hold->reading), need, most, why,
                         turn != nullptr ? turn->first : nullptr,
                         turn != nullptr ? turn->context : nullptr)) {
    return false;
  }
  hold->need = need;
  return true;
}

DecoderHold::~DecoderHold() { GiveDecoderMemory(DecodersOf(reading), need); }
void DropPlaceholders(std::vector<Record>* out, size_t from) {
  out->erase(std::remove_if(out->begin() + static_cast<std::ptrdiff_t>(from), out->end(),
                            [](const Record& r) { return IsOpen(r); }),
             out->end());
}

namespace {

// About the bytes a member's record holds while it waits to be printed.
uint64_t HeldBytes(const Record& record) {
  uint64_t bytes = sizeof(Record) + record.path.capacity() + record.error.capacity() +
                   record.archiveError.capacity() +
                   record.member.capacity() * sizeof(std::string) +
                   record.candidates.capacity() * sizeof(Candidate) +
                   record.tamper.capacity() * sizeof(Tamper);
  for (const std::string& name : record.member) bytes += name.capacity();
  return bytes;
}

// Keeps the file's members [from, to) into kept, in order, and lets go of
// them (also of those kept before memory ran short); settled counts those
// let go from the front.
void KeepRange(Reading* reading, size_t from, size_t to, KeptMembers* kept, size_t* settled) {
  const FileTurn* turn = reading->buffer->turn;
  std::vector<Record>& out = reading->top->members;
  size_t done = from;
  const auto letGo = [&] {
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from),
              out.begin() + static_cast<std::ptrdiff_t>(done));
    if (settled != nullptr) *settled += done - from;
  };
  try {
    for (; done < to; ++done) {
      Record& element = out[done];
      if (element.kept != nullptr) {
        AppendKept(kept, element.kept.get());
      } else {
        turn->keep(turn->context, element, kept);
        reading->heldRecords -= std::min(reading->heldRecords, HeldBytes(element));
      }
    }
  } catch (const std::bad_alloc&) {
    letGo();
    throw;
  }
  letGo();
}

}  // namespace

// Hands the file's member records, once their places are filled, to the
// turn's keep, which holds them as they will be written: those at the
// front, before any place still open, into the file's own kept listings;
// those after the last place still open into listings of their own there,
// which its archive may still drop (a password tried again) and which
// join the front once the places before them are filled.
void Settle(Reading* reading) {
  const FileTurn* turn = reading->buffer->turn;
  if (turn == nullptr || turn->keep == nullptr) return;
  std::vector<Record>& out = reading->top->members;
  size_t count = 0;
  while (count < out.size() && !IsOpen(out[count])) ++count;
  if (count > 0) {
    if (reading->top->kept == nullptr) reading->top->kept = std::make_shared<KeptMembers>();
    KeepRange(reading, 0, count, reading->top->kept.get(), &reading->settled);
  }
  size_t last = out.size();
  while (last > 0 && !IsOpen(out[last - 1])) --last;
  if (last == 0 || last == out.size()) return;
  if (out[last].kept == nullptr) {
    auto kept = std::make_shared<KeptMembers>();
    turn->keep(turn->context, out[last], kept.get());
    reading->heldRecords -= std::min(reading->heldRecords, HeldBytes(out[last]));
    out[last] = Record();
    out[last].kept = std::move(kept);
  }
  KeepRange(reading, last + 1, out.size(), out[last].kept.get(), nullptr);
}

// What the file's kept listings take, its own and those among its members.
uint64_t KeptBytesOf(const Reading* reading) {
  const FileTurn* turn = reading->buffer->turn;
  const Record* top = reading->top;
  uint64_t bytes = top->kept != nullptr ? KeptBytes(*top->kept) : 0;
  if (turn == nullptr || turn->keep == nullptr) return bytes;
  for (const Record& element : top->members) {
    if (element.kept != nullptr) bytes += KeptBytes(*element.kept);
  }
  return bytes;
}

// Tells the hand-off that the file's member records grew by record (held
// whole until settled); it may wait there while other files' records take
// too much. What it is told only grows: the most the file held at once.
void HoldRecord(Reading* reading, const Record& record) {
  const FileTurn* turn = reading->buffer->turn;
  // A range's records are told of, and kept, once the ranges are put together.
  if (reading->split != nullptr) return;
  reading->heldRecords += HeldBytes(record);
  Settle(reading);
  if (turn == nullptr || turn->hold == nullptr) return;
  const uint64_t now = reading->heldRecords + KeptBytesOf(reading);
  if (now <= reading->told) return;
  const uint64_t grown = now - reading->told;
  reading->told = now;
  turn->hold(turn->context, grown);
}

// At the file's end: every record left is settled, and the kept runs
// finished. Records that memory runs short for stay whole, after the kept.
void SettleAll(Reading* reading) {
  try {
    Settle(reading);
    if (reading->top->kept != nullptr) FinishKept(reading->top->kept.get());
  } catch (const std::bad_alloc&) {
  }
}

// Whether the file's members are past the cap of records held whole.
bool PastCap(const Reading* reading) {
  const FileTurn* turn = reading->buffer->turn;
  return reading->top->kept == nullptr && (turn == nullptr || turn->keep == nullptr) &&
         Placed(reading) >= kMaxMembers;
}

}  // namespace archive_read
