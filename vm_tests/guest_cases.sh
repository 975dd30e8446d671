#!/bin/sh
# SPDX-License-Identifier: MIT
# The simulated card as real USB hardware: run in the guest of scripts/vm-run.sh
# (Debian's kernel, dummy_hcd loaded, gadgetfs on /dev/gadget), as root:
#   guest_cases.sh BUILD_DIR SOURCE_DIR RESULTS_DIR [CASE...]
# Runs each case of the table below (or those named), each in its own process
# with its own time limit, most of them under a fresh korvane_gadget with the
# case's options; writes RESULTS_DIR/CASE.log and CASE.status (0 passed, 77
# skipped, else failed), prints one line a case and the totals, and exits 1
# when a case failed.
set -u
self=$(readlink -f "$0")

# name|korvane_gadget's options ("-": the case starts what it needs itself)|time limit (s)
cases="
identity|--pattern counter|60
field_clients|--pattern counter|180
library|--pattern counter|180
dialog|--pattern counter|120
korvane_test|--pacing|120
korvane_tool|--pacing|180
python_module|--pattern counter|120
lsusb_whole_bus|--pattern counter|60
udev_rules|--pattern counter|120
hotplug|--pattern counter|90
several_programs|--pattern counter|90
idle_event_loop|--pattern counter|60
detach_claim_reset|--pattern counter|60
faults|--pattern counter|90
fault_table|--pattern counter|120
config_refusal|--pattern counter|60
usbip|--pattern counter|120
sigkill_cleanup|-|90
"

if [ "${1:-}" = step ]; then
  mode=step
  shift
  name=$1
  shift
fi
build=$(readlink -f "$1") src=$(readlink -f "$2") results=$3
shift 3
bin=$build/bin
gadget=${KORVANE_GADGET:-$bin/korvane_gadget}
export PYTHONDONTWRITEBYTECODE=1

# --- helpers for the steps --------------------------------------------------

say() { echo "$*"; }
fail() { echo "FAIL: $*"; exit 1; }
ctl() {  # one request on the gadget's control socket; fails unless it answers ok
  reply=$("$bin/usbfs_control" "$1")
  echo "control: $1 -> $reply"
  case $reply in ok*) ;; *) return 1 ;; esac
}
card_node() {  # the card's /dev/bus/usb node, on the bus given (default: any)
  for d in /sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] && [ "$(cat "$d/idVendor"):$(cat "$d/idProduct")" = 0426:1000 ] || continue
    [ -z "${1:-}" ] || [ "$(cat "$d/busnum")" = "$1" ] || continue
    printf '/dev/bus/usb/%03d/%03d\n' "$(cat "$d/busnum")" "$(cat "$d/devnum")"
    return 0
  done
  return 1
}
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  limit=$1
  shift
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -le $((limit * 10)) ] || return 1
    sleep 0.1
  done
}
no_card() { ! card_node; }
start_udevd() {  # systemd-udevd from the root, with the tree's rules in /etc/udev/rules.d
  install -m 644 "$src/udev/60-korvane.rules" "$src/udev/61-korvane-plugdev.rules" /etc/udev/rules.d/
  getent group plugdev >/dev/null || groupadd -r plugdev
  /lib/systemd/systemd-udevd &
  echo $! >>/run/case.pids
  wait_for 10 udevadm control --ping || fail "systemd-udevd does not start"
  udevadm trigger --action=add --subsystem-match=usb
  udevadm settle --timeout=30
}
readable_copy() {  # a copy of the build's programs that a user other than root can run
  copy=/tmp/korvane-build
  [ -d $copy ] && return 0
  mkdir -p $copy
  cp -a "$bin" $copy/bin
  chmod -R a+rX $copy
}

# --- the steps: each runs on a fresh gadget (its options in the table) -----

