#!/usr/bin/env python3
"""Builds the ten language tables in foundation/lang/.

Collects
  - the free texts the code passes to LF_TradStr / LF_TradStrParams and the title and text of
    the MU_ message boxes (string literals only),
  - the form sections of scripts/lang/forms.ini (each with its "_HINTS" section),
  - the nine keys of the standard dialogs and the speed-button text,
and merges them into the tables: a key a table already has keeps its value (also an empty
one); the English table gets every missing key with its English text; the other tables get
nothing for a key they lack, so the English text shows until someone translates it.

  scripts/langtables.py          rewrite the tables
  scripts/langtables.py --check  only report what each table lacks (exit 1 when anything)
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
CALLS = {"LF_TradStr": 1, "LF_TradStrParams": 1, "MU_ShowMessageForm": 0, "MU_ShowInfo": 2,
         "MU_ShowWarning": 2, "MU_ShowError": 2, "MU_ShowConfirm": 2, "MU_ShowWarningEx": 2,
         "MU_InputBox": 1, "MU_InputMessageForm": 1}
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
                    picks = [0] if CALLS[call] == 1 else [0, 1]
                    if call == "MU_ShowMessageForm":
                        picks = [1, 2]
                    for index in picks:
                        if index < len(args):
                            t = literal_text(args[index])
                            if t and "\n" not in t and "\r" not in t:
                                found.append(t)
    return found


def read_ini(path):
    """Ordered sections: [(name, [(key, value)])], keys as written."""
    sections = []
    if not os.path.exists(path):
        return sections
    data = open(path, "rb").read()
    if data.startswith(b"\xff\xfe"):
        text = data[2:].decode("utf-16-le")
    else:
        text = data.decode("utf-8-sig")
    current = None
    for raw in text.splitlines():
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
        key = ini_encode(text)
        if key.lower() not in seen:
            seen.add(key.lower())
            messages.append((key, key))
    rest = sorted(messages[len(FIXED_MESSAGES):], key=lambda kv: kv[0].lower())
    out.append((MESSAGES, messages[:len(FIXED_MESSAGES)] + rest))
    return out


def merge(language, sections):
    path = os.path.join(LANG_DIR, "Lang%s.ini" % language)
    existing = {}
    for name, entries in read_ini(path):
        table = existing.setdefault(name.lower(), {})
        for key, value in entries:
            table.setdefault(key.lower(), (key, value))
    lines, missing = [], []
    for name, entries in sections:
        lines.append("[%s]" % name)
        have = existing.pop(name.lower(), {})
        for key, english in entries:
            if key.lower() in have:
                lines.append("%s=%s" % (key, have.pop(key.lower())[1]))
            elif language == "English":
                lines.append("%s=%s" % (key, english))
            else:
                missing.append("%s/%s" % (name, key))
        # Keys the table has beyond the collected ones stay (texts of code not scanned).
        for key, value in have.values():
            lines.append("%s=%s" % (key, value))
    for name, have in existing.items():
        lines.append("[%s]" % name)
        lines.extend("%s=%s" % kv for kv in have.values())
    return path, "\n".join(lines) + "\n", missing


def main():
    check = "--check" in sys.argv[1:]
    sections = canonical()
    incomplete = False
    for language in LANGUAGES:
        path, text, missing = merge(language, sections)
        if missing:
            incomplete = True
            print("%s: %d texts untranslated" % (language, len(missing)))
            for m in missing:
                print("    " + m)
        else:
            print("%s: complete" % language)
        if not check:
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    return 1 if (check and incomplete) else 0


if __name__ == "__main__":
    sys.exit(main())
