"""The main job: print the text of a PDF, or of the bundled sample when no file is given.

    ./run.sh [file.pdf] [--password PASSWORD]

Pages are separated by form feeds, as extract_text gives them. A file name is passed on as the
system gave it, whatever its bytes. Errors are one line on standard error: exit 1 for a file
that cannot be read or a text the output's encoding cannot show (the output keeps the encoding
Python chose for it), exit 2 for a wrong command line, such as an empty file name or a password
that is no text. A text that cannot be written (a full disk, a closed output) is one line
too, exit 1.
"""
import argparse
import errno
import os
import sys
from pathlib import Path

import _quarnel

SAMPLE = Path(__file__).resolve().parents[1] / "tests" / "fixtures" / "sample" / "sample.pdf"


def file_name(text):
    # An unset shell variable gives "", which must not read as "no file given".
    if not text:
        raise argparse.ArgumentTypeError("the name is empty")
    return text


def password_text(text):
    # Bytes of the command line that are no text in the locale's encoding come as surrogates.
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise argparse.ArgumentTypeError("not valid text in the locale's encoding") from None
    return text


def main(argv):
    parser = argparse.ArgumentParser(prog="run.sh", description="Print the text of a PDF file.")
    parser.add_argument("file", nargs="?", type=file_name,
                        help=f"the PDF to read (default: {SAMPLE.name})")
    parser.add_argument("--password", default="", type=password_text,
                        help="password of an encrypted file")
    args = parser.parse_args(argv)
    path = str(SAMPLE) if args.file is None else args.file
    try:
        text = _quarnel.extract_text_from_path(path, password=args.password)
    except ValueError as e:
        print(f"{path}: {e}", file=sys.stderr)
        return 1
    out = sys.stdout
    try:
        if out is None:
            # Python gives no stream for a standard output that was closed.
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        out.write(text)
        # Flushed here, so that a failed write is reported like the others and not at the exit.
        out.flush()
    except UnicodeEncodeError as e:
        # Nothing is written: the text is encoded whole before any of it goes out.
        print(f"{path}: the output's encoding {out.encoding} cannot show "
              f"U+{ord(e.object[e.start]):04X}, a character of the text", file=sys.stderr)
        return 1
    except OSError as e:
        if out is not None:
            # What is still buffered goes nowhere: the exit's own flush must not fail again.
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, out.fileno())
            os.close(null)
        print(f"{path}: the text cannot be written to the output: {e.strerror or e}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
