#!/usr/bin/env bash
# Builds the Debian package from a build tree, installs it, and runs a person's session with the
# installed program under the private X and sound servers.
#   scripts/package-test.sh BUILD_DIR
# As root the package is installed with apt-get, as on a user's machine; otherwise it is unpacked
# into the build tree and run from there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}

rm -f "$build"/velmora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/velmora_*.deb)
echo "built $deb"
dpkg-deb -f "$deb" Depends

if [[ $(id -u) -eq 0 ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "./$deb" >/dev/null
  program=$(command -v velmora)
  desktop=/usr/share/applications/velmora.desktop
else
  root="$build/package-root"
  rm -rf "$root" && dpkg-deb -x "$deb" "$root"
  program="$root/usr/bin/velmora"
  desktop="$root/usr/share/applications/velmora.desktop"
fi
echo "installed: $program"
grep -q '^Exec=velmora$' "$desktop"

scripts/with-services.sh dbus-run-session -- /usr/bin/python3 -E tests/user_run.py "$program" "${SCREENSHOT:-}"
