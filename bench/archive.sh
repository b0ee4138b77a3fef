#!/usr/bin/env bash
# The scanner inside archives: archives of the two benchmark corpora (the small files and the
# program-size files that pakpeek_scan_corpus lays) as zip, zip with a password, tar.gz,
# tar.zst, 7z, and a zip of zips. For each, the median wall time (hyperfine) and peak RSS (GNU
# time) of `pakpeek-scan -z` on the archive, beside extracting it into a temporary folder
# (bsdtar, unzip or 7z) and scanning that, and beside the decompression floor, `bsdtar -xOf
# ARCHIVE >/dev/null`. A few big archives: FEW_BIG copies of the program files' tar.gz in one
# run at -j nproc, beside as many separate runs side by side (the floor for one decompressing
# thread each), and 16 tar.xz at -j 1 and -j 2. One big zip: MANY_ZIP members (the corpora's
# files over and over, as hard links), plain and with a password, at -j 1 and -j nproc, whose
# members are read in ranges side by side; one zip64 zip of ZIP64_MEMBERS members of 64 KiB
# (about 4.2 GiB: past 4 GiB, places take zip64's fields; laid in the work folder when the disk
# has room) at -j nproc and -j 1; and the program files' tar.gz beside `gzip -dc`, one
# decompressing thread. With BIG_GIB set, the peak RSS of
# `pakpeek-scan -z` on a tar.zst of that many GiB as well. Prints a Markdown table and the
# goals; ends non-zero only when something cannot be built or run or the scanner miscounts,
# not when a goal is missed.
#
# Then the peak RSS of the hostile cases the scanner bounds: an xz stream that declares a
# 1536 MiB dictionary, xz streams with 64 MiB dictionaries (one, and 64 at -j 32), a tar.gz of
# MANY_MEMBERS empty members alone, nine of them and one inside a zip, a zip of a million
# entries (and bsdtar -tf on it, the archive reader alone), and a tar.gz
# nested 63 deep given 400 times at -j 16, with and without --whole. FAULTS_ONLY=1 runs these
# alone; ZIP64_ONLY=1 the corpora and the zip64 zip alone.
#
# Settings (environment): BUILD_BENCH (build directory, default build-bench), RUNS (timed runs
# of each command, default 3), SMALL_FILES (default 10000), PROGRAM_FILES (default 300),
# FEW_BIG (default 8), MANY_ZIP (default 65536), ZIP64_MEMBERS (default 68000; 0: no zip64
# zip), BIG_GIB (default 0: no big archive; 2 for the 2 GiB case), MANY_MEMBERS (default
# 200000), FAULTS_ONLY (1: the hostile cases alone), ZIP64_ONLY (1: the zip64 zip alone),
# PAKPEEK_SCAN (another pakpeek-scan to measure).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-3}
SMALL_FILES=${SMALL_FILES:-10000}
PROGRAM_FILES=${PROGRAM_FILES:-300}
BIG_GIB=${BIG_GIB:-0}
FEW_BIG=${FEW_BIG:-8}
MANY_ZIP=${MANY_ZIP:-65536}
MANY_MEMBERS=${MANY_MEMBERS:-200000}
ZIP64_MEMBERS=${ZIP64_MEMBERS:-68000}
CPUS=$(nproc)
PASSWORD=infected

bash tools/install-deps.sh cmake make g++ libcli11-dev nlohmann-json3-dev libarchive-dev \
  libarchive-tools zip unzip p7zip-full zstd xz-utils python3 hyperfine time

echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "$CPUS" --target pakpeek_scan pakpeek_scan_corpus >/dev/null
scan=${PAKPEEK_SCAN:-$PWD/$BUILD/pakpeek-scan}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Median wall time in seconds of a shell command line, RUNS timed runs after one untimed.
median() {
  hyperfine --style none --warmup 1 --runs "$RUNS" -i --export-csv "$work/times.csv" \
    "$1" >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
  awk -F, 'NR == 2 { printf "%.3f", $4 }' "$work/times.csv"
}

