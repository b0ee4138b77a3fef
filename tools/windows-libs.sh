#!/usr/bin/env bash
# windows-libs.sh TRIPLET PREFIX [JOBS]: builds the Windows scanner's archive
# reader, static: libarchive and the compressors it reads through (zlib,
# bzip2, xz's liblzma, zstd, lz4), from Debian's source packages of pinned
# versions, cross-compiled with mingw-w64 for TRIPLET (i686-w64-mingw32 or
# x86_64-w64-mingw32), into PREFIX/include and PREFIX/lib. Only the
# libraries are built: no programs, no tests, no documents.
#
# The sources are fetched once with `apt-get source` into PREFIX/sources
# (a deb-src entry for the suites of the machine's Debian entries is added
# when apt has none), each .dsc checked against its pinned SHA-256 here and
# the files it names against the .dsc by dpkg-source. A finished build
# leaves PREFIX/built, naming the pins; a later run with the same pins does
# nothing.
set -euo pipefail

triplet=$1
prefix=$2
jobs=${3:-$(nproc 2>/dev/null || echo 2)}

# Source package, version, SHA-256 of its .dsc.
pins=(
  "zlib 1:1.2.13.dfsg-1 3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8"
  "bzip2 1.0.8-5 ed9c40f4de3f9e064535e15eac1c61a0f606763db98f4579dbc04067b94a8944"
  "xz-utils 5.4.1-1+deb12u2 bffc9917562b5787661379621bb1f7510bf7271b03d8ce4181cebc84b90d3c35"
  "libzstd 1.5.4+dfsg2-5 8f602f92b575aa8b5e979196fb6ee82d78f233521dc9636526d3ecba1f63c1b1"
  "lz4 1.9.4-1 e16302bca544d08d106efc216541f4a0403c8f8a5fad5eaac7588223a55af263"
  "libarchive 3.6.2-1+deb12u5 aa86e919d6899ed11cc78c812d25a99b0493cbcc0e89b303507bf66d7dbda216"
)

# How the libraries are built: raised when that changes, so that a build
# tree builds them again.
recipe=1

stamp=$prefix/built
wanted="$triplet recipe $recipe ${pins[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi

say() { echo "windows-libs ($triplet): $*" >&2; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The .dsc file's name for a package and version (no epoch).
dsc_name() { echo "${1}_${2#*:}.dsc"; }

sources=$prefix/sources
mkdir -p "$sources"

# A deb-src twin of each Debian entry apt has (deb822 files and the classic
# list), so that the sources come from the same suites as the packages.
add_deb_src() {
  local list=/etc/apt/sources.list.d/pakpeek-deb-src
  say "adding deb-src entries ($list.*)"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case $f in "$list".sources) continue ;; esac
    grep -q '^Types:.*\bdeb\b' "$f" || continue
    grep -q 'debian' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f"
    echo
  done | as_root tee "$list.sources" >/dev/null
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list |
      as_root tee "$list.list" >/dev/null
  fi
  as_root apt-get -qq -o DPkg::Lock::Timeout=600 update
}

