#!/bin/sh
# check_win32_exe.sh OBJDUMP EXE: the Windows build must be a 32-bit Intel
# console program that imports no DLL beyond those Windows itself carries
# (KERNEL32.dll, and msvcrt.dll, the C runtime Windows ships); the C++
# runtime, libgcc and the thread library are linked in.
set -eu
objdump=$1
exe=$2
headers=$("$objdump" -p "$exe")
fail() { echo "$exe: $1"; exit 1; }
echo "$headers" | grep -q 'file format pei-i386' || fail "not a PE32 image for Intel 80386"
echo "$headers" | grep -q '^Subsystem.*(Windows CUI)' || fail "not a console program"
if command -v file >/dev/null 2>&1; then
  kind=$(file -b "$exe")
  case $kind in
    "PE32 executable (console) Intel 80386"*) ;;
    *) fail "file(1) says: $kind" ;;
  esac
fi
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || fail "imports no DLL at all, not even KERNEL32.dll"
for dll in $dlls; do
  case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll|msvcrt.dll) ;;
    *) fail "imports $dll, which is not part of Windows" ;;
  esac
done
echo "$exe: PE32 console program for Intel 80386; imports:" $dlls
