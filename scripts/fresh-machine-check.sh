#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Walks through the README's first command as a new user meets it on a fresh Debian 12 machine:
# a minbase bookworm root (debootstrap, from this machine's own apt sources) with only git and
# ca-certificates added, the checkout's HEAD commit cloned into it, and then, in that root:
#   1. a normal user without sudo runs ./scripts/run.sh: it stops at once with one line that
#      names the missing packages and the command that installs them;
#   2. root runs exactly that command;
#   3. the user runs ./scripts/run.sh again, without a display: exit 0, a non-empty screenshot,
#      and the korvane tool built beside it runs the selftest on a simulated card;
#   4. root runs ./scripts/run.sh in a second fresh clone, in its 0700 home folder: the same.
# Needs root (debootstrap, chroot, bind mounts) and the network to Debian's archive. The root
# lives in a folder under TMPDIR (default /tmp; about 2 GB) and is removed at the end; every
# mount is undone on every way out. Prints the time of each step and of the whole.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
say() { echo "fresh-machine-check: $*"; }
fail() { echo "fresh-machine-check: FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and bind mounts)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh installs it)"
commit=$(git -C "$top" rev-parse HEAD)

# host_uri <suite>: the first URI in this machine's apt sources (one-line or deb822) that serves
# <suite>, so that the root is made from the same mirror the machine itself uses.
host_uri() {
  local suite=$1 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n "s/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+$suite[[:space:]].*/\2/p" "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '
      function stanza_end() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && tolower(enabled) != "no") {
          split(uris, u, " "); print u[1]
        }
        types = suites = uris = ""; enabled = "yes"
      }
      /^[[:space:]]*$/ { stanza_end(); next }
      /^#/ { next }
      { key = tolower($1); $1 = ""; sub(/^ +/, "")
        if (key == "types:") types = $0; else if (key == "suites:") suites = $0
        else if (key == "uris:") uris = $0; else if (key == "enabled:") enabled = $0 }
      END { stanza_end() }' "$f"
  done
}
mirror=$(host_uri bookworm | head -n1)
[ -n "$mirror" ] || fail "no apt source of this machine serves bookworm"
updates=$(host_uri bookworm-updates | head -n1)
security=$(host_uri bookworm-security | head -n1)

# The root with the run packages and two builds takes about 2 GB.
free_kb=$(df --output=avail -k "${TMPDIR:-/tmp}" | tail -n1)
[ "$free_kb" -ge $((3 * 1024 * 1024)) ] || fail "needs 3 GB free in ${TMPDIR:-/tmp} (has $((free_kb / 1024)) MB); set TMPDIR to a larger folder"
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/korvane-fresh.XXXXXX")")
root=$work/root
child=  # the step running in the background (run, below)

# Undoes everything on every way out: ends what still runs inside the root (started by this
# check), unmounts whatever is mounted below it (ours, and any that debootstrap left), deepest
# first, and removes the folder only when nothing is mounted there any more.
mounts_below_root() { awk -v root="$root" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo; }
exec 3>&1 4>&2  # the check's own output, for the cleanup run by a signal inside a redirected step
cleanup() {
  local status=$? pid mount
  trap - EXIT INT TERM
  set +e
  exec 1>&3 2>&4
  # The step still at work, as a whole (debootstrap's helpers too; it undoes its own mounts on
  # the way out); then whatever else still runs inside the root.
  if [ -n "$child" ]; then
    kill -TERM -- "-$child" 2>/dev/null
    for _ in $(seq 50); do kill -0 -- "-$child" 2>/dev/null || break; sleep 0.2; done
    kill -KILL -- "-$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  for pid in $(ls /proc | grep -x '[0-9]\+'); do
    if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ]; then kill -KILL "$pid" 2>/dev/null; fi
  done
  for mount in $(mounts_below_root | sort -r); do
    umount "$mount" 2>/dev/null || umount --lazy "$mount" || status=1
  done
  if [ -n "$(mounts_below_root)" ]; then
    echo "fresh-machine-check: still mounted under $root; left $work in place" >&2
    status=1
  else
    rm -rf --one-file-system "$work"
  fi
  say "$([ "$status" -eq 0 ] && echo PASS || echo FAIL) in $((SECONDS - start)) s"
  exit "$status"
}
trap cleanup EXIT
# run <command...>: the long steps run in the background, in a process group of their own, and
# are waited for: a signal reaches the traps at once rather than when the step ends, and the
# cleanup can end the step with all it started.
run() {
  local status=0
  setsid --wait "$@" &
  child=$!
  wait "$child" || status=$?
  child=
  return "$status"
}
trap 'exit 130' INT
trap 'exit 143' TERM

