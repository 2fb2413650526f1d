#!/usr/bin/env bash
# Benchmark, not a test: times full runs of tastpatch on a synthetic unpatched QBX.EXE of
# 400 KiB and of 256 MiB against what it amounts to, a copy and a four-byte write in place
# (cp + dd), and measures tastpatch's peak memory for both sizes.
#
# tastpatch flushes both files and their directory to stable storage before it ends; plain
# cp + dd does not, so a flushed cp + dd is timed as well; and since cp copies inside the
# kernel where it can, so is a flushed copy in 1000-byte pieces, the piece size of tastpatch.
#
# Usage: bench/run.sh [path/to/tastpatch]   (default: build/tastpatch; a Release build)
# Environment: RUNS (runs per variant and size, default 7), TMPDIR (where the files go).
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C  # a decimal point in EPOCHREALTIME

repo=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$repo/build/tastpatch}")
runs=${RUNS:-7}
[[ -x $program ]] || { echo "no program at $program" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tastpatch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

readonly value_offset=175502  # where the four bytes of the value start, counted from 0

# An unpatched stand-in: random bytes with 90 71 00 1C at the value's offset.
make_input() {  # size path
  head -c "$1" /dev/urandom >"$2"
  printf '\220\161\000\034' | dd of="$2" bs=1 seek="$value_offset" conv=notrunc status=none
}

# Peak resident set of one run in KiB, from the kernel's accounting of the child.
if [[ -x /usr/bin/time ]]; then
  peak_kib() { /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null </dev/null; cat "$work/peak"; }
else
  cat >"$work/peak.cc" <<'EOF'
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
int main(int, char** argv) {
  const pid_t pid = fork();
  if (pid == 0) { execv(argv[1], argv + 1); _exit(127); }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return 1;
  std::printf("%ld\n", usage.ru_maxrss);
}
EOF
  c++ -O2 -o "$work/peak" "$work/peak.cc"
  peak_kib() { "$work/peak" "$@" </dev/null 2>/dev/null | tail -n 1; }
fi

# The variants, each run in the current directory holding a fresh unpatched QBX.EXE.
run_tastpatch() {
  "$program" </dev/null >"$work/output" && grep -q 'Programm erfolgreich gepatcht' "$work/output"
}
run_cp_dd() {
  cp QBX.EXE QBX.BAK &&
    printf '\200\141\000\024' | dd of=QBX.EXE bs=1 seek="$value_offset" conv=notrunc status=none
}
# What tastpatch makes durable: the backup and its entry, then the patch and the entry.
run_cp_dd_sync() {
  cp QBX.EXE QBX.BAK && sync QBX.BAK . &&
    printf '\200\141\000\024' |
    dd of=QBX.EXE bs=1 seek="$value_offset" conv=notrunc,fsync status=none && sync .
}
# The same, copying in pieces of 1000 bytes as tastpatch does: where its time goes.
run_dd1000_sync() {
  dd if=QBX.EXE of=QBX.BAK bs=1000 status=none && sync QBX.BAK . &&
    printf '\200\141\000\024' |
    dd of=QBX.EXE bs=1 seek="$value_offset" conv=notrunc,fsync status=none && sync .
}
readonly variants=(run_tastpatch run_cp_dd run_cp_dd_sync run_dd1000_sync)

# Fresh copy of the input, and nothing of its writing left for the timed run to wait for.
prepare() {  # master
  rm -rf "$work/run"
  mkdir "$work/run"
  cp "$1" "$work/run/QBX.EXE"
  sync
}

seconds() {  # variant; prints the wall-clock seconds of one run
  local start end
  start=$EPOCHREALTIME
  (cd "$work/run" && "$1") || { echo "$1 failed" >&2; return 1; }
  end=$EPOCHREALTIME
  awk -v start="$start" -v end="$end" 'BEGIN { printf "%.6f\n", end - start }'
}

median() {  # of the numbers in the words of $1
  tr ' ' '\n' <<<"$1" | grep . | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratios() {  # times-a times-b: a / b, run by run
  paste -d ' ' <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) |
    awk '{ printf "%s ", $1 / $2 }'
}

echo "program: $program"
echo "runs per variant and size: $runs, interleaved; files in $work"
for size_name in 400KiB:409600 256MiB:268435456; do
  name=${size_name%%:*}
  size=${size_name#*:}
  master="$work/master-$name"
  make_input "$size" "$master"

  # Both ways give the same files.
  prepare "$master"; (cd "$work/run" && run_tastpatch); cp "$work/run/QBX.EXE" "$work/by-program"
  cmp -s "$work/run/QBX.BAK" "$master" || { echo "$name: the backup differs" >&2; exit 1; }
  prepare "$master"; (cd "$work/run" && run_cp_dd)
  cmp -s "$work/run/QBX.EXE" "$work/by-program" || { echo "$name: results differ" >&2; exit 1; }
  rm -f "$work/by-program"

  declare -A times=()
  for ((i = 0; i < runs; i++)); do
    # Rotated each time, so that no variant always runs first.
    for ((k = 0; k < ${#variants[@]}; k++)); do
      variant=${variants[(i + k) % ${#variants[@]}]}
      prepare "$master"
      times[$variant]+="$(seconds "$variant") "
    done
  done

  prepare "$master"
  peak=$(cd "$work/run" && peak_kib "$program")

  t_program=$(median "${times[run_tastpatch]}")
  t_cp_dd=$(median "${times[run_cp_dd]}")
  t_sync=$(median "${times[run_cp_dd_sync]}")
  t_pieces=$(median "${times[run_dd1000_sync]}")
  # The median of the ratios of runs made side by side.
  r_cp_dd=$(median "$(ratios "${times[run_tastpatch]}" "${times[run_cp_dd]}")")
  r_sync=$(median "$(ratios "${times[run_tastpatch]}" "${times[run_cp_dd_sync]}")")
  r_pieces=$(median "$(ratios "${times[run_tastpatch]}" "${times[run_dd1000_sync]}")")
  unset times

  printf '\n%s (%d bytes)\n' "$name" "$size"
  printf '  median seconds: tastpatch %.4f\n' "$t_program"
  printf '    cp+dd %.4f (ratio %.2f)   cp+dd+sync %.4f (ratio %.2f)\n' \
    "$t_cp_dd" "$r_cp_dd" "$t_sync" "$r_sync"
  printf '    dd bs=1000+dd+sync %.4f (ratio %.2f)\n' "$t_pieces" "$r_pieces"
  printf '    (ratio: median of tastpatch / that variant, run by run)\n'
  printf '  peak memory of tastpatch: %d KiB (maximum resident set size)\n' "$peak"
  rm -f "$master"
done
