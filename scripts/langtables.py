#!/usr/bin/env python3
"""Builds the ten language tables in foundation/lang/.

Collects
  - the free texts the code passes to LF_TradStr / LF_TradStrParams / LF_SetText /
    LF_SetToolTip / LF_SetTitle (and the pages' tr_), marks with LF_TEXT, the captions of the
    settings page's AddSwitch / AddEdit and the title and text of the MU_ message boxes
    (string literals only),
  - the form sections of scripts/lang/forms.ini (each with its "_HINTS" section),
  - the nine keys of the standard dialogs and the speed-button text,
and merges them into the tables: a key a table already has keeps its value (also an empty
one); the English table gets every missing key with its English text. Every other table holds
exactly the English table's sections and keys: a key it lacks is reported, a key English does
not have is dropped (rewrite) or reported (check).

The tables are written as the program reads them: UTF-16LE with its byte-order mark, lines
ending in CR LF. In the repository they are kept as UTF-8 text (.gitattributes), so diffs and
merges work line by line.

  scripts/langtables.py          rewrite the tables
  scripts/langtables.py --check  rewrite nothing; exit 1 when a table lacks a key of English,
                                 carries one English does not have, loses or adds a placeholder
                                 ("@1", "&#91;" ...), holds a raw "[" or "]" in a value, or is
                                 not UTF-16LE with its mark and CR LF line ends; also when the
                                 English table lacks a text of the code
  --tables DIR                   (either) the tables of DIR instead of foundation/lang/
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LANG_DIR = os.path.join(TOP, "foundation", "lang")
FORMS = os.path.join(TOP, "scripts", "lang", "forms.ini")
LANGUAGES = ["English", "Italian", "French", "German", "Spanish", "PortugueseBr", "Turkish",
             "Dutch", "Japanese", "ChineseSimpl"]
SOURCE_DIRS = ["platform", "foundation", "engine", "webrtc", "QXTCWinPack", "cloud", "host",
               "mainwindow", "siblings"]
MESSAGES = "MESSAGES_STRINGS"

# Keys of the standard dialogs (Italian) with their English texts, and the speed-button text.
FIXED_MESSAGES = [
    ("Attenzione", "Warning"), ("Errore", "Error"), ("Informazione", "Information"),
    ("Conferma", "Confirm"), ("Si", "Yes"), ("No", "No"), ("OK", "OK"), ("Annulla", "Cancel"),
    ("Riprova", "Retry"), ("Aggiungi variabili", "Add variables"),
]

# Calls whose first argument (LF_) or first two arguments (MU_) are texts to translate.
# The value is the indexes of the arguments that are texts.
CALLS = {"LF_TradStr": [0], "LF_TradStrParams": [0], "LF_TEXT": [0], "MU_ShowMessageForm": [1, 2],
         "MU_ShowInfo": [0, 1], "MU_ShowWarning": [0, 1], "MU_ShowError": [0, 1],
         "MU_ShowConfirm": [0, 1], "MU_ShowGuardedConfirm": [0, 1], "MU_ShowWarningEx": [0, 1], "MU_InputBox": [0],
         "MU_InputMessageForm": [0], "AddSwitch": [2], "AddEdit": [2], "LF_SetText": [1],
         "LF_SetToolTip": [1], "LF_SetTitle": [1], "tr_": [0]}
CALL_RE = re.compile(r"\b(" + "|".join(CALLS) + r")\s*\(")
LITERAL_RE = re.compile(r'(?:u8|u|L)?"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "'": "'"}


def ini_encode(text):
    """IniEncodeText of the foundation."""
    out = text.replace("[", "&#91;").replace("]", "&#93;").replace("=", "&#61;")
    if out.startswith('"') and out.endswith('"'):
        out = out.replace('"', "&#34;")
    return out


def unescape(body):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), body)


def split_args(text, start):
    """Arguments (raw text) of the call whose "(" is at start - 1; stops at the closing ")"."""
    args, depth, current, i, quote = [], 0, [], start, None
    while i < len(text):
        c = text[i]
        if quote:
            current.append(c)
            if c == "\\":
                current.append(text[i + 1])
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            current.append(c)
        elif c in "([{":
            depth += 1
            current.append(c)
        elif c in ")]}":
            if depth == 0:
                args.append("".join(current))
                return args
            depth -= 1
            current.append(c)
        elif c == "," and depth == 0:
            args.append("".join(current))
            current = []
        else:
            current.append(c)
        i += 1
    return args


def literal_text(arg):
    """The text of an argument made only of string literals (inside QStringLiteral(...) or
    not); None for anything computed."""
    stripped = arg.strip()
    m = re.fullmatch(r"(?:QStringLiteral|QString|QLatin1String|QString::fromUtf8)\s*\((.*)\)", stripped, re.S)
    if m:
        stripped = m.group(1).strip()
    pieces = LITERAL_RE.findall(stripped)
    if not pieces or LITERAL_RE.sub("", stripped).strip():
        return None
    return "".join(unescape(p) for p in pieces)


def collect_messages():
    found = []
    for area in SOURCE_DIRS:
        base = os.path.join(TOP, area)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                text = open(os.path.join(folder, name), encoding="utf-8").read()
                for m in CALL_RE.finditer(text):
                    call = m.group(1)
                    args = split_args(text, m.end())
                    for index in CALLS[call]:
                        if index < len(args):
                            t = literal_text(args[index])
                            if t and "\n" not in t and "\r" not in t:
                                found.append(t)
    return found


BOM = b"\xff\xfe"


def table_text(data):
    """The text of a table file: UTF-16LE after its mark, else UTF-8."""
    if data.startswith(BOM):
        return data[2:].decode("utf-16-le")
    return data.decode("utf-8-sig")


def encoding_faults(data):
    """What keeps a table file from being UTF-16LE with its mark and CR LF line ends."""
    if not data.startswith(BOM):
        return ["not UTF-16LE with the byte-order mark FF FE"]
    try:
        text = data[2:].decode("utf-16-le")
    except UnicodeDecodeError as e:
        return ["not valid UTF-16LE: %s" % e]
    if text.replace("\r\n", "").count("\n") or text.replace("\r\n", "").count("\r"):
        return ["a line that does not end in CR LF"]
    return []


def read_ini(path):
    """Ordered sections: [(name, [(key, value)])], keys as written."""
    sections = []
    if not os.path.exists(path):
        return sections
    current = None
    for raw in table_text(open(path, "rb").read()).splitlines():
        line = raw.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = (line[1:-1].strip(), [])
            sections.append(current)
        elif current is not None and "=" in line:
            key, value = line.split("=", 1)
            current[1].append((key.strip(), value.strip()))
    return sections


PLACEHOLDER_RE = re.compile(r"@\d+|&#\d+;")


def placeholders(text):
    return sorted(PLACEHOLDER_RE.findall(text))


def canonical():
    """[(section, [(key, english)])] of every table."""
    out = []
    for name, entries in read_ini(FORMS):
        out.append((name, entries))
        hints = name + "_HINTS"
        if not name.endswith("_HINTS") and not any(s[0] == hints for s in read_ini(FORMS)):
            out.append((hints, []))
    messages, seen = [], set()
    for key, english in FIXED_MESSAGES:
        messages.append((key, english))
        seen.add(key.lower())
    for text in collect_messages():
        # The loader trims keys: a text's leading and trailing blanks are not part of its key.
        key = ini_encode(text).strip()
        if not key:
            continue
        if key.lower() not in seen:
            seen.add(key.lower())
            messages.append((key, key))
    rest = sorted(messages[len(FIXED_MESSAGES):], key=lambda kv: kv[0].lower())
    out.append((MESSAGES, messages[:len(FIXED_MESSAGES)] + rest))
    return out


def english_table(sections):
    """The English table: every collected key (a key it has keeps its value), then the keys it
    has beyond them (texts of code the collection does not see)."""
    path = os.path.join(LANG_DIR, "LangEnglish.ini")
    existing = {}
    for name, entries in read_ini(path):
        table = existing.setdefault(name.lower(), {})
        for key, value in entries:
            table.setdefault(key.lower(), (key, value))
    out = []
    for name, entries in sections:
        have = existing.pop(name.lower(), {})
        rows = []
        for key, english in entries:
            rows.append((key, have.pop(key.lower())[1] if key.lower() in have else english))
        rows.extend(have.values())
        out.append((name, rows))
    for name, have in existing.items():
        out.append((name, list(have.values())))
    return out


def translated_table(language, english):
    """The table of a language over English's sections and keys; the faults found."""
    path = os.path.join(LANG_DIR, "Lang%s.ini" % language)
    existing, faults = {}, []
    for name, entries in read_ini(path):
        table = existing.setdefault(name.lower(), {})
        for key, value in entries:
            if key.lower() in table:
                faults.append("%s/%s: twice" % (name, key))
            table.setdefault(key.lower(), (key, value))
    out = []
    for name, entries in english:
        have = existing.pop(name.lower(), None)
        if have is None:
            faults.append("[%s]: section missing" % name)
            have = {}
        rows = []
        for key, english_value in entries:
            if key.lower() not in have:
                faults.append("%s/%s: missing" % (name, key))
                continue
            value = have.pop(key.lower())[1]
            rows.append((key, value))
            if placeholders(value) != placeholders(english_value):
                faults.append("%s/%s: placeholders %s, English has %s"
                              % (name, key, placeholders(value), placeholders(english_value)))
            if "[" in value or "]" in value:
                faults.append("%s/%s: a raw bracket (write &#91; &#93;)" % (name, key))
        for key, _ in have.values():
            faults.append("%s/%s: not a key of the English table" % (name, key))
        out.append((name, rows))
    for name in existing:
        faults.append("[%s]: not a section of the English table" % name)
    return path, out, faults


