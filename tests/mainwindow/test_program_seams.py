#!/usr/bin/env python3
"""The program's own collaborators do their work: no hook or service entry that the program
fills in (mainwindow/, host/, cloud/) is a lambda with an empty body or one that only gives a
constant back, and no method of the program's own implementations of the hook interfaces
below (a class of mainwindow/, host/, cloud/ or QXTCWinPack/ deriving from one) is an override with an empty body or one that only gives a constant back. Tests hand parts
fakes; the program must not."""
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
    for folder in ("mainwindow", "signalling", "host", "cloud"):
        for path in sorted((root / folder).rglob("*.cpp")):
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in seam.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                found.append(f"{path.relative_to(root)}:{line}: {m.group(0).strip()}")
    return found


# The bags of hooks that became interfaces; the program implements each in full.
hook_interfaces = ("IIncomingHooks", "IQXTCHostControlsHooks", "IIncomingRoadHost", "TServiceFlowHooks", "TAccountPanelHooks",
                   "TInvitationHooks", "TSignallingFormHooks", "TSignallingProgramHooks", "TOutgoingHooks",
                   "TOutgoingProgramHooks", "ISignallingObserver", "ISignallingWindowWork")
# The program's classes implementing them: `class Name final : public IThingHooks {`.
hook_class = re.compile(r"\b(?:class|struct)\s+([\w:]+)\s*(?:final\s*)?:([^{;]*\b(?:" + "|".join(hook_interfaces) +
                        r")\b[^{;]*)\{")
constant = r"(?:0|-1|true|false|nullptr|\{\}|QString\(\)|QStringList\(\)|\"\"|[A-Z]\w*::\w+)"
# An override written in the class: `Type Name(...) [const] override { [return constant;] }`.
inline_override = re.compile(
    r"\b(\w+)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?override\s*(\{|;)")
empty_body = re.compile(r"\{\s*(?:return\s+" + constant + r"\s*;)?\s*\}")
# Constant on purpose, with the reason beside the method in the source.
deliberate = {
    # The restricted list is matched by ID: no address of a requester is known before the session.
    ("TSignallingService::TIncomingLinks", "KnownAddress"),
}


def block_end(text, open_brace):
    """The index just past the brace that closes the one at open_brace."""
    depth = 0
    for i in range(open_brace, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def empty_overrides_in(sources):
    """sources: {name: text}. Overrides of the hook and host classes that do nothing."""
    found = []
    declared = []  # (class, method) whose body is written outside the class
    for name, text in sources.items():
        for m in hook_class.finditer(text):
            cls = m.group(1)
            body_start = m.end() - 1
            body = text[body_start:block_end(text, body_start)]
            for o in inline_override.finditer(body):
                method = o.group(1)
                if o.group(2) == ";":
                    declared.append((cls, method))
                    continue
                brace = o.end() - 1
                block = body[brace:block_end(body, brace)]
                if empty_body.fullmatch(block) and (cls, method) not in deliberate:
                    line = text.count("\n", 0, body_start + o.start()) + 1
                    found.append(f"{name}:{line}: {cls}::{method} {' '.join(block.split())}")
    for cls, method in declared:
        if (cls, method) in deliberate:
            continue
        outside = re.compile(r"\b" + re.escape(cls) + r"::" + method + r"\s*\([^;{}]*\)\s*(?:const\s*)?\{")
        for name, text in sources.items():
            for o in outside.finditer(text):
                brace = o.end() - 1
                block = text[brace:block_end(text, brace)]
                if empty_body.fullmatch(block):
                    line = text.count("\n", 0, o.start()) + 1
                    found.append(f"{name}:{line}: {cls}::{method} {' '.join(block.split())}")
    return found


def program_sources(root):
    sources = {}
    for folder in ("mainwindow", "signalling", "host", "cloud", "QXTCWinPack"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                sources[str(path.relative_to(root))] = path.read_text(encoding="utf-8", errors="replace")
    return sources


def self_test():
    # The pattern itself: what it must and must not catch.
    caught = ["s.A = [] {};", "s.B = [](int, int) {};", "e.C = [] { return false; };", "h.D = [this]() -> bool { return 0; };"]
    passed = ["s.E = [] { GF_ClosePipe(); };", "s.F = [](int x) { return x; };", "s.G = [] { return ViewerCount(); };"]
    for text in caught:
        assert seam.search(text), text
    for text in passed:
        assert not seam.search(text), text
    # The hook and host classes: what must and must not be caught.
    fixture = {
        "a.cpp": "class TA final : public IIncomingHooks {\n public:\n"
                 "  void Sent(const QString& t) override {}\n"
                 "  bool Ready() const override { return true; }\n"
                 "  QString Name(int i) override { return QString(); }\n"
                 "  bool Later() override;\n"
                 "  int Count() override { return n_; }\n"
                 "  void Work() override { if (x) { y(); } }\n"
                 "  void Ok() { }\n"
                 "};\n"
                 "bool TA::Later() { return false; }\n"
                 "struct TB : public QObject {\n  void Quiet() override {}\n};\n",
    }
    got = sorted(f.split(": ")[1].split(" ")[0] for f in empty_overrides_in(fixture))
    assert got == ["TA::Later", "TA::Name", "TA::Ready", "TA::Sent"], got


if __name__ == "__main__":
    self_test()
    found = empty_seams(top) + empty_overrides_in(program_sources(top))
    for f in found:
        print("empty seam:", f)
    sys.exit(1 if found else 0)
