// The archive readers made: the formats and compressors libarchive decodes
// by itself (those its build lacks a library for probed once), the names
// of their members, and their failures in words.
#include "scan/archive/reader.h"

#include <cerrno>
#include <cwchar>
#include <string>

#include "platform/win_names.h"
#include "scan/archive/decoder.h"
#include "scan/archive/sniff.h"
#include "scan/print/escape.h"

namespace archive_read {

std::string Plain(archive* a, const char* otherwise) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != 0 ? text : otherwise;
}

bool SevenZipEncrypted(archive* a) {
  return archive_format(a) == ARCHIVE_FORMAT_7ZIP && archive_read_has_encrypted_entries(a) == 1;
}

namespace {

// A 7z's directory lies at its end and its members' data before it: its
// reader seeks, which a stream cannot.
constexpr char kSevenZipStream[] =
    "7z needs a seekable file: it is read from a file on disk, not from standard input or "
    "inside another archive";

constexpr char kDeflate64[] = "Deflate64 (zip method 9) is not supported by the archive reader";

// libarchive unwraps at most this many compressors over one another in
// one reader, and fails to open past it.
constexpr unsigned kMostFilters = 25;

// libarchive's words of a's entry's zip method, as its format name gives
// them: "ZIP 2.0 (deflation-64-bit)".
bool ZipMethodIs(archive* a, const char* method) {
  if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP) return false;
  const char* name = archive_format_name(a);
  if (name == nullptr) return false;
  const std::string words = name;
  const std::string end = std::string("(") + method + ")";
  return words.size() >= end.size() &&
         words.compare(words.size() - end.size(), end.size(), end) == 0;
}

bool Compressor(Signed kind) {
  return kind != Signed::None && kind != Signed::Xar && kind != Signed::ThinAr;
}

}  // namespace

std::string ArchiveFailure(archive* a, bool seekable) {
  if (SevenZipEncrypted(a)) return kSevenZipEncrypted;
  if (!seekable && archive_format(a) == ARCHIVE_FORMAT_7ZIP) return kSevenZipStream;
  return Plain(a, "archive cannot be read");
}

std::string OpenFailure(archive* a, const uint8_t* head, uint32_t count, size_t depth,
                        unsigned depthLimit, bool seekable) {
  const Signed kind = SignedFormat(head, count);
  // Past its filters' limit libarchive fails to open a compressed stream
  // with its file-format error (EILSEQ), as for a stream of no format it
  // knows: a gzip nested 70 deep is one archive inside another too often.
  if (Compressor(kind) && archive_errno(a) == EILSEQ) {
    const std::string nested =
        "compressed streams nested more than " + std::to_string(kMostFilters) + " deep";
    return depth + kMostFilters > depthLimit
               ? "not opened: depth limit " + std::to_string(depthLimit) + " (" + nested + ")"
               : "not opened: " + nested + ", which the archive reader does not unwrap";
  }
  // Larger windows are decoded by the scanner itself, where libzstd loads.
  const uint64_t window = kind == Signed::Zstd ? ZstdWindowSize(head, count) : 0;
  if (window > kZstdLargest && !WantsOwnZstd(head, count)) {
    return "zstd window of " + std::to_string(window) +
           " bytes: the archive reader decodes windows of at most " +
           std::to_string(kZstdLargest) + " bytes (libzstd cannot be loaded for larger ones)";
  }
  return ArchiveFailure(a, seekable);
}

Failure DataFailure(archive* a, bool seekable) {
  if (ZipMethodIs(a, "deflation-64-bit")) return Failure::Deflate64;
  if (!seekable && archive_format(a) == ARCHIVE_FORMAT_7ZIP) return Failure::SevenZipStream;
  return Failure::Data;
}

const char* FailureWords(Failure failure) {
  switch (failure) {
    case Failure::Deflate64:
      return kDeflate64;
    case Failure::SevenZipStream:
      return kSevenZipStream;
    case Failure::SevenZipEncrypted:
      return kSevenZipEncrypted;
    default:
      return nullptr;
  }
}

namespace {

using Support = int (*)(archive*);

// The formats libarchive reads only when built with a library: without it
// a filter would run an outside program (its support says ARCHIVE_WARN),
// which the reader never does, and xar is not registered.
struct Coder {
  Signed kind;
  const char* name;
  const char* library;
  bool filter;
  bool available;  // its support says ARCHIVE_OK here
};

constexpr size_t kCoders = 9;

struct Coders {
  Coder coders[kCoders];
  Support support[kCoders];
};

Coders ProbeCoders() {
  Coders c = {{{Signed::Gzip, "gzip", "zlib", true, false},
               {Signed::Bzip2, "bzip2", "libbz2", true, false},
               {Signed::Xz, "xz", "liblzma", true, false},
               {Signed::Lzma, "lzma", "liblzma", true, false},
               {Signed::Lzip, "lzip", "liblzma", true, false},
               {Signed::Lz4, "lz4", "liblz4", true, false},
               {Signed::Zstd, "zstd", "libzstd", true, false},
               {Signed::Lzop, "lzop", "liblzo2", true, false},
               {Signed::Xar, "xar", "an XML parser", false, false}},
              {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
               archive_read_support_filter_xz, archive_read_support_filter_lzma,
               archive_read_support_filter_lzip, archive_read_support_filter_lz4,
               archive_read_support_filter_zstd, archive_read_support_filter_lzop,
               archive_read_support_format_xar}};
  for (size_t k = 0; k < kCoders; ++k) {
    archive* scratch = archive_read_new();
    if (scratch == nullptr) continue;
    c.coders[k].available = c.support[k](scratch) == ARCHIVE_OK;
    archive_read_free(scratch);
  }
  return c;
}

// Probed once, by the first reader made (libarchive is loaded by then).
const Coders& Probed() {
  static const Coders coders = ProbeCoders();
  return coders;
}

bool Available(Signed kind) {
  for (const Coder& coder : Probed().coders) {
    if (coder.kind == kind) return coder.available;
  }
  return true;
}

}  // namespace

