#!/usr/bin/env bash
# Extracts the decoded content streams of every page of the unencrypted corpus files into
# bench/data/pages/ (git-ignored), one file per page, for interp_bench:
#   bash bench/extract_page_contents.sh && taskset -c 0 build/py/interp_bench bench/data/pages/*
# Needs qpdf.
set -uo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-../shared/corpus}
out=bench/data/pages
mkdir -p "$out"
for pdf in "$corpus"/text/*.pdf "$corpus"/tables/*.pdf "$corpus"/structure/*.pdf "$corpus"/fonts/*.pdf \
           "$corpus"/images/*.pdf; do
  [ -f "$pdf" ] || continue
  base=$(basename "$pdf" .pdf)
  page=0
  current=""
  while IFS= read -r line; do
    if [[ $line =~ ^page\ ([0-9]+): ]]; then
      page=${BASH_REMATCH[1]}
      current="$out/$base-p$page.bin"
      : > "$current"
    elif [[ $line =~ ^\ +([0-9]+)\ 0\ R$ && -n $current ]]; then
      qpdf --show-object="${BASH_REMATCH[1]}" --filtered-stream-data "$pdf" >> "$current" 2>/dev/null
      printf '\n' >> "$current"
    fi
  done < <(qpdf --show-pages "$pdf" 2>/dev/null)
done
ls "$out" | wc -l
