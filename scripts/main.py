"""The main job: print the text of a PDF, or of the bundled sample when no file is given.

    ./run.sh [file.pdf] [--password PASSWORD]

Pages are separated by form feeds, as extract_text gives them.
"""
import argparse
import sys
from pathlib import Path

import _quarnel

SAMPLE = Path(__file__).resolve().parents[1] / "tests" / "fixtures" / "sample" / "sample.pdf"


def main(argv):
    parser = argparse.ArgumentParser(description="Print the text of a PDF file.")
    parser.add_argument("file", nargs="?", help=f"the PDF to read (default: {SAMPLE.name})")
    parser.add_argument("--password", default="", help="password of an encrypted file")
    args = parser.parse_args(argv)
    path = args.file or str(SAMPLE)
    try:
        text = _quarnel.extract_text_from_path(path, password=args.password)
    except ValueError as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
