#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one command in a QEMU guest on Debian's own kernel and returns its
# status and output, for the tests that need a real kernel (dummy_hcd, gadgetfs,
# USB/IP, udev):
#   vm-run.sh [options] [--] COMMAND [ARG...]
# The guest boots Debian's linux-image-amd64 (/boot/vmlinuz-*, /lib/modules/*)
# with an initramfs made here from busybox-static and the modules that mount its
# root: this machine's root, read-only over 9p (virtfs) under a tmpfs overlay, so
# every file here (the build folder too) is at the same path there and nothing
# the guest writes reaches this machine, but in a --share folder. /tmp, /run and
# /dev/shm are the guest's own. No network device: the guest has its loopback
# only. It loads the modules asked (modprobe, with the root's /lib/modules),
# mounts gadgetfs on /dev/gadget, then runs COMMAND as root with /bin/sh in the
# current folder, its standard output and error on the second serial port,
# which this script copies to its standard output (the first is the console).
# Options:
#   --timeout SEC     the whole run, boot included (default 900); then QEMU is ended, exit 124
#   --accel MODE      kvm, tcg or auto (default auto, or $KORVANE_VM_ACCEL): KVM when the kernel
#                     boots under it within 12 s (nested KVM can hang), else TCG
#   --cpus N          virtual CPUs (default 2)
#   --memory MB       guest memory (default 1536)
#   --share DIR       DIR, writable, at the same path in the guest (repeatable): for results
#   --modules "M..."  modules to load in the guest (default "dummy_hcd gadgetfs"; "" for none)
#   --env NAME=VALUE  set in the command's environment (repeatable)
#   --verbose         copy the guest's console (kernel and boot lines) to standard error
# Exit status: COMMAND's; 77 when QEMU or the kernel cannot be had (one line says
# which: tests skip on it); 124 on the timeout; 125 when the guest ends without
# reporting one (its console is printed). The VM's mode goes to standard error
# ("vm-run: accel=kvm") and to $KORVANE_VM_ACCEL in the guest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

timeout_s=900
accel=${KORVANE_VM_ACCEL:-auto}
cpus=2
memory=1536
shares=()
envs=()
verbose=${KORVANE_VM_VERBOSE:-}
modules="dummy_hcd gadgetfs"
while [ $# -gt 0 ]; do
  case $1 in
    --timeout) timeout_s=$2; shift 2 ;;
    --accel) accel=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --share) shares+=("$(cd "$2" && pwd)"); shift 2 ;;
    --modules) modules=$2; shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --verbose) verbose=1; shift ;;
    --) shift; break ;;
    -*) echo "vm-run: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: vm-run.sh [options] [--] COMMAND [ARG...]" >&2; exit 2; }

skip() { echo "vm-run: skipped: $*" >&2; exit 77; }
qemu=$(command -v qemu-system-x86_64) || skip "no qemu-system-x86_64 (Debian package qemu-system-x86)"
busybox=/bin/busybox
# grep reads the whole list: -q would stop early, and pipefail would then take busybox's SIGPIPE for a failure.
[ -x "$busybox" ] && "$busybox" --list | grep -x cpio >/dev/null || skip "no static busybox (Debian package busybox-static)"
command -v modprobe >/dev/null || [ -x /sbin/modprobe ] || skip "no modprobe (Debian package kmod)"
modprobe=$(command -v modprobe || echo /sbin/modprobe)

# The newest kernel whose modules are installed beside it.
kernel= kver=
for k in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -rV); do
  v=${k#/boot/vmlinuz-}
  if [ -r "$k" ] && [ -f "/lib/modules/$v/modules.dep" ]; then kernel=$k kver=$v; break; fi
done
[ -n "$kernel" ] || skip "no readable /boot/vmlinuz-* with its /lib/modules (Debian package linux-image-amd64)"

tmp=$(mktemp -d /tmp/vm-run.XXXXXX)
qemu_pid= tail_pid=
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill -TERM "$qemu_pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  [ -z "$tail_pid" ] || { kill "$tail_pid" 2>/dev/null || true; wait "$tail_pid" 2>/dev/null || true; }
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The initramfs: busybox, the guest's first stage, and the modules that mount
# the root (9p over virtio-pci, overlay) with their dependencies, in load order.
initrd_dir=$tmp/initrd
mkdir -p "$initrd_dir/bin" "$initrd_dir/modules"
cp "$busybox" "$initrd_dir/bin/busybox"
cp "$here/lib/vm_guest.sh" "$initrd_dir/init"
chmod 755 "$initrd_dir/init"
: >"$initrd_dir/modules/order"
for m in virtio_pci 9pnet_virtio 9p overlay; do
  "$modprobe" -S "$kver" --show-depends "$m" | while read -r verb path _; do
    [ "$verb" = insmod ] || continue
    name=$(basename "$path")
    grep -qx "$name" "$initrd_dir/modules/order" && continue
    case $path in
      *.ko) cp "$path" "$initrd_dir/modules/$name" ;;
      *.ko.xz) xz -dc "$path" >"$initrd_dir/modules/${name%.xz}"; name=${name%.xz} ;;
      *.ko.zst) zstd -qdc "$path" >"$initrd_dir/modules/${name%.zst}"; name=${name%.zst} ;;
      *) echo "vm-run: cannot unpack $path" >&2; exit 1 ;;
    esac
    echo "$name" >>"$initrd_dir/modules/order"
  done
