// Printable names of executable-format and compression-method codes.
#include "header/header.h"

namespace {

// Indexed by format code 0 to 138; nullptr is a code without a name.
constexpr const char* kFormatNames[] = {
    nullptr,            // 0
    "dos/com",          // 1
    "dos/sys",          // 2
    "dos/exe",          // 3
    "djgpp2/coff",      // 4
    "watcom/le",        // 5
    nullptr,            // 6
    "dos/exe#obsolete", // 7
    "tmt/adam",         // 8
    "win32/pe",         // 9; "rtm32/pe" with the stub marker
    "linux.exec/i386",  // 10
    nullptr,            // 11
    "linux/i386",       // 12
    nullptr,            // 13
    "linux.sh/i386",    // 14
    "vmlinuz/i386",     // 15
    "bvmlinuz/i386",    // 16
    nullptr,            // 17
    "ps1/exe",          // 18
    "vmlinux/i386",     // 19
    "linux/elfi386",    // 20
    "arm/pe",           // 21
    "linux/amd64",      // 22
    "linux/arm",        // 23
    "bsd.exec/i386",    // 24
    "freebsd/i386",     // 25
    nullptr,            // 26
    "vmlinux/amd64",    // 27
    "vmlinux/arm",      // 28
    "macho/i386",       // 29
    "linux/mipsel",     // 30
    "vmlinuz/arm",      // 31
    "macho/arm",        // 32
    "dylib/i386",       // 33
    "macho/amd64",      // 34
    "dylib/amd64",      // 35
    "win64/pe",         // 36
    "macho/arm64",      // 37
    "macho/ppc64le",    // 38
    "linux/ppc64le",    // 39
    "vmlinux/ppc64le",  // 40
    "dylib/ppc64le",    // 41
    "linux/arm64",      // 42
};

// Format codes 129 to 138, the big-endian targets.
constexpr const char* kBigFormatNames[] = {
    "atari/tos",      // 129
    nullptr,          // 130
    "macho/ppc32",    // 131
    "linux/ppc32",    // 132
    "linux/armeb",    // 133
    "macho/fat",      // 134
    "vmlinux/armeb",  // 135
    "vmlinux/ppc32",  // 136
    "linux/mips",     // 137
    "dylib/ppc32",    // 138
};
// Code of the first entry in kBigFormatNames. FormatName subtracts it to get the index, so 138
// becomes 9, the last of ten entries. It must change if a name is ever put in front of that table.
constexpr uint8_t kFirstBigFormat = 129;

// Indexed by method code 0 to 14. The nrv2b, nrv2d and nrv2e families come
// in the variants le32, 8 and le16, three codes each from 2.
constexpr const char* kMethodNames[] = {
    nullptr,       // 0
    nullptr,       // 1
    "nrv2b/le32",  // 2
    "nrv2b/8",     // 3
    "nrv2b/le16",  // 4
    "nrv2d/le32",  // 5
    "nrv2d/8",     // 6
    "nrv2d/le16",  // 7
    "nrv2e/le32",  // 8
    "nrv2e/8",     // 9
    "nrv2e/le16",  // 10
    nullptr,       // 11
    nullptr,       // 12
    nullptr,       // 13
    "lzma",        // 14
};

constexpr uint8_t kRtm32Format = 9;

// Taking the table by reference lets the compiler deduce N, so tables of different lengths share
// one bounds check and a longer table needs no separate count.
template <uint32_t N>
const char* Lookup(const char* const (&table)[N], uint32_t index) {
  // The bound is tested before the read. An index past the end and a gap inside the table both end
  // up as nullptr, and so as "?".
  const char* name = index < N ? table[index] : nullptr;
  return name != nullptr ? name : "?";
}

}  // namespace

// Returns a string literal, never nullptr, so the caller can print it unchecked and must not free
// it. Codes 43 to 128 lie between the two tables and give "?".
const char* FormatName(uint8_t format, bool rtm32Stub) {
  if (format == kRtm32Format && rtm32Stub) return "rtm32/pe";
  // Codes below 129 must not get here, since the difference would be negative and wrap to a huge
  // index. Code 139 gives index 10, one past the end, hence "?".
  if (format >= kFirstBigFormat) return Lookup(kBigFormatNames, format - kFirstBigFormat);
  return Lookup(kFormatNames, format);
}

// Follows the same rule as FormatName: 14 gives "lzma", while 11, a gap, and 15, past the end,
// both give "?".
const char* MethodName(uint8_t method) { return Lookup(kMethodNames, method); }
