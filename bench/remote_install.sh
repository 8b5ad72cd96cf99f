#!/usr/bin/env bash
# Install of a 200 MiB correction-data archive (two deflate entries) through
# Remote (bench_remote_install: listing, download, unpack, delete) from the
# File Browser test server over HTTPS on loopback, next to curl + bsdtar -x of
# the same archive from the same server, in the same run. Prints the median
# wall time of each side, their ratio and each side's peak memory.
#
# Usage: bench/remote_install.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  a configured build tree with bench_remote_install built (default: build)
#   ROUNDS     rounds of both sides, in alternating order (default: 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
driver=$build/bench/bench_remote_install
if [ ! -x "$driver" ]; then
  echo "remote_install.sh: build the driver first: cmake --build $build --target bench_remote_install" >&2
  exit 2
fi
for tool in python3 openssl curl bsdtar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "remote_install.sh: $tool is missing (scripts/bootstrap)" >&2; exit 2; }
done

serial=123
code=Bench_01
work=$build/bench-remote-install
rm -rf "$work"
mkdir -p "$work/share" "$work/certs"
"$root/tests/support/make-test-certs.sh" "$work/certs"

# Two entries of 12-bit pixel values in 16-bit words, like correction images:
# deflate gets them to about three quarters. Written until the archive holds
# 200 MiB.
python3 - "$work/share/$serial.zip" <<'EOF'
import os, sys, zipfile
target_entry = 100 * 1024 * 1024
mask = bytes(b & 0x0F for b in range(256))
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    for name in ("123_b12", "123_w12"):
        start = archive.fp.tell()
        with archive.open(name, "w", force_zip64=True) as entry:
            while archive.fp.tell() - start < target_entry:
                chunk = bytearray(os.urandom(4 * 1024 * 1024))
                chunk[1::2] = chunk[1::2].translate(mask)
                entry.write(chunk)
EOF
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

run_remote() {
  rm -rf "$work/out-remote" && mkdir -p "$work/out-remote"
  local start end
  start=$(now)
  LUMATRA_SERVER_URL=$base LUMATRA_SHARE_CODE=$code SSL_CERT_FILE=$work/certs/ca.pem \
    /usr/bin/time -v -o "$work/time-remote.txt" "$driver" "$serial" "$work/out-remote" >/dev/null
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }' >>"$work/wall-remote.txt"
  peak_kib "$work/time-remote.txt" >>"$work/peak-remote.txt"
}

run_curl() {
  rm -rf "$work/out-curl" && mkdir -p "$work/out-curl"
  local start end
  start=$(now)
  /usr/bin/time -v -o "$work/time-curl.txt" sh -c '
    set -e
    curl -sSf --cacert "$1/certs/ca.pem" -o /dev/null "$2/api/public/share/$3"
    curl -sSf --cacert "$1/certs/ca.pem" -o "$1/out-curl/$4.zip" "$2/api/public/dl/$3/$4.zip"
    bsdtar -xf "$1/out-curl/$4.zip" -C "$1/out-curl"
    rm "$1/out-curl/$4.zip"' sh "$work" "$base" "$code" "$serial"
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }' >>"$work/wall-curl.txt"
  peak_kib "$work/time-curl.txt" >>"$work/peak-curl.txt"
}

for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then run_remote; run_curl; else run_curl; run_remote; fi
done

# Both sides must have installed the same bytes.
(cd "$work/out-remote" && sha256sum 123_b12 123_w12) >"$work/sums-remote.txt"
(cd "$work/out-curl" && sha256sum 123_b12 123_w12) >"$work/sums-curl.txt"
cmp -s "$work/sums-remote.txt" "$work/sums-curl.txt" || { echo "the two sides installed different files" >&2; exit 1; }

# Resume: the server cuts the archive's transfer at 90 %; the next install of
# the same serial into the same folder must ask only for the rest. What it
# moved is read from the server's request log (the Range of its request).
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
(cd "$work/out-resume" && sha256sum 123_b12 123_w12) >"$work/sums-resume.txt"
cmp -s "$work/sums-resume.txt" "$work/sums-curl.txt" || { echo "the resumed install differs" >&2; exit 1; }
rm -rf "$work/out-remote" "$work/out-curl" "$work/out-resume" "$work/share"

python3 - "$work" "$archive_bytes" "$rounds" "$cut_at" <<'EOF'
import json, statistics, sys
work, archive, rounds, cut_at = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
def numbers(name):
    with open(f"{work}/{name}") as f:
        return [float(line) for line in f if line.strip()]
mib = 1024 * 1024
remote, curl = numbers("wall-remote.txt"), numbers("wall-curl.txt")
peak_remote = max(numbers("peak-remote.txt")) * 1024
peak_curl = max(numbers("peak-curl.txt")) * 1024
ratio = statistics.median(remote) / statistics.median(curl)
limit = archive + 64 * mib
print(f"archive: {archive / mib:.1f} MiB, 2 deflate entries; rounds: {rounds}")
print(f"Remote install:    median {statistics.median(remote):.2f} s "
      f"(min {min(remote):.2f}, max {max(remote):.2f}), peak RSS {peak_remote / mib:.1f} MiB")
print(f"curl + bsdtar -x:  median {statistics.median(curl):.2f} s "
      f"(min {min(curl):.2f}, max {max(curl):.2f}), peak RSS {peak_curl / mib:.1f} MiB")
print(f"wall-time ratio Remote / (curl + bsdtar): {ratio:.2f} (target <= 1.05: "
      f"{'met' if ratio <= 1.05 else 'MISSED'})")
print(f"Remote peak memory {peak_remote / mib:.1f} MiB vs archive + 64 MiB = {limit / mib:.1f} MiB "
      f"({'met' if peak_remote <= limit else 'MISSED'})")
with open(f"{work}/resume-log.json") as f:
    downloads = [entry for entry in json.load(f) if entry["path"].startswith("/api/public/dl/")]
ranges = [value for entry in downloads for name, value in entry["headers"] if name.lower() == "range"]
if len(downloads) != 1 or len(ranges) != 1 or not ranges[0].startswith("bytes="):
    sys.exit(f"resume: expected one archive request with a Range, got {len(downloads)} requests, ranges {ranges}")
moved = archive - int(ranges[0][len("bytes="):].rstrip("-"))
print(f"resume after a cut at {cut_at / archive:.0%}: the second install moved {moved / mib:.1f} MiB "
      f"= {moved / archive:.1%} of the archive (target <= 15%: {'met' if moved <= 0.15 * archive else 'MISSED'})")
EOF
