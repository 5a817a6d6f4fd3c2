#!/usr/bin/env bash
# Lays out C++ sources as .clang-format says: scripts/format.sh [--check] [FILE...]
# Without files: every .cpp and .h that git knows under src, tests, tools,
# bench, fuzz and service. --check changes nothing, lists the files that would
# change and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || { echo "format.sh: $clang_format is not installed" >&2; exit 2; }

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' file; do
    files+=("$file")
  done < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' \
    'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'service/*.cpp' 'service/*.h')
fi

if [ $check -eq 0 ]; then
  [ ${#files[@]} -eq 0 ] || "$clang_format" -i --style="file:$PWD/.clang-format" "${files[@]}"
  exit 0
fi

status=0
for file in "${files[@]}"; do
  if ! "$clang_format" --style="file:$PWD/.clang-format" "$file" | cmp -s - "$file"; then
    echo "would change: $file"
    status=1
  fi
done
exit $status
