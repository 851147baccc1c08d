"""A str naming a file or folder names what open() would open for it (os.fsencode), whatever the
name's bytes: a name that is not UTF-8, as os.listdir hands it out (its odd bytes as
U+DC80..U+DCFF), reaches the same file on every path argument, and a message that names it shows
it as repr() shows the str. Which types each argument takes is unchanged: a bytes object given
to the parsers or repair_pdf is data, and path and output_dir take a str only."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import _quarnel
from _paths import FIXTURES

SAMPLE = FIXTURES / "sample" / "sample.pdf"
JPG = FIXTURES / "images" / "picture-jpg.pdf"

# Names as the system holds them: not UTF-8 (Latin-1, a cut sequence, an encoded surrogate,
# bytes no UTF-8 has), and UTF-8 for comparison.
NAMES = [b"caf\xe9.pdf", b"a\xe2\x82b.pdf", b"\xed\xb3\xa9.pdf", b"\xff\xfe it's.pdf",
         "café.pdf".encode()]
NAME_IDS = ["latin-1", "cut", "encoded surrogate", "no utf-8 byte", "utf-8"]


def listed(folder, name):
    """The str os.listdir gives for the entry `name` (bytes) of `folder`."""
    entries = [e for e in os.listdir(str(folder)) if os.fsencode(e) == name]
    assert len(entries) == 1
    return os.path.join(str(folder), entries[0])


def file_named(folder, name, data):
    with open(os.path.join(os.fsencode(folder), name), "wb") as f:
        f.write(data)
    return listed(folder, name)


def folder_named(folder, name):
    os.mkdir(os.path.join(os.fsencode(folder), name))
    return listed(folder, name)


# Every argument of the public API that names a file to read: (call, what it gives).
READERS = {
    "extract_text_from_path": lambda p: _quarnel.extract_text_from_path(p),
    "extract_pages_from_path": lambda p: len(_quarnel.extract_pages_from_path(p)),
    "extract_pages_with_images_from_path":
        lambda p: len(_quarnel.extract_pages_with_images_from_path(p, p + ".images")),
    "PDFDocument.from_path": lambda p: _quarnel.PDFDocument.from_path(p).page_count(),
    "PSBaseParser": lambda p: _quarnel.PSBaseParser(p).nexttoken(),
    "PSStackParser": lambda p: _quarnel.PSStackParser(p).nextobject(),
    "PDFParser": lambda p: _quarnel.PDFParser(p).get_data(),
    "PDFParser (path object)": lambda p: _quarnel.PDFParser(Path(p)).get_data(),
    "repair_pdf": lambda p: _quarnel.repair_pdf(p),
    "repair_pdf (path object)": lambda p: _quarnel.repair_pdf(Path(p)),
}


@pytest.mark.parametrize("name", NAMES, ids=NAME_IDS)
@pytest.mark.parametrize("reader", READERS, ids=list(READERS))
def test_every_reader_reads_a_file_by_the_str_listdir_gives(tmp_path, reader, name):
    path = file_named(tmp_path, name, SAMPLE.read_bytes())
    assert READERS[reader](path) == READERS[reader](str(SAMPLE))


@pytest.mark.parametrize("name", NAMES, ids=NAME_IDS)
def test_parser_gives_back_the_str_it_was_given(tmp_path, name):
    path = file_named(tmp_path, name, SAMPLE.read_bytes())
    assert _quarnel.PDFParser(path).get_path() == path
    assert _quarnel.PDFParser(Path(path)).get_path() == path
    # A file object's name is the file's path too.
    with open(path, "rb") as f:
        assert _quarnel.PDFParser(f).get_path() == path


def image_files(folder):
    return sorted(os.listdir(os.fsencode(folder)))


# Every argument of the public API that names a folder to write into.
WRITERS = {
    "extract_pages_with_images":
        lambda d: _quarnel.extract_pages_with_images(JPG.read_bytes(), d),
    "extract_pages_with_images_from_path":
        lambda d: _quarnel.extract_pages_with_images_from_path(str(JPG), d),
    "ImageWriter": lambda d: _quarnel.ImageWriter(d).export_image(
        "Im0", _quarnel.PDFDocument(JPG.read_bytes()).getobj(7)),
}


@pytest.mark.parametrize("name", NAMES[:1] + NAMES[-1:], ids=["latin-1", "utf-8"])
@pytest.mark.parametrize("writer", WRITERS, ids=list(WRITERS))
@pytest.mark.parametrize("made", [False, True], ids=["existing folder", "new folder"])
def test_every_writer_writes_into_a_folder_by_the_str_listdir_gives(tmp_path, writer, name, made):
    named = folder_named(tmp_path, name)
    # A folder that is missing is made under the name the str stands for.
    folder = os.path.join(named, "made") if made else named
    WRITERS[writer](folder)
    written = image_files(folder)
    assert len(written) == 1 and written[0].endswith(b".jpg")
    with open(os.path.join(os.fsencode(folder), written[0]), "rb") as f:
        assert f.read() == (FIXTURES / "images" / "picture.jpg").read_bytes()
    # Nothing lands beside it under another name.
    assert os.listdir(str(tmp_path)) == [os.path.basename(named)]


OPENERS = {
    "extract_text_from_path": lambda p: _quarnel.extract_text_from_path(p),
    "extract_pages_from_path": lambda p: _quarnel.extract_pages_from_path(p),
    "extract_pages_with_images_from_path":
        lambda p: _quarnel.extract_pages_with_images_from_path(p, p + ".images"),
    "PDFDocument.from_path": lambda p: _quarnel.PDFDocument.from_path(p),
}


@pytest.mark.parametrize("name", NAMES, ids=NAME_IDS)
def test_messages_show_the_name_as_repr_shows_the_str(tmp_path, name):
    # A missing file, named by the str a listed name would have.
    missing = os.path.join(str(tmp_path), os.fsdecode(name))
    for call_name, call in OPENERS.items():
        with pytest.raises(ValueError) as e:
            call(missing)
        assert str(e.value) == f"Failed to open PDF: No such file or directory: {missing!r}", \
            call_name
    # An empty file, and a folder where one is written into.
    (tmp_path / "e").mkdir()
    empty = file_named(tmp_path / "e", name, b"")
    with pytest.raises(ValueError) as e:
        _quarnel.PDFDocument.from_path(empty)
    assert str(e.value) == f"Failed to parse PDF: Empty file: {empty!r}"
    blocked = os.path.join(empty, "sub")
    with pytest.raises(ValueError) as e:
        _quarnel.ImageWriter(blocked)
    assert str(e.value) == f"Failed to create ImageWriter: io error: Not a directory: {blocked!r}"
    # The parsers say why a str names no file after the words callers match on.
    with pytest.raises(TypeError) as e:
        _quarnel.PDFParser(missing)
    assert str(e.value) == ("expected bytes-like object, file-like object, or path-like; "
                            f"No such file or directory: {missing!r}")


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file: no permission error")
def test_parser_read_failure_names_the_file(tmp_path):
    path = file_named(tmp_path, NAMES[0], SAMPLE.read_bytes())
    os.chmod(path, 0)
    with pytest.raises(ValueError) as e:
        _quarnel.PDFParser(path)
    assert str(e.value) == f"failed to read {path}: Permission denied"


def test_types_stay_as_they_were(tmp_path):
    path = file_named(tmp_path, NAMES[0], SAMPLE.read_bytes())
    # bytes are data to the parsers and repair_pdf, never a name.
    assert _quarnel.PDFParser(os.fsencode(path)).get_data() == os.fsencode(path)
    assert _quarnel.PDFParser(os.fsencode(path)).get_path() is None
    # path and output_dir take a str only.
    for call in (lambda: _quarnel.extract_text_from_path(os.fsencode(path)),
                 lambda: _quarnel.PDFDocument.from_path(Path(path)),
                 lambda: _quarnel.extract_pages_with_images(JPG.read_bytes(), os.fsencode(path)),
                 lambda: _quarnel.ImageWriter(Path(str(tmp_path)))):
        with pytest.raises(TypeError, match="expected str"):
            call()
    # A character no name can hold is refused as open() refuses it.
    for call in (lambda p: open(p, "rb"), _quarnel.extract_text_from_path):
        with pytest.raises(UnicodeEncodeError):
            call(str(tmp_path / "\ud800.pdf"))


CMAP_FROM_PACKAGE = """
import sys, vexolith, _quarnel
assert vexolith.__file__.startswith(sys.argv[1]), vexolith.__file__
print(_quarnel.CMapDB.get_cmap("78-EUC-H").decode(b"\\x21\\x21"))
"""


def test_character_maps_beside_a_package_in_a_folder_not_named_in_utf8(tmp_path):
    import vexolith
    folder = os.path.join(os.fsencode(tmp_path), b"lib\xe9")
    os.mkdir(folder)
    os.symlink(os.path.dirname(os.fsencode(vexolith.__file__)), os.path.join(folder, b"vexolith"))
    env = {k: v for k, v in os.environ.items() if k != "CMAP_PATH"}
    # The child imports the extension this process runs (a sanitizer build's is on no path of
    # the interpreter's own), with the package from the folder ahead of it.
    env["PYTHONPATH"] = os.pathsep.join([os.fsdecode(folder), os.path.dirname(_quarnel.__file__)])
    proc = subprocess.run([sys.executable, "-c", CMAP_FROM_PACKAGE, os.fsdecode(folder)],
                          capture_output=True, text=True, timeout=60, env=env)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout == f"{_quarnel.CMapDB.get_cmap('78-EUC-H').decode(b'!!')}\n"