# Peak RSS in MiB of one run of a command line (its largest process).
peak_mib() {
  /usr/bin/time -f %M -o "$work/rss" sh -c "$1" >/dev/null 2>&1 || true
  awk 'END { printf "%.1f", $1 / 1024 }' "$work/rss"
}

# The hostile cases, in $work/faults: laid, then each scanned once for its peak RSS.
faults() {
  echo "Laying the hostile cases in $work/faults" >&2
  local f=$work/faults
  mkdir -p "$f/dict64" "$f/nine" "$f/nested" "$f/links"
  # 64 MiB of bytes that do not compress fill a 64 MiB dictionary; xz -9 declares one.
  head -c 67108864 /dev/urandom | xz -9 -T1 >"$f/dict64/0.xz"
  for k in $(seq 1 63); do ln "$f/dict64/0.xz" "$f/dict64/$k.xz"; done
  python3 - "$f" "$MANY_MEMBERS" <<'PY'
import struct, sys, tarfile, zipfile, zlib
f, many = sys.argv[1], int(sys.argv[2])
# The same stream with its block's dictionary declared as 1536 MiB, the header's CRC
# written again: it decodes as before, with a decoder that takes what it declares.
d = bytearray(open(f + '/dict64/0.xz', 'rb').read())
d[d.find(b'\x21\x01', 13) + 2] = 37
end = 12 + (d[12] + 1) * 4 - 4
d[end:end + 4] = struct.pack('<I', zlib.crc32(d[12:end]))
open(f + '/dict1536.xz', 'wb').write(d)
with tarfile.open(f + '/nine/0.tar.gz', 'w:gz', compresslevel=1) as t:
    for i in range(many):
        t.addfile(tarfile.TarInfo('d/%07d' % i))
PY
  python3 tests/lay_many_zip.py "$f/million.zip" 1000000
  for k in $(seq 1 8); do ln "$f/nine/0.tar.gz" "$f/nine/$k.tar.gz"; done
  (cd "$f/nine" && zip -q0X ../nest.zip 0.tar.gz)
  head -c 100000 /dev/urandom >"$f/nested/l0"
  (cd "$f/nested" && for k in $(seq 1 63); do
    bsdtar -czf "l$k" "l$((k - 1))" && rm "l$((k - 1))"
  done)
  for k in $(seq 1 400); do ln "$f/nested/l63" "$f/links/$k.tar.gz"; done
  echo
  echo "### Hostile archives: peak memory"
  echo
  echo "| Case | Options | peak RSS (MiB) |"
  echo "|---|---|---|"
  local name args
  while IFS='|' read -r name args; do
    echo "| $name | \`$args\` | $(peak_mib "$scan -z $args $f/${name%% *}") |"
  done <<'ROWS'
dict1536.xz (declares a 1536 MiB dictionary)|-j 1
dict64/0.xz (a 64 MiB dictionary)|-j 1
dict64 (64 of them)|-j 32
nine/0.tar.gz (empty members)|-j 1
nine (nine of them)|-j 9
nest.zip (one of them inside a zip)|-j 1
million.zip (1000000 empty entries)|-j 1
links (400 links to a tar.gz nested 63 deep)|--archive-depth 64 -j 16
links (the same, --whole)|--archive-depth 64 --whole -j 16
links (the same, --max-memory 64M)|--archive-depth 64 --max-memory 64M -j 16
ROWS
  # The archive reader alone on the million entries: libarchive keeps a zip's directory.
  echo "| million.zip, \`bsdtar -tf\` (the archive reader alone) | | $(peak_mib "bsdtar -tf $f/million.zip") |"
  echo
  echo "Goals: the decoders of all jobs within --max-memory (1 GiB); a million members under" \
    "64 MiB beside the archive reader's own, nine archives of 200000 under 128 MiB; --whole's" \
    "chunks within 64 MiB across the jobs for files, as much again for their members."
}

