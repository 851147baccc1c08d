#!/usr/bin/env bash
# Renders one page's HTML and hOCR output with headless Chromium, beside the page itself rendered
# by pdftoppm, so that a person can compare where the words stand. A tool for people, not CI.
#
# Usage: scripts/render_markup.sh [file.pdf [page-index [out-dir]]]
#   default: the corpus's two-column paper, page index 1 (the second page), out-dir /tmp/markup
# Needs: build/py/test_converter (scripts/setup.sh), Debian chromium, poppler-utils.
# The hOCR has no styles of its own: a small style sheet is added to a copy of it, placing every
# ocrx_word absolutely at its bbox, so that the rendering shows the boxes the hOCR claims.
set -euo pipefail
cd "$(dirname "$0")/.."
pdf=$(realpath "${1:-../shared/corpus/text/pdfjs-tracemonkey-two-column.pdf}")
page=${2:-1}
out=${3:-/tmp/markup}
mkdir -p "$out"
out=$(realpath "$out")

QUARNEL_DUMP_PDF="$pdf" QUARNEL_DUMP_PAGE="$page" QUARNEL_DUMP_DIR="$out" \
  build/py/test_converter --gtest_filter='ConverterGoldenTest.DumpOnePageForRendering' >/dev/null

pdftoppm -r 72 -png -f $((page + 1)) -l $((page + 1)) -singlefile "$pdf" "$out/pdftoppm"

python3 - "$out/page.hocr.html" "$out/page.hocr.positioned.html" <<'PY'
import re, sys
src, dst = sys.argv[1], sys.argv[2]
text = open(src, encoding="utf-8").read()
WORD = re.compile(r"<span style='[^']*' class='ocrx_word' title='bbox (-?\d+) (-?\d+) (-?\d+) (-?\d+);")
def place(m):
    x0, y0, x1, y1 = (int(v) for v in m.groups())
    h = max(y1 - y0, 1)
    return (f"<span style='position:absolute; left:{x0}px; top:{y0}px; width:{x1 - x0}px; "
            f"height:{h}px; font-size:{h * 0.8:.1f}px; line-height:{h}px; white-space:nowrap; "
            f"outline:1px solid #8cf;' class='ocrx_word' title='bbox {x0} {y0} {x1} {y1};")
text = WORD.sub(place, text)
text = text.replace("<head>", "<head><style>body{margin:0}</style>", 1)
open(dst, "w", encoding="utf-8").write(text)
PY
# The HTML sets no font size for the text of a box, so a browser's default size makes long boxes
# overflow; a copy with a page-sized default font shows the lines inside their boxes.
sed 's|</head>|<style>div{font-size:9px;line-height:1.12}</style></head>|' "$out/page.html" \
  > "$out/page.fitted.html"

# The page's size in pixels from the PNG header; the HTML draws the page 50 px down.
size=$(python3 -c "import struct,sys; w,h=struct.unpack('>II', open(sys.argv[1],'rb').read()[16:24]); print(f'{w},{h}')" "$out/pdftoppm.png")
for f in page.html page.fitted.html page.hocr.positioned.html; do
  chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
    --window-size="${size%,*},$(( ${size#*,} + 60 ))" \
    --screenshot="$out/${f%.html}.png" "file://$out/$f" >/dev/null 2>&1
done
ls -l "$out"/*.png
