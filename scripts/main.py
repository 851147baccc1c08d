"""The main job: print the text of a PDF (for now: the library's version)."""
import sys

import _quarnel


def main(argv):
    print("quarnel", _quarnel.__version__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
