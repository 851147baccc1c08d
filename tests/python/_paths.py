"""Where the shared test material lives, seen from this repository (or one of its worktrees)."""
import os
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
FIXTURES = REPO_ROOT / "tests" / "fixtures"


def corpus_dir():
    """The shared corpus: $QUARNEL_CORPUS_DIR, else ../shared/corpus beside the repository."""
    override = os.environ.get("QUARNEL_CORPUS_DIR")
    return Path(override) if override else REPO_ROOT.parent / "shared" / "corpus"


def corpus_missing_reason():
    d = corpus_dir()
    if not (d / "MANIFEST.tsv").is_file():
        return f"shared corpus not found at {d} (set QUARNEL_CORPUS_DIR)"
    return None
