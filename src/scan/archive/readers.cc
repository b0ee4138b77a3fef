// The archive readers made: the formats and compressors libarchive decodes
// by itself (those its build lacks a library for probed once), the names
// of their members, and their failures in words.
#include "scan/archive/reader.h"

#include <cwchar>
#include <string>

#include "platform/win_names.h"
#include "scan/archive/sniff.h"

namespace archive_read {

std::string Plain(archive* a, const char* otherwise) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != 0 ? text : otherwise;
}

bool SevenZipEncrypted(archive* a) {
  return archive_format(a) == ARCHIVE_FORMAT_7ZIP && archive_read_has_encrypted_entries(a) == 1;
}

// Why the archive a cannot be read on.
std::string ArchiveFailure(archive* a) {
  return SevenZipEncrypted(a) ? kSevenZipEncrypted : Plain(a, "archive cannot be read");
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

// A member's name: its bytes where the format records no character set,
// else its characters in UTF-8 (the locale set above).
std::string MemberName(archive_entry* entry) {
#ifdef _WIN32
  // Names in the code page are no use to the UTF-8 records: libarchive's
  // wide names are UTF-16, as the format gives them or from the code page
  // where it records no character set.
  const wchar_t* wide = archive_entry_pathname_w(entry);
  if (wide != nullptr) {
    return Utf8FromUtf16(reinterpret_cast<const char16_t*>(wide), wcslen(wide));
  }
  const char* name = archive_entry_pathname_utf8(entry);
#else
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
#endif
  return name != nullptr ? name : "(name cannot be read)";
}

}  // namespace archive_read
