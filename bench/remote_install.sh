#!/usr/bin/env bash
# Install of a correction-data archive through Remote (bench_remote_install:
# listing, download, unpack, delete) from the File Browser test server over
# HTTPS on loopback, next to curl + bsdtar -x of the same archive from the same
# server, in the same run. After one untimed warm-up of each side, ROUNDS
# interleaved pairs whose order alternates (Remote, curl + bsdtar; curl +
# bsdtar, Remote; ...). Prints each side's median wall time with min and max,
# the ratio of the medians, each side's peak memory and the load average
# before and after.
#
# Usage: bench/remote_install.sh [BUILD_DIR] [ROUNDS] [SHAPE]
#   BUILD_DIR  a configured build tree with bench_remote_install built (default: build)
#   ROUNDS     interleaved pairs of both sides after the warm-up (default: 5)
#   SHAPE      the archive (default: big)
#                big   200 MiB, two deflate entries; then the resume step
#                20k   20 000 deflate entries of 4 KiB in 100 folders; no resume step
#                100k  100 000 deflate entries of 4 KiB in 100 folders; no resume step
# The archive of each shape is made once and kept in
# BUILD_DIR/bench-remote-install-archives/ for later runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
shape=${3:-big}
case $shape in
  big) entries=2 ratio_target=1.05 ;;
  20k) entries=20000 ratio_target=1.1 ;;
  100k) entries=100000 ratio_target=1.1 ;;
  *) echo "remote_install.sh: SHAPE must be big, 20k or 100k, not '$shape'" >&2; exit 2 ;;
esac
case $rounds in
  '' | *[!0-9]* | 0) echo "remote_install.sh: ROUNDS must be a positive number, not '$rounds'" >&2; exit 2 ;;
esac
driver=$build/bench/bench_remote_install
if [ ! -x "$driver" ]; then
  echo "remote_install.sh: build the driver first: cmake --build $build --target bench_remote_install" >&2
  exit 2
fi
for tool in python3 openssl curl bsdtar sha256sum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "remote_install.sh: $tool is missing (scripts/bootstrap)" >&2; exit 2; }
done

serial=123
code=Bench_01
work=$build/bench-remote-install
archives=$build/bench-remote-install-archives
rm -rf "$work"
mkdir -p "$work/share" "$work/certs" "$archives"
"$root/tests/support/make-test-certs.sh" "$work/certs"

# The archive's maker. Content like correction images: 12-bit pixel values in
# 16-bit little-endian words (the high byte's upper nibble is zero), which
# deflate (level 1) gets to about 87 %, in 4 KiB entries as in 4 MiB blocks.
#   big:  two entries 123_b12 and 123_w12, written until the archive holds 200 MiB;
#   Nk:   N * 1000 entries of 4 KiB, d000/px000000.raw ..., spread over 100 folders.
generator() {
  cat <<'EOF'
import os, sys, zipfile
path, shape = sys.argv[1], sys.argv[2]
mask = bytes(b & 0x0F for b in range(256))
def pixels(size):
    chunk = bytearray(os.urandom(size))
    chunk[1::2] = chunk[1::2].translate(mask)
    return chunk
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    if shape == "big":
        target_entry = 100 * 1024 * 1024
        for name in ("123_b12", "123_w12"):
            start = archive.fp.tell()
            with archive.open(name, "w", force_zip64=True) as entry:
                while archive.fp.tell() - start < target_entry:
                    entry.write(pixels(4 * 1024 * 1024))
    else:
        count, entry_size, folders, batch = int(shape[:-1]) * 1000, 4096, 100, 1024
        for first in range(0, count, batch):
            block = memoryview(pixels(batch * entry_size))
            for i in range(first, min(first + batch, count)):
                info = zipfile.ZipInfo(f"d{i % folders:03d}/px{i:06d}.raw", (2026, 1, 1, 0, 0, 0))
                info.external_attr = 0o100644 << 16
                info.create_system = 3
                info.compress_type = zipfile.ZIP_DEFLATED
                offset = (i - first) * entry_size
                archive.writestr(info, block[offset:offset + entry_size], compresslevel=1)
EOF
}
# The cache is keyed by the shape and by the maker's text: a changed maker
# makes a new archive.
cached=$archives/$shape-$(generator | sha256sum | cut -c1-12).zip
if [ ! -f "$cached" ]; then
  echo "remote_install.sh: making the $shape archive (once): $cached" >&2
  rm -f "$archives/$shape-"*.zip
  generator | python3 - "$cached.part" "$shape"
  mv "$cached.part" "$cached"
