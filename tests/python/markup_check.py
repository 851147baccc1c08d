"""Well-formedness checks of the converters' markup: XML through xml.etree, HTML and hOCR by
counting start and end tags with an html.parser handler; and the converters' output for a list
of pages."""
import html.parser
import io
import xml.etree.ElementTree as ET

VOID = {"meta", "img", "br", "hr", "link", "input"}


class TagBalance(html.parser.HTMLParser):
    """Keeps a stack of open elements; records every end tag that does not close the innermost
    open element, and what is still open at the end."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.errors = []
        self.starts = 0

    def handle_starttag(self, tag, attrs):
        self.starts += 1
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.starts += 1

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.errors.append(f"</{tag}> closes {self.stack[-1:] or 'nothing'}")
        else:
            self.stack.pop()


def check_balanced(markup: str):
    p = TagBalance()
    p.feed(markup)
    p.close()
    assert not p.errors, p.errors[:5]
    assert not p.stack, f"left open: {p.stack}"
    return p.starts


def check_xml(data: bytes):
    return ET.fromstring(data)


def render(cls, pages, **kwargs):
    """The bytes converter class `cls` writes for `pages`."""
    f = io.BytesIO()
    c = cls(None, f, **kwargs)
    for p in pages:
        c._receive_layout(p)
    c.close()
    return f.getvalue()
