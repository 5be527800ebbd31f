#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks it with lintian and checks that apt can
# install it with its dependencies, checks its desktop entry and AppStream metainfo, and runs a
# person's session with the program from it under the private X and sound servers.
#   scripts/package-test.sh BUILD_DIR
# Where CI is set, or VELMORA_INSTALL_PACKAGE=1, the package is installed with apt-get, as on a
# user's machine (as root, or through sudo), and the installed program runs; otherwise nothing is
# installed: the package is unpacked into the build tree and run from there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}

rm -f "$build"/velmora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/velmora_*.deb)
echo "built $deb"
dpkg-deb -f "$deb" Depends

# No errors and no warnings. A tag we decide to accept goes in an override installed with the
# package, its reason in a comment.
lintian --fail-on error,warning "$deb"
echo "lintian: clean"

# What apt would install with it: all its dependencies can be had.
apt-get install --simulate -q "./$deb" >"$build/package-install.txt" ||
  { cat "$build/package-install.txt"; exit 1; }
echo "apt-get install --simulate: its dependencies can be installed"

install=${VELMORA_INSTALL_PACKAGE:-0}
case ${CI:-} in "" | 0 | false) ;; *) install=1 ;; esac
if [[ $install == 1 ]]; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --reinstall "./$deb" >/dev/null
  program=$(command -v velmora)
  prefix=/usr
else
  root="$PWD/$build/package-root"
  rm -rf "$root" && dpkg-deb -x "$deb" "$root"
  program="$root/usr/bin/velmora"
  prefix="$root/usr"
fi
echo "program: $program"
id=org.velmora.recorder
desktop="$prefix/share/applications/$id.desktop"
grep -q '^Exec=velmora$' "$desktop"
# The window's WM_CLASS, which tests/user_run.py checks on the running program.
grep -q '^StartupWMClass=velmora$' "$desktop"
ls "$prefix"/share/icons/hicolor/{16x16,48x48,256x256,scalable}/apps/velmora.* >/dev/null
# It exits 0 on mere warnings, so any output at all fails.
report=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $report ]] || { echo "$report"; exit 1; }
echo "desktop-file-validate: clean"
# --no-net: the screenshot and home page live on the project's site, which the test machine need
# not reach. --strict fails on warnings too.
appstreamcli validate --no-net --strict --explain "$prefix/share/metainfo/$id.metainfo.xml"
# The installed program answers without a display.
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version | head -n 1

scripts/with-services.sh bash tests/support/isolated.sh user_run /usr/bin/python3 -E -B \
  "$PWD/tests/user_run.py" "$program" "${SCREENSHOT:-}"
