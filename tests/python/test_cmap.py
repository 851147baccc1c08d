"""Character maps from Python: CMapDB over the shipped data files and over small hand-made
ones, and the CMap, IdentityCMap, IdentityCMapByte and UnicodeMap classes."""
import gzip
import json
import os
import subprocess
import sys

import pytest

import _quarnel as q
from _paths import REPO_ROOT

POPPLER_CMAP = "/usr/share/poppler/cMap"
GENERATOR = REPO_ROOT / "tools" / "gen_cmap_data.py"


def poppler_missing():
    if not os.path.isdir(POPPLER_CMAP):
        return "poppler-data is not installed (apt-get install poppler-data)"
    return None


def write_map(folder, name, doc):
    raw = doc if isinstance(doc, bytes) else json.dumps(doc).encode()
    (folder / (name + ".json.gz")).write_bytes(gzip.compress(raw))


@pytest.fixture
def cmap_dir(tmp_path, monkeypatch):
    folder = tmp_path / "maps"
    folder.mkdir()
    monkeypatch.setenv("CMAP_PATH", str(folder))
    return folder


# ---- identity names and predicates ----

def test_identity_names_need_no_file():
    assert isinstance(q.CMapDB.get_cmap("Identity-V"), q.IdentityCMap)
    assert isinstance(q.CMapDB.get_cmap("DLIdent-H"), q.IdentityCMap)
    assert isinstance(q.CMapDB.get_cmap("OneByteIdentityH"), q.IdentityCMapByte)
    assert isinstance(q.CMapDB.get_cmap("Identity-H\0"), q.IdentityCMap)
    assert q.CMapDB.is_identity_cmap("Identity-H") is True
    assert q.CMapDB.is_identity_cmap("Identity-H\0") is False
    assert q.CMapDB.is_identity_cmap("identity-h") is False
    assert q.CMapDB.is_identity_cmap_byte("OneByteIdentityV") is True
    assert q.CMapDB.is_vertical("UniJIS-UCS2-V") is True
    assert q.CMapDB.is_vertical("UniJIS-UCS2-H") is False
    assert q.CMapDB.is_cjk_2byte_cmap("UniJIS-UCS2-H") is True
    assert q.CMapDB.is_cjk_2byte_cmap("Identity-H") is False


def test_cmapdb_arguments_and_no_constructor():
    with pytest.raises(TypeError):
        q.CMapDB()
    with pytest.raises(TypeError, match="name"):
        q.CMapDB.get_cmap(b"Identity-H")
    with pytest.raises(TypeError, match="vertical"):
        q.CMapDB.get_unicode_map("Adobe-Japan1", 1)