// A reader of every format and compressor libarchive decodes by itself:
// never mtree (its entries name files on disk to read) nor the filters
// that run outside programs.
void SupportFilters(archive* a) {
  const Coders& c = Probed();
  for (size_t k = 0; k < kCoders; ++k) {
    if (c.coders[k].filter && c.coders[k].available) c.support[k](a);
  }
  archive_read_support_filter_compress(a);
  archive_read_support_filter_rpm(a);
  archive_read_support_filter_uu(a);
}

std::string UnreadableFormat(const uint8_t* head, uint32_t count) {
  const Signed kind = SignedFormat(head, count);
  if (kind == Signed::ThinAr) {
    return "thin ar archive: it holds no data, only the names of its members' files";
  }
  for (const Coder& coder : Probed().coders) {
    if (coder.kind == kind && !coder.available) {
      return std::string(coder.name) + " is not supported by the archive reader (libarchive "
                                       "built without " + coder.library + ")";
    }
  }
  return std::string();
}

archive* NewReader(const ArchiveSettings& settings, const std::string* only) {
  archive* a = archive_read_new();
  if (a == nullptr) return nullptr;
  SupportFilters(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_ar(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_cpio(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_tar(a);
  if (Available(Signed::Xar)) archive_read_support_format_xar(a);
  archive_read_support_format_zip(a);
  // A zip's name not flagged UTF-8 is in code page 437 by the format's own
  // rule, as Windows reads it; left alone, libarchive gives its bytes on
  // POSIX systems and reads them as Latin-1 on Windows (its C locale).
  // Refused only where the C library has no code page 437: the bytes then.
  archive_read_set_format_option(a, "zip", "hdrcharset", "CP437");
  archive_read_support_format_raw(a);
  // An empty stream (the gzip of nothing) is an archive of no members.
  archive_read_support_format_empty(a);
  if (only != nullptr) {
    archive_read_add_passphrase(a, only->c_str());
    return a;
  }
  for (const std::string& word : settings.passwords) {
    archive_read_add_passphrase(a, word.c_str());
  }
  return a;
}

// A reader of compressed streams alone: whatever they hold is one member.
archive* NewRawReader() {
  archive* a = archive_read_new();
  if (a == nullptr) return nullptr;
  SupportFilters(a);
  archive_read_support_format_raw(a);
  return a;
}

bool LibarchiveName(archive* a, archive_entry* entry, std::string* name) {
#ifdef _WIN32
  // libarchive keeps the name of a tar, cpio or ar member as its bytes (no
  // conversion in the C locale), as it does on POSIX; every other name it
  // converts to UTF-16, from the format's character set, and its narrow
  // form is then that UTF-16 cut to Latin-1 bytes (none past U+00FF). A pax
  // member's name comes from its ustar header (bytes) or its pax header
  // (UTF-8), and libarchive does not say which: the narrow form is taken
  // where it is UTF-8, so a pax name that is not comes out as Latin-1.
  const int format = archive_format(a);
  const int base = format & ARCHIVE_FORMAT_BASE_MASK;
  if (base == ARCHIVE_FORMAT_TAR || base == ARCHIVE_FORMAT_CPIO || base == ARCHIVE_FORMAT_AR) {
    const bool pax = format == ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE ||
                     format == ARCHIVE_FORMAT_TAR_PAX_RESTRICTED;
    const char* bytes = archive_entry_pathname(entry);
    if (bytes != nullptr && (!pax || IsValidUtf8(bytes))) {
      *name = bytes;
      return true;
    }
  }
  const wchar_t* wide = archive_entry_pathname_w(entry);
  if (wide != nullptr) {
    *name = Utf8FromUtf16(reinterpret_cast<const char16_t*>(wide), wcslen(wide));
    return true;
  }
  const char* given = archive_entry_pathname_utf8(entry);
#else
  (void)a;
  const char* given = archive_entry_pathname(entry);
  if (given == nullptr) given = archive_entry_pathname_utf8(entry);
#endif
  if (given == nullptr) return false;
  *name = given;
  return true;
}

std::string MemberName(archive* a, archive_entry* entry) {
  std::string name;
  return LibarchiveName(a, entry, &name) ? name : "(name cannot be read)";
}

// libarchive names a gzip's one member after the header it read last, which
// for a gzip of several members (each with a header of its own) is the
// last member's; extraction names it after the first's.
std::string StreamMemberName(archive* a, archive_entry* entry, const uint8_t* head,
                             uint32_t count) {
  std::string name;
  const bool gzip = archive_format(a) == ARCHIVE_FORMAT_RAW && archive_filter_count(a) == 2 &&
                    archive_filter_code(a, 0) == ARCHIVE_FILTER_GZIP;
  if (!gzip || head == nullptr) return MemberName(a, entry);
  return GzipStoredName(head, count, &name) ? name : "data";
}

}  // namespace archive_read
