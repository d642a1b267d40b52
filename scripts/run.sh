#!/usr/bin/env bash
# The SDK's main job: installs what is missing, builds the release configuration of the example
# host program (examples/) and runs it: every shared animation and Alembic archive is compressed
# into a .qrvm file through the C API and played back. The table goes to standard output, build
# output to standard error, the .qrvm files to build/example-output/. Exits with the program's
# status: 0 when every input that should work worked.
#   scripts/run.sh [INPUT.seq|INPUT.abc ...]    (default: all of ../shared's animations and archives)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
jemalloc_dir=$(scripts/build-jemalloc.sh)
# The configuration of scripts/test.sh's release build, so either script reuses the other's work.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
cmake -S . -B build/release -G Ninja -DORVALO_QRV_WERROR=ON "-DORVALO_QRV_JEMALLOC_DIR=$jemalloc_dir" \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >&2
cmake --build build/release -j "$(nproc)" --target CompressAndPlayBack >&2
if (($# == 0)); then
  set -- ../shared/data/anim/*.seq ../shared/alembic/fixtures/*.abc
fi
exec build/release/examples/CompressAndPlayBack build/example-output "$@"
