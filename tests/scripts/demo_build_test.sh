#!/usr/bin/env bash
# scripts/demo builds only the programs it runs, not the whole tree with every test program:
# bwcmd and bwservice for the command-line demo, and BW and BWTray as well for --desktop. A
# stand-in cmake on PATH refuses a whole-tree build and makes only the requested programs
# appear in the demo's fresh build folder (linked to the ones of this build), so the demo also
# fails when it starts a program it did not ask for.
# Usage: demo_build_test.sh REPOSITORY BUILD_FOLDER (bwcmd and bwservice built there).
set -euo pipefail
repo=$1
built=$(cd "$2" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/demo-build.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "demo_build_test: $*" >&2
  [ -f "$tmp/demo.log" ] && sed 's/^/  | /' "$tmp/demo.log" >&2
  exit 1
}

mkdir -p "$tmp/path" "$tmp/tree"
printf 'one\n' >"$tmp/tree/a.txt"
cat >"$tmp/path/cmake" <<'EOF'
#!/usr/bin/env bash
# Configuring does nothing; a build names its targets, and each program built appears in
# DIR/bin. BW stands in as a recorder: the desktop demo needs no display to be checked.
[ "$1" = --build ] || exit 0
dir=$2
shift 2
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ]; then
    shift
    while [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; do targets+=("$1"); shift; done
  else
    shift
  fi
done
echo "${targets[*]}" >>"$DEMO_TEST_DIR/builds"
if [ ${#targets[@]} -eq 0 ]; then
  echo "stand-in cmake: the demo asked for the whole tree" >&2
  exit 1
fi
mkdir -p "$dir/bin"
for target in "${targets[@]}"; do
  if [ "$target" = BW ]; then
    printf '#!/bin/sh\necho "BW $*" >>"%s/started"\n' "$DEMO_TEST_DIR" >"$dir/bin/BW"
    chmod +x "$dir/bin/BW"
  elif [ -x "$DEMO_TEST_BUILT/bin/$target" ]; then
    ln -s "$DEMO_TEST_BUILT/bin/$target" "$dir/bin/$target"
  fi
done
EOF
chmod +x "$tmp/path/cmake"

demo() {
  rm -rf "$tmp/build" "$tmp/builds"
  PATH="$tmp/path:$PATH" DEMO_TEST_DIR="$tmp" DEMO_TEST_BUILT="$built" TMPDIR="$tmp" \
    BW_DEMO_BUILD="$tmp/build" "$repo/scripts/demo" "$@" >"$tmp/demo.log" 2>&1
}

demo "$tmp/tree" || fail "the command-line demo failed"
[ "$(cat "$tmp/builds")" = "bwcmd bwservice" ] || fail "the command-line demo built: $(cat "$tmp/builds")"
grep -q "^Verified: .* identical" "$tmp/demo.log" || fail "the command-line demo verified nothing"

DISPLAY=:none demo --desktop "$tmp/tree" || fail "the desktop demo failed"
[ "$(cat "$tmp/builds")" = "bwcmd bwservice BW BWTray" ] || fail "the desktop demo built: $(cat "$tmp/builds")"
[ "$(tail -n 1 "$tmp/started")" = "BW " ] || fail "the desktop demo did not start BW: $(cat "$tmp/started")"
echo "demo_build_test: OK"
