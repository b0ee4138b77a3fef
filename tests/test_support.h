// Small helpers shared by the unit tests.
#ifndef PAKPEEK_TESTS_TEST_SUPPORT_H_
#define PAKPEEK_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "driver/output.h"
#include "header/header.h"

// A window over bytes, which must outlive it.
inline ReadWindow WindowOf(std::vector<uint8_t>& bytes) {
  return ReadWindow{bytes.data(), static_cast<uint16_t>(bytes.size())};
}

// What has been written to the output buffer since the last discard.
inline std::string TakeOutput() {
  std::string text(PendingOutput(), PendingCount());
  DiscardOutput();
  return text;
}

#endif  // PAKPEEK_TESTS_TEST_SUPPORT_H_
