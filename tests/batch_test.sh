#!/usr/bin/env bash
# tests/batch_test.sh BANDPEEL MAKE_SCENE: the README's batch forms that run
# on one machine (xargs -P, GNU parallel) convert every scene of a folder to
# the same image as the converter run alone. Exit 77 (skipped) without GNU
# parallel.
set -euo pipefail
bin=$(realpath "$1")
gen=$(realpath "$2")
command -v parallel >/dev/null || { echo "GNU parallel not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/scenes" "$work/alone"
# names with blanks and quotes, as an archive may hold them
names=("a.dat" "b c.dat" "it's.dat" "d.dat" "e.dat" "f.dat")
seed=1
for name in "${names[@]}"; do
  "$gen" --lines $((20 + seed)) --pixels $((30 + 7 * seed)) --pattern noise --seed $seed "$work/scenes/$name"
  "$bin" -1 "$work/scenes/$name" > "$work/alone/$name.pgm" 2>/dev/null
  seed=$((seed + 1))
done
PATH=$(dirname "$bin"):$PATH
export PATH

check() {  # check FORM: every image the form made equals the lone run's
  local form=$1 name
  for name in "${names[@]}"; do
    if ! cmp -s "$work/alone/$name.pgm" "$work/scenes/${name%.dat}.pgm"; then
      echo "$form: ${name%.dat}.pgm differs from a lone run"
      exit 1
    fi
  done
  rm -f "$work"/scenes/*.pgm
  echo "$form: ${#names[@]} images as from lone runs"
}

cd "$work/scenes"
# the README's forms, as written there
printf '%s\0' *.dat | xargs -0 -P 4 -I{} sh -c 'bandpeel -1 "$1" > "${1%.dat}.pgm"' _ {}
check "xargs -P"
parallel 'bandpeel -1 {} > {.}.pgm' ::: *.dat 2>/dev/null
check "parallel"
find . -name '*.dat' -print0 | parallel -0 -j 4 'bandpeel -1 {} > {.}.pgm' 2>/dev/null
check "find | parallel -0"
# the several-machine form, with this machine (":") as the only one
parallel --sshlogin : --transferfile {} --return {.}.pgm --cleanup 'bandpeel -1 {} > {.}.pgm' ::: *.dat 2>/dev/null
check "parallel --sshlogin"
