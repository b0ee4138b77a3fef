// Strict numbers of the command line.
#include "scan/number.h"

#include <cctype>

namespace {

// Reads the decimal digits from text[*at] on into *value, leaving *at just
// past them; false only when there are none. Digits past 2^64-1 still
// count as read: *overflow is set and *value, wrapped, means nothing.
bool ReadDigits(const std::string& text, size_t* at, uint64_t* value, bool* overflow) {
  const size_t start = *at;
  uint64_t number = 0;
  *overflow = false;
  for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at) {
    const uint64_t digit = static_cast<uint64_t>(text[*at] - '0');
    // The test comes before the multiplication, which would wrap unseen. With 1844674407370955161
    // read so far, a 5 passes (the bound is that same number) and gives 2^64-1, while a 6 lowers
    // the bound by one and sets the flag. The loop still goes on to the last digit, so the caller
    // sees what follows the digits.
    if (number > (UINT64_MAX - digit) / 10) *overflow = true;
    number = number * 10 + digit;
  }
  *value = number;
  // Digits that overflow return true as well: the callers look at the flag, to answer with a range
  // or a limit rather than "is not a number".
  return *at > start;
}

// The power of 1024 a size's suffix letter stands for, or -1.
int PowerOf(char letter) {
  static constexpr char kLetters[] = "KMGTPE";
  for (int k = 0; kLetters[k] != 0; ++k) {
    if (std::toupper(static_cast<unsigned char>(letter)) == kLetters[k]) return k + 1;
  }
  return -1;
}

}  // namespace

bool ReadCount(const std::string& text, uint64_t least, uint64_t most, uint64_t* value,
               std::string* why) {
  size_t at = 0;
  bool overflow = false;
  const std::string range =
      "is out of range (" + std::to_string(least) +
      (most == UINT64_MAX ? " or more)" : " to " + std::to_string(most) + ")");
  // No sign is read here, but a text that starts with '-' gets the range as its message.
  if (!ReadDigits(text, &at, value, &overflow) || at != text.size()) {
    *why = !text.empty() && text[0] == '-' ? range : "is not a number";
    return false;
  }
  if (overflow || *value < least || *value > most) {
    *why = range;
    return false;
  }
  return true;
}

bool ReadSize(const std::string& text, uint64_t* value, std::string* why) {
  size_t at = 0;
  bool overflow = false;
  const char* const kNotSize = "is not a number of bytes (digits, with K, M, G, T, P or E)";
  if (!ReadDigits(text, &at, value, &overflow)) {
    *why = !text.empty() && text[0] == '-' ? "is negative" : kNotSize;
    return false;
  }
  std::string suffix = text.substr(at);
  for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int power = 0;
  if (!suffix.empty() && suffix != "B") {
    power = PowerOf(suffix[0]);
    const std::string rest = suffix.substr(1);
    if (power < 0 || !(rest.empty() || rest == "B" || rest == "IB")) {
      *why = kNotSize;
      return false;
    }
  }
  // 15E passes its six rounds; 16E has reached 2^54 before the sixth, one more than UINT64_MAX /
  // 1024, and is refused.
  for (int k = 0; k < power && !overflow; ++k) {
    if (*value > UINT64_MAX / 1024) overflow = true;
    *value *= 1024;
  }
  if (overflow) {
    *why = "is too large (at most 16EiB - 1 bytes)";
    return false;
  }
  return true;
}
