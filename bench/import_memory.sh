#!/usr/bin/env bash
# The peak memory of tbqquestions import on 30 MB CSV files: one of whole
# questions (all taken), one of short rows that are all skipped, one of a
# single letter a line. The peak resident size comes from /usr/bin/time -v.
# Usage: bench/import_memory.sh [build-dir]   (default build/default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import os, sys
size = 30_000_000
def write(name, row):
    with open(os.path.join(sys.argv[1], name), 'w') as out:
        n = 0
        while out.tell() < size:
            n += 1
            out.write(row(n))
write('whole.csv', lambda n: f'Which number comes after {n} in the long count?,{n+1},{n+2},{n+3},{n+4},1,Numbers {n%50}\n')
write('short.csv', lambda n: f'Q{n}?,a,b,c,d,9\n')
write('letter.csv', lambda n: 'q\n')
PY
for csv in whole short letter; do
  /usr/bin/time -v "$build/tools/questions/tbqquestions" import "$work/$csv.csv" -o "$work/$csv.txt" \
    >/dev/null 2>"$work/time.out" || true
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.out")
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.out")
  echo "$csv.csv: $((kib / 1024)) MiB at the peak ($(python3 -c "print(round($kib * 1024 / 30e6, 1))") times the file), $seconds"
done
