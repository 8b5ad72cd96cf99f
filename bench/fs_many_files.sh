#!/usr/bin/env bash
# Folder upload of many small files: lumatra-fs against tus-js-client, same test server, same run.
#   lumatra-fs:    lumatra-fs upload SRC lumatra --override --concurrent 10
#   tus-js-client: bench/tus-js/upload.mjs (Node.js), 10 files in flight at a time, File
#                  Browser's way: per file a creation POST /api/tus/<path>?override=true of its
#                  own, then tus-js-client with that resource as uploadUrl (HEAD, then PATCH)
# SRC holds FILES files of 4 KiB of random bytes in four subfolders. Both sides run against the
# File Browser test server (tests/support/fileserver/fileserver.py) over HTTPS on loopback, each
# process logging in itself; the server's root is emptied before every upload, and after every
# upload the uploaded tree must match SRC (file count, bytes, sha256 of every file) or the script
# fails. After one untimed warm-up of each side, RUNS interleaved pairs whose order alternates
# (lumatra-fs, tus-js-client; tus-js-client, lumatra-fs; ...). Prints each side's median wall time
# with min and max, files/s of the median, the ratio of the medians (lumatra-fs / tus-js-client;
# the goal is at most 0.8), peak memory (maximum resident set size from GNU time), the load
# average before and after, and, from the server's request log of the warm-up, each side's TCP
# connections (distinct client ports) and requests.
#
# usage: bench/fs_many_files.sh [BUILD_DIR] [FILES] [RUNS]   (defaults: build 5000 5)
# needs: a build with the targets lumatra-fs and lumatra_test_certs, python3, curl, GNU time,
#        node (18 or later) and npm; tus-js-client is installed with npm into
#        BUILD_DIR/bench-tus-js at the first run (the registry must be reachable then).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$(cd "${1:-$source_dir/build}" && pwd)
files=${2:-5000}
runs=${3:-5}
concurrent=10
file_size=4096
folders=4
fs="$build/tools/lumatra-fs/lumatra-fs"
certs="$build/tests/support/certs"
tus_dir="$build/bench-tus-js"

for tool in "$fs" "$certs/ca.pem" "$certs/server.pem" /usr/bin/time; do
  [ -e "$tool" ] || { echo "fs_many_files: missing $tool (build lumatra-fs and lumatra_test_certs)" >&2; exit 2; }
done
for tool in python3 curl node npm; do
  command -v "$tool" > /dev/null || { echo "fs_many_files: missing $tool" >&2; exit 2; }
done
[ "$files" -ge 1 ] && [ "$runs" -ge 1 ] || { echo "fs_many_files: FILES and RUNS must be 1 or more" >&2; exit 2; }

# tus-js-client, at the version that bench/tus-js/package.json pins, beside the driver.
mkdir -p "$tus_dir"
if ! cmp -s "$here/tus-js/package.json" "$tus_dir/package.json" \
   || [ ! -f "$tus_dir/node_modules/tus-js-client/package.json" ]; then
  echo "fs_many_files: installing tus-js-client into $tus_dir" >&2
  cp "$here/tus-js/package.json" "$tus_dir/package.json"
  (cd "$tus_dir" && npm install --no-audit --no-fund --loglevel=error > /dev/null) \
    || { echo "fs_many_files: npm install of tus-js-client failed" >&2; exit 2; }
fi
cp "$here/tus-js/upload.mjs" "$tus_dir/upload.mjs"
tus_version=$(node -p "require('$tus_dir/node_modules/tus-js-client/package.json').version")

source "$here/testserver.sh"
bench_work fs_many_files

# FILES files of 4 KiB, spread over the subfolders part1 .. part4 (f00000, f00001, ... in each).
mkdir -p "$work/root" "$work/src"
echo "fs_many_files: making $files files of $file_size bytes" >&2
for folder in $(seq "$folders"); do
  count=$(( files / folders + (folder <= files % folders ? 1 : 0) ))
  [ "$count" -gt 0 ] || continue
  mkdir -p "$work/src/part$folder"
  head -c $((count * file_size)) /dev/urandom | split -b "$file_size" -d -a 5 - "$work/src/part$folder/f"
done

