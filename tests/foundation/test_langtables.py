#!/usr/bin/env python3
"""The language tables' check (scripts/langtables.py --check) on copies of the tables with one
fault each: every fault makes it fail and names the table and the key; the copies as delivered
pass."""
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(TOP, "scripts", "langtables.py")
TABLES = os.path.join(TOP, "foundation", "lang")
BOM = b"\xff\xfe"


def read(path):
    return open(path, "rb").read()[2:].decode("utf-16-le")


def write(path, text, bom=True, encoding="utf-16-le"):
    with open(path, "wb") as f:
        f.write((BOM if bom else b"") + text.encode(encoding))


def replace_line(path, starts, new):
    text = read(path)
    lines = text.split("\r\n")
    hits = [i for i, l in enumerate(lines) if l.startswith(starts)]
    assert hits, (path, starts)
    if new is None:
        del lines[hits[0]]
    else:
        lines[hits[0]] = new
    write(path, "\r\n".join(lines))


def check(folder):
    p = subprocess.run([sys.executable, SCRIPT, "--check", "--tables", folder], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


# (what is wrong, how the copy is spoiled, words the report must hold)
CASES = [
    ("a key of English missing",
     lambda d: replace_line(os.path.join(d, "LangFrench.ini"), "Your ID=", None),
     ["French", "Your ID: missing"]),
    ("a key English does not have",
     lambda d: replace_line(os.path.join(d, "LangJapanese.ini"), "Your ID=", "Your ID=あなたの ID\r\nYour Id card=カード"),
     ["Japanese", "Your Id card: not a key of the English table"]),
    ("a placeholder lost",
     lambda d: replace_line(os.path.join(d, "LangGerman.ini"), "Connected to @1=", "Connected to @1=Verbunden"),
     ["German", "Connected to @1: placeholders"]),
    ("a raw bracket in a value",
     lambda d: replace_line(os.path.join(d, "LangTurkish.ini"), "Cmd @1 received=", "Cmd @1 received=@1 [komut]"),
     ["Turkish", "raw bracket"]),
    ("a section missing",
     lambda d: replace_line(os.path.join(d, "LangDutch.ini"), "[Form_OtpCodeRequest_HINTS]", None),
     ["Dutch", "[Form_OtpCodeRequest_HINTS]: section missing"]),
    ("UTF-8 instead of UTF-16LE",
     lambda d: write(os.path.join(d, "LangSpanish.ini"), read(os.path.join(d, "LangSpanish.ini")), bom=False,
                     encoding="utf-8"),
     ["Spanish", "not UTF-16LE"]),
    ("LF line ends",
     lambda d: write(os.path.join(d, "LangItalian.ini"), read(os.path.join(d, "LangItalian.ini")).replace("\r\n", "\n")),
     ["Italian", "CR LF"]),
    ("a text of the code missing from English",
     lambda d: replace_line(os.path.join(d, "LangEnglish.ini"), "Your ID=", None),
     ["English", "Your ID: missing"]),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pristine = os.path.join(tmp, "pristine")
        shutil.copytree(TABLES, pristine)
        code, out = check(pristine)
        if code != 0:
            failures.append("the delivered tables fail the check:\n" + out)
        for what, spoil, words in CASES:
            folder = os.path.join(tmp, "case")
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(TABLES, folder)
            spoil(folder)
            code, out = check(folder)
            if code == 0:
                failures.append("%s: the check passed" % what)
            for w in words:
                if w not in out:
                    failures.append("%s: the report lacks %r:\n%s" % (what, w, out))
    for f in failures:
        print("FAIL " + f)
    print("%d cases, %d failures" % (len(CASES) + 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
