// libarchive as the archive reader calls it. On Windows it is linked in;
// elsewhere it is loaded the first time -z asks for it, so that a scan
// without -z does not pay at every start for loading it and the libraries
// it pulls in (about 3 ms, more than a small scan's own work). Only the
// reader's own header (reader.h) includes this, in place of libarchive's
// headers: its files' calls then go through the functions loaded, under
// their own names.
#ifndef PAKPEEK_SCAN_ARCHIVE_LIBARCHIVE_H_
#define PAKPEEK_SCAN_ARCHIVE_LIBARCHIVE_H_

#include <archive.h>
#include <archive_entry.h>

#include <string>

// Whether libarchive can be called, loaded the first time; false (with
// why) when it cannot be, and then nothing of it may be called.
bool LoadLibArchive(std::string* why);

#ifndef _WIN32
// Every function of libarchive the reader calls.
#define PAKPEEK_LIBARCHIVE_FUNCTIONS(X) \
  X(archive_entry_filetype) \
  X(archive_entry_hardlink) \
  X(archive_entry_is_data_encrypted) \
  X(archive_entry_nlink) \
  X(archive_entry_pathname) \
  X(archive_entry_pathname_utf8) \
  X(archive_entry_pathname_w) \
  X(archive_entry_size) \
  X(archive_entry_size_is_set) \
  X(archive_errno) \
  X(archive_error_string) \
  X(archive_file_count) \
  X(archive_filter_code) \
  X(archive_filter_count) \
  X(archive_format) \
  X(archive_format_name) \
  X(archive_read_add_passphrase) \
  X(archive_read_data_block) \
  X(archive_read_free) \
  X(archive_read_has_encrypted_entries) \
  X(archive_read_header_position) \
  X(archive_read_new) \
  X(archive_read_next_header) \
  X(archive_read_open1) \
  X(archive_read_set_callback_data) \
  X(archive_read_set_format_option) \
  X(archive_read_set_read_callback) \
  X(archive_read_set_seek_callback) \
  X(archive_read_set_skip_callback) \
  X(archive_read_support_filter_bzip2) \
  X(archive_read_support_filter_compress) \
  X(archive_read_support_filter_gzip) \
  X(archive_read_support_filter_lz4) \
  X(archive_read_support_filter_lzop) \
  X(archive_read_support_filter_lzip) \
  X(archive_read_support_filter_lzma) \
  X(archive_read_support_filter_rpm) \
  X(archive_read_support_filter_uu) \
  X(archive_read_support_filter_xz) \
  X(archive_read_support_filter_zstd) \
  X(archive_read_support_format_7zip) \
  X(archive_read_support_format_ar) \
  X(archive_read_support_format_cab) \
  X(archive_read_support_format_cpio) \
  X(archive_read_support_format_empty) \
  X(archive_read_support_format_iso9660) \
  X(archive_read_support_format_lha) \
  X(archive_read_support_format_rar) \
  X(archive_read_support_format_rar5) \
  X(archive_read_support_format_raw) \
  X(archive_read_support_format_tar) \
  X(archive_read_support_format_xar) \
  X(archive_read_support_format_zip) \
  X(archive_set_error)

// One pointer for each name in the list above. Load in libarchive.cc expands the same list to look
// the functions up, so a name added there gains its member and its lookup together. The #define
// further down has to be added by hand: without it a call would name the library's own symbol and
// bypass the pointer.
struct LibArchive {
// The type comes from libarchive's own declaration, so a pointer's signature follows the headers
// built against. The :: picks the global function, as the member has the same name, and decltype
// does not evaluate its operand, so no link to the library is needed.
#define PAKPEEK_LIBARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  PAKPEEK_LIBARCHIVE_FUNCTIONS(PAKPEEK_LIBARCHIVE_POINTER)
#undef PAKPEEK_LIBARCHIVE_POINTER
};
// Load fills a local copy and assigns it here only once every function was found, so after a
// failed load these pointers are all still null. A thread must have had true from LoadLibArchive
// before it calls through them; they are not written again after that, so calls need no lock.
extern LibArchive gLibArchive;

