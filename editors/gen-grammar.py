#!/usr/bin/env python3
"""Writes editors/korvas.tmLanguage.json, the TextMate grammar of the script
language (VS Code, Sublime Text, Kate and others read it), with the command
names from src/base/command_table.def, the keywords from the compiler and
the system variables from src/base/system_variables.def.

    editors/gen-grammar.py            write the grammar
    editors/gen-grammar.py --check    fail when the grammar is stale
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "editors" / "korvas.tmLanguage.json"
IDENT = r"[A-Za-z_][A-Za-z0-9_]*"


def words(pattern, path):
    return re.findall(pattern, (ROOT / path).read_text(encoding="utf-8"), re.M)


def alternation(names):
    # Longest first, so that TEXT_WINDOW_GET is not read as TEXT_WINDOW.
    return "|".join(sorted(set(names), key=lambda n: (-len(n), n)))


def grammar():
    commands = words(r"^COMMAND\(\d+, (\w+),", "src/base/command_table.def")
    keywords_text = (ROOT / "compiler/korvasc/lowering.cpp").read_text(encoding="utf-8")
    keywords = re.findall(r'"(\w+)"', re.search(r"kKeywords\[\] = \{(.*?)\};", keywords_text, re.S).group(1))
    functions = [k for k in keywords if k.islower()]
    keywords = [k for k in keywords if not k.islower()]
    system = words(r'^SYSTEM_VARIABLE\(\w+, \d+, "(\w+)"', "src/base/system_variables.def")
    keys = words(r'^KEY\(\d+, "(\w+)"\)', "src/base/system_variables.def")
    system += [f"{prefix}_{k}" for prefix in ("KEY", "PRESS", "KEYCODE") for k in keys]

    trailing_comment = {"match": r"(;|//).*$", "name": "comment.line.korvas"}
    string = {
        "begin": '"', "end": '"|$', "name": "string.quoted.double.korvas",
        "patterns": [{"match": r'\\[nt\\"{]', "name": "constant.character.escape.korvas"}],
    }
    expression = [
        string,
        {"match": r"\b(0[xX][0-9A-Fa-f]+|[0-9]+(\.[0-9]*)?([eE][+-]?[0-9]+)?|\.[0-9]+([eE][+-]?[0-9]+)?)\b",
         "name": "constant.numeric.korvas"},
        {"match": rf"\b({alternation(functions)})(?=\s*\()", "name": "support.function.korvas"},
        {"match": rf"\b({alternation(system)})\b", "name": "variable.language.korvas"},
        {"match": r"(==|!=|<=|>=|&&|\|\||[-+*/%<>!&|^]=?|=)", "name": "keyword.operator.korvas"},
        {"match": IDENT, "name": "variable.other.korvas"},
    ]
    message_value = {
        "begin": r"\{", "end": r"\}|$", "name": "meta.interpolation.korvas",
        "beginCaptures": {"0": {"name": "punctuation.section.interpolation.begin.korvas"}},
        "endCaptures": {"0": {"name": "punctuation.section.interpolation.end.korvas"}},
        "patterns": expression,
    }
    message_body = [
        {"match": r"\\[{\\]", "name": "constant.character.escape.korvas"},
        {"match": r"\\$", "name": "constant.character.escape.line-continuation.korvas"},
        message_value,
    ]
    return {
        "$schema": "https://raw.githubusercontent.com/martinring/tmlanguage/master/tmlanguage.json",
        "name": "KORVAS script",
        "scopeName": "source.korvas",
        "fileTypes": ["kvs"],
        "comment": "Written by editors/gen-grammar.py from the command table; do not edit.",
        "patterns": [
            {"include": "#comment-line"},
            {"include": "#label-line"},
            {"include": "#latin-message-line"},
            {"include": "#statement-line"},
            {"include": "#message-line"},
        ],
        "repository": {
            "comment-line": {"match": r"^\s*(;|//).*$", "name": "comment.line.korvas"},
            "label-line": {
                "begin": rf"^\s*(\*)({IDENT})", "end": "$",
                "beginCaptures": {"1": {"name": "punctuation.definition.label.korvas"},
                                  "2": {"name": "entity.name.function.label.korvas"}},
                "patterns": [trailing_comment],
            },
            "latin-message-line": {
                "begin": r"^\s*(`)", "end": "$", "contentName": "string.unquoted.message.korvas",
                "beginCaptures": {"1": {"name": "punctuation.definition.message.korvas"}},
                "patterns": message_body,
            },
            "statement-line": {
                "begin": r"^\s*(?=[A-Za-z_])", "end": "$",
                "patterns": [
                    trailing_comment,
                    {"match": rf"(?<![A-Za-z0-9_])(\*)({IDENT})",
                     "captures": {"1": {"name": "punctuation.definition.label.korvas"},
                                  "2": {"name": "entity.name.function.label.korvas"}}},
                    {"match": rf"\b({alternation(keywords)})\b", "name": "keyword.control.korvas"},
                    {"match": rf"\b({alternation(commands)})\b", "name": "support.function.command.korvas"},
                    {"match": rf"\b({IDENT})(?==(?!=))", "name": "variable.parameter.korvas"},
                ] + expression,
            },
            "message-line": {
                "begin": r"^(?=\s*\S)", "end": "$", "contentName": "string.unquoted.message.korvas",
                "patterns": message_body,
            },
        },
    }


def main():
    text = json.dumps(grammar(), indent=2, ensure_ascii=False) + "\n"
    if sys.argv[1:] == ["--check"]:
        if not OUTPUT.exists() or OUTPUT.read_text(encoding="utf-8") != text:
            print(f"{OUTPUT} is stale: run editors/gen-grammar.py", file=sys.stderr)
            return 1
        return 0
    if sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    OUTPUT.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
