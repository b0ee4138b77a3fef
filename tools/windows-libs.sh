#!/usr/bin/env bash
# windows-libs.sh [--seed] TRIPLET PREFIX [JOBS]: builds the Windows scanner's
# archive reader, static: libarchive and the compressors it reads through
# (zlib, bzip2, xz's liblzma, zstd, lz4), from Debian's source packages of
# pinned versions, cross-compiled with mingw-w64 for TRIPLET
# (i686-w64-mingw32 or x86_64-w64-mingw32), into PREFIX/include and
# PREFIX/lib. Only the libraries are built: no programs, no tests, no
# documents.
#
# The sources are fetched once with `apt-get source` into PREFIX/sources
# (a deb-src entry for the suites of the machine's Debian entries is added
# when apt has none), each .dsc checked against its pinned SHA-256 here and
# the files it names against the .dsc by dpkg-source. A finished build
# leaves PREFIX/built, naming the pins; a later run with the same pins does
# nothing.
#
# xz and libarchive are configured by their own CMake, whose checks (some
# 340 try-compiles, many minutes on a busy machine) give the same answers
# for the same compiler and source. Their answers are kept in
# cmake/windows-libs-seeds/TRIPLET-PACKAGE.cmake and given to the configure
# with -C, which then checks nothing it finds there. A seed names what it
# was made from: the source package's version, the versions of gcc and
# mingw-w64 (and of the Debian packages holding them) and the configure
# options; when any of these differs here, the seed is left unused and the
# full checks run. --seed runs the full checks, writes the seeds anew, and
# fails unless a configure from them decides the same (config.h, compile
# flags, rules) as the full checks did:
#   tools/windows-libs.sh --seed i686-w64-mingw32 /tmp/seed32
#   tools/windows-libs.sh --seed x86_64-w64-mingw32 /tmp/seed64
set -euo pipefail

seeding=0
if [ "${1:-}" = --seed ]; then
  seeding=1
  shift
fi
triplet=$1
# Absolute, as CMake keeps it: a seed holds it as @PREFIX@.
mkdir -p "$2"
prefix=$(cd "$2" && pwd)
jobs=${3:-$(nproc 2>/dev/null || echo 2)}
seeds=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/windows-libs-seeds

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
recipe=3