if [ "${FAULTS_ONLY:-0}" = 1 ]; then
  faults
  exit 0
fi

# One zip64 zip on all cores against -j 1: ZIP64_MEMBERS deflated members of 64 KiB each, the
# corpora's files over and over (each one's first bytes, then random ones that fill its 64 KiB
# as a packed file's do; 4096 of them compressed once each, their data laid again), so that
# past 4 GiB the members' places are in zip64's fields, as zip writers lay them; $work/list
# names the files. Sets zip64_row.
zip64_case() {
  zip64_row=""
  [ "$ZIP64_MEMBERS" -gt 0 ] || return 0
  local need=$((ZIP64_MEMBERS * 65600 + 1073741824))
  local room
  room=$(($(df -Pk "$work" | awk 'NR == 2 { print $4 }') * 1024))
  if [ "$room" -lt "$need" ]; then
    zip64_row="| zip64 zip of $ZIP64_MEMBERS members of 64 KiB | not laid: $((room >> 20)) MiB" \
      "free in $work, $((need >> 20)) MiB needed | | | |"
    return 0
  fi
  echo "Laying a zip64 zip of $ZIP64_MEMBERS members of 64 KiB" >&2
  python3 - "$work" "$ZIP64_MEMBERS" <<'PY'
import os, struct, sys, zlib
sys.path.insert(0, 'tests')
from lay_many_zip import write_zip64_end
work, count = sys.argv[1], int(sys.argv[2])
files = open(work + '/list').read().split('\n')[:-1]
blocks = []
for name in files[:4096]:
    data = open(os.path.join(work, name), 'rb').read(65536)
    data += os.urandom(65536 - len(data))
    packer = zlib.compressobj(1, zlib.DEFLATED, -15)
    blocks.append((zlib.crc32(data), packer.compress(data) + packer.flush()))
directory = bytearray()
at = 0
with open(work + '/zip64.zip', 'wb') as out:
    for k in range(count):
        crc, data = blocks[k % len(blocks)]
        name = b'm%06d' % k
        local = struct.pack('<4sHHHHHIIIHH', b'PK\x03\x04', 20, 0, 8, 0, 0x21, crc, len(data),
                            65536, len(name), 0) + name
        out.write(local)
        out.write(data)
        far = at >= 0xFFFFFFFF
        extra = struct.pack('<HHQ', 1, 8, at) if far else b''
        version = 45 if far else 20
        directory += struct.pack('<4sHHHHHHIIIHHHHHII', b'PK\x01\x02', version, version, 0, 8,
                                 0, 0x21, crc, len(data), 65536, len(name), len(extra), 0, 0, 0,
                                 0, 0xFFFFFFFF if far else at) + name + extra
        at += len(local) + len(data)
    out.write(directory)
    write_zip64_end(out, count, len(directory), at)
PY
  cat "$work/zip64.zip" >/dev/null
  "$scan" -z --summary-only --format json "$work/zip64.zip" >"$work/summary" || [ $? -eq 1 ]
  local got
  got=$(grep -o '"members":[0-9]*' "$work/summary" | cut -d: -f2)
  if [ "$got" != "$ZIP64_MEMBERS" ]; then
    echo "bench/archive.sh: zip64.zip: $got members, laid $ZIP64_MEMBERS" >&2
    exit 1
  fi
  local t_all t_one goal
  t_all=$(median "$scan -z -j $CPUS $work/zip64.zip >/dev/null")
  t_one=$(median "$scan -z -j 1 $work/zip64.zip >/dev/null")
  goal=$(awk -v c="$CPUS" 'BEGIN { g = 0.55 * c; printf "%.1f", g < 8 ? g : 8 }')
  zip64_row="| zip64.zip ($ZIP64_MEMBERS members of 64 KiB, $(($(stat -c %s "$work/zip64.zip") / 1048576)) MiB, zip64 places past 4 GiB), -j $CPUS | $t_all | $t_one (-j 1) | $(awk -v a="$t_one" -v b="$t_all" 'BEGIN { printf "%.2f", a / b }')x faster | at least ${goal}x |"
  rm -f "$work/zip64.zip"
}

