"""The code in the documentation runs, and prints what the documentation shows.

Each docs/*.md file (and the README) runs as one script: its ```python blocks in order, in one namespace, in a
scratch directory. A ```output block right after a python block is the exact text that block
writes to file descriptor 1 (Python's print and the modules' native printing alike)."""

import glob
import os
import re

import pytest

import atomfile
import linops

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
PAGES = sorted(os.path.basename(p) for p in glob.glob(os.path.join(DOCS, "*.md")))
README = os.path.join("..", "README.md")  # relative to DOCS
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.S | re.M)


def read(page):
    with open(os.path.join(DOCS, page)) as f:
        return f.read()


def blocks(text):
    """(line, code, expected output or None) for every python block, in order."""
    found = [
        (m.group(1), m.group(2), text.count("\n", 0, m.start()) + 1, m.start(), m.end()) for m in FENCE.finditer(text)
    ]
    result = []
    for k, (lang, body, line, _, end) in enumerate(found):
        if lang != "python":
            continue
        expected = None
        if k + 1 < len(found):
            next_lang, next_body, _, next_start, _ = found[k + 1]
            if next_lang == "output" and not text[end:next_start].strip():
                expected = next_body
        result.append((line, body, expected))
    return result


def test_every_page_has_code():
    assert {"index.md", "linops.md", "atomfile.md", "output.md", "numpy.md", "install.md"} <= set(PAGES)


NEEDS = re.compile(r"^<!-- needs: ([\w. ]+) -->$", re.M)


@pytest.mark.parametrize("page", PAGES + [README])
def test_page_code_runs_and_prints_what_is_shown(page, tmp_path, monkeypatch, capfd):
    # A page on other tools says so ("<!-- needs: ase pymatgen -->"); its code runs where they are.
    for found in NEEDS.finditer(read(page)):
        for module in found.group(1).split():
            pytest.importorskip(module, reason="%s shows %s, which is not installed here" % (page, module))
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__docs__"}
    for line, code, expected in blocks(read(page)):
        exec(compile(code, "%s:%d" % (page, line), "exec"), namespace)
        out = capfd.readouterr().out
        if expected is not None:
            assert out == expected, "output of the block at %s:%d" % (page, line)


def documented_headings(page):
    return [line for line in read(page).splitlines() if line.startswith("#")]


def runtime_methods(cls):
    own = set(vars(cls)) - {"__module__", "__doc__", "__dict__", "__weakref__"}
    return sorted(name for name in own if not name.startswith("_pybind11"))


@pytest.mark.parametrize(
    "cls",
    [
        linops.OperatorReal,
        linops.OperatorComplex,
        linops.BasisReal,
        linops.BasisComplex,
        linops.HamiltonianReal,
        linops.HamiltonianComplex,
    ],
    ids=lambda c: c.__name__,
)
def test_every_method_has_a_reference_heading(cls):
    family = re.match(r"[A-Z][a-z]+", cls.__name__).group(0)
    headings = documented_headings("linops.md")
    # A method is documented under a heading of its family that shows it called, "name(".
    missing = [name for name in runtime_methods(cls) if not any(family in h and ("`%s(" % name) in h for h in headings)]
    assert missing == []


def test_every_atomfile_name_is_documented():
    headings = documented_headings("atomfile.md")
    names = [n for n in vars(atomfile) if not n.startswith("__") or n == "__test__"]
    assert [n for n in names if not any("`%s" % n in h for h in headings)] == []


def slug(heading):
    """The anchor a Markdown renderer gives a heading, as GitHub forms it."""
    text = heading.lstrip("#").strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


@pytest.mark.parametrize("page", PAGES + [README])
def test_links_reach_existing_pages_and_headings(page):
    here = os.path.dirname(os.path.join(DOCS, page))
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", read(page)):
        if "://" in target:
            continue
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(here, path)) if path else os.path.join(DOCS, page)
        if not os.path.exists(full):
            broken.append(target)
        elif anchor:
            with open(full) as f:
                anchors = {slug(line) for line in f if line.startswith("#")}
            if anchor not in anchors:
                broken.append(target)
    assert broken == []


def test_readme_links_are_absolute():
    # The README is also the package index page, where a link relative to the source tree leads
    # nowhere.
    relative = [t for t in re.findall(r"\]\(([^)\s]+)\)", read(README)) if "://" not in t]
    assert relative == []
