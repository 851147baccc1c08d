"""Layout objects read the laid-out page in place: their instance dictionaries appear, with the
entries of their kind in order, whichever way they are first looked at; yielded objects and
iterators keep what they need when the page list is gone; converters give the same output
whether or not the page was iterated first."""
import gc
import io
import weakref

import pytest

import _quarnel
from _paths import FIXTURES

SAMPLE = FIXTURES / "sample" / "sample.pdf"
BOX_KEYS = ["x0", "y0", "x1", "y1", "width", "height", "bbox"]
CHAR_KEYS = BOX_KEYS + ["adv", "size", "fontname", "matrix", "upright", "mcid", "tag", "text",
                        "non_stroking_color", "stroking_color"]
KEYS = {"LTChar": CHAR_KEYS, "LTAnno": ["text"], "LTTextLineHorizontal": BOX_KEYS,
        "LTTextBoxHorizontal": BOX_KEYS}
CONTAINERS = (_quarnel.LTFigure, _quarnel.LTTextBoxHorizontal, _quarnel.LTTextBoxVertical,
              _quarnel.LTTextLineHorizontal, _quarnel.LTTextLineVertical)


def walk(items):
    for item in items:
        yield item
        if isinstance(item, CONTAINERS):
            yield from walk(item)


def first_of(kind):
    pages = _quarnel.extract_pages_from_path(str(SAMPLE))
    return next(o for p in pages for o in walk(p) if type(o).__name__ == kind)


def expected_dict(obj):
    """The entries of the kind as its members give them."""
    is_char = isinstance(obj, _quarnel.LTChar)
    return {k: obj.get_text() if k == "text" and is_char else getattr(obj, k)
            for k in KEYS[type(obj).__name__]}


# Each first look at an object, and the keys it leaves after the kind's entries.
FIRST_LOOKS = [
    ("vars", lambda o: vars(o), []),
    ("dunder dict", lambda o: o.__dict__, []),
    ("object getattribute", lambda o: object.__getattribute__(o, "__dict__"), []),
    ("members then dict", lambda o: (getattr(o, "bbox", None), o.get_text()), []),
    ("set attribute", lambda o: setattr(o, "extra", 5), ["extra"]),
    ("set then delete", lambda o: (setattr(o, "extra", 5), delattr(o, "extra")), []),
    ("missing name", lambda o: getattr(o, "no_such_name", None), []),
]


@pytest.mark.parametrize("kind", sorted(KEYS))
@pytest.mark.parametrize("look,action,extra", FIRST_LOOKS, ids=[f[0] for f in FIRST_LOOKS])
def test_dictionary_entries_whatever_the_first_look(kind, look, action, extra):
    obj = first_of(kind)
    action(obj)
    d = vars(obj)
    assert list(d) == KEYS[kind] + extra
    want = expected_dict(obj)
    assert {k: d[k] for k in KEYS[kind]} == want
    # Every entry is a value of its own: changing it leaves the object's members alone.
    d["bbox" if "bbox" in d else "text"] = "changed"
    assert expected_dict(obj) == want


def test_char_text_is_read_from_the_dictionary():
    ch = first_of("LTChar")
    assert ch.text == ch.get_text()
    assert list(vars(ch)) == CHAR_KEYS
    ch.__dict__["text"] = "mine"
    assert ch.text == "mine" and ch.get_text() != "mine"
    ch.__dict__ = {"only": 1}
    assert vars(ch) == {"only": 1}
    with pytest.raises(AttributeError):
        ch.text  # noqa: B018
    assert not hasattr(first_of("LTTextLineHorizontal"), "text")


def test_char_text_set_and_deleted_like_a_dictionary_entry():
    ch = first_of("LTChar")
    original = ch.get_text()
    ch.text = "set"
    assert list(vars(ch)) == CHAR_KEYS and vars(ch)["text"] == "set" and ch.text == "set"
    assert ch.get_text() == original
    del ch.text
    assert "text" not in vars(ch)
    for action in (lambda: ch.text, lambda: delattr(ch, "text")):
        with pytest.raises(AttributeError, match="has no attribute 'text'"):
            action()
    fresh = first_of("LTChar")
    del fresh.text
    assert list(vars(fresh)) == [k for k in CHAR_KEYS if k != "text"]


@pytest.mark.parametrize("kind", sorted(KEYS))
def test_yielded_objects_in_cycles_and_weakly_referenced_are_freed(kind):
    obj = first_of(kind)
    ref = weakref.ref(obj)
    obj.me = obj
    iterator = iter(obj) if hasattr(obj, "__iter__") else None
    del obj, iterator
    gc.collect()
    assert ref() is None


def snapshot(items):
    return [(type(o).__name__, o.bbox if hasattr(o, "bbox") else None, o.get_text()
             if hasattr(o, "get_text") else None) for o in walk(items)]


def test_objects_and_iterators_outlive_the_page_list():
    pages = _quarnel.extract_pages_from_path(str(SAMPLE))
    page = pages[0]
    want = snapshot(page)
    box = next(o for o in page if isinstance(o, _quarnel.LTTextBoxHorizontal))
    box_items = snapshot(box)
    it = iter(page)
    head = next(it)
    chars = [o for o in walk(page) if isinstance(o, _quarnel.LTChar)]
    char_texts = [(c.get_text(), c.fontname, c.bbox, c.matrix) for c in chars]
    del pages, page
    gc.collect()
    assert snapshot(box) == box_items
    assert snapshot([head]) + snapshot(it) == want
    assert [(c.get_text(), c.fontname, c.bbox, c.matrix) for c in chars] == char_texts


@pytest.mark.parametrize("cls", ["XMLConverter", "HTMLConverter", "HOCRConverter", "TextConverter"])
def test_converter_output_does_not_depend_on_iteration(cls):
    def convert(iterate):
        out = io.BytesIO()
        conv = getattr(_quarnel, cls)(None, out)
        for page in _quarnel.extract_pages_from_path(str(SAMPLE)):
            if iterate:
                for o in walk(page):
                    vars(o)
            conv._receive_layout(page)
        conv.close()
        return out.getvalue()

    plain = convert(False)
    assert plain and convert(True) == plain


@pytest.mark.parametrize("name", BOX_KEYS)
def test_char_box_members_read_like_every_class_box(name):
    # Same docstring as the box members of the other classes, the value of the box, read-only.
    assert getattr(_quarnel.LTChar, name).__doc__ == getattr(_quarnel.LTImage, name).__doc__
    ch = first_of("LTChar")
    x0, y0, x1, y1 = ch.__dict__["bbox"]
    want = {"x0": x0, "y0": y0, "x1": x1, "y1": y1, "width": x1 - x0, "height": y1 - y0,
            "bbox": (x0, y0, x1, y1)}[name]
    assert getattr(ch, name) == want and type(getattr(ch, name)) is type(want)
    with pytest.raises(AttributeError):
        setattr(ch, name, 1)


def test_char_get_text():
    assert _quarnel.LTChar.get_text.__doc__ == "Get the character text"
    ch = first_of("LTChar")
    assert ch.get_text() == ch.__dict__["text"] and ch.get_text()
    with pytest.raises(TypeError):
        ch.get_text(1)