step_identity() {
  # The probe's view of the card (descriptors and strings read from it) is the
  # usbfs host's, but for its bus place: one identity on every transport.
  strip() { grep ' 0426:1000 ' | sed 's/^[0-9]*\/[0-9]* devnum=[0-9]* //'; }
  gadget_view=$("$bin/usb_probe" | strip)
  usbfs_view=$("$bin/korvane_usbfs_host" --cards 1 -- "$bin/usb_probe" | strip)
  printf 'gadget:     %s\nusbfs host: %s\n' "$gadget_view" "$usbfs_view"
  [ -n "$gadget_view" ] || fail "the probe does not see the card"
  [ "$gadget_view" = "$usbfs_view" ] || fail "the gadget and the usbfs host differ"
  printf '%s\n' "$gadget_view" | grep -q 'endpoints=02/512,82/512,83/512' || fail "not the card's endpoints"
  speed=$(cat /sys/bus/usb/devices/1-1/speed)
  [ "$speed" = 480 ] || fail "the card runs at ${speed}M, not high speed"
  say "card at 480M, endpoints 0x02, 0x82, 0x83"
}

# Cases of the usbfs host's field-clients test that check its emulation where a
# real bus differs: the sysfs test names the emulation's layout (the card at 1-2,
# behind its keyboard); dummy_hcd answers SET_ADDRESS and SET_FEATURE(remote
# wake-up) itself, as a host controller's root port does, so the card never sees
# them; a 1000-byte read of a 512-byte-packet stream overflows on a real bus.
# GadgetFS gives the gadget the next control request only once one is answered,
# so its endpoint-0 timeout ends in a late stall that takes a request sent within
# its 1.5 s (the timeout case's second path) and the request an unplug cuts
# (korvane-gadget.1); those two cases stay on the usbfs host.
field_clients_deselect="not sysfs_text_attributes and not SET_ADDRESS and not remote and not counter_stream"
field_clients_deselect="$field_clients_deselect and not (faults_are_the_same and timeout) and not unplug_during_a"
step_field_clients() {
  # lsusb, usb-devices, pyusb and the library through ctypes: the usbfs host's own
  # test, on the real kernel (its sysfs at /).
  KORVANE_USBFS_CARDS=1 KORVANE_USBFS_OTHER_DEVICES=0 UMOCKDEV_DIR=/ KORVANE_LIBRARY=$bin/libKorvane.so.1 \
    /usr/bin/python3 -m pytest -p no:cacheprovider -q -rs -k "$field_clients_deselect" \
    "$src/usbfs_host/tests/field_clients_test.py"
}

step_library() {
  # The unmodified library on Debian's libusb 0.1: discovery, the card's answers and
  # faults, unplug and replug (the usbfs host's integration test, one card).
  # The refused configuration is the config_refusal case's, which waits out the refusal's
  # 5.5 s before the next SET_CONFIGURATION (the integration test's case asks at once). The gadget's "unplug" answers
  # once it has left the bus, before this kernel's hub has dropped the device, so a read
  # right after it may still complete: the case that reads at once stays on the usbfs host.
  KORVANE_USBFS_CARDS=1 "$bin/usbfs_integration_test" \
    --gtest_filter='Discovery.*:OneCard.*:LoneCard.UnplugAndReplug*'\
':-OneCard.RefusedConfigurationFailsTheOpen:OneCard.UnplugBetweenReads*'
}

step_dialog() {
  # The test program's dialog in a real X server: find, open, the block as pixels
  # (the usbfs host's dialog test, on the counter), and its acquisition across an unplug and a replug.
  . "$src/scripts/xvfb.sh"
  KORVANE_USBFS_CARDS=1 QT_QPA_PLATFORM=xcb "$bin/usbfs_dialog_test" --gtest_filter='OneCard.*' >/tmp/dialog.out 2>&1
  status=$?
  cat /tmp/dialog.out
  [ $status -eq 0 ] && ! grep -q SKIPPED /tmp/dialog.out || fail "the dialog test"
}

