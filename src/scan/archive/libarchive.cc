// libarchive loaded by its soname the first time -z asks for it, every
// function the reader calls looked up at once, so that a library without
// one of them is refused before any archive is opened.
#define PAKPEEK_LIBARCHIVE_LOADER
#include "scan/archive/libarchive.h"

#include "platform/scan_fs.h"

#ifndef PAKPEEK_LIBARCHIVE_SONAME
#define PAKPEEK_LIBARCHIVE_SONAME "libarchive.so.13"
#endif

LibArchive gLibArchive;

namespace {

struct Loaded {
  bool ok = false;
  std::string why;
};

Loaded Load() {
  Loaded loaded;
  void* library = OpenSharedLibrary(PAKPEEK_LIBARCHIVE_SONAME, &loaded.why);
  if (library == nullptr) return loaded;
  LibArchive functions;
#define PAKPEEK_LIBARCHIVE_BIND(name)                                       \
  functions.name = reinterpret_cast<decltype(functions.name)>(            \
      SharedLibraryFunction(library, #name, &loaded.why));                \
  if (functions.name == nullptr) return loaded;
  PAKPEEK_LIBARCHIVE_FUNCTIONS(PAKPEEK_LIBARCHIVE_BIND)
#undef PAKPEEK_LIBARCHIVE_BIND
  gLibArchive = functions;
  loaded.ok = true;
  return loaded;
}

}  // namespace

bool LoadLibArchive(std::string* why) {
  // Once, whichever thread asks first; the others wait for it.
  static const Loaded loaded = Load();
  if (!loaded.ok) *why = loaded.why;
  return loaded.ok;
}
