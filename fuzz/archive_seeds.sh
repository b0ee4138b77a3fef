#!/bin/sh
# Lays the archive fuzz target's seeds in DIR: every container and compressor
# the scanner's archive reader reads that bsdtar, zip and 7z can write, each
# holding a packed program (a seed of the analysis target), a short text and
# a nested archive, and the fault inputs kept with the tests. Each seed is
# the target's two leading bytes (the piece generator's seed, the name
# separator) and then the archive.
#   archive_seeds.sh DIR PROGRAM SOURCE_DIR
set -eu
mkdir -p "$1"
dir=$(cd "$1" && pwd)
program=$2
source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
cp "$program" "$work/in/p.exe"
printf 'a note that names UPX! once\n' > "$work/in/note.txt"
cd "$work/in"
bsdtar -czf inner.tar.gz p.exe note.txt

lay() {  # NAME COMMAND...: runs the command, which writes $work/out, into the seed NAME
  name=$1
  shift
  rm -f "$work/out"
  if "$@" > /dev/null 2>&1 && [ -s "$work/out" ]; then
    printf '\000/' | cat - "$work/out" > "$dir/$name"
  else
    echo "archive_seeds.sh: $name not laid" >&2
  fi
}

members="p.exe note.txt inner.tar.gz"
for format in ustar pax gnutar v7tar cpio newc odc bin xar zip 7zip arbsd argnu; do
  lay "$format" bsdtar -c --format "$format" -f "$work/out" $members
done
lay iso9660 bsdtar -c --format iso9660 -f "$work/out" note.txt p.exe
for filter in -z -j -J --lzma --lzip --zstd --lz4 -Z --uuencode; do
  lay "tar$filter" bsdtar -c "$filter" -f "$work/out" $members
done
for filter in --gzip --bzip2 --xz --lzma --zstd --lz4 --lzip; do
  lay "raw$filter" bsdtar -c --format raw "$filter" -f "$work/out" p.exe
done
for method in store deflate bzip2 lzma1 lzma2 ppmd; do
  lay "7zip-$method" bsdtar -c --format 7zip --options "7zip:compression=$method" \
    -f "$work/out" $members
done
for method in gzip bzip2 xz lzma none; do
  lay "xar-$method" bsdtar -c --format xar --options "xar:compression=$method" \
    -f "$work/out" $members
done
lay zip-store bsdtar -c --format zip --options zip:compression=store -f "$work/out" $members
lay zip-crypto sh -c "zip -q -P infected '$work/z.zip' $members && mv '$work/z.zip' '$work/out'"
lay zip-aes bsdtar -c --format zip --options zip:encryption=aes256 \
  --passphrase infected -f "$work/out" $members
cp "$source"/tests/data/faults/* "$work/in/"
for fault in "$work"/in/repro-*; do
  lay "$(basename "$fault")" cp "$fault" "$work/out"
done
