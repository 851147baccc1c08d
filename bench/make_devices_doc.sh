#!/usr/bin/env bash
# Generates bench/data/devices-100.pdf: a real 100-page two-column LaTeX document (pdflatex)
# with section headings, running text, footnotes, ruled tables and a few drawn figures, the mix
# of characters, rulings and rectangles the layout devices record.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/bench/data"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$work/doc.tex" <<'PY'
import random, sys
rng = random.Random(7)
words = ("layout device page character glyph width advance matrix column reading order text box "
         "line rectangle ruling curve figure image arena colour font size baseline descent space "
         "paragraph section table cell border stroke fill interpreter content stream operator").split()
def sentence():
    n = rng.randint(8, 20)
    s = " ".join(rng.choice(words) for _ in range(n))
    return s[0].upper() + s[1:] + "."
parts = [r"\documentclass[twocolumn,10pt]{article}", r"\usepackage[margin=1.8cm]{geometry}",
         r"\begin{document}"]
page_units = 0
sec = 0
while page_units < 100 * 12:
    sec += 1
    parts.append(r"\section{Section %d: %s}" % (sec, rng.choice(words)))
    for _ in range(rng.randint(3, 6)):
        para = " ".join(sentence() for _ in range(rng.randint(4, 9)))
        if rng.random() < 0.2:
            para += r"\footnote{%s}" % sentence()
        parts.append(para + "\n")
        page_units += 1
    if sec % 3 == 0:
        rows = "\n".join(r"%s & %d & %d.%02d \\ \hline" % (rng.choice(words), rng.randint(1, 999),
                         rng.randint(0, 99), rng.randint(0, 99)) for _ in range(rng.randint(4, 8)))
        parts.append(r"\begin{center}\begin{tabular}{|l|r|r|}\hline Name & Count & Value \\ \hline "
                     + rows + r"\end{tabular}\end{center}")
    if sec % 5 == 0:
        parts.append(r"\begin{center}\begin{picture}(200,80)\put(0,0){\framebox(200,80){}}"
                     r"\put(20,20){\line(1,1){40}}\put(100,40){\circle{30}}"
                     r"\put(140,10){\vector(0,1){50}}\end{picture}\end{center}")
parts.append(r"\end{document}")
open(sys.argv[1], "w").write("\n".join(parts))
PY
cd "$work"
pdflatex -interaction=batchmode doc.tex >/dev/null || true
pages=$(pdfinfo doc.pdf 2>/dev/null | awk '/^Pages:/ {print $2}')
# Keep exactly the first 100 pages.
qpdf --empty --pages doc.pdf 1-100 -- "$out/devices-100.pdf"
echo "wrote $out/devices-100.pdf (from $pages pages)"
