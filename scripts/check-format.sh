#!/usr/bin/env bash
# Fails when a C++ source under src/ or tests/ differs from what clang-format
# makes of it with the repository's .clang-format, and names each such file.
# Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h')
differ=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ "${#differ[@]}" -gt 0 ]; then
  echo "check-format: ${#differ[@]} of ${#files[@]} files differ from clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "fix with: clang-format -i ${differ[*]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files are clang-format clean"