def test_without_vexolith_identity_works_and_files_raise_the_import_error(cmap_dir):
    write_map(cmap_dir, "X", {"CODE2CID": {}})
    code = (
        "import sys; sys.modules['vexolith'] = None\n"
        "import _quarnel as q\n"
        "assert type(q.CMapDB.get_cmap('Identity-V')).__name__ == 'IdentityCMap'\n"
        "try:\n"
        "    q.CMapDB.get_cmap('X')\n"
        "except ImportError:\n"
        "    print('import error')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60, env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "import error"


# ---- the search ----

def test_cmap_path_wins_over_the_package_folder(cmap_dir):
    write_map(cmap_dir, "90ms-RKSJ-H", {"CODE2CID": {"65": 7}})
    cmap = q.CMapDB.get_cmap("90ms-RKSJ-H")
    assert cmap.code2cid == {65: 7}
    assert repr(cmap) == "<CMap: 90ms-RKSJ-H>"


def test_names_outside_the_folders_are_not_found(cmap_dir, tmp_path):
    write_map(tmp_path, "outside", {"CODE2CID": {}})
    (cmap_dir / "link.json.gz").symlink_to(tmp_path / "outside.json.gz")
    for name in ["../outside", str(tmp_path / "outside"), "link", "nothing-here"]:
        with pytest.raises(KeyError) as err:
            q.CMapDB.get_cmap(name)
        assert err.value.args[0] == f"CMap not found: {name}"
    # A sibling folder whose name starts with the search folder's name is outside it too.
    sibling = tmp_path / "maps2"
    sibling.mkdir()
    write_map(sibling, "s", {"CODE2CID": {}})
    with pytest.raises(KeyError):
        q.CMapDB.get_cmap("../maps2/s")


def test_a_subfolder_inside_the_search_folder_is_reached(cmap_dir):
    (cmap_dir / "sub").mkdir()
    write_map(cmap_dir / "sub", "m", {"CODE2CID": {"1": 2}})
    assert q.CMapDB.get_cmap("sub/m").decode(b"\x01") == (2,)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads a file whatever its mode")
def test_an_unreadable_file_fails_without_trying_the_next_folder(cmap_dir):
    write_map(cmap_dir, "90ms-RKSJ-H", {"CODE2CID": {}})
    (cmap_dir / "90ms-RKSJ-H.json.gz").chmod(0)
    with pytest.raises(ValueError, match="^failed to open .*90ms-RKSJ-H.json.gz: "):
        q.CMapDB.get_cmap("90ms-RKSJ-H")


# ---- the data format ----

CODE2CID_ERRORS = [
    ({"CODE2CID": {"256": 1}}, "CODE2CID key out of range: 256"),
    ({"CODE2CID": {"70000": 1}}, "CODE2CID key is not int: 70000"),
    ({"CODE2CID": {"-1": 1}}, "CODE2CID key is not int: -1"),
    ({"CODE2CID": {"": 1}}, "CODE2CID key is not int: "),
    ({"CODE2CID": {"1": -1}}, "CODE2CID values must be objects or integers"),
    ({"CODE2CID": {"1": 1.0}}, "CODE2CID values must be objects or integers"),
    ({"CODE2CID": {"1": "2"}}, "CODE2CID values must be objects or integers"),
    ({"CODE2CID": {"1": None}}, "CODE2CID values must be objects or integers"),
    ({"CODE2CID": {"1": 2**32}}, "CODE2CID cid out of range"),
    ({"CODE2CID": []}, "CODE2CID must be an object"),
    ({"CODE2CID": {"1": {"2": []}}}, "CODE2CID values must be objects or integers"),
    ({}, "CODE2CID missing from CMap data"),
    ([1], "CODE2CID missing from CMap data"),
    # Keys are visited in byte order of their text: "10" before "9".
    ({"CODE2CID": {"9": 2**40, "10": "x"}}, "CODE2CID values must be objects or integers"),
]


@pytest.mark.parametrize("doc,message", CODE2CID_ERRORS)
def test_code_tree_errors(cmap_dir, doc, message):
    write_map(cmap_dir, "bad", doc)
    with pytest.raises(ValueError) as err:
        q.CMapDB.get_cmap("bad")
    assert str(err.value) == message


def test_key_order_decides_the_reported_failure(cmap_dir):
    write_map(cmap_dir, "bad", {"CODE2CID": {"9": "x", "300": 1}})
    with pytest.raises(ValueError, match="^CODE2CID key out of range: 300$"):
        q.CMapDB.get_cmap("bad")


def test_code_tree_keys_values_and_writing_mode(cmap_dir):
    write_map(cmap_dir, "ok-V", {"CODE2CID": {"+65": 1, "0066": 2, "129": {"64": 633}},
                                 "IS_VERTICAL": "no"})
    cmap = q.CMapDB.get_cmap("ok-V")
    assert cmap.decode(b"AB\x81\x40") == (1, 2, 633)
    assert cmap.attrs == {"CMapName": "ok-V", "WMode": "1"}
    assert cmap.code2cid == {65: 1, 66: 2, 129: {64: 633}}
    write_map(cmap_dir, "ok-H", {"CODE2CID": {}, "IS_VERTICAL": True})
    assert q.CMapDB.get_cmap("ok-H").attrs == {"CMapName": "ok-H", "WMode": "1"}
    write_map(cmap_dir, "empty", {"CODE2CID": {}})
    empty = q.CMapDB.get_cmap("em\0pty")
    assert empty.decode(b"abc") == ()
    assert empty.attrs == {"CMapName": "empty"}


def test_broken_files(cmap_dir):
    (cmap_dir / "notgz.json.gz").write_bytes(b"plain text")
    write_map(cmap_dir, "trailing", b'{"CODE2CID": {}} x')
    truncated = gzip.compress(json.dumps({"CODE2CID": {"1": 1}}).encode())[:-12]
    (cmap_dir / "truncated.json.gz").write_bytes(truncated)
    for name in ["notgz", "trailing", "truncated"]:
        with pytest.raises(ValueError, match=f"^failed to parse .*{name}.json.gz: "):
            q.CMapDB.get_cmap(name)
    # Only the first gzip member is read.
    two = gzip.compress(b'{"CODE2CID": {"1": 5}}') + gzip.compress(b"garbage")
    (cmap_dir / "two.json.gz").write_bytes(two)
    assert q.CMapDB.get_cmap("two").decode(b"\x01") == (5,)


PEAK_RSS = """
import gzip, resource, sys
import _quarnel as q
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
got = getattr(q.CMapDB, sys.argv[1])(sys.argv[2])
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(after - before)
"""


@pytest.mark.parametrize("method, name, doc", [
    ("get_cmap", "m", b'{"BIG": [%s], "CODE2CID": {"1": 7}, "X": {"a": [[1], {"b": 2}]}}'),
    ("get_unicode_map", "to-unicode-u", b'{"CID2UNICHR_H": {"3": "x"}, "BIG": [%s]}'),
])
def test_unknown_keys_are_read_past_without_being_kept(cmap_dir, method, name, doc):
    # Five million elements: about 200 MB of memory when kept, a few kilobytes of gzip.
    write_map(cmap_dir, name, doc % b",".join([b"0"] * 5_000_000))
    assert len((cmap_dir / (name + ".json.gz")).read_bytes()) < 100_000
    out = subprocess.run([sys.executable, "-c", PEAK_RSS, method, name.replace("to-unicode-", "")],
                         capture_output=True, text=True, timeout=120,
                         env={**os.environ, "CMAP_PATH": str(cmap_dir)})
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) < 40_000  # kilobytes
    if method == "get_cmap":
        assert q.CMapDB.get_cmap(name).decode(b"\x01") == (7,)
    else:
        assert q.CMapDB.get_unicode_map("u").get_unichr(3) == "x"


