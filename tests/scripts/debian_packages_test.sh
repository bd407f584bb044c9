#!/usr/bin/env bash
# The Debian packages of a built tree: cpack makes the client and the service package, lintian
# (when installed; scripts/setup installs it) finds no errors in them, each holds its own
# programs with a manual page for every command, the client brings the Wayland platform
# plug-in, and the programs start from a scratch root where each package is unpacked.
# Usage: debian_packages_test.sh BUILD_FOLDER (everything built there).
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/debian-packages.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "debian_packages_test: $*" >&2
  exit 1
}

# The packages go to (and are staged in) the scratch folder, not into the build tree.
(cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  fail "cpack failed"
}
client=$(ls "$tmp"/out/brimstow_*.deb 2>/dev/null || true)
service=$(ls "$tmp"/out/brimstow-service_*.deb 2>/dev/null || true)
[ -f "$client" ] || fail "no client package among: $(ls "$tmp/out")"
[ -f "$service" ] || fail "no service package among: $(ls "$tmp/out")"

if command -v lintian >/dev/null; then
  # Errors fail the test; warnings are shown for the reader.
  lintian --fail-on error --no-tag-display-limit "$client" "$service" >"$tmp/lintian.log" 2>&1 || {
    cat "$tmp/lintian.log" >&2
    fail "lintian reports errors"
  }
  sed 's/^/lintian: /' "$tmp/lintian.log"
else
  echo "debian_packages_test: lintian is not installed (scripts/setup installs it); not run"
fi

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
contents "$client" >"$tmp/client.list"
contents "$service" >"$tmp/service.list"
has() { grep -qxF -- "$2" "$tmp/$1.list" || fail "$1 package lacks $2"; }
lacks() { ! grep -qxF -- "$2" "$tmp/$1.list" || fail "$1 package holds $2"; }

# Each program in the package it belongs to, and only there, with its manual page.
for program in BW BWTray bwcmd; do
  has client "/usr/bin/$program"
  has client "/usr/share/man/man1/$program.1.gz"
  lacks service "/usr/bin/$program"
done
has client /usr/lib/brimstow/Plugins/socialphotos.so
has service /usr/bin/bwservice
has service /usr/share/man/man1/bwservice.1.gz
has service /usr/lib/systemd/system/brimstow-service.service
lacks client /usr/bin/bwservice
for package in client service; do
  name=$(dpkg-deb -f "$( [ $package = client ] && echo "$client" || echo "$service")" Package)
  has $package "/usr/share/doc/$name/copyright"
  has $package "/usr/share/doc/$name/changelog.Debian.gz"
done

# A Wayland session without XWayland needs Qt's Wayland plug-in to show any window.
recommends=$(dpkg-deb -f "$client" Recommends)
depends=$(dpkg-deb -f "$client" Depends)
case ", $recommends, $depends," in
  *", qt6-wayland"[,\ ]*) ;;
  *) fail "the client package neither depends on nor recommends qt6-wayland (Depends: $depends; Recommends: $recommends)" ;;
esac

# Unpacked into a scratch root, the programs start from there. A private world, as the
# programs keep settings and logs below HOME and the runtime folder.
root="$tmp/root"
dpkg-deb -x "$client" "$root"
dpkg-deb -x "$service" "$root"
mkdir -p "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
run() {
  env -u DBUS_SESSION_BUS_ADDRESS HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
    XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache" \
    XDG_RUNTIME_DIR="$tmp/runtime" BRIMSTOW_HKCU="$tmp/hkcu.db" BRIMSTOW_HKLM="$tmp/hklm.db" \
    QT_QPA_PLATFORM=offscreen "$@"
}
run "$root/usr/bin/bwcmd" --help >"$tmp/bwcmd.out" 2>&1 || fail "bwcmd --help failed: $(cat "$tmp/bwcmd.out")"
grep -q '^usage: bwcmd' "$tmp/bwcmd.out" || fail "bwcmd --help printed: $(cat "$tmp/bwcmd.out")"
run "$root/usr/bin/bwservice" --help >"$tmp/bwservice.out" 2>&1 ||
  fail "bwservice --help failed: $(cat "$tmp/bwservice.out")"
grep -q '^usage: bwservice' "$tmp/bwservice.out" || fail "bwservice --help printed: $(cat "$tmp/bwservice.out")"
# The service from the package answers on a port of its own until it is stopped.
run "$root/usr/bin/bwservice" --listen 127.0.0.1:0 --data "$tmp/service" --quiet >"$tmp/service.log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
url=""
for _ in $(seq 1 300); do
  url=$(sed -n 's/^bwservice listening on \(http:\/\/127\.0\.0\.1:[0-9]*\/\)$/\1/p' "$tmp/service.log")
  [ -n "$url" ] && break
  kill -0 "$service_pid" 2>/dev/null || fail "the packaged bwservice ended: $(cat "$tmp/service.log")"
  sleep 0.1
done
[ -n "$url" ] || fail "the packaged bwservice did not report its address"
# The packaged bwcmd signs up with the packaged service: the client's engine, its settings
# store and its HTTP client all work from the unpacked files.
printf 'package-test-pw\n' >"$tmp/password"
run "$root/usr/bin/bwcmd" signup --service "$url" --user package@brimstow.example \
  --password-file "$tmp/password" >"$tmp/signup.out" 2>&1 || fail "bwcmd signup failed: $(cat "$tmp/signup.out")"
# The desktop programs load every library they link and end at once on /STOP (there is
# nothing to stop).
for program in BW BWTray; do
  [ -x "$root/usr/bin/$program" ] || fail "$program is not executable in the scratch root"
  if ldd "$root/usr/lib/brimstow/$program" | grep -q 'not found'; then
    fail "$program lacks libraries: $(ldd "$root/usr/lib/brimstow/$program" | grep 'not found')"
  fi
done
run "$root/usr/bin/BW" /STOP >"$tmp/bw.out" 2>&1 || fail "BW /STOP failed: $(cat "$tmp/bw.out")"
echo "debian_packages_test: OK ($(basename "$client"), $(basename "$service"))"
