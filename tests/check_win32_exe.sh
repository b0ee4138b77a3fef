#!/bin/sh
# check_win32_exe.sh OBJDUMP ARCH EXE [DLL...]: a Windows build must be a
# console program for ARCH (i686: PE32 for Intel 80386; x86_64: PE32+ for
# x86-64) that imports no DLL beyond those Windows itself carries:
# KERNEL32.dll, msvcrt.dll (the C runtime Windows ships) and the DLLs named
# after EXE. The C++ runtime, libgcc and the thread library are linked in.
set -eu
objdump=$1
arch=$2
exe=$3
shift 3
case $arch in
  i686) format=pei-i386 kind="PE32 executable (console) Intel 80386" ;;
  x86_64) format=pei-x86-64 kind="PE32+ executable (console) x86-64" ;;
  *) echo "check_win32_exe.sh: unknown architecture $arch"; exit 2 ;;
esac
headers=$("$objdump" -p "$exe")
fail() { echo "$exe: $1"; exit 1; }
echo "$headers" | grep -q "file format $format\$" || fail "not a $format image"
echo "$headers" | grep -q '^Subsystem.*(Windows CUI)' || fail "not a console program"
if command -v file >/dev/null 2>&1; then
  said=$(file -b "$exe")
  case $said in
    "$kind"*) ;;
    *) fail "file(1) says: $said" ;;
  esac
fi
allowed="kernel32.dll msvcrt.dll $(echo "$*" | tr '[:upper:]' '[:lower:]')"
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$dlls" ] || fail "imports no DLL at all, not even KERNEL32.dll"
for dll in $dlls; do
  case " $allowed " in
    *" $(echo "$dll" | tr '[:upper:]' '[:lower:]') "*) ;;
    *) fail "imports $dll, which is not among: $allowed" ;;
  esac
done
echo "$exe: $kind; imports:" $dlls
