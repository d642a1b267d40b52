#!/usr/bin/env bash
# Fails when a tracked C or C++ source drifts from .clang-format. The formatter's
# version is pinned: another version may lay out the same code differently.
#
#   scripts/check-format.sh          check, listing every file that drifts
#   scripts/check-format.sh --fix    rewrite the drifting files in place
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-14
mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' ':!fuzz/corpus')
if [[ "${1:-}" == --fix ]]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
drifting=()
for f in "${files[@]}"; do
  [[ -e "$f" ]] || continue
  "$formatter" --dry-run --Werror "$f" 2>/dev/null || drifting+=("$f")
done
if ((${#drifting[@]})); then
  printf 'not formatted (scripts/check-format.sh --fix rewrites them):\n' >&2
  printf '  %s\n' "${drifting[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