echo "Laying the corpora and their archives in $work" >&2
"$PWD/$BUILD/pakpeek_scan_corpus" "$work" "$SMALL_FILES" "$PROGRAM_FILES" >"$work/counts"
(cd "$work" && find small programs -type f | LC_ALL=C sort >"$work/list")
if [ "${ZIP64_ONLY:-0}" = 1 ]; then
  zip64_case
  echo
  echo "| Case | \`pakpeek-scan -z\` | beside it | ratio | goal |"
  echo "|---|---|---|---|---|"
  echo "$zip64_row"
  exit 0
fi
archives=()
for corpus in small programs; do
  (
    cd "$work"
    zip -qr -1 "$corpus.zip" "$corpus"
    zip -qr -1 -P "$PASSWORD" "$corpus-password.zip" "$corpus"
    bsdtar -czf "$corpus.tar.gz" "$corpus"
    bsdtar --zstd -cf "$corpus.tar.zst" "$corpus"
    7z a -bd -mmt=1 "$corpus.7z" "$corpus" >/dev/null
    zip -q -0 "$corpus-nested.zip" "$corpus.zip"
  )
  archives+=("$corpus.zip" "$corpus-password.zip" "$corpus.tar.gz" "$corpus.tar.zst"
    "$corpus.7z" "$corpus-nested.zip")
done
find "$work" -maxdepth 1 -type f -exec cat {} + >/dev/null

# The members the scanner reads must be the files laid: every file of the corpus, the
# packed ones among them.
check() {  # archive, corpus
  local files packed got_members got_packed
  read -r _ files packed _ < <(grep "^$2 " "$work/counts")
  "$scan" -z --password "$PASSWORD" --summary-only --format json "$work/$1" >"$work/summary" ||
    [ $? -eq 1 ]
  got_members=$(grep -o '"members":[0-9]*' "$work/summary" | cut -d: -f2)
  got_packed=$(grep -o '"member_statuses":{[^}]*' "$work/summary" | grep -o '"packed":[0-9]*' |
    cut -d: -f2)
  # A nested archive is a member of its own, packed too when it stores a packed member's
  # bytes as they are.
  local also=$packed
  case $1 in *-nested.zip) files=$((files + 1)) also=$((packed + 1)) ;; esac
  if [ "$got_members" != "$files" ] ||
     { [ "${got_packed:-0}" != "$packed" ] && [ "${got_packed:-0}" != "$also" ]; }; then
    echo "bench/archive.sh: $1: $got_members members, ${got_packed:-0} packed;" \
      "laid $files, $packed packed" >&2
    exit 1
  fi
}

# Extracting each kind into a fresh folder, and decompressing it to nothing.
extract() {  # archive, folder
  case $1 in
    *-password.zip) echo "unzip -q -P $PASSWORD $work/$1 -d $2" ;;
    *-nested.zip) echo "unzip -q $work/$1 -d $2 && unzip -q $2/*.zip -d $2" ;;
    *.zip) echo "unzip -q $work/$1 -d $2" ;;
    *.7z) echo "7z x -bd -mmt=1 -o$2 $work/$1 >/dev/null" ;;
    *) echo "bsdtar -xf $work/$1 -C $2" ;;
  esac
}
floor() {  # archive
  case $1 in
    *-password.zip) echo "bsdtar --passphrase $PASSWORD -xOf $work/$1 >/dev/null" ;;
    *-nested.zip) echo "bsdtar -xOf $work/$1 | bsdtar -xOf - >/dev/null" ;;
    *) echo "bsdtar -xOf $work/$1 >/dev/null" ;;
  esac
}