@pytest.mark.parametrize("doc, message", [
    (b'{"X": ' + b"[" * 600 + b"]" * 600 + b', "CODE2CID": {}}', "nested too deeply"),
    (b'{"CODE2CID": {"1": [1, 2]}}', None),  # arrays are never kept: not a value of the tree
])
def test_hostile_shapes_are_refused(cmap_dir, doc, message):
    write_map(cmap_dir, "h", doc)
    with pytest.raises(ValueError) as err:
        q.CMapDB.get_cmap("h")
    if message:
        assert message in str(err.value)


def test_unicode_map_file(cmap_dir):
    write_map(cmap_dir, "to-unicode-T", {"CID2UNICHR_H": {"7": "a", "07": "b", "+8": "\u3042"}})
    umap = q.CMapDB.get_unicode_map("T")
    assert umap.get_unichr(7) == "a" and umap.get_unichr(8) == "\u3042"
    assert umap.cid2unichr == {7: "a", 8: "\u3042"}
    assert umap.cid2unichr is umap.cid2unichr
    assert repr(umap) == "<UnicodeMap: T>"
    with pytest.raises(ValueError, match="^CID2UNICHR_V missing from Unicode map$"):
        q.CMapDB.get_unicode_map("T", True)
    with pytest.raises(KeyError) as err:
        q.CMapDB.get_unicode_map("Nope")
    assert err.value.args[0] == "CMap not found: to-unicode-Nope"
    for doc, message in [
        ({"CID2UNICHR_H": []}, "CID2UNICHR must be an object"),
        ({"CID2UNICHR_H": {"x": "a"}}, "CID2UNICHR key is not int: x"),
        ({"CID2UNICHR_H": {"4294967296": "a"}}, "CID2UNICHR key is not int: 4294967296"),
        ({"CID2UNICHR_H": {"1": 1}}, "CID2UNICHR values must be strings"),
    ]:
        write_map(cmap_dir, "to-unicode-B", doc)
        with pytest.raises(ValueError) as e:
            q.CMapDB.get_unicode_map("B")
        assert str(e.value) == message


def test_no_cache_between_calls(cmap_dir):
    write_map(cmap_dir, "m", {"CODE2CID": {"1": 1}})
    first = q.CMapDB.get_cmap("m")
    write_map(cmap_dir, "m", {"CODE2CID": {"1": 2}})
    second = q.CMapDB.get_cmap("m")
    assert first is not second
    assert (first.decode(b"\x01"), second.decode(b"\x01")) == ((1,), (2,))


# ---- the classes ----