step_start=$SECONDS
step_done() { say "$1 ($((SECONDS - step_start)) s)"; step_start=$SECONDS; }
# show_log <file>: the end of a step's output, when the step went wrong.
show_log() { echo "--- last lines of $(basename "$1"):" >&2; tail -n 40 "$1" >&2; echo "---" >&2; }

say "commit $commit, mirror $mirror, root in $root"
run debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { show_log "$work/debootstrap.log"; fail "debootstrap failed"; }
# The sources of a machine installed from this mirror; the names the host resolves with.
{
  echo "deb $mirror bookworm main"
  [ -z "$updates" ] || echo "deb $updates bookworm-updates main"
  [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Nobody answers apt's prompts in CI.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90fresh-machine-check"
for fs in proc sys dev dev/pts dev/shm; do
  mount --bind "/$fs" "$root/$fs"
done
step_done "minbase bookworm with git and ca-certificates"

# in_root <user> <command>: a login shell in the root, as a new user would have it: no DISPLAY,
# nothing of this script's environment. In a network namespace of its own, as on a machine of its
# own: an X server in the root would otherwise share the abstract socket names (@/tmp/.X11-unix/X0
# ...) with the X servers of this machine. Only the install needs the network, and it runs apart.
in_root() {
  run unshare --net chroot "$root" /usr/sbin/runuser -l "$1" -c "$2"
}
user=newuser
chroot "$root" useradd --create-home --shell /bin/bash "$user"
# The commit under test, as a bundle any user can clone from (a repository owned by another user
# would need git's safe.directory).
git -C "$top" bundle create "$root/tmp/korvane.bundle" HEAD 2>/dev/null
chmod 644 "$root/tmp/korvane.bundle"
clone() {  # clone <user> <folder>
  in_root "$1" "git -c advice.detachedHead=false clone -q /tmp/korvane.bundle $2"
  [ "$(in_root "$1" "git -C $2 rev-parse HEAD")" = "$commit" ] || fail "the clone in $2 is not at $commit"
}
clone "$user" "/home/$user/korvane"

# 1. The user without sudo: one line, and nothing built.
if in_root "$user" "cd korvane && ./scripts/run.sh" >"$work/run-user-1.log" 2>&1; then
  show_log "$work/run-user-1.log"; fail "run.sh went on without the packages"
fi
[ "$(wc -l <"$work/run-user-1.log")" -eq 1 ] || { show_log "$work/run-user-1.log"; fail "run.sh printed more than one line"; }
[ ! -e "$root/home/$user/korvane/build" ] || fail "run.sh began building without the packages"
hint=$(cat "$work/run-user-1.log")
install_command=${hint#*as root run: }
[ "$install_command" != "$hint" ] || fail "the line names no command: $hint"
say "the user's run.sh stops with: $hint"
step_done "run.sh as a user without the packages"

# 2. Root runs exactly what the line says.
if ! run chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive /bin/sh -c "$install_command" >"$work/install.log" 2>&1; then
  show_log "$work/install.log"; fail "the printed command failed: $install_command"
fi
step_done "root ran the printed command"

# run_sh <user> <clone>: run.sh without a display; then its screenshot and the korvane tool.
run_sh() {
  local who=$1 dir=$2 log=$work/run-$1-$(basename "$2").log
  if ! in_root "$who" "cd $dir && ./scripts/run.sh" >"$log" 2>&1; then
    show_log "$log"; fail "run.sh as $who in $dir failed"
  fi
  local png=$root$dir/build/korvane-test.png
  [ -s "$png" ] && [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    { show_log "$log"; fail "run.sh as $who left no PNG screenshot at $dir/build/korvane-test.png"; }
  if ! in_root "$who" "cd $dir && build/bin/korvane_usbfs_host --cards 1 --pacing -- build/bin/korvane selftest" \
      >"$log.selftest" 2>&1; then
    show_log "$log.selftest"; fail "build/bin/korvane selftest failed after run.sh as $who"
  fi
  say "run.sh as $who: screenshot of $(stat -c %s "$png") bytes; korvane selftest passed"
}

# 3. The same user, now that the packages are there.
run_sh "$user" "/home/$user/korvane"
step_done "run.sh as the user"

# 4. Root in a second fresh clone, under its 0700 home.
clone root /root/korvane
run_sh root /root/korvane
step_done "run.sh as root in a second clone"