// The loader itself (libarchive.cc) names the functions as they are.
#ifndef PAKPEEK_LIBARCHIVE_LOADER
#define archive_entry_filetype gLibArchive.archive_entry_filetype
// These macros have to follow both the libarchive headers and the struct: defined earlier, they
// would rewrite the declarations there. The loader leaves them out for the same reason, as its
// functions.name would turn into functions.gLibArchive.name. A name inside its own replacement is
// not expanded again, so none of them recurses.
#define archive_entry_hardlink gLibArchive.archive_entry_hardlink
#define archive_entry_is_data_encrypted gLibArchive.archive_entry_is_data_encrypted
#define archive_entry_nlink gLibArchive.archive_entry_nlink
#define archive_entry_pathname gLibArchive.archive_entry_pathname
#define archive_entry_pathname_utf8 gLibArchive.archive_entry_pathname_utf8
#define archive_entry_pathname_w gLibArchive.archive_entry_pathname_w
#define archive_entry_size gLibArchive.archive_entry_size
// Macros replace whole tokens only, so archive_entry_size above leaves this longer name alone.
#define archive_entry_size_is_set gLibArchive.archive_entry_size_is_set
#define archive_errno gLibArchive.archive_errno
#define archive_error_string gLibArchive.archive_error_string
#define archive_file_count gLibArchive.archive_file_count
#define archive_filter_code gLibArchive.archive_filter_code
#define archive_filter_count gLibArchive.archive_filter_count
#define archive_format gLibArchive.archive_format
#define archive_format_name gLibArchive.archive_format_name
#define archive_read_add_passphrase gLibArchive.archive_read_add_passphrase
#define archive_read_data_block gLibArchive.archive_read_data_block
// Readers are made and freed through pointers from the one library handle Load opened, so both
// ends use the same library.
#define archive_read_free gLibArchive.archive_read_free
#define archive_read_has_encrypted_entries gLibArchive.archive_read_has_encrypted_entries
#define archive_read_header_position gLibArchive.archive_read_header_position
#define archive_read_new gLibArchive.archive_read_new
// Only functions need a pointer: the statuses this returns, such as ARCHIVE_RETRY and ARCHIVE_EOF,
// are constants from the headers.
#define archive_read_next_header gLibArchive.archive_read_next_header
#define archive_read_open1 gLibArchive.archive_read_open1
#define archive_read_set_callback_data gLibArchive.archive_read_set_callback_data
#define archive_read_set_format_option gLibArchive.archive_read_set_format_option
#define archive_read_set_read_callback gLibArchive.archive_read_set_read_callback
#define archive_read_set_seek_callback gLibArchive.archive_read_set_seek_callback
#define archive_read_set_skip_callback gLibArchive.archive_read_set_skip_callback
// Filters and formats are looked up one by one, and a single missing one makes Load fail, even if
// no archive in the scan would have used it.
#define archive_read_support_filter_bzip2 gLibArchive.archive_read_support_filter_bzip2
#define archive_read_support_filter_compress gLibArchive.archive_read_support_filter_compress
#define archive_read_support_filter_gzip gLibArchive.archive_read_support_filter_gzip
#define archive_read_support_filter_lz4 gLibArchive.archive_read_support_filter_lz4
#define archive_read_support_filter_lzop gLibArchive.archive_read_support_filter_lzop
#define archive_read_support_filter_lzip gLibArchive.archive_read_support_filter_lzip
#define archive_read_support_filter_lzma gLibArchive.archive_read_support_filter_lzma
#define archive_read_support_filter_rpm gLibArchive.archive_read_support_filter_rpm
#define archive_read_support_filter_uu gLibArchive.archive_read_support_filter_uu
#define archive_read_support_filter_xz gLibArchive.archive_read_support_filter_xz
#define archive_read_support_filter_zstd gLibArchive.archive_read_support_filter_zstd
#define archive_read_support_format_7zip gLibArchive.archive_read_support_format_7zip
#define archive_read_support_format_ar gLibArchive.archive_read_support_format_ar
#define archive_read_support_format_cab gLibArchive.archive_read_support_format_cab
#define archive_read_support_format_cpio gLibArchive.archive_read_support_format_cpio
#define archive_read_support_format_empty gLibArchive.archive_read_support_format_empty
#define archive_read_support_format_iso9660 gLibArchive.archive_read_support_format_iso9660
#define archive_read_support_format_lha gLibArchive.archive_read_support_format_lha
#define archive_read_support_format_rar gLibArchive.archive_read_support_format_rar
#define archive_read_support_format_rar5 gLibArchive.archive_read_support_format_rar5
// The raw format accepts any input, so a reader that opened proves nothing by itself. IsArchive in
// members.cc therefore also wants a filter count above 1: a plain text file gives raw and 1, the
// same file gzipped gives raw and 2.
#define archive_read_support_format_raw gLibArchive.archive_read_support_format_raw
#define archive_read_support_format_tar gLibArchive.archive_read_support_format_tar
#define archive_read_support_format_xar gLibArchive.archive_read_support_format_xar
#define archive_read_support_format_zip gLibArchive.archive_read_support_format_zip
// This function takes a format and variable arguments. The macro has no parameter list, so
// whatever arguments a call passes reach the pointer unchanged.
#define archive_set_error gLibArchive.archive_set_error
#endif  // PAKPEEK_LIBARCHIVE_LOADER
#endif  // _WIN32

#endif  // PAKPEEK_SCAN_ARCHIVE_LIBARCHIVE_H_