def test_new_maps_and_views():
    cmap = q.CMap()
    assert cmap.decode(b"\x00\x41") == ()
    assert repr(cmap) == "<CMap: ?>"
    assert cmap.attrs == {}
    cmap.attrs["k"] = "v"
    assert cmap.attrs == {"k": "v"}
    assert q.IdentityCMap().decode(b"\x00\x41\x01") == (65,)
    assert q.IdentityCMapByte(vertical=True).decode(bytearray(b"\x00\x41")) == (0, 65)
    assert q.IdentityCMap().decode(memoryview(b"\x00\x01\x00\x02")[1::2]) == (258,)
    umap = q.UnicodeMap()
    assert umap.get_unichr(5) is None and umap.cid2unichr == {}
    assert repr(umap) == "<UnicodeMap: ?>"
    with pytest.raises(OverflowError):
        umap.get_unichr(-1)
    with pytest.raises(TypeError):
        umap.get_unichr("5")
    with pytest.raises(TypeError):
        q.CMap(1)
    with pytest.raises(TypeError, match="vertical"):
        q.IdentityCMap(1)
    for obj, label in [(q.CMap(), "CMap.decode"), (q.IdentityCMap(), "IdentityCMap.decode"),
                       (q.IdentityCMapByte(), "IdentityCMapByte.decode")]:
        with pytest.raises(TypeError, match=f"^{label} expects a bytes-like object$"):
            obj.decode("text")


# ---- the shipped CID-to-Unicode tables ----

# Unicode 17.0 blocks: CJK Unified Ideographs with its extensions A to J; CJK Radicals Supplement
# with Kangxi Radicals; CJK Compatibility Ideographs with its supplement.
UNIFIED = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0x20000, 0x2A6DF), (0x2A700, 0x2EE5F),
           (0x30000, 0x3347F)]
RADICAL_OR_COMPAT = [(0x2E80, 0x2FDF), (0xF900, 0xFAFF), (0x2F800, 0x2FA1F)]
# Collection -> the UTF-16 maps whose inverse its to-unicode file is.
UTF16_MAPS = {"Adobe-CNS1": "UniCNS-UTF16", "Adobe-GB1": "UniGB-UTF16",
              "Adobe-Japan1": "UniJIS-UTF16", "Adobe-KR": "UniAKR-UTF16",
              "Adobe-Korea1": "UniKS-UTF16"}


def in_blocks(text, blocks):
    return len(text) == 1 and any(lo <= ord(text) <= hi for lo, hi in blocks)


def preferred(texts):
    """The text of a CID among those of the codes reaching it, listed lowest code first."""
    if any(in_blocks(t, UNIFIED) for t in texts):
        texts = [t for t in texts if not in_blocks(t, RADICAL_OR_COMPAT)]
    return texts[0]


def shipped_data_folder():
    import vexolith
    from pathlib import Path
    return Path(vexolith.__file__).parent / "cmap"


def leaves(tree, prefix=b""):
    for byte, value in tree.items():
        if isinstance(value, dict):
            yield from leaves(value, prefix + bytes([byte]))
        else:
            yield prefix + bytes([byte]), value


def shipped_reach(name):
    """CID -> the texts of the codes that reach it in a shipped UTF-16 map."""
    reach = {}
    for code, cid in leaves(q.CMapDB.get_cmap(name).code2cid):
        if len(code) % 2 == 0:
            reach.setdefault(cid, []).append(code.decode("utf-16-be"))
    return reach


def test_no_cid_reads_as_a_radical_where_a_unified_ideograph_reaches_it(monkeypatch):
    # A radical or compatibility ideograph for 一 or 雨 breaks search and copy of the text; the
    # unified ideograph is the character the glyph is.
    monkeypatch.delenv("CMAP_PATH", raising=False)
    folder = shipped_data_folder()
    shipped = sorted(p.name[len("to-unicode-"):-len(".json.gz")]
                     for p in folder.glob("to-unicode-*.json.gz"))
    assert shipped == sorted(UTF16_MAPS)
    wrong, contested = {}, {}
    for collection, uni in sorted(UTF16_MAPS.items()):
        horizontal = shipped_reach(uni + "-H")
        tables = [("H", horizontal)]
        if (folder / (uni + "-V.json.gz")).exists():
            # The vertical table falls back to the horizontal text where the -V map has no code.
            tables.append(("V", {**horizontal, **shipped_reach(uni + "-V")}))
        for key, reach in tables:
            table = q.CMapDB.get_unicode_map(collection, key == "V").cid2unichr
            both = [cid for cid, texts in reach.items()
                    if any(in_blocks(t, UNIFIED) for t in texts)
                    and any(in_blocks(t, RADICAL_OR_COMPAT) for t in texts)]
            contested[collection, key] = len(both)
            bad = [f"{cid}:U+{ord(table[cid]):04X}" for cid in sorted(both)
                   if in_blocks(table.get(cid, ""), RADICAL_OR_COMPAT)]
            if bad:
                wrong[f"{collection} {key}"] = (len(bad), bad[:3])
    assert not wrong, "\n".join(f"{k}: {n} CIDs, as {' '.join(ex)}"
                                 for k, (n, ex) in wrong.items())
    assert all(contested.values()) and len(contested) == 9


