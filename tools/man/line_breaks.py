#!/usr/bin/env python3
"""line_breaks.py PAGE: lets groff break the lines of a Japanese manual page.

groff breaks lines only at spaces, which Japanese text has few of, so a
paragraph comes out as one overlong line. A break point (\\:) after each
CJK character or full-width punctuation mark of the text lines (not of
requests, which start with a dot) lets it break where Japanese text is
broken; the lines are filled without being stretched to the right margin
(.ad l), since their spaces are too few to stretch. The page is rewritten
in place.
"""
import re
import sys

# Not before a closing mark, which stays at the end of its line.
WIDE = re.compile("([\u3000-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef])(?![、。」』）\u201d]|$)")

path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    lines = f.read().split("\n")
with open(path, "w", encoding="utf-8") as f:
    out = []
    for line in lines:
        out.append(line if line.startswith((".", "'")) else WIDE.sub(r"\1\\:", line))
        if line.startswith(".TH "):
            out.append(".ad l")
    f.write("\n".join(out))
