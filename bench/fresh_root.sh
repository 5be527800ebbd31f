#!/usr/bin/env bash
# The test command as CI runs it (bash .ci/run, CI=true) in a clean clone of this checkout's HEAD,
# on a Debian 12 root made with debootstrap, where only what the project's scripts install is
# there. Prints the number of packages before and after, the times of the steps as the test
# command gives them, and the whole time.
#   bench/fresh_root.sh [FOLDER]   (as root; default build/fresh-root)
# FOLDER keeps the debootstrapped root as base.tar, so later runs start from the same packages;
# each run unpacks it afresh into FOLDER/root. Its log, each line stamped with the seconds since
# the start, is FOLDER/run.log. CI=0 in the environment runs it as a developer would instead.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) -eq 0 ]] || { echo "run as root: it makes and enters a chroot" >&2; exit 2; }
dir=$(realpath -m "${1:-build/fresh-root}")
mkdir -p "$dir"
if [[ ! -s $dir/base.tar ]]; then
  command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
  # The mirror this machine's own package lists name.
  mirror=$(sed -n 's/^URIs: *//p; s/^deb \(\[[^]]*\] \)\?\([^ ]*\) bookworm main.*/\2/p' \
             /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -n 1)
  rm -rf "$dir/base"
  debootstrap bookworm "$dir/base" "$mirror" >"$dir/debootstrap.log"
  tar -C "$dir/base" -cf "$dir/base.tar" .
  rm -rf "$dir/base"
fi
root=$dir/root
rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xf "$dir/base.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-checkout . "$root/src/velmora"
git -C "$root/src/velmora" checkout -q "$(git rev-parse HEAD)"
before=$(chroot "$root" dpkg-query -W | wc -l)

# The mounts live in a mount namespace of the run's own and go with it.
started=$(date +%s)
set +e
unshare -m --propagation private bash -c '
  set -e
  # The root a mount of its own, as on a machine: tests that mount in a namespace of their own
  # make the mounts below / private, which needs / to be a mount point.
  mount --bind "$1" "$1"
  mount -t proc proc "$1/proc"
  mount --rbind /sys "$1/sys"
  mount --rbind /dev "$1/dev"
  exec chroot "$1" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 CI="$2" bash -c "cd /src/velmora && bash .ci/run" </dev/null
' _ "$root" "${CI-true}" 2>&1 |
  while IFS= read -r line; do printf '%5d %s\n' "$(( $(date +%s) - started ))" "$line"; done \
    >"$dir/run.log"
rc=${PIPESTATUS[0]}
set -e
total=$(( $(date +%s) - started ))
after=$(chroot "$root" dpkg-query -W | wc -l)

echo "fresh root: $before packages from debootstrap, $after after the run ($(( after - before )) installed)"
# The test command's own account of its steps' times, and its totals.
sed -n '/ == times$/,$p' "$dir/run.log" | cut -c 7-
echo "exit code $rc; whole run $total s ($(( total / 60 )) min $(( total % 60 )) s); log in $dir/run.log"
exit "$rc"
