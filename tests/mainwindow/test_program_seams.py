#!/usr/bin/env python3
"""The program's own collaborators do their work: no hook or service entry that the program
fills in (mainwindow/, host/, cloud/) is a lambda with an empty body or one that only gives a
constant back. Tests hand parts fakes; the program must not."""
import pathlib
import re
import sys

top = pathlib.Path(__file__).resolve().parents[2]
# A member given a lambda: `x.Name = [...](...) { ... }` with nothing in it but a constant.
seam = re.compile(
    r"\b\w+\.(\w+)\s*=\s*\[[^\]]*\]\s*(?:\([^)]*\))?\s*(?:mutable\s*)?(?:->\s*[\w:<>]+\s*)?"
    r"\{\s*(?:return\s+(?:0|-1|true|false|nullptr|\{\}|QString\(\)|QStringList\(\))\s*;)?\s*\}")


def empty_seams(root):
    found = []
    for folder in ("mainwindow", "host", "cloud"):
        for path in sorted((root / folder).rglob("*.cpp")):
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in seam.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                found.append(f"{path.relative_to(root)}:{line}: {m.group(0).strip()}")
    return found


def self_test():
    # The pattern itself: what it must and must not catch.
    caught = ["s.A = [] {};", "s.B = [](int, int) {};", "e.C = [] { return false; };", "h.D = [this]() -> bool { return 0; };"]
    passed = ["s.E = [] { GF_ClosePipe(); };", "s.F = [](int x) { return x; };", "s.G = [] { return ViewerCount(); };"]
    for text in caught:
        assert seam.search(text), text
    for text in passed:
        assert not seam.search(text), text


if __name__ == "__main__":
    self_test()
    found = empty_seams(top)
    for f in found:
        print("empty seam:", f)
    sys.exit(1 if found else 0)
