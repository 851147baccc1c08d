"""Exceptions raised by the parsers."""


class PSException(Exception):
    pass


class PSTypeError(PSException):
    pass


class PSEOF(PSException):
    pass


class PSSyntaxError(PSException):
    pass


class PSValueError(PSException):
    pass
