#!/usr/bin/env bash
# Benchmark, not a test: times full runs of tastpatch on a synthetic unpatched QBX.EXE of
# 400 KiB and of 256 MiB against a floor program built here from bench/floor.cc, which makes
# only the calls the work needs (a pread to classify, a copy in 1000-byte read/write pairs
# under the scratch name, fsync, the rename over QBX.BAK, fsync of the directory, the four
# bytes written and read back, fsync). Runs of the two are interleaved. It prints the time
# ratios, the system calls of one 400 KiB run of each (strace), the peak memory of
# tastpatch at both sizes, and each target met or missed:
#   calls <= floor + 60, time <= 1.05 x floor at 400 KiB and <= 1.03 x at 256 MiB,
#   peak resident memory <= 2 MiB.
#
# Usage: bench/run.sh [path/to/tastpatch]   (default: build-release/tastpatch, a Release build)
# Environment: RUNS (runs of each program and size, default 21), TMPDIR (where the files go),
# EXTRA=1 (also cp + dd, with and without flushing, for comparison).
set -euo pipefail
shopt -s inherit_errexit
# A decimal point in EPOCHREALTIME and awk. Only that: the programs run in the caller's own
# locale, whose character set decides what tastpatch loads.
export LC_NUMERIC=C

repo=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$repo/build-release/tastpatch}")
runs=${RUNS:-21}
[[ -x $program ]] || { echo "no program at $program" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tastpatch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

readonly value_offset=175502  # where the four bytes of the value start, counted from 0
readonly most_extra_calls=60 most_ratio_small=1.05 most_ratio_large=1.03 most_peak_kib=2048

c++ -O2 -o "$work/floor" "$repo/bench/floor.cc"
floor=$work/floor

# An unpatched stand-in: random bytes with 90 71 00 1C at the value's offset.
make_input() {  # size path
  head -c "$1" /dev/urandom >"$2"
  printf '\220\161\000\034' | dd of="$2" bs=1 seek="$value_offset" conv=notrunc status=none
}

# Peak resident set of one run in KiB, from the kernel's accounting of the child.
if [[ -x /usr/bin/time ]]; then
  peak_kib() { /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null </dev/null; cat "$work/peak"; }
else
  cat >"$work/peak.cc" <<'SRC'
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
SRC
  c++ -O2 -o "$work/peak" "$work/peak.cc"
  peak_kib() { "$work/peak" "$@" </dev/null 2>/dev/null | tail -n 1; }
fi

# The variants, each run in the current directory holding a fresh unpatched QBX.EXE.
# Its output is checked once, before the timed runs: a check in each would be timed too, and
# a file written beside the runs would join their flushes to the disk's journal.
run_tastpatch() { "$program" </dev/null >/dev/null; }
check_tastpatch() { "$program" </dev/null >"$work/output"; }
run_floor() { "$floor"; }
run_cp_dd() {
  cp QBX.EXE QBX.BAK &&
    printf '\200\141\000\024' | dd of=QBX.EXE bs=1 seek="$value_offset" conv=notrunc status=none
}
run_cp_dd_sync() {
  cp QBX.EXE QBX.BAK && sync QBX.BAK . &&
    printf '\200\141\000\024' |
    dd of=QBX.EXE bs=1 seek="$value_offset" conv=notrunc,fsync status=none && sync .
}
variants=(run_tastpatch run_floor)
[[ ${EXTRA:-0} == 1 ]] && variants+=(run_cp_dd run_cp_dd_sync)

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

calls_of() {  # command...; the system calls of one run, the loader's included
  (cd "$work/run" && strace -f -qq -o "$work/calls" "$@" </dev/null >/dev/null)
  grep -vc '^+++' "$work/calls"
}

verdict() {  # awk condition on $value and $bound
  if awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; then echo met; else echo MISSED; fi
}

echo "program: $program"
echo "floor: $floor (from bench/floor.cc)"
echo "runs of each program and size: $runs, interleaved; files in $work"
missed=0
for size_name in 400KiB:409600 256MiB:268435456; do
  name=${size_name%%:*}
  size=${size_name#*:}
  master="$work/master-$name"
  make_input "$size" "$master"

  # Both give the same files.
  prepare "$master"; (cd "$work/run" && check_tastpatch); cp "$work/run/QBX.EXE" "$work/by-program"
  grep -q 'Programm erfolgreich gepatcht' "$work/output" || { echo "$name: not patched" >&2; exit 1; }
  cmp -s "$work/run/QBX.BAK" "$master" || { echo "$name: the backup differs" >&2; exit 1; }
  prepare "$master"; (cd "$work/run" && run_floor)
  cmp -s "$work/run/QBX.EXE" "$work/by-program" || { echo "$name: results differ" >&2; exit 1; }
  cmp -s "$work/run/QBX.BAK" "$master" || { echo "$name: the floor's backup differs" >&2; exit 1; }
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
  prepare "$master"
  peak_floor=$(cd "$work/run" && peak_kib "$floor")

  printf '\n%s (%d bytes)\n' "$name" "$size"
  t_program=$(median "${times[run_tastpatch]}")
  t_floor=$(median "${times[run_floor]}")
  # The median of the ratios of runs made side by side.
  r_floor=$(median "$(ratios "${times[run_tastpatch]}" "${times[run_floor]}")")
  bound=$most_ratio_large
  [[ $name == 400KiB ]] && bound=$most_ratio_small
  result=$(verdict "$r_floor" "$bound")
  [[ $result == met ]] || missed=1
  printf '  median seconds: tastpatch %.4f, floor %.4f\n' "$t_program" "$t_floor"
  printf '  time / floor: %.3f (median of the run-by-run ratios; at most %s: %s)\n' \
    "$r_floor" "$bound" "$result"
  for variant in "${variants[@]:2}"; do
    printf '  %s: %.4f s (tastpatch / it: %.3f)\n' "$variant" "$(median "${times[$variant]}")" \
      "$(median "$(ratios "${times[run_tastpatch]}" "${times[$variant]}")")"
  done
  unset times
  result=$(verdict "$peak" "$most_peak_kib")
  [[ $result == met ]] || missed=1
  printf '  peak memory: tastpatch %d KiB (at most %d: %s), floor %d KiB\n' \
    "$peak" "$most_peak_kib" "$result" "$peak_floor"

  if [[ $name == 400KiB ]]; then
    if command -v strace >/dev/null; then
      prepare "$master"
      calls=$(calls_of "$program")
      prepare "$master"
      calls_floor=$(calls_of "$floor")
      result=$(verdict "$calls" "$((calls_floor + most_extra_calls))")
      [[ $result == met ]] || missed=1
      printf '  system calls: tastpatch %d, floor %d (at most floor + %d: %s)\n' \
        "$calls" "$calls_floor" "$most_extra_calls" "$result"
    else
      echo "  system calls: not counted, no strace"
    fi
  fi
  rm -f "$master"
done
echo
if ((missed)); then echo "a target was missed"; else echo "every target met"; fi