fi
ln -f "$cached" "$work/share/$serial.zip" 2>/dev/null || cp "$cached" "$work/share/$serial.zip"
# Published an hour ago: only then is its Last-Modified a strong validator,
# which the resume round needs.
touch -d '1 hour ago' "$work/share/$serial.zip"
archive_bytes=$(stat -c %s "$work/share/$serial.zip")

python3 -S "$root/tests/support/fileserver/fileserver.py" --root "$work/share" --share-code "$code" \
  --cert "$work/certs/server.pem" --key "$work/certs/server-key.pem" >"$work/server.out" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
port=$(awk '/^PORT/ {print $2}' "$work/server.out")
base=https://127.0.0.1:$port

now() { date +%s.%N; }
peak_kib() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }

# run_remote / run_curl [LABEL]: one install into a fresh folder; its wall
# time and peak memory are added to LABEL's files (default: the measured ones).
run_remote() {
  local label=${1:-remote} start end
  rm -rf "$work/out-remote" && mkdir -p "$work/out-remote"
  start=$(now)
  LUMATRA_SERVER_URL=$base LUMATRA_SHARE_CODE=$code SSL_CERT_FILE=$work/certs/ca.pem \
    /usr/bin/time -v -o "$work/time-remote.txt" "$driver" "$serial" "$work/out-remote" >/dev/null
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }' >>"$work/wall-$label.txt"
  peak_kib "$work/time-remote.txt" >>"$work/peak-$label.txt"
}

run_curl() {
  local label=${1:-curl} start end
  rm -rf "$work/out-curl" && mkdir -p "$work/out-curl"
  start=$(now)
  /usr/bin/time -v -o "$work/time-curl.txt" sh -c '
    set -e
    curl -sSf --cacert "$1/certs/ca.pem" -o /dev/null "$2/api/public/share/$3"
    curl -sSf --cacert "$1/certs/ca.pem" -o "$1/out-curl/$4.zip" "$2/api/public/dl/$3/$4.zip"
    bsdtar -xf "$1/out-curl/$4.zip" -C "$1/out-curl"
    rm "$1/out-curl/$4.zip"' sh "$work" "$base" "$code" "$serial"
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }' >>"$work/wall-$label.txt"
  peak_kib "$work/time-curl.txt" >>"$work/peak-$label.txt"
}

# tree_sums DIR OUT: what DIR holds, in a stable order: every entry that is not
# a regular file with its type, then every regular file with its SHA-256.
tree_sums() {
  (
    cd "$1"
    find . -mindepth 1 ! -type f -printf '%y %P\n' | LC_ALL=C sort
    find . -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0r sha256sum
  ) >"$2"
}

