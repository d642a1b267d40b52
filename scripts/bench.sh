#!/usr/bin/env bash
# Installs what is missing (Draco included), builds the benchmarks in Release
# and prints the codec comparison (one markdown table) on standard output;
# build output goes to standard error. Arguments go to the comparison program:
#   scripts/bench.sh [--runs N] [--no-generated]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
if ! dpkg-query -W -f='${Status}' libdraco-dev 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq libdraco-dev >&2
fi
jemalloc_dir=$(scripts/build-jemalloc.sh)
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release "-DORVALO_QRV_JEMALLOC_DIR=$jemalloc_dir" -Wno-dev >&2
cmake --build build/bench -j "$(nproc)" --target bench_codec_comparison >&2
build/bench/bench/bench_codec_comparison "$@"
