#!/usr/bin/env bash
# runs-i386.sh FILE: does this host run 32-bit x86 programs? Lays at FILE a
# 93-byte static i386 Linux program that only calls exit(0), and runs it.
# Exits 0 when it ran; else 1, with the reason on standard output in one
# line (a kernel without IA-32 emulation refuses it: "Exec format error").
# FILE should lie in the build tree: /tmp may be mounted noexec.
set -uo pipefail

file=$1
{
  # ELF header: 32-bit, little-endian, version 1; an executable for the
  # i386 (3), entry 0x08048054; one program header right after it.
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000'
  printf '\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000'
  printf '\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000'
  printf '\000\000\000\000'
  # The one PT_LOAD: the whole 93 bytes at 0x08048000, read and execute.
  printf '\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010'
  printf '\135\000\000\000\135\000\000\000\005\000\000\000\000\020\000\000'
  # mov eax, 1 (exit); xor ebx, ebx (status 0); int 0x80.
  printf '\270\001\000\000\000\061\333\315\200'
} >"$file" || { echo "cannot write $file"; exit 1; }
chmod +x "$file"
if reason=$("$file" 2>&1); then
  exit 0
fi
status=$?
reason=${reason##*: }
echo "a 32-bit x86 program cannot run here (exit $status${reason:+: $reason})"
exit 1