def render(sections):
    lines = []
    for name, rows in sections:
        lines.append("[%s]" % name)
        lines.extend("%s=%s" % kv for kv in rows)
    return "\r\n".join(lines) + "\r\n"


def encode(text):
    return BOM + text.encode("utf-16-le")


def main():
    global LANG_DIR
    args = sys.argv[1:]
    check = "--check" in args
    if "--tables" in args:
        LANG_DIR = args[args.index("--tables") + 1]
    english = english_table(canonical())
    failed = False
    english_path = os.path.join(LANG_DIR, "LangEnglish.ini")
    results = [("English", english_path, english, [])]
    if check:
        # The English table on disk must already hold every collected key.
        on_disk = {(n.lower(), k.lower()) for n, rows in read_ini(english_path) for k, _ in rows}
        results[0][3].extend("%s/%s: missing" % (n, k) for n, rows in english for k, _ in rows
                             if (n.lower(), k.lower()) not in on_disk)
    for language in LANGUAGES[1:]:
        path, table, faults = translated_table(language, english)
        results.append((language, path, table, faults))
    for language, path, table, faults in results:
        if check and os.path.exists(path):
            faults = faults + encoding_faults(open(path, "rb").read())
        if faults:
            failed = True
            print("%s: %d faults" % (language, len(faults)))
            for f in faults:
                print("    " + f)
        else:
            print("%s: complete" % language)
        if not check:
            with open(path, "wb") as f:
                f.write(encode(render(table)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
