#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs (clang, ASan + UBSan, every object of the
# SDK instrumented) in build/fuzz and runs them, as many at once as there are cores.
#
#   scripts/fuzz.sh [SURFACE...]           the pass the test command runs: 45 s per target, or
#                                          less on few cores (at least 20 s) so that the pass
#                                          takes about six minutes
#   scripts/fuzz.sh --seconds N [SURFACE...]
#   scripts/fuzz.sh --long [SURFACE...]    each target for 10 million executions or an hour
#
# Fails on any crash, sanitizer report, leak, oversized allocation or slow input. The
# committed corpus in fuzz/corpus/ is only read: new inputs collect in build/fuzz/corpus/,
# failing inputs and logs in build/fuzz/artifacts/<Surface>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=
runs=-1
case "${1:-}" in
  --long) seconds=3600 runs=10000000; shift ;;
  --seconds) seconds=$2; shift 2 ;;
esac

"$root/scripts/install-deps.sh"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DORVALO_QRV_FUZZ=ON -DORVALO_QRV_BENCH=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" -Wno-dev >/dev/null
cmake --build "$build" -j "$(nproc)"

if (($# == 0)); then
  set -- $(cd "$root/fuzz" && ls */*Fuzzer.cpp | sed 's|^.*/||; s/Fuzzer\.cpp$//')
fi
# The short pass shares the test command's time limit with three builds: on a machine of
# few cores each target gets a smaller share of a six-minute pass.
if [[ -z "$seconds" ]]; then
  seconds=$((360 * $(nproc) / $#))
  seconds=$((seconds > 45 ? 45 : seconds < 20 ? 20 : seconds))
fi

dictionary() {
  case "$1" in
    InitSegment | Sequence*) echo "$root/fuzz/dictionaries/qrvm.dict" ;;
    AlembicArchive) echo "$root/fuzz/dictionaries/ogawa.dict" ;;
  esac
}

# One target: new inputs go to the first corpus folder; seeds and the committed corpus
# are read only. Inputs are small, so a single allocation over 256 MiB, 2 GiB resident or
# 10 s on one input is a defect, not a limit to raise. The outer timeout catches a run
# that never reaches its own time limit.
fuzz_one() {
  local surface=$1
  local work="$build/corpus/$surface" artifacts="$build/artifacts/$surface"
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts"
  local options=(-max_total_time="$seconds" -runs="$runs" -malloc_limit_mb=256 -rss_limit_mb=2048 -timeout=10
                 -print_final_stats=1 -artifact_prefix="$artifacts/")
  local dict
  dict=$(dictionary "$surface")
  [[ -n "$dict" ]] && options+=(-dict="$dict")
  local corpora=("$work" "$build/fuzz/seeds/$surface")
  [[ -d "$root/fuzz/corpus/$surface" ]] && corpora+=("$root/fuzz/corpus/$surface")
  local status=0
  (cd "$artifacts" && timeout --kill-after=30 $((seconds + 300)) "$build/fuzz/fuzz_$surface" "${options[@]}" \
      "${corpora[@]}" >"$artifacts/log.txt" 2>&1) || status=$?
  echo "$status" >"$artifacts/status"
}

summary() {
  local surface=$1 log="$build/artifacts/$1/log.txt"
  local executions speed coverage
  executions=$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: //p' "$log" | tail -n 1)
  coverage=$( (grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" || true) | tail -n 1)
  printf '%-20s %12s executions %8s exec/s   %s\n' "$surface" "${executions:-?}" "${speed:-?}" "$coverage"
}

echo "fuzzing ${#@} targets, ${seconds} s each$( ((runs > 0)) && echo " or $runs executions"), $(nproc) at a time"
for surface in "$@"; do
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  fuzz_one "$surface" &
done
wait

failed=()
for surface in "$@"; do
  summary "$surface"
  if [[ "$(cat "$build/artifacts/$surface/status")" != 0 ]]; then
    failed+=("$surface")
  fi
done
for surface in "${failed[@]}"; do
  log="$build/artifacts/$surface/log.txt"
  echo "== $surface failed (build/fuzz/artifacts/$surface/log.txt):"
  # The report and its stack when there is one, else the end of the log.
  first=$(grep -n -m 1 -E '^==[0-9]+==(ERROR|WARNING)|runtime error:|fuzz check failed|^ALARM|ERROR: libFuzzer' "$log" |
          cut -d: -f1 || true)
  if [[ -n "$first" ]]; then sed -n "${first},$((first + 30))p" "$log"; else tail -n 40 "$log"; fi
  ls "$build/artifacts/$surface" | grep -vE '^(log\.txt|status)$' | sed "s|^|   input: build/fuzz/artifacts/$surface/|" || true
done
if ((${#failed[@]})); then
  echo "fuzz.sh: failures in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: no failures"