done
(cd "$initrd_dir" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$tmp/initrd.gz"

# The control folder, shared writable with the guest: what to run, and its status.
ctl=$tmp/ctl
mkdir -p "$ctl"
{
  echo "script=$(printf %q "$here/lib/vm_guest.sh")"
  echo "modules=$(printf %q "$modules")"
  echo "shares=$(printf %q "${shares[*]}")"
} >"$ctl/config"
{
  for e in "${envs[@]}"; do echo "export $(printf %q "$e")"; done
  echo "cd $(printf %q "$PWD") || exit 125"
  printf 'exec'
  printf ' %q' "$@"
  echo
} >"$ctl/command"

# KVM when the kernel itself boots under it in time: a probe guest on the same
# kernel and initramfs that powers off from its first line. Nested KVM can hang
# (seen: a boot sector runs, the kernel then stops at its start), so the probe
# is the kernel, not a smaller program.
kvm_works() {
  [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
  local limit=${KORVANE_VM_KVM_PROBE_TIMEOUT:-12}
  (timeout -s KILL "$limit" "$qemu" -accel kvm -cpu host -nodefaults -no-user-config \
    -display none -no-reboot -monitor none -m 256 -kernel "$kernel" -initrd "$tmp/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 rdinit=/init korvane_vm_probe" \
    -chardev file,id=console,path="$tmp/probe.log" -serial chardev:console </dev/null >/dev/null 2>&1 || exit 1) 2>/dev/null || true
  grep -q "vm-guest: probe" "$tmp/probe.log" && return 0
  echo "vm-run: /dev/kvm is there but the kernel did not boot under KVM within ${limit}s; using TCG" >&2
  return 1
}
case $accel in
  auto) if kvm_works; then accel=kvm; else accel=tcg; fi ;;
  kvm | tcg) ;;
  *) echo "vm-run: --accel takes kvm, tcg or auto" >&2; exit 2 ;;
esac
echo "export KORVANE_VM_ACCEL=$accel" >>"$ctl/config"
if [ "$accel" = kvm ]; then cpu=${KORVANE_VM_CPU:-host}; else cpu=max; fi
echo "vm-run: accel=$accel kernel=$kver cpus=$cpus memory=${memory}M" >&2

args=(-nodefaults -no-user-config -display none -no-reboot -monitor none
  -accel "$accel" -cpu "$cpu" -smp "$cpus" -m "$memory"
  -kernel "$kernel" -initrd "$tmp/initrd.gz"
  -append "console=ttyS0 ${KORVANE_VM_KERNEL_ARGS:-quiet loglevel=4} panic=-1 rdinit=/init mitigations=off"
  -chardev file,id=console,path="$tmp/console.log" -serial chardev:console
  -chardev file,id=output,path="$tmp/output.log" -serial chardev:output
  -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap
  -device virtio-9p-pci,fsdev=root,mount_tag=root
  -fsdev local,id=ctl,path="$ctl",security_model=none
  -device virtio-9p-pci,fsdev=ctl,mount_tag=ctl)
i=0
for s in "${shares[@]}"; do
  args+=(-fsdev local,id=share$i,path="$s",security_model=none -device virtio-9p-pci,fsdev=share$i,mount_tag=share$i)
  i=$((i + 1))
done

: >"$tmp/output.log"
: >"$tmp/console.log"
# QEMU under timeout(1), which ends it at the limit (exit 124) and passes
# on the TERM of the cleanup.
timeout -k 5 "$timeout_s" "$qemu" "${args[@]}" </dev/null >"$tmp/qemu.log" 2>&1 &
qemu_pid=$!
tail -n +1 -s 0.2 -f --pid="$qemu_pid" "$tmp/output.log" &
tail_pid=$!
if [ -n "$verbose" ]; then tail -n +1 -s 0.2 -f --pid="$qemu_pid" "$tmp/console.log" >&2 & fi

qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
wait "$tail_pid" 2>/dev/null || true
tail_pid=

if [ $qemu_status -eq 124 ] || [ $qemu_status -eq 137 ]; then
  echo "vm-run: timed out after ${timeout_s}s; the guest's console:" >&2
  tail -n 40 "$tmp/console.log" >&2
  exit 124
fi
if [ -s "$ctl/status" ]; then
  exit "$(cat "$ctl/status")"
fi
echo "vm-run: the guest ended without a status (QEMU exited $qemu_status); QEMU and the guest's console:" >&2
cat "$tmp/qemu.log" >&2
tail -n 60 "$tmp/console.log" >&2
exit 125
