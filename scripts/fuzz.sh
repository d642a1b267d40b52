#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (clang, ASan + UBSan) in build/fuzz and
# runs each for a while. Optional: CI replays the same targets through CTest instead.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [SURFACE...]     default 60 s, every target
#
# New interesting inputs collect in build/fuzz/corpus/<Surface>/ (the committed corpus
# in fuzz/corpus/ is only read); crashes, leaks, slow inputs and huge allocations land
# in build/fuzz/artifacts/<Surface>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build="$root/build/fuzz"

# libFuzzer itself comes with compiler-rt.
if ! compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang-14 libclang-rt-14-dev
fi

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DORVALO_QRV_FUZZ=ON -DORVALO_QRV_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -Wno-dev >/dev/null
cmake --build "$build" -j4

if (($# == 0)); then
  set -- $(cd "$root/fuzz" && ls *Fuzzer.cpp | sed 's/Fuzzer\.cpp$//')
fi

failed=()
for surface in "$@"; do
  work="$build/corpus/$surface"
  artifacts="$build/artifacts/$surface"
  mkdir -p "$work" "$artifacts"
  echo "== $surface: ${seconds}s"
  # Inputs are small: a single allocation over 256 MiB, 2 GiB resident or 10 s on one
  # input is a defect, not a limit to raise.
  if ! (cd "$artifacts" && "$build/fuzz/fuzz_$surface" -max_total_time="$seconds" -malloc_limit_mb=256 \
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "$root/fuzz/corpus/$surface" 2>"$artifacts/log.txt"); then
    failed+=("$surface")
    tail -n 40 "$artifacts/log.txt"
  else
    grep -E "^stat::(number_of_executed_units|peak_rss_mb)|INITED|DONE" "$artifacts/log.txt" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz.sh: failures in ${failed[*]} (inputs and logs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: no failures"
