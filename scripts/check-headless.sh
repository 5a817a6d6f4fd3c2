#!/usr/bin/env bash
# Fails when any of the given programs or libraries loads Qt Gui or Qt Widgets,
# directly or through what it links: scripts/check-headless.sh FILE...
set -euo pipefail
status=0
for file in "$@"; do
  [ -e "$file" ] || { echo "missing: $file"; status=1; continue; }
  gui=$(ldd "$file" | grep -Eo 'libQt6(Gui|Widgets)[^ ]*' | sort -u | tr '\n' ' ' || true)
  if [ -n "$gui" ]; then
    echo "links a GUI library: $file: $gui"
    status=1
  else
    echo "headless: $file"
  fi
done
exit $status
