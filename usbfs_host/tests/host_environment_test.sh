#!/bin/sh
# SPDX-License-Identifier: MIT
# host_environment_test.sh CASE HOST CONTROL: the host against its
# surroundings, one case per run (see the cases below). CONTROL is the
# usbfs_control tool. Exit 77 skips (a case that needs root or a mount).
set -u
case_name=$1 host=$2 control=$3
work=$(mktemp -d)
cleanup() {
  mountpoint -q "$work/tmp" 2>/dev/null && umount "$work/tmp"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

need_root() { [ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }; }

# A tmpfs at $work/tmp with the given mount options, or skip.
small_tmpfs() {
  need_root
  mkdir "$work/tmp"
  mount -t tmpfs -o "$1" tmpfs "$work/tmp" 2>"$work/mount.err" || { echo "cannot mount a tmpfs: $(cat "$work/mount.err")"; exit 77; }
}

case $case_name in
tmpdir_full_at_start)
  # A TMPDIR with too few inodes, then one with too few bytes: one line,
  # exit 125, nothing left behind.
  for options in nr_inodes=16 size=64k; do
    small_tmpfs "$options"
    TMPDIR=$work/tmp "$host" --cards 1 -- true >"$work/out" 2>&1
    status=$?
    cat "$work/out"
    [ "$status" = 125 ] || fail "$options: exit $status, expected 125"
    [ "$(wc -l <"$work/out")" = 1 ] || fail "$options: more than one line"
    grep -q "TMPDIR $work/tmp is full" "$work/out" || fail "$options: the line does not say TMPDIR is full"
    [ -z "$(ls -A "$work/tmp")" ] || fail "$options: left behind: $(ls -A "$work/tmp")"
    umount "$work/tmp" && rmdir "$work/tmp"
  done
  ;;
tmpdir_full_at_replug)
  # The command fills TMPDIR up to 16 free inodes; a replug then fails
  # with an error and the card stays unplugged, the host and the command
  # go on, and once there is room again the replug succeeds.
  small_tmpfs nr_inodes=400
  TMPDIR=$work/tmp "$host" --cards 1 -- sh -c '
    control=$1 reachable_control=$2
    [ "$("$control" "unplug 0")" = ok ] || { echo "unplug failed"; exit 1; }
    mkdir "$TMPDIR/filler"
    i=0
    while [ "$(stat -f -c %d "$TMPDIR")" -gt 16 ]; do i=$((i + 1)); : >"$TMPDIR/filler/$i" || break; done
    reply=$("$control" "replug 0")
    echo "replug on a full TMPDIR: $reply"
    case $reply in "error TMPDIR "*" is full"*) ;; *) echo "expected an error"; exit 1 ;; esac
    [ "$("$control" "position 0")" = "error card 0 is unplugged" ] || { echo "card 0 is not unplugged"; exit 1; }
    rm -rf "$TMPDIR/filler"
    reply=$("$control" "replug 0")
    echo "replug with room: $reply"
    case $reply in "ok "*) exit 0 ;; *) exit 1 ;; esac
  ' sh "$control" || fail "the command failed (exit $?)"
  ;;
private_to_its_user)
  # Under umask 000 the bus's folder is 0700 and its sockets 0600; another
  # user cannot connect to the control socket nor to a card's or the root
  # hub's.
  need_root
  command -v setpriv >/dev/null || { echo "no setpriv"; exit 77; }
  # nobody runs a copy of the control tool that it can reach, wherever the
  # build is (a clone in root's 0700 home).
  mkdir "$work/tool" && cp "$control" "$work/tool/" && chmod 755 "$work" "$work/tool" || fail "cannot copy $control"
  reachable_control=$work/tool/$(basename "$control")
  (umask 000 && "$host" --cards 1 -- sh -c '
    control=$1 reachable_control=$2
    ioctl=$UMOCKDEV_DIR/ioctl/dev/bus/usb/001/002
    hub=$UMOCKDEV_DIR/ioctl/dev/bus/usb/001/001
    for entry in "$UMOCKDEV_DIR 700" "$KORVANE_USBFS_CONTROL 600" "$ioctl 600" "$hub 600" "$UMOCKDEV_DIR/ioctl/_default 600"; do
      set -- $entry
      mode=$(stat -c %a "$1")
      echo "$1: $mode"
      [ "$mode" = "$2" ] || { echo "expected $2"; exit 1; }
    done
    for socket in "$KORVANE_USBFS_CONTROL" "$ioctl" "$hub"; do
      said=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$reachable_control" --connect "$socket")
      echo "nobody connecting to $said"
      [ "$said" = "$socket: Permission denied" ] || exit 1
    done
    [ "$("$control" --connect "$KORVANE_USBFS_CONTROL")" = "$KORVANE_USBFS_CONTROL: connected" ] || { echo "its own user cannot connect"; exit 1; }
  ' sh "$control" "$reachable_control") || fail "the bus is not private"
  ;;
command_signals_default)
  # The command starts as from a shell: nothing ignored, nothing blocked,
  # even when the host itself was started with signals ignored and blocked.
  status=$(sh -c 'trap "" PIPE INT; exec "$@"' sh "$host" --cards 0 -- grep -E '^Sig(Blk|Ign):' /proc/self/status)
  echo "$status"
  [ "$(echo "$status" | grep -c ':[[:space:]]*0000000000000000$')" = 2 ] || fail "the command inherits signal state"
  ;;
killed_host_leaves_nothing)
  # SIGKILL of the host: the command ends and the testbed goes.
  "$host" --cards 1 -- sh -c 'echo "$$ $UMOCKDEV_DIR" >"$1.tmp" && mv "$1.tmp" "$1" && exec sleep 60' sh "$work/command" &
  host_pid=$!
  for _ in $(seq 100); do [ -s "$work/command" ] && break; sleep 0.05; done
  read -r command_pid testbed <"$work/command" || fail "the command did not start"
  kill -KILL "$host_pid"
  wait "$host_pid" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$command_pid" 2>/dev/null || [ -e "$testbed" ] || break
    sleep 0.05
  done
  kill -0 "$command_pid" 2>/dev/null && { kill -KILL "$command_pid"; fail "the command outlived the host"; }
  [ -e "$testbed" ] && { rm -rf "$testbed"; fail "the testbed $testbed outlived the host"; }
  echo "command $command_pid and testbed $testbed are gone"
  ;;
*)
  echo "unknown case $case_name"; exit 2 ;;
esac
