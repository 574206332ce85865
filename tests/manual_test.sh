#!/usr/bin/env bash
# tests/manual_test.sh BANDPEEL MANUAL: the manual page lints clean, and its
# synopsis is the usage line that --help prints. Exit 77 (skipped) without
# groff and man.
set -euo pipefail
bin=$1
manual=$2
command -v groff >/dev/null && command -v man >/dev/null || { echo "groff or man not installed"; exit 77; }
warnings=$(groff -ww -z -man "$manual" 2>&1)
[ -z "$warnings" ] || { echo "groff warnings: $warnings"; exit 1; }
usage=$("$bin" --help | head -n 1)
synopsis=${usage#Usage: }
MANWIDTH=200 man -l "$manual" 2>/dev/null | grep -qF -- "$synopsis" || { echo "manual lacks: $synopsis"; exit 1; }
for option in --help --version --info --info=json --info=stac --leader; do
  MANWIDTH=200 man -l "$manual" 2>/dev/null | grep -qF -- "$option" || { echo "manual lacks $option"; exit 1; }
done
echo "manual: lint clean, synopsis matches --help"
