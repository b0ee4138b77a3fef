// zstd streams whose window is past what libarchive's own zstd decoder
// takes (128 MiB, whatever the memory allowed): decoded here with
// libzstd, its window allowed as large as the stream declares (which the
// decoder budget, --max-memory, has weighed), and handed to the reader as
// its input, which it then reads as if it had never been compressed.
// libzstd is loaded as libarchive is, by its soname, where libarchive is
// loaded (a dependency of libarchive's own); the Windows builds link it.
#include "scan/archive/reader.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/scan_fs.h"
#include "scan/archive/decoder.h"
#include "scan/archive/sniff.h"

#ifdef _WIN32
#include <zstd.h>
#else
// The stable part of libzstd's interface that is called here, as zstd.h
// declares it (the header is no build dependency: the library is loaded).
extern "C" {
typedef struct ZSTD_DCtx_s ZSTD_DCtx;
typedef struct {
  const void* src;
  size_t size;
  size_t pos;
} ZSTD_inBuffer;
typedef struct {
  void* dst;
  size_t size;
  size_t pos;
} ZSTD_outBuffer;
ZSTD_DCtx* ZSTD_createDCtx(void);
size_t ZSTD_freeDCtx(ZSTD_DCtx* context);
size_t ZSTD_DCtx_setParameter(ZSTD_DCtx* context, int parameter, int value);
size_t ZSTD_decompressStream(ZSTD_DCtx* context, ZSTD_outBuffer* output, ZSTD_inBuffer* input);
unsigned ZSTD_isError(size_t code);
const char* ZSTD_getErrorName(size_t code);
}
constexpr int ZSTD_d_windowLogMax = 100;
#endif

namespace archive_read {
namespace {

struct Zstd {
  decltype(&ZSTD_createDCtx) create = nullptr;
  decltype(&ZSTD_freeDCtx) free = nullptr;
  decltype(&ZSTD_DCtx_setParameter) set = nullptr;
  decltype(&ZSTD_decompressStream) decompress = nullptr;
  decltype(&ZSTD_isError) isError = nullptr;
  decltype(&ZSTD_getErrorName) errorName = nullptr;
  bool ok = false;
};

#ifdef _WIN32
Zstd Load() {
  Zstd z;
  z.create = ZSTD_createDCtx;
  z.free = ZSTD_freeDCtx;
  z.set = ZSTD_DCtx_setParameter;
  z.decompress = ZSTD_decompressStream;
  z.isError = ZSTD_isError;
  z.errorName = ZSTD_getErrorName;
  z.ok = true;
  return z;
}
#else
template <typename Function>
bool Bind(void* library, const char* name, Function* into) {
  std::string why;
  *into = reinterpret_cast<Function>(SharedLibraryFunction(library, name, &why));
  return *into != nullptr;
}

Zstd Load() {
  Zstd z;
  std::string why;
  void* library = OpenSharedLibrary("libzstd.so.1", &why);
  if (library == nullptr) return z;
  z.ok = Bind(library, "ZSTD_createDCtx", &z.create) && Bind(library, "ZSTD_freeDCtx", &z.free) &&
         Bind(library, "ZSTD_DCtx_setParameter", &z.set) &&
         Bind(library, "ZSTD_decompressStream", &z.decompress) &&
         Bind(library, "ZSTD_isError", &z.isError) &&
         Bind(library, "ZSTD_getErrorName", &z.errorName);
  return z;
}
#endif

const Zstd& Loaded() {
  static const Zstd z = Load();
  return z;
}

// The window's log, rounded up: what the decoder is allowed.
int WindowLog(uint64_t window) {
  int log = 10;
  while (log < 31 && (1ull << log) < window) ++log;
  return log;
}

}  // namespace

bool WantsOwnZstd(const uint8_t* head, uint32_t count) {
  return SignedFormat(head, count) == Signed::Zstd && ZstdWindowSize(head, count) > kZstdLargest &&
         Loaded().ok;
}

Unzstd::~Unzstd() {
  if (context != nullptr) Loaded().free(static_cast<ZSTD_DCtx*>(context));
}

bool StartUnzstd(Unzstd* z, const uint8_t* head, uint32_t count, archive_read_callback* inner,
                 void* innerData) {
  const Zstd& lib = Loaded();
  if (!lib.ok) return false;
  z->context = lib.create();
  if (z->context == nullptr) return false;
  lib.set(static_cast<ZSTD_DCtx*>(z->context), ZSTD_d_windowLogMax, WindowLog(ZstdWindowSize(head, count)));
  z->inner = inner;
  z->innerData = innerData;
  z->out.resize(kPiece);
  return true;
}

la_ssize_t ReadUnzstd(archive* a, void* data, const void** block) {
  Unzstd* z = static_cast<Unzstd*>(data);
  const Zstd& lib = Loaded();
  ZSTD_outBuffer out = {z->out.data(), z->out.size(), 0};
  while (out.pos == 0) {
    if (z->at == z->count) {
      const void* got = nullptr;
      const la_ssize_t count = z->inner(a, z->innerData, &got);
      if (count < 0) return count;
      if (count == 0) {
        if (z->ended) return 0;
        archive_set_error(a, EILSEQ, "zstd stream cut short");
        return -1;
      }
      z->in = static_cast<const uint8_t*>(got);
      z->count = static_cast<size_t>(count);
      z->at = 0;
    }
    ZSTD_inBuffer in = {z->in, z->count, z->at};
    const size_t left = lib.decompress(static_cast<ZSTD_DCtx*>(z->context), &out, &in);
    z->at = in.pos;
    if (lib.isError(left)) {
      archive_set_error(a, EILSEQ, "Zstd decompression failed: %s", lib.errorName(left));
      return -1;
    }
    // 0: a frame ended here, and the stream may end with it.
    z->ended = left == 0;
  }
  *block = z->out.data();
  return static_cast<la_ssize_t>(out.pos);
}

}  // namespace archive_read
