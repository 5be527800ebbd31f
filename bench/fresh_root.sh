#!/usr/bin/env bash
# The test command as CI runs it, in a clean clone of this checkout's HEAD on a Debian 12 root
# made with debootstrap, where only what the project's scripts install is there: what passes here
# passes on a fresh machine. .ci/run runs the tests through it. Prints the test command's output,
# each line stamped with the seconds since the start, then the number of packages before and
# after, the times of the steps as the test command gives them, and the whole time.
#   bench/fresh_root.sh [FOLDER]   (as root; default build/fresh-root)
# FOLDER keeps the debootstrapped root as base.tar, so later runs start from the same packages;
# each run unpacks it afresh into FOLDER/root, which goes again when the run passes and stays, for
# its test files, when it fails. Its log is FOLDER/run.log. CI=0 in the environment runs the test
# command as a developer would instead.
set -euo pipefail

# All of it in a function, read whole before it runs: the script may be changed meanwhile.
main() {
  cd "$(dirname "$0")/.."
  [[ $(id -u) -eq 0 ]] || { echo "run as root: it makes and enters a chroot" >&2; exit 2; }
  dir=$(realpath -m "${1:-build/fresh-root}")
  mkdir -p "$dir"
  started=$(date +%s)
  stamp() { while IFS= read -r line; do printf '%5d %s\n' "$(( $(date +%s) - started ))" "$line"; done; }

  if [[ ! -s $dir/base.tar ]]; then
    echo "making a Debian 12 root with debootstrap"
    if ! command -v debootstrap >/dev/null; then
      apt-get update -q >/dev/null
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=900 debootstrap >/dev/null
    fi
    # The mirror this machine's own package lists name (either file may be missing).
    lists=()
    for list in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
      [[ -f $list ]] && lists+=("$list")
    done
    mirror=$(sed -n 's/^URIs: *//p; s/^deb \(\[[^]]*\] \)\?\([^ ]*\) bookworm main.*/\2/p' \
               "${lists[@]}" | head -n 1)
    [[ -n $mirror ]] || { echo "no Debian mirror named in this machine's package lists" >&2; exit 1; }
    rm -rf "$dir/base"
    debootstrap bookworm "$dir/base" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
      { tail -n 20 "$dir/debootstrap.log"; exit 1; }
    tar -C "$dir/base" -cf "$dir/base.tar.part" . && mv "$dir/base.tar.part" "$dir/base.tar"
    rm -rf "$dir/base"
    echo "debootstrap took $(( $(date +%s) - started )) s"
  fi
  root=$dir/root
  rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xf "$dir/base.tar"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  git clone -q --no-checkout . "$root/src/velmora"
  git -C "$root/src/velmora" checkout -q "$(git rev-parse HEAD)"
  before=$(chroot "$root" dpkg-query -W | wc -l)

  # The mounts live in a mount namespace of the run's own and go with it, and the processes in a
  # PID namespace: when the test command ends, the kernel ends whatever it left running (a
  # daemon that kept the output pipe open would otherwise hold the run up to CI's limit).
  tests_started=$(date +%s)
  set +e
  unshare -m --propagation private --pid --fork bash -c '
    set -e
    # The root a mount of its own, as on a machine: tests that mount in a namespace of their own
    # make the mounts below / private, which needs / to be a mount point.
    mount --bind "$1" "$1"
    mount -t proc proc "$1/proc"
    mount --rbind /sys "$1/sys"
    mount --rbind /dev "$1/dev"
    exec chroot "$1" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 CI="$2" bash -c "cd /src/velmora && bash scripts/test.sh" </dev/null
  ' _ "$root" "${CI-true}" 2>&1 | stamp | tee "$dir/run.log"
  rc=${PIPESTATUS[0]}
  set -e
  total=$(( $(date +%s) - started ))
  after=$(chroot "$root" dpkg-query -W | wc -l)

  echo "fresh root: $before packages from debootstrap, $after after the run ($(( after - before )) installed)"
  echo "test command in the fresh root: $(( $(date +%s) - tests_started )) s"
  echo "exit code $rc; whole run $total s ($(( total / 60 )) min $(( total % 60 )) s); log in $dir/run.log"
  if [[ $rc == 0 ]]; then
    rm -rf "$root"
  else
    echo "the root stays for its test files: $root"
  fi
  exit "$rc"
}
main "$@"