# "count bytes digest" of a tree: the digest is the sha256 of its sorted "sha256  path" list.
tree_summary() {
  local count bytes digest
  count=$(find "$1" -type f | wc -l)
  bytes=$(find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  digest=$(cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum | sha256sum | cut -d' ' -f1)
  echo "$count $bytes $digest"
}
expected=$(tree_summary "$work/src")

start_test_server "$work/root"

# Both tools trust exactly the test authority: lumatra-fs --cert, node NODE_EXTRA_CA_CERTS.
unset SSL_CERT_FILE
export LUMATRA_FS_HOST="$base" LUMATRA_FS_PASSWORD=admin NODE_EXTRA_CA_CERTS="$certs/ca.pem"
fs_args=(--user admin --cert "$certs/ca.pem")
control() { curl --silent --show-error --fail --cacert "$certs/ca.pem" "$@"; }

# measure LABEL COMMAND...: runs it under GNU time; records "seconds kib" in $work/LABEL.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null \
    || { echo "fs_many_files: $label failed: $*" >&2; exit 1; }
  cat "$work/time" >> "$work/$label"
}

# The server's root emptied and its request log cleared (it keeps every request, bodies included).
fresh_server() {
  find "$work/root" -mindepth 1 -delete
  control -X DELETE "$base/__control/log"
}

verify() {
  local got
  got=$(tree_summary "$work/root/$1")
  [ "$got" = "$expected" ] || {
    echo "fs_many_files: $2 uploaded \"$got\" (files bytes sha256), expected \"$expected\"" >&2
    exit 1
  }
}

# connections LABEL: one line from the request log of the upload just made.
connections() {
  control "$base/__control/log" | python3 -c '
import collections, json, sys
log = json.load(sys.stdin)
methods = collections.Counter(entry["method"] for entry in log)
print("%-14s %5d connections, %6d requests (%s)" % (sys.argv[1], len({e["connection"] for e in log}),
      len(log), ", ".join("%s %d" % item for item in sorted(methods.items()))))' "$1" >> "$work/connections"
}

upload_lumatra() {
  fresh_server
  measure "${1:-lumatra}" "$fs" "${fs_args[@]}" upload "$work/src" lumatra --override --concurrent "$concurrent"
  verify lumatra lumatra-fs
}
upload_tus() {
  fresh_server
  measure "${1:-tus}" node "$tus_dir/upload.mjs" "$base" "$work/src" tusjs "$concurrent"
  verify tusjs tus-js-client
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "fs_many_files: warm-up" >&2
upload_lumatra warmup
connections lumatra-fs
upload_tus warmup
connections tus-js-client
for run in $(seq "$runs"); do
  echo "fs_many_files: pair $run of $runs" >&2
  if [ $((run % 2)) = 1 ]; then
    upload_lumatra
    upload_tus
  else
    upload_tus
    upload_lumatra
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# median, min and max time and highest peak memory of each label
median() { sort -n "$work/$1" | cut -d' ' -f1 | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
least() { sort -n "$work/$1" | head -1 | cut -d' ' -f1; }
most() { sort -n "$work/$1" | tail -1 | cut -d' ' -f1; }
peak() { sort -n -k2 "$work/$1" | tail -1 | cut -d' ' -f2; }

echo "load (1, 5, 15 min) before: $load_before, after: $load_after"
echo "$files files of $file_size bytes in $folders folders, $concurrent at a time, tus-js-client $tus_version," \
  "node $(node --version); medians over $runs interleaved pairs"
printf '%-14s %8s %8s %8s %9s %13s\n' tool median min max "files/s" "peak RSS MiB"
for label in lumatra tus; do
  name=lumatra-fs
  [ "$label" = tus ] && name=tus-js-client
  printf '%-14s %8s %8s %8s %9s %13s\n' "$name" "$(median "$label")" "$(least "$label")" "$(most "$label")" \
    "$(awk -v s="$(median "$label")" -v n="$files" 'BEGIN { printf "%.0f", n / s }')" \
    "$(awk -v k="$(peak "$label")" 'BEGIN { printf "%.1f", k / 1024 }')"
done
awk -v l="$(median lumatra)" -v t="$(median tus)" \
  'BEGIN { printf "time ratio lumatra-fs/tus-js-client (medians): %.2f (goal: at most 0.80)\n", l / t }'
echo "requests to the server in the warm-up upload (connections = distinct client ports):"
cat "$work/connections"
