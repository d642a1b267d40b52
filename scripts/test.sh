#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: a release build
# with warnings as errors, an AddressSanitizer + UBSan build, a ThreadSanitizer
# build of the threaded tests, and a short libFuzzer pass over every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
# jemalloc is built once into a cache outside the build trees, then reused.
jemalloc_dir=$(scripts/build-jemalloc.sh)
jobs=$(nproc)
# ccache keys on paths relative to the checkout, so clones and worktrees share hits.
# The precompiled test headers are cacheable only with the pch sloppiness.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

run() {
  local dir=$1 filter=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DORVALO_QRV_WERROR=ON "-DORVALO_QRV_JEMALLOC_DIR=$jemalloc_dir" "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 ${filter:+-R "$filter"}
}

# Lean flags keep three builds within CI's time on two cores: no debug info in
# the release build; sanitizer builds at -O1 with line tables and asserts on.
release_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DORVALO_QRV_BENCH=OFF)

run build/release "" "${release_flags[@]}"
run build/asan "" "${sanitizer_flags[@]}" -DORVALO_QRV_SANITIZE=address
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run build/tsan 'Parallel|Thread|Concurren' "${sanitizer_flags[@]}" -DORVALO_QRV_SANITIZE=thread \
  -DORVALO_QRV_FUZZ_REGRESSION=OFF

# Coverage-guided fuzzing of every target, as many at once as there are cores (45 s each, less
# on few cores: about six minutes in all).
scripts/fuzz.sh
