# Sourced by the check_* scripts beside it: the emulator, a scratch folder, the failures, the
# expected lines of a report and their comparison, a saved screen's text and QBX.EXE stand-ins.
# shellcheck shell=bash

# The runs go through run-in-dosbox, or with TASTPATCH_DOS_EMULATOR=freedos through
# run-in-freedos (FreeDOS in QEMU); run_dos takes the runner's options and arguments. Without
# the FreeDOS boot floppy a check is skipped (77), and fails in CI (CI=true).
dos_emulator=${TASTPATCH_DOS_EMULATOR:-dosbox}
dos_runner=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tools/run-in-$dos_emulator
if [[ ! -x $dos_runner ]]; then
  echo "TASTPATCH_DOS_EMULATOR is $dos_emulator; it must be dosbox or freedos"
  exit 2
fi
if [[ $dos_emulator == freedos ]] && ! missing=$("$dos_runner" --ready 2>&1); then
  if [[ ${CI-} == true ]]; then
    echo "$missing"
    exit 1
  fi
  echo "skipped: $missing; see \"On DOS\" in README.md"
  exit 77
fi
run_dos() { "$dos_runner" "$@"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"  # run-in-dosbox's DOSBox may run as nobody

# The script ends with the value of failed: 1 after any failure.
failed=0
# shellcheck disable=SC2034  # the sourcing script reads it
fail() {
  echo "$1"
  failed=1
}

# The lines of EXPECTED but its comments, each ended with CR LF as MS-DOS writes them. A line
# "MODE: text" counts as "text" for a MODE among MODES (the emulator's name is always one),
# and is left out for the others.
wanted_lines() {  # EXPECTED [MODES]
  local mode modes=()
  for mode in ${2-} "$dos_emulator"; do modes+=(-e "s/^$mode: //p;t"); done
  grep -v '^#' "$1" | sed -n "${modes[@]}" -e '/^[a-z]*: /!p' | sed 's/$/\r/'
}

# Fails with MESSAGE and shows the lines that differ when REPORT is not WANTED.
compare_report() {  # MESSAGE WANTED REPORT
  cmp -s "$2" "$3" && return 0
  fail "$1"
  diff -a <(tr -d '\r' <"$2") <(tr -d '\r' <"$3") || true
  if cmp -s <(tr -d '\r' <"$2") <(tr -d '\r' <"$3"); then echo "(the line ends differ)"; fi
}

# The characters of screen N (from 0) of a file of saved 80 by 25 screens, one line per row,
# without trailing blanks.
screen_text() {  # FILE N
  od -An -v -tu1 -w160 -j $(($2 * 4000)) -N 4000 "$1" |
    LC_ALL=C awk '{ line = ""; for (i = 1; i <= NF; i += 2) line = line sprintf("%c", $i); print line }' |
    sed 's/ *$//'
}

# A QBX.EXE stand-in: about 180 KB of a fixed pseudo-random pattern from SEED, with BYTES (a
# printf format of four bytes) at byte 175503 (offset 175502).
qbx_stand_in() {  # FILE SEED BYTES
  perl -e "srand($2); print map { chr int rand 256 } 1 .. 180000" >"$1"
  # shellcheck disable=SC2059
  printf "$3" | dd of="$1" bs=1 seek=175502 conv=notrunc status=none
}