step_korvane_test() {
  # KorvaneTest itself in a real window: 查找设备, 打开, 开关, and the view changes as the
  # 2 ms acquisition runs (screenshot.sh checks it), on the paced sine.
  KORVANE_ACQUIRE_SECONDS=2 "$src/scripts/screenshot.sh" /tmp/korvane-test.png "$bin/KorvaneTest" ||
    fail "KorvaneTest under Xvfb"
  cp /tmp/korvane-test.png "$results/korvane-test-gadget.png"
}

step_korvane_tool() {
  k=$bin/korvane
  $k scan | grep -q 'serial KV000001, firmware 0x0105' || fail "korvane scan"
  $k selftest || fail "korvane selftest"
  $k info --json | grep -q '"firmware_version_hex":"0x0105"' || fail "korvane info --json"
  for f in raw csv wav sr; do
    $k stream --seconds 1 --samplerate 4.096M --format $f -o /tmp/rec.$f || fail "korvane stream --format $f"
    [ -s /tmp/rec.$f ] || fail "empty $f recording"
    say "stream --format $f: $(stat -c %s /tmp/rec.$f) bytes"
  done
  $k read --blocks 10 --format csv -o /tmp/read.csv || fail "korvane read"
  $k plot -o /tmp/plot.png && [ -s /tmp/plot.png ] || fail "korvane plot"
  $k echo 0f a5 11 | grep -q "0f a5 11" || fail "korvane echo"
  # The tool recovers from an unplug as on hardware: the stream fails, the next run finds the card.
  $k stream --seconds 20 -o /tmp/cut.raw >/tmp/cut.out 2>&1 &
  stream=$!
  sleep 1
  ctl "unplug 0" || fail "unplug"
  wait $stream
  status=$?
  cat /tmp/cut.out
  # A card gone is exit 3 (korvane.1), the blocks read before it kept.
  [ $status -eq 3 ] && grep -q "is gone" /tmp/cut.out || fail "a stream cut by the unplug exits $status, not 3"
  [ -s /tmp/cut.raw ] || fail "the blocks read before the unplug are lost"
  ctl "replug 0" || fail "replug"
  $k selftest >/dev/null || fail "korvane selftest after the replug"
  say "unplug during a stream: exit 3, the blocks before it kept; selftest after the replug passes"
}

step_python_module() {
  PYTHONPATH=$build/python /usr/bin/python3 - <<'EOF' || fail "the korvane module"
import glob, os, subprocess, time, korvane
cards = korvane.scan()
print(cards)
assert len(cards) == 1 and cards[0].serial == "KV000001" and cards[0].firmware_version == 0x0105, cards
with korvane.open() as card:
    blocks = card.read(4)
    assert blocks.shape == (4, 512), blocks.shape
    first = int(blocks[0][0])
    assert all(int(b) == (first + i) & 0xFF for i, b in enumerate(blocks.reshape(-1))), "not the counter"
    subprocess.run([os.environ["BIN"] + "/usbfs_control", "unplug 0"], check=True)
    # the unplug is done once this kernel has dropped the device
    for _ in range(100):
        if not any(open(os.path.join(d, "idVendor")).read().strip() == "0426"
                   for d in glob.glob("/sys/bus/usb/devices/*") if os.path.exists(os.path.join(d, "idVendor"))):
            break
        time.sleep(0.1)
    try:
        card.read(1)
        raise AssertionError("a read from an unplugged card succeeded")
    except korvane.Disconnected as error:
        print("after the unplug:", error)
print("module: scan, read (counter), Disconnected after the unplug")
EOF
}

