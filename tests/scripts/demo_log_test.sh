#!/usr/bin/env bash
# scripts/demo with stdout and stderr redirected into one file keeps every line of its output
# (the backups' output used to be copied by reopening stderr, which cut the file short).
# Usage: demo_log_test.sh REPOSITORY BUILD_FOLDER (bwcmd and bwservice built there).
set -euo pipefail
repo=$1
build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/demo-log.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/sub"
printf 'one\n' >"$tmp/tree/a.txt"
printf 'two\n' >"$tmp/tree/sub/b.txt"

log="$tmp/demo.log"
fail() {
  echo "demo_log_test: $*" >&2
  sed 's/^/  | /' "$log" >&2
  exit 1
}
TMPDIR="$tmp" BW_DEMO_BUILD="$build" BW_DEMO_NO_BUILD=1 "$repo/scripts/demo" "$tmp/tree" \
  >"$log" 2>&1 || fail "the demo failed"

# Every step from the first to the summary is there, in order.
previous=0
for heading in "== Using the programs built in" "== Starting bwservice" "== First backup" \
  "== Changing one file" "== Restoring everything" "== Summary"; do
  at=$(grep -nF -- "$heading" "$log" | head -n 1 | cut -d: -f1 || true)
  [ -n "$at" ] || fail "missing from the log: $heading"
  [ "$at" -gt "$previous" ] || fail "out of order in the log: $heading"
  previous=$at
done
# The first backup's own output is in the log before the next step, not only in the summary.
first=$(sed -n 's/^First backup:   //p' "$log")
[ -n "$first" ] || fail "no first backup in the summary"
changing=$(grep -nF -- "== Changing one file" "$log" | head -n 1 | cut -d: -f1 || true)
head -n "$changing" "$log" >"$tmp/before-change.log"
grep -qxF -- "$first" "$tmp/before-change.log" || fail "the first backup's output is missing"
grep -q "^Verified: .* identical" "$log" || fail "no verification line"
echo "demo_log_test: OK"