# same_trees A B WHAT: fails the run unless the two listings are equal.
same_trees() {
  cmp -s "$1" "$2" && return 0
  echo "remote_install.sh: $3 (first differences, < $1, > $2):" >&2
  diff "$1" "$2" | head -20 >&2 || true
  exit 1
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "remote_install.sh: $shape: warm-up, then $rounds interleaved pair(s)" >&2
run_remote warmup-remote
run_curl warmup-curl
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then run_remote; run_curl; else run_curl; run_remote; fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Both sides must have installed the same tree, byte for byte, and all entries.
tree_sums "$work/out-remote" "$work/sums-remote.txt" &
sums_remote=$!
tree_sums "$work/out-curl" "$work/sums-curl.txt"
wait "$sums_remote"
same_trees "$work/sums-remote.txt" "$work/sums-curl.txt" "the two sides installed different trees"
files=$(grep -c '^[0-9a-f]\{64\}  ' "$work/sums-curl.txt" || true)
[ "$files" -eq "$entries" ] || { echo "remote_install.sh: $files files installed, the archive has $entries" >&2; exit 1; }

# Resume (big only): the server cuts the archive's transfer at 90 %; the next
# install of the same serial into the same folder must ask only for the rest.
# What it moved is read from the server's request log (the Range of its request).
cut_at=0
if [ "$shape" = big ]; then
  control() {
    curl -sSf --cacert "$work/certs/ca.pem" -X "$1" "$base/__control/$2" ${3:+-d "$3"}
  }
  cut_at=$((archive_bytes * 9 / 10))
  rm -rf "$work/out-resume" && mkdir -p "$work/out-resume"
  control POST overrides "{\"path_prefix\": \"/api/public/dl/\", \"close_after\": $cut_at, \"times\": 1}"
  if LUMATRA_SERVER_URL=$base LUMATRA_SHARE_CODE=$code SSL_CERT_FILE=$work/certs/ca.pem \
    "$driver" "$serial" "$work/out-resume" >/dev/null 2>&1; then
    echo "the install that was cut did not fail" >&2
    exit 1
  fi
  control DELETE log
  LUMATRA_SERVER_URL=$base LUMATRA_SHARE_CODE=$code SSL_CERT_FILE=$work/certs/ca.pem \
    "$driver" "$serial" "$work/out-resume" >/dev/null
  control GET log >"$work/resume-log.json"
  tree_sums "$work/out-resume" "$work/sums-resume.txt"
  same_trees "$work/sums-resume.txt" "$work/sums-curl.txt" "the resumed install differs"
fi
rm -rf "$work/out-remote" "$work/out-curl" "$work/out-resume" "$work/share"

python3 - "$work" "$archive_bytes" "$rounds" "$cut_at" "$shape" "$entries" "$ratio_target" \
  "$load_before" "$load_after" <<'EOF'
import json, statistics, sys
work, archive, rounds, cut_at = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
shape, entries, ratio_target = sys.argv[5], int(sys.argv[6]), float(sys.argv[7])
load_before, load_after = sys.argv[8], sys.argv[9]
def numbers(name):
    with open(f"{work}/{name}") as f:
        return [float(line) for line in f if line.strip()]
mib = 1024 * 1024
remote, curl = numbers("wall-remote.txt"), numbers("wall-curl.txt")
peak_remote = max(numbers("peak-remote.txt")) * 1024
peak_curl = max(numbers("peak-curl.txt")) * 1024
warm_remote, warm_curl = numbers("wall-warmup-remote.txt")[0], numbers("wall-warmup-curl.txt")[0]
ratio = statistics.median(remote) / statistics.median(curl)
if shape == "big":
    limit, limit_text = archive + 64 * mib, "archive + 64 MiB"
else:
    limit, limit_text = 40 * mib, "40 MiB"
print(f"shape {shape}: archive {archive / mib:.1f} MiB, {entries} deflate entries; "
      f"{rounds} interleaved pair{'' if rounds == '1' else 's'} after one untimed warm-up of each side")
print(f"load average (1, 5, 15 min) before: {load_before}, after: {load_after}")
print(f"warm-up (not counted): Remote {warm_remote:.2f} s, curl + bsdtar {warm_curl:.2f} s")
print(f"Remote install:    median {statistics.median(remote):.2f} s "
      f"(min {min(remote):.2f}, max {max(remote):.2f}), peak RSS {peak_remote / mib:.1f} MiB")
print(f"curl + bsdtar -x:  median {statistics.median(curl):.2f} s "
      f"(min {min(curl):.2f}, max {max(curl):.2f}), peak RSS {peak_curl / mib:.1f} MiB")
print(f"wall-time ratio of the medians Remote / (curl + bsdtar): {ratio:.2f} (target <= {ratio_target:g}: "
      f"{'met' if ratio <= ratio_target else 'MISSED'})")
print(f"Remote peak memory {peak_remote / mib:.1f} MiB vs {limit_text} = {limit / mib:.1f} MiB "
      f"({'met' if peak_remote <= limit else 'MISSED'})")
print(f"installed trees identical ({entries} files)")
if shape != "big":
    sys.exit(0)
with open(f"{work}/resume-log.json") as f:
    downloads = [entry for entry in json.load(f) if entry["path"].startswith("/api/public/dl/")]
ranges = [value for entry in downloads for name, value in entry["headers"] if name.lower() == "range"]
if len(downloads) != 1 or len(ranges) != 1 or not ranges[0].startswith("bytes="):
    sys.exit(f"resume: expected one archive request with a Range, got {len(downloads)} requests, ranges {ranges}")
moved = archive - int(ranges[0][len("bytes="):].rstrip("-"))
print(f"resume after a cut at {cut_at / archive:.0%}: the second install moved {moved / mib:.1f} MiB "
      f"= {moved / archive:.1%} of the archive (target <= 15%: {'met' if moved <= 0.15 * archive else 'MISSED'})")
EOF