@pytest.mark.parametrize("collection, vertical, cid, text", [
    ("Adobe-Japan1", False, 1200, "\u4e00"),       # not U+2F00 KANGXI RADICAL ONE
    ("Adobe-Japan1", False, 13856, "\u4ebb"),      # not U+2E85
    ("Adobe-Japan1", True, 1229, "\u96e8"),        # the vertical table: 雨, not U+2FAC
    ("Adobe-GB1", False, 982, "\u516b"),
    ("Adobe-CNS1", False, 537, "\u4e36"),          # over a radical and a private-use code
    ("Adobe-Korea1", False, 4458, "\u529b"),       # over a radical and U+F98A
    ("Adobe-KR", False, 14238, "\u4e00"),
    # Without a unified ideograph the lowest code stays: a radical over a compatibility
    # ideograph, Extension B over the compatibility supplement, and the symbols.
    ("Adobe-Japan1", False, 15398, "\u2ea4"),
    ("Adobe-Japan1", False, 14109, "\U00020984"),
    ("Adobe-Japan1", False, 129, "\u00af"),        # not U+02C9 or U+0304
    ("Adobe-CNS1", True, 195, "\u00af"),           # not U+203E
    ("Adobe-GB1", False, 108, "\u2026"),           # not U+22EF
    ("Adobe-Japan1", True, 7897, "\u2026"),        # not U+FE19 PRESENTATION FORM
])
def test_shipped_cid_texts(collection, vertical, cid, text, monkeypatch):
    monkeypatch.delenv("CMAP_PATH", raising=False)
    assert q.CMapDB.get_unicode_map(collection, vertical).get_unichr(cid) == text


# ---- the shipped data against Debian's source files ----

def source_path(name):
    for reg in sorted(os.listdir(POPPLER_CMAP)):
        path = os.path.join(POPPLER_CMAP, reg, name)
        if os.path.isfile(path):
            return path
    raise FileNotFoundError(name)


def source_codes(name, notdef=True):
    """(codes: bytes -> CID, WMode, CMapType) of a source CMap, read here independently of the
    generator: `usecmap` first, then the file's own cidrange and cidchar entries; notdefrange
    and notdefchar entries (every code of a range to the one CID) only where nothing else maps
    the code."""
    words = []
    for line in open(source_path(name), "rb").read().decode("latin-1").splitlines():
        words += line.split("%", 1)[0].split()
    codes, notdefs, wmode, cmap_type = {}, {}, 0, None
    i = 0
    while i < len(words):
        w = words[i]
        if w == "usecmap":
            base, _, _ = source_codes(words[i - 1].lstrip("/"), notdef=False)
            codes.update(base)
            notdefs.update(source_codes(words[i - 1].lstrip("/"))[0])
        elif w == "def" and words[i - 2] in ("/WMode", "/CMapType"):
            if words[i - 2] == "/WMode":
                wmode = int(words[i - 1])
            else:
                cmap_type = int(words[i - 1])
        elif w.startswith("begin") and w[5:] in ("cidrange", "cidchar", "notdefrange",
                                                   "notdefchar"):
            kind = w[5:]
            end = words.index("end" + kind, i)
            entries = words[i + 1:end]
            into = notdefs if kind.startswith("notdef") else codes
            width = 3 if kind.endswith("range") else 2
            for k in range(0, len(entries), width):
                lo = bytes.fromhex(entries[k].strip("<>"))
                if width == 2:
                    into[lo] = int(entries[k + 1])
                    continue
                hi = bytes.fromhex(entries[k + 1].strip("<>"))
                first = int(entries[k + 2])
                a, b = int.from_bytes(lo, "big"), int.from_bytes(hi, "big")
                for v in range(a, b + 1):
                    into[v.to_bytes(len(lo), "big")] = first if into is notdefs else first + v - a
            i = end
        i += 1
    if notdef:
        codes = {**notdefs, **codes}
    return codes, wmode, cmap_type


@pytest.mark.skipif(poppler_missing() is not None, reason=str(poppler_missing()))
@pytest.mark.parametrize("name", ["90ms-RKSJ-H", "90ms-RKSJ-V", "UniJIS-UCS2-H", "UniGB-UCS2-H",
                                  "KSCms-UHC-H", "ETen-B5-H", "GBK-EUC-H", "UniKS-UTF16-H",
                                  "UniCNS-UTF16-V"])
