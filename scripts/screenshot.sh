#!/usr/bin/env bash
# Renders the main window while it records, during a person's session (record, save, play) with
# the built program, under a private X server and sound server, at 100% and under en_US (a
# Chinese-speaking user's English system locale):
#   docs/screenshot.png        the default light palette
#   docs/screenshot-dark.png   a dark palette: qt6ct's "darker" colour scheme over Fusion (needs
#                              the qt6ct package)
#   docs/screenshot-notice.png a notice in the status bar, beside the meter and the input chooser
#   docs/screenshot-menu.png   the input chooser's menu, open
#   scripts/screenshot.sh [BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/test/app/velmora}")
theme=$(ls /usr/lib/*/qt6/plugins/platformthemes/libqt6ct.so 2>/dev/null | head -n 1 || true)
scheme=/usr/share/qt6ct/colors/darker.conf
if [[ -z "$theme" || ! -e "$scheme" ]]; then
  echo "the dark screenshot needs qt6ct: apt-get install qt6ct" >&2
  exit 1
fi
bash scripts/deps.sh screenshot
mkdir -p docs
config=$(mktemp -d "${TMPDIR:-/tmp}/velmora-screenshot.XXXXXX")
trap 'rm -rf "$config"' EXIT

# The settings qt6ct reads, in a folder of the run's own rather than the user's.
mkdir -p "$config/qt6ct"
cat >"$config/qt6ct/qt6ct.conf" <<CONF
[Appearance]
custom_palette=true
color_scheme_path=$scheme
style=Fusion
CONF

# user_run.py leaves its files in TMPDIR, here the run's own folder.
env LANG=en_US.UTF-8 LANGUAGE= LC_ALL= QT_SCALE_FACTOR=1 TMPDIR="$config" \
  scripts/with-services.sh dbus-run-session -- /usr/bin/python3 -B tests/user_run.py "$binary" \
  docs/screenshot.png
echo "wrote docs/screenshot.png"
env LANG=en_US.UTF-8 LANGUAGE= LC_ALL= QT_SCALE_FACTOR=1 XDG_CONFIG_HOME="$config" \
  TMPDIR="$config" QT_QPA_PLATFORMTHEME=qt6ct \
  scripts/with-services.sh dbus-run-session -- /usr/bin/python3 -B tests/user_run.py "$binary" \
  docs/screenshot-dark.png
echo "wrote docs/screenshot-dark.png"
# A take begun on the default input, the chosen one missing: the notice, then the chooser's menu.
env LANG=en_US.UTF-8 LANGUAGE= LC_ALL= QT_SCALE_FACTOR=1 TMPDIR="$config" \
  scripts/with-services.sh dbus-run-session -- /usr/bin/python3 -B tests/notices_from_window.py \
  "$binary" docs
echo "wrote docs/screenshot-notice.png and docs/screenshot-menu.png"
