#!/usr/bin/env bash
# Puts the benchmark book in bench/data/book/: gnuplot.pdf (311 pages, pdfTeX) from Debian's
# gnuplot-doc package, downloaded with apt (not installed) and unpacked. Prints its path.
set -euo pipefail
cd "$(dirname "$0")"
out=data/book
pdf=$out/gnuplot.pdf
if [ ! -s "$pdf" ]; then
  mkdir -p "$out/deb"
  (cd "$out/deb" && apt-get download -q gnuplot-doc >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get download -q gnuplot-doc >/dev/null; })
  dpkg-deb -x "$out"/deb/gnuplot-doc_*.deb "$out/unpacked"
  found=$(find "$out/unpacked" -name gnuplot.pdf | head -n 1)
  if [ -z "$found" ] && gz=$(find "$out/unpacked" -name 'gnuplot.pdf.gz' | head -n 1) && [ -n "$gz" ]; then
    gunzip -c "$gz" >"$pdf"
  else
    cp "$found" "$pdf"
  fi
  rm -rf "$out/deb" "$out/unpacked"
fi
echo "$PWD/$pdf"
