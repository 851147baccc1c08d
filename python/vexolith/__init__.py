"""Stand-in for the vexolith package that _quarnel imports at run time.

Only what _quarnel uses is here: `psparser.PSLiteral`, `pdftypes.PDFObjRef`, the
`psexceptions` classes and the `cmap/` folder of character-map data files.
"""