step_lsusb_whole_bus() {
  # Every device of the guest (root hubs too), as lsusb -v and usb-devices read them.
  lsusb -v >/tmp/lsusb.out 2>/tmp/lsusb.err || fail "lsusb -v"
  usb-devices >/tmp/usb-devices.out 2>&1 || fail "usb-devices"
  cat /tmp/lsusb.err
  ! grep -i "can't\|cannot" /tmp/lsusb.err /tmp/usb-devices.out || fail "a can't line"
  grep -q 'Vendor=0426 ProdID=1000' /tmp/usb-devices.out || fail "usb-devices lacks the card"
  grep -q 'Driver=(none)' /tmp/usb-devices.out || fail "usb-devices: the card's interface has a driver"
  say "lsusb -v: $(grep -c '^Bus ' /tmp/lsusb.out) devices, no can't line"
}

step_udev_rules() {
  # systemd-udevd applies the tree's rules to the real node: group plugdev opens it,
  # a user outside plugdev gets the access message and exit 4.
  start_udevd
  node=$(card_node) || fail "no card node"
  ls -l "$node"
  udevadm info -q property -n "$node" | grep -q '^ID_KORVANE=1$' || fail "60-korvane.rules did not name the card"
  [ "$(stat -c %G:%a "$node")" = plugdev:660 ] || fail "61-korvane-plugdev.rules did not give plugdev the node"
  readable_copy
  useradd -M -N -g users -G plugdev bench 2>/dev/null || true
  useradd -M -N -g users outsider 2>/dev/null || true
  setpriv --reuid=bench --regid=users --init-groups $copy/bin/korvane selftest ||
    fail "a plugdev user cannot use the card"
  setpriv --reuid=outsider --regid=users --init-groups $copy/bin/korvane selftest >/tmp/denied.out 2>&1
  status=$?
  cat /tmp/denied.out
  [ $status -eq 4 ] || fail "a user outside plugdev: exit $status, not 4"
  grep -q "$node" /tmp/denied.out || fail "the access message does not name the node"
  grep -q "61-korvane-plugdev.rules" /tmp/denied.out || fail "the access message does not name the rules"
  say "plugdev: selftest passes; outsider: exit 4 naming $node"
}

step_hotplug() {
  # A libusb-1.0 program's hotplug callbacks see unplug and replug (udevd's events).
  start_udevd
  "$bin/libusb1_client" hotplug 30 2 >/tmp/hotplug.out 2>&1 &
  client=$!
  wait_for 10 grep -q listening /tmp/hotplug.out || fail "the client does not start"
  ctl "unplug 0" && ctl "replug 0" || fail "unplug/replug"
  wait $client
  status=$?
  cat /tmp/hotplug.out
  [ $status -eq 0 ] || fail "the callbacks did not see both events"
  grep -q '^left' /tmp/hotplug.out && grep -q '^arrived' /tmp/hotplug.out || fail "no left and arrived"
}

step_several_programs() {
  # Eight libusb-1.0 programs started together, five times over: every one initialises.
  start_udevd
  failures=0
  for round in 1 2 3 4 5; do
    pids=
    for i in 1 2 3 4 5 6 7 8; do
      "$bin/libusb1_client" init >/tmp/init.$i.out 2>&1 &
      pids="$pids $!"
    done
    for p in $pids; do wait $p || failures=$((failures + 1)); done
    cat /tmp/init.*.out | sort | uniq -c
  done
  [ $failures -eq 0 ] || fail "$failures of 40 programs failed"
  say "40 of 40 initialised"
}

step_idle_event_loop() {
  # An idle event loop (a hotplug callback, nothing happening) sleeps in poll.
  start_udevd
  "$bin/libusb1_client" idle 5 || fail "the idle loop spins"
}

step_detach_claim_reset() {
  "$bin/libusb1_client" reset || fail "auto-detach, claim and reset"
}

