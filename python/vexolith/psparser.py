"""Name literals handed out without interning."""


class PSLiteral:
    """A PDF name. `name` is the name as given (bytes or str)."""

    __slots__ = ("name",)

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        name = self.name
        if isinstance(name, bytes):
            name = name.decode("utf-8", "replace")
        return "/%s" % name

    def __eq__(self, other):
        return isinstance(other, PSLiteral) and self.name == other.name

    def __hash__(self):
        return hash(("PSLiteral", self.name))
