#!/usr/bin/env bash
# Installs from Debian what the tests need beyond the build, when it is missing, and says
# so: Python 3 (the scanner's format checks) and GNU parallel (its shard check).
set -euo pipefail

missing=()
command -v python3 >/dev/null 2>&1 || missing+=(python3)
# moreutils has a `parallel` of its own; only GNU parallel shards standard input.
parallel --version 2>/dev/null | grep -q '^GNU parallel' || missing+=(parallel)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing for the tests: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "tests/install_test_deps.sh: run as root or install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