step_faults() {
  # The gadget's faults through GadgetFS, as libusb-1.0 (pyusb) reports them.
  /usr/bin/python3 - <<'EOF' || fail "the fault table"
import errno, os, subprocess, time, usb.core, usb.util
BIN = os.environ["BIN"]

def control(request):
    out = subprocess.run([BIN + "/usbfs_control", request], capture_output=True, text=True).stdout.strip()
    assert out.startswith("ok"), (request, out)

def card():
    d = usb.core.find(idVendor=0x0426, idProduct=0x1000)
    assert d is not None, "no card"
    return d

def read83(d):
    return d.read(0x83, 512, 1000)

def echo(d):
    d.write(0x02, b"0123456789abcdef", 1000)
    return bytes(d.read(0x82, 16, 1000))

def vendor(d):
    return bytes(d.ctrl_transfer(0xC0, 0x0C, 0, 0, 3, 1000))

# fault request, what to run, what libusb must report (an errno, or a check of the result)
cases = [
    ("stall 0 83", read83, errno.EPIPE),
    ("stall 0 82", lambda d: d.read(0x82, 16, 1000), errno.EPIPE),
    ("timeout 0 83", read83, errno.ETIMEDOUT),
    ("timeout 0 0", vendor, errno.ETIMEDOUT),
    ("short 0 83 100", read83, lambda r: len(r) == 100),
    ("corrupt 0 82", echo, lambda r: r == b"0123456789abcde" + bytes([ord("f") ^ 0xFF])),
    ("short 0 0 1", vendor, lambda r: len(r) == 1),
]
d = card()
failed = 0
for request, run, expected in cases:
    control(request)
    try:
        result = run(d)
        ok = callable(expected) and expected(result)
        seen = "%d bytes" % len(result)
    except usb.core.USBError as error:
        ok = not callable(expected) and error.errno == expected
        seen = "USBError errno %s (%s)" % (error.errno, error)
    for ep in (0x82, 0x83):
        d.clear_halt(ep)
    # after the fault the endpoints work again
    try:
        after = len(read83(d)) == 512 and echo(d) == b"0123456789abcdef"
    except usb.core.USBError as error:
        after = False
        seen += "; then %s" % error
    print("%-4s %-16s %s%s" % ("ok" if ok and after else "FAIL", request, seen, "" if after else "; not recovered"))
    failed += not (ok and after)
    if request == "timeout 0 0":
        time.sleep(2)  # the unanswered request's late stall (1.5 s) would take the next one
raise SystemExit(1 if failed else 0)
EOF
}

step_config_refusal() {
  # A refused configuration (config on): SET_CONFIGURATION goes unanswered and the kernel
  # gives up on it (ETIMEDOUT, which libusb reports as LIBUSB_ERROR_OTHER); once the refusal
  # is off the card takes its configuration again.
  /usr/bin/python3 - <<'EOF' || fail "the configuration refusal"
import os, subprocess, time, usb.core

def control(request):
    out = subprocess.run([os.environ["BIN"] + "/usbfs_control", request], capture_output=True, text=True).stdout
    assert out.startswith("ok"), (request, out)

d = usb.core.find(idVendor=0x0426, idProduct=0x1000)
d.set_configuration(1)
control("config 0 on")
try:
    d.set_configuration(1)
    raise SystemExit("SET_CONFIGURATION succeeded while refused")
except usb.core.USBError as error:
    print("config 0 on: SET_CONFIGURATION fails: %s" % error)
control("config 0 off")
time.sleep(1)  # the refused request stays unanswered for 5.5 s, past the kernel's 5 s
begin = time.monotonic()
d.set_configuration(1)
print("config 0 off: SET_CONFIGURATION succeeds (%.1f s)" % (time.monotonic() - begin))
EOF
}

step_fault_table() {
  # The control channel's faults as the library and the tool report them: the table
  # the usbfs host passes too.
  sh "$src/usb_gadget/tests/fault_table_test.sh" "$bin/korvane" "$bin/usbfs_control"
}

