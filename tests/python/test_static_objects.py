"""Process-wide objects in the sources, read as text.

A function-local static (or a call_once) is made by the first thread that reaches it while the
others wait on a guard. When its initialiser calls into Python, the making thread may give up
the interpreter lock (an import does) while a waiting thread holds it: the process deadlocks.
When it registers fork handlers, a fork from another thread can copy the guard half-taken into
the child. So such objects are made at import. And a static that threads read must never be
destroyed: a stream's thread may still read it while the process ends.

The scanner is rough on purpose (comments and literals blanked, braces counted); each finding
names the file and line so that a new one is easy to look at."""
import functools
import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[2] / "src"

pytestmark = pytest.mark.skipif(not SRC.is_dir(), reason="the sources are not beside the tests")

# Calls into Python (the C API, pybind11) and fork-handler registration.
CALLS_PYTHON = re.compile(r"\bPy[A-Z][A-Za-z]*_\w+\s*\(|\b_Py\w+\s*\(|\bpy::|\bPyImport_|"
                          r"\bPyRun_|\bPy_AtExit\b")
FORK_HANDLERS = re.compile(r"\bpthread_atfork\b")

# Findings looked at and kept, as "file:what" (none so far).
VETTED = set()


def blank_comments_and_literals(text):
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif text[i] in "\"'" and not (text[i] == "'" and i > 0 and text[i - 1].isalnum()):
            quote, j = text[i], i + 1
            while j < n and text[j] != quote:
                j += 2 if text[j] == "\\" else 1
            j += 1
            out.append(quote + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + quote)
            i = j
            continue
        else:
            out.append(text[i])
            i += 1
            continue
        out.append(re.sub(r"[^\n]", " ", text[i:j]))
        i = j
    return "".join(out)


def statement_end(code, i):
    depth = 0
    while i < len(code):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
        elif code[i] == ";" and depth == 0:
            return i + 1
        i += 1
    return i


FUNCTION_HEAD = re.compile(r"(\)|\bconst|\bnoexcept|\bmutable|\boverride|->\s*[\w:<>,\s*&]+)\s*$")


TOKEN = re.compile(r"[{};]|(?<![\w])(static|thread_local|(?:std::)?call_once)(?![\w])")


def once_initialisers(text):
    """(line, statement) for every function-local static and every call_once in `text`."""
    code = blank_comments_and_literals(text)
    scopes, head_start, found = [], 0, []
    pos = 0
    while True:
        m = TOKEN.search(code, pos)
        if m is None:
            return found
        i, c = m.start(), m.group(0)
        pos = m.end()
        if c == "{":
            head = " ".join(code[max(head_start, i - 400):i].split())
            if re.search(r"\bnamespace\b", head) or re.search(r"\b(class|struct|union|enum)\b[^()=]*$", head):
                scopes.append("type")
            elif FUNCTION_HEAD.search(head):
                scopes.append("function")
            else:
                scopes.append("block")
            head_start = pos
        elif c in "};":
            if c == "}" and scopes:
                scopes.pop()
            head_start = pos
        elif "function" in scopes:
            end = statement_end(code, i)
            found.append((code.count("\n", 0, i) + 1, code[i:end]))
            pos = end


@functools.lru_cache(maxsize=None)
def scanned():
    """(path relative to src, line, statement) over every source file."""
    return [(path.relative_to(SRC), line, statement)
            for path in sorted(SRC.rglob("*"))
            if path.suffix in (".cpp", ".hpp") and "generated" not in path.parts
            for line, statement in once_initialisers(path.read_text())]


def findings(pattern):
    out = []
    for path, line, statement in scanned():
        if pattern.search(statement):
            what = " ".join(statement.split())[:90]
            if f"{path.name}:{what}" not in VETTED:
                out.append(f"{path}:{line}: {what}")
    return out


def test_the_scanner_finds_each_form():
    # The shapes the check is for, and the ones it must leave alone.
    text = """
    namespace a { static PyObject* kept = nullptr; }
    struct S { static inline PyObject* slot = nullptr; };
    PyObject* seq() {
      static PyObject* t = [] { return py::module_::import("collections.abc").ptr(); }();
      return t;
    }
    void hooks() {
      static std::once_flag once;
      std::call_once(once, [] { pthread_atfork(nullptr, nullptr, child); });
      if (x) { static const bool made = PyType_Ready(&type) == 0; }
      static const Table& table = *new Table();
    }
    """
    got = [" ".join(s.split())[:30] for _, s in once_initialisers(text)]
    assert got == ["static PyObject* t = [] { retu", "static std::once_flag once;",
                   "std::call_once(once, [] { pthr", "static const bool made = PyTyp",
                   "static const Table& table = *n"]
    calls = [s for _, s in once_initialisers(text) if CALLS_PYTHON.search(s)]
    forks = [s for _, s in once_initialisers(text) if FORK_HANDLERS.search(s)]
    assert len(calls) == 2 and len(forks) == 1


def test_no_lazily_made_object_calls_into_python():
    assert findings(CALLS_PYTHON) == []


def test_no_lazily_made_object_registers_fork_handlers():
    assert findings(FORK_HANDLERS) == []


# A function-local static that is neither a constant expression, nor a pointer or reference
# (to an object made with `new` and never deleted), nor a scalar, has a destructor that runs
# while the process ends, when another thread may still read it.
IMMORTAL = re.compile(r"\bconstexpr\b|\bconstinit\b|[*&]\s*\w+\s*(=|;|\{|\[)|"
                      r"static\s+(QUARNEL_THREAD_LOCAL\s+)?(const\s+)?"
                      r"(bool|char|int|unsigned|long|double|float|"
                      r"std::size_t|std::u?int\d+_t|std::atomic<[^>]*>|std::once_flag)\s")


# Arrays of plain C structs (names, function pointers): nothing to destroy.
PLAIN = {"font_cmapdb.cpp:preds", "layout_objects.cpp:dict_getset", "layout_objects.cpp:getters",
         "layout_objects.cpp:get_text"}


def test_process_wide_tables_are_never_destroyed():
    mortal = []
    for path, line, statement in scanned():
        declared = statement.split("=")[0]
        name = re.findall(r"(\w+)\s*(?:\[\s*\])?\s*$", declared)
        if (not statement.startswith("static") or IMMORTAL.search(declared + "=")
                or f"{path.name}:{name[0] if name else ''}" in PLAIN):
            continue
        mortal.append(f"{path}:{line}: {' '.join(statement.split())[:90]}")
    assert mortal == []