echo "Checking the counts" >&2
for archive in "${archives[@]}"; do
  corpus=${archive%%[.-]*}
  check "$archive" "$corpus"
done

rows=()
worst_extract=0
worst_floor=0
for archive in "${archives[@]}"; do
  echo "Timing $archive" >&2
  out=$work/out
  z="$scan -z --password $PASSWORD -j $CPUS $work/$archive >/dev/null"
  e="rm -rf $out && mkdir $out && $(extract "$archive" "$out") && $scan -j $CPUS $out >/dev/null"
  t_z=$(median "$z")
  t_e=$(median "$e")
  t_f=$(median "$(floor "$archive")")
  rss=$(peak_mib "$z")
  size=$(stat -c %s "$work/$archive")
  speedup=$(awk -v e="$t_e" -v z="$t_z" 'BEGIN { printf "%.1f", e / z }')
  over=$(awk -v f="$t_f" -v z="$t_z" 'BEGIN { printf "%.2f", z / f }')
  worst_extract=$(awk -v w="$worst_extract" -v s="$speedup" 'BEGIN { print ((w == 0 || s < w) ? s : w) }')
  worst_floor=$(awk -v w="$worst_floor" -v o="$over" 'BEGIN { print ((o > w) ? o : w) }')
  rows+=("| $archive | $((size / 1048576)) MiB | $t_z | $t_e | ${speedup}x | $t_f | ${over}x | $rss |")
done

# A few big archives: one run over all of them must read them side by side, as separate runs
# do; and slow small ones at -j 2 two at a time.
echo "Timing $FEW_BIG big archives and 16 slow ones" >&2
mkdir "$work/few" "$work/slow"
for ((i = 0; i < FEW_BIG; i++)); do cp "$work/programs.tar.gz" "$work/few/big$i.tar.gz"; done
(cd "$work" && find programs -type f | LC_ALL=C sort | head -n 20 | bsdtar -cf - -T - |
  xz -6 -T1 >"$work/slow/s.tar.xz")
for ((i = 1; i < 16; i++)); do cp "$work/slow/s.tar.xz" "$work/slow/s$i.tar.xz"; done
t_few=$(median "$scan -z -j $CPUS $work/few >/dev/null")
side=""
for ((i = 0; i < FEW_BIG; i++)); do side+="$scan -z -j 1 $work/few/big$i.tar.gz >/dev/null & "; done
t_side=$(median "${side}wait")
t_slow1=$(median "$scan -z -j 1 $work/slow >/dev/null")
t_slow2=$(median "$scan -z -j 2 $work/slow >/dev/null")
few_over=$(awk -v a="$t_few" -v b="$t_side" 'BEGIN { printf "%.2f", a / b }')
slow_speedup=$(awk -v a="$t_slow1" -v b="$t_slow2" 'BEGIN { printf "%.2f", a / b }')
few_size=$(($(stat -c %s "$work/programs.tar.gz") / 1048576))

# One big zip on all cores, and a tar.gz beside one thread that only decompresses it.
echo "Laying a zip of $MANY_ZIP members" >&2
mkdir "$work/many"
python3 - "$work" "$MANY_ZIP" <<'PY'
import os, sys
work, many = sys.argv[1], int(sys.argv[2])
files = open(work + '/list').read().split('\n')[:-1]
for k in range(many):
    os.link(os.path.join(work, files[k % len(files)]), '%s/many/m%05d' % (work, k))