step_usbip() {
  # USB/IP over the guest's loopback: the dummy-attached card exported by usbip-host,
  # attached on vhci-hcd; the library and the tool work through it.
  modprobe usbip-host && modprobe vhci-hcd || fail "the USB/IP modules"
  usbipd >/tmp/usbipd.log 2>&1 &
  echo $! >>/run/case.pids
  sleep 1
  busid=1-1
  usbip bind -b $busid || fail "usbip bind"
  usbip list -r 127.0.0.1 || fail "usbip list"
  usbip attach -r 127.0.0.1 -b $busid || fail "usbip attach"
  wait_for 20 sh -c '"$0" scan 2>/dev/null | grep -c KV000001 | grep -qx 2' "$bin/korvane" ||
    { "$bin/korvane" scan; fail "the attached card is not seen"; }
  "$bin/korvane" scan
  lsusb -t
  remote=$("$bin/korvane" scan | grep -v ' 001\.' | sed -n 's/^card [0-9]*: \([0-9.]*\),.*/\1/p' | head -1)
  [ -n "$remote" ] || fail "no card off bus 001"
  "$bin/korvane" selftest --card "$remote" || fail "selftest through USB/IP"
  "$bin/korvane" stream --card "$remote" --seconds 1 -o /tmp/usbip.raw || fail "stream through USB/IP"
  say "through USB/IP ($remote): selftest passes, $(stat -c %s /tmp/usbip.raw) bytes streamed"
  usbip detach -p 0 || true
  usbip unbind -b $busid || true
}

step_sigkill_cleanup() {
  # A gadget killed with SIGKILL leaves no device, and the next one starts.
  "$gadget" --pattern counter >/tmp/gadget.log 2>&1 &
  pid=$!
  wait_for 20 card_node || { cat /tmp/gadget.log; fail "the card does not arrive"; }
  kill -KILL $pid
  wait $pid 2>/dev/null
  wait_for 10 no_card || fail "the card stays after SIGKILL"
  say "the card left after SIGKILL"
  "$gadget" --pattern counter -- "$bin/korvane" selftest || fail "the next gadget does not serve"
}

# --- the runner -------------------------------------------------------------

if [ "${mode:-}" = step ]; then
  export BIN=$bin
  "step_$name"
  exit $?
fi

mkdir -p "$results"
rm -f "$results"/*.status "$results/complete"
passed=0 failed=0 skipped=0
echo "$cases" | while IFS='|' read -r name options limit; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ]; then
    echo " $* " | grep -q " $name " || continue
  fi
  log=$results/$name.log
  start=$(date +%s)
  if [ "$options" = - ]; then
    timeout -k 5 "$limit" "$self" step "$name" "$build" "$src" "$results" >"$log" 2>&1
  else
    # shellcheck disable=SC2086
    timeout -k 5 "$limit" "$gadget" $options -- "$self" step "$name" "$build" "$src" "$results" >"$log" 2>&1
  fi
  status=$?
  # Nothing of a case outlives it: the daemons it started go (their pids are in
  # /run/case.pids), and the next case starts on a fresh bus.
  if [ -f /run/case.pids ]; then
    for p in $(cat /run/case.pids); do kill "$p" 2>/dev/null; done
    rm -f /run/case.pids
  fi
  wait_for 10 no_card
  echo "$status" >"$results/$name.status"
  case $status in
    0) word=PASS ;;
    77) word=SKIP ;;
    124) word="FAIL (timed out after ${limit}s)" ;;
    *) word="FAIL (exit $status)" ;;
  esac
  echo "$word $name ($(($(date +%s) - start)) s)"
done
for f in "$results"/*.status; do
  case $(cat "$f") in 0) passed=$((passed + 1)) ;; 77) skipped=$((skipped + 1)) ;; *) failed=$((failed + 1)) ;; esac
done
echo "$passed passed, $failed failed, $skipped skipped"
[ $# -gt 0 ] || : >"$results/complete"
[ $failed -eq 0 ]
