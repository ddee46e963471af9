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


# The program's implementations of the parts' abstract hook classes: no override may have an
# empty body or only give a constant back. A few hooks the program does not serve yet are
# listed by name; the list only shrinks.
HOOK_CLASSES = ("TSignallingFormHooks", "TOutgoingHooks")
NOT_SERVED_YET = {
    ("TSignallingFormHooks", "AccountDisplayChanged"),
    ("TSignallingFormHooks", "TellControllersRemovedFromBook"),
    ("TSignallingFormHooks", "AddedToAddressBook"),
    ("TSignallingFormHooks", "Warning"),
    ("TSignallingFormHooks", "ShowAccountVerification"),
    ("TSignallingFormHooks", "UseMasterAccountSwitch"),
    ("TOutgoingHooks", "QualityPreset"),
}
implementation = re.compile(r"\bclass\s+(\w+)\s*(?:final\s*)?:\s*public\s+(\w+)\s*\{")
empty_override = re.compile(
    r"\b(\w+)\s*\([^)]*\)\s*(?:const\s*)?override\s*\{\s*"
    r"(?:return\s+(?:0|-1|true|false|nullptr|\{\}|QString\(\)|QStringList\(\)|[A-Z]\w*::\w+)\s*;)?\s*\}")


def class_body(text, open_brace):
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return text[open_brace:i + 1]
    return text[open_brace:]


def empty_overrides(root):
    found = []
    for folder in ("mainwindow", "host", "cloud"):
        for path in sorted((root / folder).rglob("*.cpp")):
            text = path.read_text(encoding="utf-8", errors="replace")
            for c in implementation.finditer(text):
                if c.group(2) not in HOOK_CLASSES:
                    continue
                body = class_body(text, c.end() - 1)
                for m in empty_override.finditer(body):
                    if (c.group(2), m.group(1)) in NOT_SERVED_YET:
                        continue
                    line = text.count("\n", 0, c.end() - 1 + m.start()) + 1
                    found.append(f"{path.relative_to(root)}:{line}: {c.group(1)}::{m.group(0).strip()}")
    return found


def self_test():
    # The pattern itself: what it must and must not catch.
    caught = ["s.A = [] {};", "s.B = [](int, int) {};", "e.C = [] { return false; };", "h.D = [this]() -> bool { return 0; };"]
    passed = ["s.E = [] { GF_ClosePipe(); };", "s.F = [](int x) { return x; };", "s.G = [] { return ViewerCount(); };"]
    for text in caught:
        assert seam.search(text), text
    for text in passed:
        assert not seam.search(text), text
    caught = ["void Warning(const QString&) override {}", "bool Ready() const override { return false; }",
              "TQXTCVideoQualty Q() override { return TQXTCVideoQualty::VQ_NONE; }"]
    passed = ["bool Ready() override { return form_.Ready(); }", "void Warning(const QString& t) override { log(t); }"]
    for text in caught:
        assert empty_override.search(text), text
    for text in passed:
        assert not empty_override.search(text), text


if __name__ == "__main__":
    self_test()
    found = empty_seams(top) + empty_overrides(top)
    for f in found:
        print("empty seam:", f)
    sys.exit(1 if found else 0)