def test_shipped_cmaps_decode_as_the_source_defines(name, monkeypatch):
    monkeypatch.delenv("CMAP_PATH", raising=False)
    codes, wmode, _ = source_codes(name)
    cmap = q.CMapDB.get_cmap(name)
    assert cmap.attrs.get("WMode") == ("1" if wmode == 1 else None)
    wrong = [c.hex() for c, cid in codes.items() if cmap.decode(c) != (cid,)]
    assert wrong == []
    joined = b"".join(list(codes)[:200])
    assert cmap.decode(joined) == tuple(codes[c] for c in list(codes)[:200])


@pytest.mark.skipif(poppler_missing() is not None, reason=str(poppler_missing()))
@pytest.mark.parametrize("ordering,uni", [("Japan1", "UniJIS-UTF16"), ("GB1", "UniGB-UTF16"),
                                          ("CNS1", "UniCNS-UTF16"), ("Korea1", "UniKS-UTF16")])
def test_shipped_unicode_maps(ordering, uni, monkeypatch):
    monkeypatch.delenv("CMAP_PATH", raising=False)
    umap = q.CMapDB.get_unicode_map("Adobe-" + ordering)
    assert repr(umap) == f"<UnicodeMap: Adobe-{ordering}>"
    codes, _, _ = source_codes(uni + "-H")
    for ch in "A\u4e2d\u3002":
        code = ch.encode("utf-16-be")
        if code in codes:
            assert umap.get_unichr(codes[code]) == ch
    assert umap.get_unichr(34) == "A"
    # Notdef codes (the controls) give no text: CID 1 is the space, not U+0000.
    assert umap.get_unichr(1) == " "
    vmap = q.CMapDB.get_unicode_map("Adobe-" + ordering, vertical=True)
    chosen = {}
    for suffix in ("-H", "-V"):
        some, _, _ = source_codes(uni + suffix, notdef=False)
        reach = {}
        for code in sorted(some, key=lambda c: (len(c), c)):
            reach.setdefault(some[code], []).append(code.decode("utf-16-be"))
        chosen[suffix] = {cid: preferred(texts) for cid, texts in reach.items()}
    horizontal = umap.cid2unichr
    assert horizontal == chosen["-H"]
    # A CID that only the horizontal map reaches keeps its horizontal text.
    only_h = set(horizontal) - set(chosen["-V"])
    assert only_h
    assert vmap.cid2unichr == {**{cid: horizontal[cid] for cid in only_h}, **chosen["-V"]}
    assert set(vmap.cid2unichr) >= set(horizontal)


@pytest.mark.skipif(poppler_missing() is not None, reason=str(poppler_missing()))
@pytest.mark.parametrize("name", ["UniJIS-UCS2-H", "UniGB-UTF16-H", "UniCNS-UCS2-H",
                                  "UniKS-UTF16-V", "78-EUC-H", "90ms-RKSJ-H"])
def test_control_codes_decode_as_the_source_defines(name, monkeypatch):
    monkeypatch.delenv("CMAP_PATH", raising=False)
    codes, _, _ = source_codes(name)
    cmap = q.CMapDB.get_cmap(name)
    width = len(next(iter(codes)))
    controls = [bytes(width - 1) + bytes([c]) for c in range(0x20)]
    expected = [(codes[c],) if c in codes else () for c in controls]
    assert [cmap.decode(c) for c in controls] == expected
    assert any(expected)


def test_license_notice_ships_beside_the_data():
    import vexolith
    from pathlib import Path
    folder = Path(vexolith.__file__).parent / "cmap"
    notice = (folder / "LICENSE-Adobe-CMaps.txt").read_text()
    assert "Copyright 1990-" in notice and "Adobe" in notice
    assert "Redistributions in binary form must reproduce the above" in notice
    pyproject = (REPO_ROOT / "pyproject.toml").read_text()
    assert '"python/vexolith"' in pyproject  # the whole folder goes into the wheel


@pytest.mark.skipif(poppler_missing() is not None, reason=str(poppler_missing()))
def test_generator_reproduces_committed_files():
    out = subprocess.run([sys.executable, str(GENERATOR), "--check", "90ms-RKSJ-H.json.gz",
                          "ETen-B5-V.json.gz", "to-unicode-Adobe-Korea1.json.gz"],
                         capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stdout + out.stderr