fetch() {
  local wants=()
  local pin package version sum
  for pin in "${pins[@]}"; do
    read -r package version sum <<<"$pin"
    [ -f "$sources/$(dsc_name "$package" "$version")" ] || wants+=("$package=$version")
  done
  [ ${#wants[@]} -eq 0 ] && return 0
  if ! (cd "$sources" && apt-get -qq --print-uris source "${wants[@]}" >/dev/null 2>&1); then
    add_deb_src
  fi
  say "fetching ${wants[*]}"
  # apt's own user may not write here: the download then runs as the caller.
  (cd "$sources" && apt-get -qq -o APT::Sandbox::User=root source --download-only \
    "${wants[@]}" 2>&1 | grep -v 'unsandboxed' >&2 || true)
  for pin in "${pins[@]}"; do
    read -r package version sum <<<"$pin"
    [ -f "$sources/$(dsc_name "$package" "$version")" ] ||
      { say "apt-get source did not give $package $version"; exit 1; }
  done
}

# Checks the pinned sum of each .dsc and unpacks it with Debian's patches
# applied into PREFIX/work/PACKAGE.
unpack() {
  local pin package version sum dsc
  rm -rf "$prefix/work"
  mkdir -p "$prefix/work"
  for pin in "${pins[@]}"; do
    read -r package version sum <<<"$pin"
    dsc=$sources/$(dsc_name "$package" "$version")
    echo "$sum  $dsc" | sha256sum -c --quiet - ||
      { say "$dsc does not have its pinned SHA-256"; exit 1; }
    dpkg-source --no-copy -q -x "$dsc" "$prefix/work/$package" >/dev/null 2>&1 ||
      { say "dpkg-source cannot unpack $dsc"; exit 1; }
  done
}

cc=$(command -v "$triplet-gcc-posix" || command -v "$triplet-gcc")
ar=$triplet-ar
# Their own warnings are not this project's to mend.
cflags="-O2 -w"
inc=$prefix/include
lib=$prefix/lib

# Compiles the C files given in the current directory, jobs at a time,
# into the static library named first.
archive_of() {
  local out=$1
  shift
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c \
    '"$0" $1 -I. -c "$2" -o "$(basename "$2" .c).o"' "$cc" "$cflags $EXTRA_CFLAGS" {}
  local objects=()
  local f
  for f in "$@"; do objects+=("$(basename "$f" .c).o"); done
  "$ar" rcs "$lib/$out" "${objects[@]}"
}

build_zlib() {
  cd "$prefix/work/zlib"
  EXTRA_CFLAGS="" archive_of libz.a adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c \
    gzread.c gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
  cp zlib.h zconf.h "$inc/"
}

build_bzip2() {
  cd "$prefix/work/bzip2"
  EXTRA_CFLAGS="-D_FILE_OFFSET_BITS=64" archive_of libbz2.a blocksort.c huffman.c crctable.c \
    randtable.c compress.c decompress.c bzlib.c
  cp bzlib.h "$inc/"
}

build_lz4() {
  cd "$prefix/work/lz4/lib"
  EXTRA_CFLAGS="" archive_of liblz4.a lz4.c lz4hc.c lz4frame.c xxhash.c
  cp lz4.h lz4hc.h lz4frame.h "$inc/"
}

build_zstd() {
  cd "$prefix/work/libzstd/lib"
  local files=(common/*.c decompress/*.c compress/*.c)
  EXTRA_CFLAGS="-DZSTD_DISABLE_ASM -DZSTD_LEGACY_SUPPORT=0" \
    archive_of libzstd.a "${files[@]}"
  cp zstd.h zstd_errors.h zdict.h "$inc/"
}

# CMake for a library of the cross compiler, whose dependencies are the
# libraries already in PREFIX.
cross_cmake() {
  local src=$1 dir=$2
  shift 2
  cmake -S "$src" -B "$dir" -Wno-dev --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_RC_COMPILER="$triplet-windres" -DCMAKE_AR="$(command -v "$ar")" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$triplet" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_C_FLAGS_RELEASE="$cflags" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

build_xz() {
  cross_cmake "$prefix/work/xz-utils" "$prefix/work/xz-build"
  cmake --build "$prefix/work/xz-build" -j "$jobs" --target liblzma >/dev/null
  cp "$prefix/work/xz-build/liblzma.a" "$lib/"
  cp -r "$prefix/work/xz-utils/src/liblzma/api/lzma.h" "$prefix/work/xz-utils/src/liblzma/api/lzma" \
    "$inc/"
}

# Its test of whether zlib needs ZLIB_WINAPI runs a program, which a
# cross build cannot (CMake crashes trying for x86_64): zlib is built here
# without it, and the answer is given. (Its test for Windows's own crypto
# calls, which would read zip's AES, looks for Bcrypt.h, which mingw-w64
# names bcrypt.h: AES is not read here.)
build_libarchive() {
  local dir=$prefix/work/libarchive-build
  cross_cmake "$prefix/work/libarchive" "$dir" \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_INSTALL=OFF -DENABLE_WERROR=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE -DENABLE_ICONV=OFF \
    -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_CNG=ON -DWINDOWS_VERSION=WIN7 \
    -DZLIB_INCLUDE_DIR="$inc" -DZLIB_LIBRARY="$lib/libz.a" \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB:INTERNAL="$lib/libz.a" \
    -DBZIP2_INCLUDE_DIR="$inc" -DBZIP2_LIBRARIES="$lib/libbz2.a" \
    -DBZIP2_LIBRARY_RELEASE="$lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$inc" -DLIBLZMA_LIBRARY="$lib/liblzma.a" \
    -DLIBLZMA_LIBRARY_RELEASE="$lib/liblzma.a" \
    -DLZ4_INCLUDE_DIR="$inc" -DLZ4_LIBRARY="$lib/liblz4.a" \
    -DZSTD_INCLUDE_DIR="$inc" -DZSTD_LIBRARY="$lib/libzstd.a"
  cmake --build "$dir" -j "$jobs" --target archive_static >/dev/null
  cp "$dir/libarchive/libarchive.a" "$lib/libarchive.a" 2>/dev/null ||
    cp "$dir"/libarchive/libarchive_static.a "$lib/libarchive.a"
  cp "$prefix/work/libarchive/libarchive/archive.h" \
    "$prefix/work/libarchive/libarchive/archive_entry.h" "$inc/"
}

fetch
rm -f "$stamp"
unpack
rm -rf "$inc" "$lib"
mkdir -p "$inc" "$lib"
for step in zlib bzip2 lz4 zstd xz libarchive; do
  say "building $step"
  (build_$step)
done
rm -rf "$prefix/work"
echo "$wanted" >"$stamp"
say "done: $prefix"
