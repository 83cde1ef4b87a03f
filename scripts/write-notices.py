#!/usr/bin/env python3
"""Writes the licence notices installed with the programs
(share/doc/korvas/copyright) from the one text that holds them: the built-in
text of message 100000 in src/base/error_numbers.def, which `korvas /info`
shows.

usage: write-notices.py ERROR_NUMBERS_DEF VERSION OUT
"""
import ast
import os
import re
import sys
import textwrap


def licence_text(definition):
    start = definition.index("ERROR(kErrorLicence,")
    rest = definition[start + len("ERROR(kErrorLicence,"):]
    rest = rest[rest.index(",") + 1:]  # past the number
    # The built-in text: adjacent string literals up to the next comma.
    pieces = []
    for match in re.finditer(r'\s*("(?:[^"\\]|\\.)*")|\s*(,)', rest):
        if match.group(2):
            break
        pieces.append(ast.literal_eval(match.group(1)))
    if not pieces:
        sys.exit("write-notices.py: no text for kErrorLicence")
    return "".join(pieces)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: write-notices.py ERROR_NUMBERS_DEF VERSION OUT")
    with open(sys.argv[1], encoding="utf-8") as f:
        notices = licence_text(f.read())
    notices = "\n\n".join(textwrap.fill(paragraph, 78) for paragraph in notices.split("\n\n"))
    text = ("KORVAS %s\n\n"
            "The notices of the libraries the programs use, as their licences ask\n"
            "(`korvas /info` shows the same text).\n\n%s\n" % (sys.argv[2], notices))
    out = sys.argv[3]
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
