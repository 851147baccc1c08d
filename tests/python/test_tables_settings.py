"""Table settings, explicit lines and geometries as the table functions read them: what each
value sets, and which error each bad value raises, in the order the arguments are read."""
import pytest

import _quarnel
from _paths import FIXTURES as ALL_FIXTURES

FIXTURES = ALL_FIXTURES / "tables"
BOX = (0.0, 0.0, 612.0, 792.0)


@pytest.fixture(scope="module")
def doc():
    return _quarnel.PDFDocument.from_path(str(FIXTURES / "latex-ruled.pdf"))


def core(doc, settings, **kw):
    return _quarnel._extract_tables_core(doc, 0, BOX, BOX, table_settings=settings, **kw)


def geoms(n=1):
    return [(BOX, BOX, 0.0, False)] * n


@pytest.mark.parametrize(
    "settings, exc, text",
    [
        ([], ValueError, "table_settings must be a dict when provided"),
        ({"text_settings": 5}, ValueError, "text_settings must be a dict when provided"),
        ({"text_layout": 1}, TypeError, None),
        ({"snap_tolerance": None}, TypeError, None),
        ({"snap_tolerance": "1"}, TypeError, None),
        ({"min_words_vertical": -1}, OverflowError, None),
        ({"min_words_vertical": 2.0}, TypeError, None),
        ({"min_words_vertical": 2**64}, OverflowError, None),
        ({"text_line_dir": "RTL"}, ValueError, "Invalid text direction: RTL"),
        ({"text_settings": {"char_dir": "up"}}, ValueError, "Invalid text direction: up"),
        ({"text_line_dir": 3}, TypeError, None),
        ({1: 2}, TypeError, None),
        ({"vertical_strategy": 5}, TypeError, None),
        ({"explicit_vertical_lines": {"a": 1}}, ValueError, "explicit lines must be a list/tuple"),
        ({"explicit_vertical_lines": {1, 2}}, ValueError, "explicit lines must be a list/tuple"),
        ({"explicit_vertical_lines": [{"pts": [[0, 0]]}]}, TypeError, None),
        ({"explicit_vertical_lines": [{"pts": "ab"}]}, TypeError, None),
    ],
)
def test_settings_errors(doc, settings, exc, text):
    with pytest.raises(exc) as info:
        core(doc, settings)
    if text is not None:
        assert str(info.value) == text


@pytest.mark.parametrize(
    "settings",
    [
        None,
        {},
        {"unknown": object()},
        {"text_unknown": object()},
        {"text_settings": None},
        {"text_layout": None},
        {"explicit_vertical_lines": None},
        {"explicit_vertical_lines": "abc"},  # a str is a sequence of non-lines
        {"explicit_horizontal_lines": [{"x0": 0}, {"x0": 0, "x1": "1", "top": 0, "bottom": 1}]},
        {"min_words_vertical": True},
        {"text_x_tolerance_ratio": 0.5},
        {"vertical_strategy": "anything"},
        {"snap_tolerance": 5, "snap_x_tolerance": 1},
        {"text_settings": {"tolerance": 5, "x_tolerance": 1}, "text_tolerance": 2},
    ],
)
def test_settings_accepted(doc, settings):
    assert isinstance(core(doc, settings), list)


def test_settings_change_the_result(doc):
    full = core(doc, None)
    assert len(full) == 1
    # An unknown strategy text takes no page edges: nothing is found.
    assert core(doc, {"vertical_strategy": "Lines"}) == []
    # Explicit vertical lines alone reproduce the columns (x of the rules, from the page).
    assert core(doc, {"vertical_strategy": "explicit",
                      "explicit_vertical_lines": [148.712, 185.851, 220.084, 255.313]}) == full
    # Explicit edges as dictionaries: vertical by their zero width.
    edges = [{"x0": x, "x1": x, "top": 70, "bottom": 130} for x in (148.712, 185.851, 220.084, 255.313)]
    assert core(doc, {"vertical_strategy": "explicit", "explicit_vertical_lines": edges}) == full
    # A tiny minimum edge length after merging does not change a clean grid; a huge one removes it.
    assert core(doc, {"edge_min_length": 0.0}) == full
    assert core(doc, {"edge_min_length": 10_000}) == []
    # Layout mode pads cells to their box width.
    laid = core(doc, {"text_layout": True})
    assert laid[0][0][0].strip() == "Name" and laid[0][0][0] != "Name"