stamp=$prefix/built
wanted="$triplet recipe $recipe ${pins[*]}"
if [ "$seeding" -eq 0 ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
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

# The version of a pinned package.
pinned_version() {
  local pin package version sum
  for pin in "${pins[@]}"; do
    read -r package version sum <<<"$pin"
    [ "$package" = "$1" ] && echo "$version"
  done
}

# The Debian packages holding the files given, with their versions (a file
# of no package by its SHA-256).
packages_of() {
  local f owner
  for f in "$@"; do
    f=$(readlink -f "$f")
    owner=$(dpkg-query -S "$f" 2>/dev/null | sed -n '1s/:.*//p')
    if [ -n "$owner" ]; then
      echo "$owner $(dpkg-query -W -f='${Version}' "$owner")"
    else
      echo "$f sha256:$(sha256sum "$f" | cut -c1-16)"
    fi
  done | sort -u | paste -sd, - | sed 's/,/, /g'
}

# What the configure checks' answers depend on: the source, the compiler
# and its runtime's headers and libraries, and the options given (PREFIX
# left out, so that every build tree shares the seed). Debian's mingw gcc
# calls itself 12.0.0 whatever its release: its package tells.
seed_key() {
  local package=$1
  shift
  local gcc mingw mingw_h kernel32 options
  gcc=$("$cc" -dumpversion)
  mingw=$(echo '#include <_mingw.h>
__MINGW64_VERSION_MAJOR.__MINGW64_VERSION_MINOR.__MINGW64_VERSION_BUGFIX' |
    "$cc" -E -P - | tail -1 | tr -d ' ')
  mingw_h=$(echo '#include <_mingw.h>' | "$cc" -E - | sed -n 's/^# 1 "\(.*_mingw\.h\)".*/\1/p' | head -1)
  kernel32=$("$cc" -print-file-name=libkernel32.a)
  options=$(printf '%s\n' "$@" | sed "s|$prefix|@PREFIX@|g" | sha256sum | cut -c1-16)
  echo "$package $(pinned_version "$package"), $triplet; gcc $gcc, mingw-w64 $mingw" \
    "($(packages_of "$cc" "$mingw_h" "$kernel32")); options $options"
}

# The check results of a configured CMake tree, as an initial cache: its
# INTERNAL entries, but CMake's own (not its checks', CMAKE_HAVE_...), the
# find modules' notes and the advanced marks.
write_seed() {
  local dir=$1 package=$2 key=$3
  echo "# $package's configure-check results for $triplet, written by"
  echo "# tools/windows-libs.sh --seed; given with -C to its configure while this"
  echo "# key is what the script finds on the machine (@PREFIX@ is the build's PREFIX)."
  echo "# key: $key"
  sed -n 's/^\([A-Za-z_][^:]*\):INTERNAL=\(.*\)$/\1\t\2/p' "$dir/CMakeCache.txt" |
    awk -F'\t' '$1 ~ /^CMAKE_HAVE_/ ||
      $1 !~ /^_?CMAKE_|^FIND_PACKAGE_MESSAGE_DETAILS_|^_GNUInstallDirs_|-ADVANCED$/' |
    LC_ALL=C sort | while IFS=$'\t' read -r name value; do
      value=${value//$prefix/@PREFIX@}
      value=${value//\\/\\\\}
      value=${value//\"/\\\"}
      value=${value//\$/\\\$}
      echo "set($name \"$value\" CACHE INTERNAL \"\")"
    done
}

# What a configure decided: the generated config.h and each target's
# flags and rules, with the tree's own path left out.
configuration() {
  local dir=$1 f
  (cd "$dir" && find . \( -name config.h -o -name flags.make -o -name build.make \) \
    -not -path './CMakeFiles/CMakeScratch/*' | LC_ALL=C sort) | while read -r f; do
    echo "== $f"
    sed "s|$dir|@DIR@|g" "$dir/$f"
  done
}

# Whether PACKAGE's seed was made for KEY; when not, says so.
seed_fits() {
  local package=$1 key=$2
  local seed=$seeds/$triplet-$package.cmake
  if [ ! -f "$seed" ]; then
    say "$package: no seed $seed: running its full configure checks"
    return 1
  fi
  if [ "$(sed -n 's/^# key: //p' "$seed")" != "$key" ]; then
    say "$package: $seed was made for another compiler, source or options than" \
      "\"$key\": running its full configure checks"
    return 1
  fi
}

# A seed with this build's PREFIX in it, written beside the tree DIR; gives
# its name.
seed_here() {
  local seed=$1 dir=$2 text
  text=$(<"$seed")
  echo "${text//@PREFIX@/$prefix}" >"$dir.seed"
  echo "$dir.seed"
}

# --seed: the full checks in DIR.full, their results as the new seed, and
# DIR configured from it, which must decide the same.
seed_anew() {
  local package=$1 src=$2 dir=$3 key=$4
  shift 4
  local seed=$seeds/$triplet-$package.cmake
  cmake -S "$src" -B "$dir.full" "$@" >/dev/null
  write_seed "$dir.full" "$package" "$key" >"$dir.seed-new"
  cmake -C "$(seed_here "$dir.seed-new" "$dir")" -S "$src" -B "$dir" "$@" >"$dir.log"
  if ! diff -q <(configuration "$dir.full") <(configuration "$dir") >/dev/null; then
    say "$package: a configure from the new seed differs from the full checks; seed not written"
    diff <(configuration "$dir.full") <(configuration "$dir") | head -20 >&2
    exit 1
  fi
  mkdir -p "$seeds"
  cp "$dir.seed-new" "$seed"
  say "$package: seed written ($(grep -c '^set(' "$seed") results, $seed);" \
    "a configure from it gives the same config.h and flags, with" \
    "$(grep -E '^-- (Looking for|Performing Test|Check|Checking) .* - ' "$dir.log" |
      grep -c -v -e '- skipped$') checks left to run"
}

# CMake for a library of the cross compiler, whose dependencies are the
# libraries already in PREFIX; its configure checks seeded when the seed
# fits, or run in full (and made the seed under --seed).
cross_cmake() {
  local package=$1 src=$2 dir=$3
  shift 3
  local args=(-Wno-dev --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc"
    -DCMAKE_RC_COMPILER="$triplet-windres" -DCMAKE_AR="$(command -v "$ar")"
    -DCMAKE_FIND_ROOT_PATH="/usr/$triplet" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
    -DCMAKE_C_FLAGS_RELEASE="$cflags" -DBUILD_SHARED_LIBS=OFF "$@")
  local key
  key=$(seed_key "$package" "${args[@]}")
  if [ "$seeding" -eq 1 ]; then
    seed_anew "$package" "$src" "$dir" "$key" "${args[@]}"
  elif seed_fits "$package" "$key"; then
    cmake -C "$(seed_here "$seeds/$triplet-$package.cmake" "$dir")" -S "$src" -B "$dir" \
      "${args[@]}" >/dev/null
  else
    cmake -S "$src" -B "$dir" "${args[@]}" >/dev/null
  fi
}

build_xz() {
  cross_cmake xz-utils "$prefix/work/xz-utils" "$prefix/work/xz-build"
  cmake --build "$prefix/work/xz-build" -j "$jobs" --target liblzma >/dev/null
  cp "$prefix/work/xz-build/liblzma.a" "$lib/"
  cp -r "$prefix/work/xz-utils/src/liblzma/api/lzma.h" "$prefix/work/xz-utils/src/liblzma/api/lzma" \
    "$inc/"
}

# Its test of whether zlib needs ZLIB_WINAPI runs a program, which a
# cross build cannot (CMake crashes trying for x86_64): zlib is built here
# without it, and the answer is given. Its test for Windows's own crypto
# calls (CNG, bcrypt, which read zip's AES) looks for Bcrypt.h, as Windows's
# SDK names it; mingw-w64 names it bcrypt.h, which a case-sensitive file
# system does not find under the other name: a header of that name in a
# folder of its own includes mingw-w64's, so that the test and the later
# ones that include it find it. (libarchive's own files include bcrypt.h.)
build_libarchive() {
  local dir=$prefix/work/libarchive-build
  local cng=$prefix/work/cng-header
  mkdir -p "$cng"
  echo '#include <bcrypt.h>' >"$cng/Bcrypt.h"
  cross_cmake libarchive "$prefix/work/libarchive" "$dir" -DCMAKE_C_FLAGS="-I$cng" \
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
