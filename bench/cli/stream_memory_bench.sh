#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A long recording into a sigrok session at the paced card's rate, and the tool's peak resident size:
# a session is written as it goes, so the peak must not grow with the recording's length.
#   stream_memory_bench.sh HOST KORVANE [SECONDS] [FOLDER]
# SECONDS defaults to 600 (10 minutes), FOLDER (where the session goes, about 1.2 bytes a sample
# for the simulated card's sine) to /tmp. Prints the peak, the goal (16 MB) and the session's
# samples as its zip directory counts them. Not a test: it runs for minutes.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 KORVANE_USBFS_HOST KORVANE [SECONDS] [FOLDER]" >&2
  exit 2
fi
host=$1 korvane=$2 seconds=${3:-600} folder=${4:-/tmp}
session=$folder/korvane_memory_bench.$$.sr
trap 'rm -f "$session" "$session.json" "$session.time"' EXIT
"$host" --cards 1 --pattern sine --pacing -- \
  /usr/bin/time -f '%M' -o "$session.time" "$korvane" stream --seconds "$seconds" -o "$session" --json >"$session.json"
peak_kb=$(cat "$session.time")
/usr/bin/python3 - "$session" "$session.json" "$peak_kb" "$seconds" <<'PY'
import json, sys, zipfile
session, report, peak_kb, seconds = sys.argv[1], json.load(open(sys.argv[2])), int(sys.argv[3]), sys.argv[4]
with zipfile.ZipFile(session) as z:
    chunks = [i for i in z.infolist() if i.filename.startswith("analog-1-1-")]
    samples = sum(i.file_size for i in chunks) // 4
    bad = z.testzip()
print(f"{seconds} s paced stream into a session: {report['bytes']} bytes at {report['mb_per_s']:.3f} MB/s, "
      f"{len(chunks)} chunks holding {samples} samples ({'all' if samples == report['bytes'] else 'NOT all'}), "
      f"zip CRCs {'good' if bad is None else 'bad in ' + bad}")
print(f"peak resident size {peak_kb / 1024:.1f} MB (goal: under 16 MB): {'met' if peak_kb < 16 * 1024 else 'NOT met'}")
sys.exit(0 if samples == report["bytes"] and bad is None and peak_kb < 16 * 1024 else 1)
PY
