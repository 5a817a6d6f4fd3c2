#!/bin/sh
# The manual pages are lint-clean, have the sections that apply, and name the
# same options as the programs' --help:
#   check-man-pages.sh MAN_DIR REPORTER SERVICE AB_ACTION
set -eu
man_dir=$1
reporter=$2
service=$3
ab_action=$4
command -v mandoc >/dev/null || { echo "mandoc is not installed (scripts/install-deps.sh)"; exit 77; }
failed=0
fail() {
  echo "$*"
  failed=1
}

# The options a text names: --long ones, each once.
options() {
  grep -o -- '--[a-z][a-z-]*' | sort -u
}

check() {
  page=$man_dir/$1
  sections=$2
  program=$3
  lint=$(mandoc -T lint -W style "$page" 2>&1) || true
  [ -z "$lint" ] || fail "$lint"
  for section in $sections; do
    grep -q "^\.SH \"*$(echo "$section" | tr _ ' ')\"*\$" "$page" || fail "$1 has no section $(echo "$section" | tr _ ' ')"
  done
  in_help=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --help | options)
  in_page=$(mandoc -T ascii "$page" | col -b | options)
  [ "$in_help" = "$in_page" ] || fail "$1 and --help name different options:
--help: $(echo $in_help)
page:   $(echo $in_page)"
}

check TolvaCrashReporter.1 "NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES SIGNALS" "$reporter"
check tolva-service.1 "NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES SIGNALS" "$service"
check tolva-ab-action.1 "NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES" "$ab_action"
[ $failed -eq 0 ] && echo "three manual pages lint-clean, with the options of --help"
exit $failed
