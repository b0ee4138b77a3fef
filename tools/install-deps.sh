#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing,
# saying what it installs. Used by `make build`, `make test` and the
# benchmarks, so that the README's two commands work on a fresh machine.
set -euo pipefail
missing=()
for package in "$@"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps: run as root or install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# A package of another architecture (wine32:i386) needs that architecture
# known to dpkg before the update.
for package in "${missing[@]}"; do
  case "$package" in
    *:*)
      arch=${package#*:}
      [ "$arch" = "$(dpkg --print-architecture)" ] ||
        dpkg --print-foreign-architectures | grep -qx "$arch" ||
        "${sudo[@]}" dpkg --add-architecture "$arch"
      ;;
  esac
done
# Another apt run may hold dpkg's lock for a while: wait for it.
apt=(apt-get -qq -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update
"${sudo[@]}" "${apt[@]}" install -y "${missing[@]}" >/dev/null
