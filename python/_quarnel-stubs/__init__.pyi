# Type information for the native extension module _quarnel. Keep in step with the module:
# tests/python/test_stubs.py checks every name of _quarnel.__all__ against this file and every
# parameter listed here against the real calls.
from os import PathLike
from typing import Any, Mapping, Sequence, TypedDict

from typing_extensions import Buffer

__version__: str

class LAParams:
    line_overlap: float
    char_margin: float
    line_margin: float
    word_margin: float
    boxes_flow: float | None
    detect_vertical: bool
    all_texts: bool
    def __init__(
        self,
        line_overlap: float = 0.5,
        char_margin: float = 2.0,
        line_margin: float = 0.5,
        word_margin: float = 0.1,
        boxes_flow: float | None = 0.5,
        detect_vertical: bool = False,
        all_texts: bool = False,
    ) -> None: ...

class PDFDocument:
    def __init__(self, data: bytes | Buffer, password: str = "", caching: bool = True) -> None: ...
    @staticmethod
    def from_path(path: str, password: str = "", caching: bool = True) -> PDFDocument: ...

class _PageGeometry(TypedDict):
    page_bbox: tuple[float, float, float, float]
    mediabox: tuple[float, float, float, float]
    initial_doctop: float
    force_crop: bool

# A table is a list of rows, a row a list of cell texts (None for a cell without text).
_Table = list[list[str | None]]

def extract_text(
    data: bytes | Buffer,
    password: str = "",
    page_numbers: Sequence[int] | None = None,
    maxpages: int = 0,
    caching: bool = True,
    laparams: LAParams | None = None,
) -> str: ...
def extract_text_from_path(
    path: str,
    password: str = "",
    page_numbers: Sequence[int] | None = None,
    maxpages: int = 0,
    caching: bool = True,
    laparams: LAParams | None = None,
) -> str: ...
def extract_tables_from_document(
    doc: PDFDocument,
    geometries: Sequence[_PageGeometry],
    table_settings: Mapping[str, Any] | None = None,
    laparams: LAParams | None = None,
) -> list[list[_Table]]: ...
def _extract_tables_core(
    doc: PDFDocument,
    page_index: int,
    page_bbox: tuple[float, float, float, float],
    mediabox: tuple[float, float, float, float],
    initial_doctop: float = 0.0,
    table_settings: Mapping[str, Any] | None = None,
    laparams: LAParams | None = None,
    force_crop: bool = False,
) -> list[_Table]: ...
def repair_pdf(data: bytes | Buffer | str | PathLike[str]) -> bytes: ...
