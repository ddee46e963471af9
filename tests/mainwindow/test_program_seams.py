#!/usr/bin/env python3
"""The program's own collaborators do their work: no hook or service entry that the program
fills in (mainwindow/, host/, cloud/) is a lambda with an empty body or one that only gives a
constant back, and no method of the program's class answering a hooks interface overrides with
such a body. Tests hand parts fakes; the program must not."""
import pathlib
import re
import sys

top = pathlib.Path(__file__).resolve().parents[2]
# A member given a lambda: `x.Name = [...](...) { ... }` with nothing in it but a constant.
seam = re.compile(
    r"\b\w+\.(\w+)\s*=\s*\[[^\]]*\]\s*(?:\([^)]*\))?\s*(?:mutable\s*)?(?:->\s*[\w:<>]+\s*)?"
    r"\{\s*(?:return\s+(?:0|-1|true|false|nullptr|\{\}|QString\(\)|QStringList\(\))\s*;)?\s*\}")
# The constant answers, as in `seam`.
constant_body = r"\{\s*(?:return\s+(?:0|-1|true|false|nullptr|\{\}|QString\(\)|QStringList\(\))\s*;)?\s*\}"
# A class answering a hooks interface (`class X final : public TSomethingHooks {`).
hooks_class = re.compile(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*(?:public\s+)?\w*Hooks\b[^{;]*\{")
# One of its overrides with an empty or constant body.
empty_override = re.compile(r"(\w+)\s*\([^)]*\)\s*(?:const\s*)?(?:noexcept\s*)?override\s*" + constant_body)


def class_body(text, start):
    """The text of the class whose opening brace ends at start, up to its closing brace."""
    depth = 1
    i = start
    while i < len(text) and depth:
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return text[start:i]


def empty_overrides(text):
    for cls in hooks_class.finditer(text):
        body = class_body(text, cls.end())
        for m in empty_override.finditer(body):
            yield cls.end() + m.start(), f"{cls.group(1)}::{m.group(0).strip()}"


def empty_seams(root):
    found = []
    for folder in ("mainwindow", "host", "cloud"):
        for path in sorted(p for ext in ("*.cpp", "*.h") for p in (root / folder).rglob(ext)):
            text = path.read_text(encoding="utf-8", errors="replace")
            if path.suffix == ".cpp":
                for m in seam.finditer(text):
                    line = text.count("\n", 0, m.start()) + 1
                    found.append(f"{path.relative_to(root)}:{line}: {m.group(0).strip()}")
            for at, what in empty_overrides(text):
                line = text.count("\n", 0, at) + 1
                found.append(f"{path.relative_to(root)}:{line}: {what}")
    return found


def self_test():
    # The pattern itself: what it must and must not catch.
    caught = ["s.A = [] {};", "s.B = [](int, int) {};", "e.C = [] { return false; };", "h.D = [this]() -> bool { return 0; };"]
    passed = ["s.E = [] { GF_ClosePipe(); };", "s.F = [](int x) { return x; };", "s.G = [] { return ViewerCount(); };"]
    for text in caught:
        assert seam.search(text), text
    for text in passed:
        assert not seam.search(text), text
    # Overrides in a class answering a hooks interface.
    program = """class TWindowHooks final : public TServiceFlowHooks {
 public:
  void Busy(bool On) override {}
  bool IsElevated() override { return false; }
  QString AskPassword() override { return QString(); }
  bool MultiUser() override { return GV_MultiUser.load(); }
  void Restart() override {
    if (services_.RestartProgram) services_.RestartProgram();
  }
};
class TOther : public QObject {
  bool eventFilter(QObject*, QEvent*) override { return false; }
};"""
    names = sorted(what.split("::")[1].split("(")[0] for _, what in empty_overrides(program))
    assert names == ["AskPassword", "Busy", "IsElevated"], names


if __name__ == "__main__":
    self_test()
    found = empty_seams(top)
    for f in found:
        print("empty seam:", f)
    sys.exit(1 if found else 0)
