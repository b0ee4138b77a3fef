// The in-process analysis, window to finished report, on full windows with
// the magic at the start, at the very end, and nowhere.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "driver/output.h"
#include "fixture.h"
#include "header/header.h"
#include "report/report.h"

namespace {

// A full window of filler bytes with a sound version-13 win32/pe header at
// offset at, cut off by the window's end where it reaches past it.
std::vector<uint8_t> WindowWithHeaderAt(uint32_t at) {
  fixture::Bytes bytes = fixture::Filled(kWindowSize, 0xA5);
  fixture::HeaderValues fields;
  fields.method = 14;
  fields.level = 9;
  fields.uncompressedLength = 38912;
  fields.compressedLength = 14563;
  fields.originalFileSize = 41984;
  fields.filterId = 0x26;
  fixture::PlaceAt(&bytes, at, fixture::PackerHeader(fields));
  bytes.resize(kWindowSize);
  return bytes;
}

// Marker test, search, decoding and report, as one run does them; the
// report is dropped before the next round.
void AnalyseWindow(benchmark::State& state, uint32_t at) {
  std::vector<uint8_t> bytes = WindowWithHeaderAt(at);
  const ReadWindow window{bytes.data(), static_cast<uint16_t>(bytes.size())};
  for (auto _ : state) {
    const bool rtm32Stub = HasStubMarker(window);
    const uint32_t header = FindMagic(window);
    const HeaderFields fields = DecodeHeader(window, header);
    PrintReport(fields, rtm32Stub);
    benchmark::DoNotOptimize(PendingCount());
    DiscardOutput();
  }
  if (FindMagic(window) != at) state.SkipWithError("header not where it was laid");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (at + 4));
}

void BM_MagicAtStart(benchmark::State& state) { AnalyseWindow(state, 0); }

void BM_MagicAtEnd(benchmark::State& state) { AnalyseWindow(state, kWindowSize - 4); }

// No magic: the search runs over every position and there is nothing to
// report (the process would end with exit code 4 here).
void BM_MagicAbsent(benchmark::State& state) {
  fixture::Bytes bytes = fixture::Filled(kWindowSize, 0xA5);
  const ReadWindow window{bytes.data(), static_cast<uint16_t>(bytes.size())};
  for (auto _ : state) {
    benchmark::DoNotOptimize(HasStubMarker(window));
    benchmark::DoNotOptimize(FindMagic(window));
  }
  if (FindMagic(window) != kNoHeader) state.SkipWithError("magic found in filler");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWindowSize);
}

}  // namespace

BENCHMARK(BM_MagicAtStart);
BENCHMARK(BM_MagicAtEnd);
BENCHMARK(BM_MagicAbsent);