PY
(cd "$work" && zip -qr -1 many.zip many && zip -qr -1 -P "$PASSWORD" many-password.zip many)
rm -rf "$work/many"
cat "$work/many.zip" "$work/many-password.zip" >/dev/null
many_rows=()
for archive in many.zip many-password.zip; do
  "$scan" -z --password "$PASSWORD" --summary-only --format json "$work/$archive" \
    >"$work/summary" || [ $? -eq 1 ]
  got=$(grep -o '"members":[0-9]*' "$work/summary" | cut -d: -f2)
  if [ "$got" != "$MANY_ZIP" ]; then
    echo "bench/archive.sh: $archive: $got members, laid $MANY_ZIP" >&2
    exit 1
  fi
  t_many=$(median "$scan -z --password $PASSWORD -j $CPUS $work/$archive >/dev/null")
  t_many1=$(median "$scan -z --password $PASSWORD -j 1 $work/$archive >/dev/null")
  many_rows+=("| $archive ($MANY_ZIP members, $(($(stat -c %s "$work/$archive") / 1048576)) MiB), -j $CPUS | $t_many | $t_many1 (-j 1) | $(awk -v a="$t_many1" -v b="$t_many" 'BEGIN { printf "%.2f", a / b }')x faster | at least 8x at -j 15 |")
done
zip64_case
t_gz=$(median "$scan -z -j $CPUS $work/programs.tar.gz >/dev/null")
t_gunzip=$(median "gzip -dc $work/programs.tar.gz >/dev/null")
gz_over=$(awk -v a="$t_gz" -v b="$t_gunzip" 'BEGIN { printf "%.2f", a / b }')

big_row=""
if [ "$BIG_GIB" -gt 0 ]; then
  echo "Laying a $BIG_GIB GiB tar.zst" >&2
  target=$((BIG_GIB * 1073741824))
  programs_bytes=$(awk '$1 == "programs" { print $4 }' "$work/counts")
  copies=$(((target + programs_bytes - 1) / programs_bytes))
  mkdir "$work/big"
  for ((i = 0; i < copies; i++)); do ln -s ../programs "$work/big/p$i"; done
  (cd "$work" && bsdtar -L --zstd -cf big.tar.zst big)
  rss=$(peak_mib "$scan -z -j $CPUS $work/big.tar.zst")
  t=$(median "$scan -z -j $CPUS $work/big.tar.zst >/dev/null")
  big_row="Peak RSS of \`pakpeek-scan -z\` on a $BIG_GIB GiB tar.zst ($copies copies of the program files, $(($(stat -c %s "$work/big.tar.zst") / 1048576)) MiB compressed): $rss MiB, $t s."
fi

echo
echo "### Inside archives"
echo
echo "$(awk '$1 == "small" { print $2 }' "$work/counts") small files and" \
  "$(awk '$1 == "programs" { print $2 }' "$work/counts") program-size files, warm page cache," \
  "median of $RUNS runs; -j $CPUS. Times in seconds."
echo
echo "| Archive | Size | \`pakpeek-scan -z\` | extract, then scan | speed-up | \`bsdtar -xOf\` | over the floor | peak RSS (MiB) |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
[ -n "$big_row" ] && echo "$big_row" && echo
echo "| Case | \`pakpeek-scan -z\` | beside it | ratio | goal |"
echo "|---|---|---|---|---|"
echo "| $FEW_BIG tar.gz of $few_size MiB in one run, -j $CPUS | $t_few |" \
  "$t_side ($FEW_BIG runs side by side) | ${few_over}x | at most 1.3x |"
echo "| 16 tar.xz, -j 2 | $t_slow2 | $t_slow1 (-j 1) | ${slow_speedup}x faster | at least 1.8x |"
printf '%s\n' "${many_rows[@]}"
[ -n "$zip64_row" ] && echo "$zip64_row"
echo "| programs.tar.gz ($few_size MiB), -j $CPUS | $t_gz | $t_gunzip (\`gzip -dc\`) | ${gz_over}x |" \
  "as fast as one decompressing thread |"
echo
echo "Goals: at least 3x faster than extract-then-scan (worst: ${worst_extract}x); within" \
  "1.3x of the decompression floor (worst: ${worst_floor}x)."
faults