def test_argument_order_of_errors(doc):
    # Settings are read before the geometries.
    with pytest.raises(ValueError, match="table_settings must be a dict"):
        _quarnel.extract_tables_from_document(doc, None, [])
    with pytest.raises(ValueError, match="geometries must be a list/tuple"):
        _quarnel.extract_tables_from_document(doc, None, {})
    # Argument types come before the settings.
    with pytest.raises(TypeError, match="doc"):
        _quarnel.extract_tables_from_document(object(), geoms(), [])
    with pytest.raises(TypeError, match="page_bbox"):
        _quarnel._extract_tables_core(doc, 0, [0, 0, 612, 792], BOX, table_settings=[])
    with pytest.raises(TypeError, match="mediabox"):
        _quarnel._extract_tables_core(doc, 0, BOX, (0, 0, 1), table_settings=[])
    with pytest.raises(TypeError, match="force_crop"):
        _quarnel._extract_tables_core(doc, 0, BOX, BOX, force_crop=1, table_settings=[])
    with pytest.raises(OverflowError):
        _quarnel._extract_tables_core(doc, -1, BOX, BOX)


@pytest.mark.parametrize(
    "geometries, text",
    [
        (None, "geometries must be a list/tuple"),
        (5, "geometries must be a list/tuple"),
        ([{"mediabox": BOX}], "geometry missing page_bbox"),
        ([{"page_bbox": BOX}], "geometry missing mediabox"),
        ([(BOX, BOX, 0.0)], "geometry must be a 4-item sequence"),
        ([5], "geometry must be a dict or 4-item sequence"),
        ([{"page_bbox": (0, 0, 1), "mediabox": BOX}], "page_bbox must be a 4-tuple/list of floats"),
        ([{"page_bbox": BOX, "mediabox": "0000"}], "mediabox must be a 4-tuple/list of floats"),
        ([(BOX, [0, 0, "a", 1], 0.0, False)], "mediabox must be a 4-tuple/list of floats"),
    ],
)
def test_geometry_errors(doc, geometries, text):
    with pytest.raises(ValueError) as info:
        _quarnel.extract_tables_from_document(doc, geometries)
    assert str(info.value) == text


def test_geometry_forms(doc):
    want = _quarnel.extract_tables_from_document(doc, geoms())
    assert len(want) == 1 and len(want[0]) == 1
    assert _quarnel.extract_tables_from_document(doc, [{"page_bbox": BOX, "mediabox": list(BOX)}]) == want
    assert _quarnel.extract_tables_from_document(doc, ((list(BOX), BOX, 10, True),)) == want
    with pytest.raises(TypeError):
        _quarnel.extract_tables_from_document(doc, [(BOX, BOX, "0", False)])
    with pytest.raises(TypeError):
        _quarnel.extract_tables_from_document(doc, [{"page_bbox": BOX, "mediabox": BOX, "force_crop": 1}])


def test_laparams_are_read_after_settings_and_before_geometries(doc):
    bad = _quarnel.LAParams(boxes_flow=2.0)
    with pytest.raises(ValueError, match="table_settings must be a dict"):
        _quarnel.extract_tables_from_document(doc, None, [], bad)
    with pytest.raises(ValueError, match="^boxes_flow should be None") as info:
        _quarnel.extract_tables_from_document(doc, None, None, bad)
    # The parameter error (also the internal-failure class), not the geometries' error.
    assert "InternalError" in [c.__name__ for c in type(info.value).__mro__]
    with pytest.raises(TypeError, match="laparams"):
        _quarnel._extract_tables_core(doc, 0, BOX, BOX, laparams={})
    good = _quarnel.LAParams()
    assert _quarnel._extract_tables_core(doc, 0, BOX, BOX, laparams=good) == core(doc, None)


def test_settings_changed_during_conversion_fail(doc):
    settings = {}

    class Sneaky:
        def __float__(self):
            settings["added"] = 1
            return 1.0

    settings["snap_tolerance"] = Sneaky()
    with pytest.raises(RuntimeError):
        core(doc, settings)


def test_tolerance_precedence_follows_entry_order():
    # Word gaps decide the "text" columns: x tolerance 50 glues each row into one word.
    unruled = _quarnel.PDFDocument.from_path(str(FIXTURES / "latex-unruled.pdf"))
    base = {"vertical_strategy": "text", "horizontal_strategy": "text"}

    def tables(extra):
        return _quarnel._extract_tables_core(unruled, 0, BOX, BOX, table_settings={**base, **extra})

    glued = tables({"text_x_tolerance": 50, "text_y_tolerance": 1})
    apart = tables({"text_x_tolerance": 1, "text_y_tolerance": 1})
    assert glued != apart and glued[0][0] == ["PlanetMoonsRing"]
    # Each prefixed key is applied alone, so a later "text_tolerance" overrides both.
    assert tables({"text_x_tolerance": 1, "text_tolerance": 50, "text_y_tolerance": 1}) == glued
    assert tables({"text_tolerance": 50, "text_x_tolerance": 1, "text_y_tolerance": 1}) == apart
    # Inside one text_settings dictionary "tolerance" never overrides x_tolerance or y_tolerance.
    for nested in ({"x_tolerance": 50, "y_tolerance": 1, "tolerance": 7},
                   {"tolerance": 7, "x_tolerance": 50, "y_tolerance": 1}):
        assert tables({"text_settings": nested}) == glued
