#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# The guest's init, for scripts/vm-run.sh. Run as /init from the initramfs
# (busybox only) it mounts the host's root read-only over 9p under a tmpfs
# overlay, moves into it and runs itself again from there ("root" stage, with
# the root's own /bin/sh): that stage loads the modules asked, mounts gadgetfs,
# brings the loopback up, runs the command with its output on the second serial
# port, writes its status to the control folder and powers the guest off.
# The harness's settings come from the control folder ("ctl" 9p tag): config
# (script, modules, shares, KORVANE_VM_ACCEL) and command.

if [ "${1:-}" != root ]; then
  /bin/busybox mkdir -p /proc /sys /dev /lower /rw /newroot /usr/bin /usr/sbin /sbin
  /bin/busybox --install -s
  export PATH=/bin:/sbin:/usr/bin:/usr/sbin
  mount -t proc proc /proc
  mount -t sysfs sysfs /sys
  mount -t devtmpfs devtmpfs /dev
  if grep -qw korvane_vm_probe /proc/cmdline; then echo "vm-guest: probe"; poweroff -f; fi
  for m in $(cat /modules/order); do insmod "/modules/$m" || echo "vm-guest: insmod $m failed"; done
  opts=trans=virtio,version=9p2000.L,msize=524288
  mount -t 9p -o "ro,$opts,cache=loose" root /lower || { echo "vm-guest: cannot mount the root"; poweroff -f; }
  mount -t tmpfs -o mode=0755 rw /rw
  mkdir -p /rw/upper /rw/work
  mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot ||
    { echo "vm-guest: cannot mount the overlay"; poweroff -f; }
  for d in run tmp; do mount -t tmpfs -o mode=1777 "$d" "/newroot/$d"; done
  chmod 755 /newroot/run
  mkdir -p /newroot/run/vm
  mount -t 9p -o "$opts" ctl /newroot/run/vm || { echo "vm-guest: cannot mount the control folder"; poweroff -f; }
  . /newroot/run/vm/config
  i=0
  for s in $shares; do
    mkdir -p "/newroot$s"
    mount -t 9p -o "$opts" "share$i" "/newroot$s" || echo "vm-guest: cannot mount $s"
    i=$((i + 1))
  done
  for d in proc sys dev; do mount --move "/$d" "/newroot/$d"; done
  exec switch_root /newroot /bin/sh "$script" root
fi

# The root stage: PID 1 in the overlay root, running /bin/sh.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb LANG=C.UTF-8
. /run/vm/config
finish() {
  echo "$1" >/run/vm/status
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}
mkdir -p /dev/pts /dev/shm
# What udev or systemd would have made: bash's process substitution needs /dev/fd.
ln -sf /proc/self/fd /dev/fd
ln -sf /proc/self/fd/0 /dev/stdin
ln -sf /proc/self/fd/1 /dev/stdout
ln -sf /proc/self/fd/2 /dev/stderr
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
hostname korvane-vm
ip link set lo up 2>/dev/null || busybox ifconfig lo 127.0.0.1 up
for m in $modules; do
  modprobe "$m" || { echo "vm-guest: modprobe $m failed" >/dev/ttyS1; finish 125; }
done
if grep -qw gadgetfs /proc/filesystems; then
  mkdir -p /dev/gadget && mount -t gadgetfs gadgetfs /dev/gadget
fi
# The command's own session, its output on the second serial port.
status=0
setsid sh -c '. /run/vm/command' </dev/null >/dev/ttyS1 2>&1 || status=$?
finish "$status"
