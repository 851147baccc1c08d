"""Page values as plain trees, for comparing what two reads gave."""
from vexolith.pdftypes import PDFObjRef


def ref(objid):
    return ("ref", objid)


def plain(value):
    """The value with each PDFObjRef as ("ref", objid)."""
    if isinstance(value, PDFObjRef):
        return ref(value.objid)
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value
