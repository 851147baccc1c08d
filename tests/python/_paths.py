"""Where the shared test material lives, seen from this repository (or one of its worktrees)."""
import os
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
FIXTURES = REPO_ROOT / "tests" / "fixtures"


def _main_checkout(root):
    """The main checkout of the repository: `root` itself, or for a linked worktree (whose .git
    is a file "gitdir: <main>/.git/worktrees/<name>") the folder holding the shared .git."""
    git = root / ".git"
    if git.is_file():
        text = git.read_text(errors="replace").strip()
        if text.startswith("gitdir:"):
            gitdir = Path(text[len("gitdir:"):].strip())
            if not gitdir.is_absolute():
                gitdir = (root / gitdir).resolve()
            if gitdir.parent.name == "worktrees":
                return gitdir.parent.parent.parent
    return root


def corpus_dir():
    """The shared corpus: $QUARNEL_CORPUS_DIR, else ../shared/corpus beside the repository (beside
    its main checkout when this is a linked worktree)."""
    override = os.environ.get("QUARNEL_CORPUS_DIR")
    if override:
        return Path(override)
    beside = REPO_ROOT.parent / "shared" / "corpus"
    if beside.is_dir():
        return beside
    return _main_checkout(REPO_ROOT).parent / "shared" / "corpus"


def corpus_missing_reason():
    d = corpus_dir()
    if not (d / "MANIFEST.tsv").is_file():
        return f"shared corpus not found at {d} (set QUARNEL_CORPUS_DIR)"
    return None
