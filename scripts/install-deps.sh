#!/usr/bin/env bash
# Installs the Debian packages the SDK builds with, only those still missing.
set -euo pipefail
packages=(g++ cmake ninja-build dpkg-dev autoconf make libmeshoptimizer-dev libtbb-dev libimath-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          clang-14 libclang-rt-14-dev # libFuzzer for scripts/fuzz.sh
          clang-format-14 ccache locales)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
# A comma-decimal locale, so the tests that print numbers under a host locale run.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
