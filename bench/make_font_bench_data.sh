#!/usr/bin/env bash
# Makes the input of font_build_bench in bench/data/ (git-ignored): fonts-large.pdf, written by
# reportlab, many pages each showing text in the standard 14 fonts (no widths), two embedded
# TrueType subsets (DejaVu Sans and Serif, with ToUnicode) and the non-embedded CID font
# HeiseiMin-W3 over UniJIS-UCS2-H. Needs python3 with reportlab and the DejaVu fonts.
# Usage: make_font_bench_data.sh [pages]
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p data
python3 - "${1:-400}" data/fonts-large.pdf <<'PY'
import random, sys
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

pages, out = int(sys.argv[1]), sys.argv[2]
ttf = "/usr/share/fonts/truetype/dejavu/"
pdfmetrics.registerFont(TTFont("DejaVuSans", ttf + "DejaVuSans.ttf"))
pdfmetrics.registerFont(TTFont("DejaVuSerif", ttf + "DejaVuSerif.ttf"))
pdfmetrics.registerFont(UnicodeCIDFont("HeiseiMin-W3"))
std14 = ["Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Helvetica",
         "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman",
         "Times-Bold", "Times-Italic", "Times-BoldItalic", "Symbol", "ZapfDingbats"]
words = ["Hello", "world", "caf\u00e9", "na\u00efve", "\u03a9\u03bc\u03ad\u03b3\u03b1",
         "\u041f\u0440\u0438\u0432\u0435\u0442", "Stra\u00dfe", "fox", "jumps", "lazy"]
rnd = random.Random(7)
c = canvas.Canvas(out, pageCompression=1, invariant=1)
for p in range(pages):
    y = 800
    for f in std14 + ["DejaVuSans", "DejaVuSerif", "HeiseiMin-W3"]:
        c.setFont(f, 9)
        text = " ".join(rnd.choice(words) for _ in range(8))
        if f in std14:
            text = text.encode("latin-1", "replace").decode("latin-1")
        if f == "HeiseiMin-W3":
            text = "\u3042\u3044\u3046 " + text
        c.drawString(40, y, text)
        y -= 12
    c.showPage()
c.save()
PY
ls -l data/fonts-large.pdf
