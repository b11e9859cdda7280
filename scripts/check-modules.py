#!/usr/bin/env python3
"""Checks the module graph that the build declares (in any order of lines and of needs; each module lists the modules it links that are
not already implied by another of them).

Every module under core/ and apps/ is one CMake library (lane_module). This check reads the
targets and their link libraries from the CMakeLists.txt files there, then fails when a source
or header includes a header ("core/..." or "apps/...") of a module that its target does not
link, directly or through the public links of what it links. It also fails on a cycle between
modules and when the module graph in docs/architecture.md differs from the one the build
declares.

  check-modules.py [--root DIR]   check the tree (default: the repository holding this script)
  check-modules.py --graph        print the module graph, each module with its direct needs
  check-modules.py --self-test    run the check on small trees with and without faults
"""

import argparse
import os
import re
import sys
import tempfile

SCANNED = ("core", "apps")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:core|apps)/[^">]+)[">]', re.M)
DOCS = "docs/architecture.md"
DOCS_MARKER = "<!-- module graph: checked by scripts/check-modules.py -->"
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE"}


class Target:
    def __init__(self, name, kind, folder):
        self.name = name
        self.kind = kind  # "module", "test", "fuzz" or "other"
        self.folder = folder  # relative to the root
        self.sources = set()  # files relative to the root
        self.links = []  # (name, public)


def strip_comments(text):
    out = []
    for line in text.splitlines():
        quoted = False
        for i, ch in enumerate(line):
            if ch == '"':
                quoted = not quoted
            elif ch == "#" and not quoted:
                line = line[:i]
                break
        out.append(line)
    return "\n".join(out)


def commands(text):
    """Yields (name, arguments) of each CMake command call in text."""
    text = strip_comments(text)
    pos = 0
    call = re.compile(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(")
    while True:
        m = call.search(text, pos)
        if not m:
            return
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
            i += 1
        body = text[m.end():i - 1]
        yield m.group(1), [a.strip('"') for a in body.split()]
        pos = i


def keyword_lists(args, keys, flags=()):
    """Splits lane_* arguments into lists by keyword: SOURCES a b DEPS c -> {SOURCES: [a, b], ...}."""
    lists, current = {k: [] for k in keys}, None
    for a in args:
        if a in keys:
            current = a
        elif a in flags:
            current = None
        elif current:
            lists[current].append(a)
    return lists


def plain(name):
    return "${" not in name and "$<" not in name


def read_targets(root):
    targets = {}
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            if "CMakeLists.txt" not in files:
                continue
            rel = os.path.relpath(folder, root)
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                text = f.read()
            for name, args in commands(text):
                if not args:
                    continue

                def new(kind, sources, links, public):
                    t = targets.setdefault(args[0], Target(args[0], kind, rel))
                    t.kind, t.folder = kind, rel
                    t.sources |= {os.path.normpath(os.path.join(rel, s)) for s in sources if plain(s)}
                    t.links += [(d, public) for d in links if plain(d)]

                if name == "lane_module":
                    lists = keyword_lists(args[1:], ("SOURCES", "DEPS"))
                    new("module", lists["SOURCES"], lists["DEPS"], True)
                elif name in ("lane_test", "lane_fuzz", "lane_bench"):
                    lists = keyword_lists(args[1:], ("SOURCES", "DEPS", "SECONDS"), ("CONCURRENT",))
                    extra = ["base_fuzz_main"] if name == "lane_fuzz" else []
                    new("fuzz" if name == "lane_fuzz" else "test", lists["SOURCES"], lists["DEPS"] + extra, False)
                elif name in ("add_library", "add_executable"):
                    sources = [a for a in args[1:] if a not in ("STATIC", "SHARED", "OBJECT", "INTERFACE")]
                    new("other", sources, [], True)
                elif name in ("target_sources", "target_link_libraries") and args[0] in targets:
                    t, public = targets[args[0]], True
                    for a in args[1:]:
                        if a in KEYWORDS:
                            public = a != "PRIVATE"
                        elif name == "target_sources" and plain(a):
                            t.sources.add(os.path.normpath(os.path.join(rel, a)))
                        elif name == "target_link_libraries" and plain(a):
                            t.links.append((a, public))
    return targets


def reachable(targets, name):
    """The targets name may use headers of: itself, what it links, and their public links."""
    seen, stack = {name}, [(d, True) for d, _ in targets[name].links]
    while stack:
        dep, first = stack.pop()
        if dep in seen or dep not in targets:
            continue
        seen.add(dep)
        stack += [(d, False) for d, public in targets[dep].links if public]
    return seen


def module_of_folder(targets, folder):
    """The module declared in folder or its nearest parent folder."""
    modules = {t.folder: t.name for t in targets.values() if t.kind == "module"}
    while folder and folder != ".":
        if folder in modules:
            return modules[folder]
        folder = os.path.dirname(folder)
    return None


def module_graph(targets):
    """Each module with the modules it links (module names only)."""
    modules = {n for n, t in targets.items() if t.kind == "module"}
    graph = {}
    for n in modules:
        deps = set()
        for d, _ in targets[n].links:
            if d in modules:
                deps.add(d)
            elif d in targets:  # a helper library in between
                deps |= reachable(targets, d) & modules
        deps.discard(n)
        graph[n] = deps
    return graph


def find_cycle(graph):
    state, path = {}, []

    def visit(n):
        state[n] = "open"
        path.append(n)
        for d in sorted(graph[n]):
            if state.get(d) == "open":
                return path[path.index(d):] + [d]
            if d not in state:
                found = visit(d)
                if found:
                    return found
        path.pop()
        state[n] = "done"
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def ordered(graph):
    """Modules with their needs first, ties by name."""
    done, out = set(), []
    while len(out) < len(graph):
        ready = sorted(n for n in graph if n not in done and graph[n] <= done)
        if not ready:  # a cycle, reported elsewhere
            ready = sorted(n for n in graph if n not in done)
        out.append(ready[0])
        done.add(ready[0])
    return out


def reduced(graph):
    """The direct needs of each module without those already implied by another need."""
    def closure(n, seen):
        for d in graph[n]:
            if d not in seen:
                seen.add(d)
                closure(d, seen)
        return seen

    out = {}
    for n, deps in graph.items():
        implied = set()
        for d in deps:
            implied |= closure(d, set()) - {d}
        out[n] = deps - implied
    return out


def graph_lines(graph):
    red = reduced(graph)
    return [(n, sorted(red[n], key=ordered(graph).index)) for n in ordered(graph)]


def docs_graph(text):
    """The (module, needs) lines of the block after the marker, or None without the marker."""
    at = text.find(DOCS_MARKER)
    if at < 0:
        return None
    lines = text[at + len(DOCS_MARKER):].splitlines()[1:]
    out, started = [], False
    for line in lines:
        if line.startswith("    ") and line.strip():
            started = True
            # name, then "<- needs" separated by single spaces, then two spaces and a description
            m = re.match(r"(\S+)(?:\s+<-\s+((?:\S+ )*\S+))?(?:\s{2,}.*)?$", line.strip())
            out.append((m.group(1), m.group(2).split() if m.group(2) else []) if m else (line.strip(), []))
        elif started or line.strip():
            break
    return out


def check(root):
    """The problems of the tree at root, one message each."""
    targets = read_targets(root)
    problems = []
    owners = {}
    for t in targets.values():
        for s in t.sources:
            owners.setdefault(s, []).append(t.name)

    def owner(path):
        if path in owners:
            return owners[path]
        folder, name = os.path.split(path)
        stem = os.path.splitext(name)[0]
        # A header belongs to the targets of its own source file (a folder may hold two modules).
        for suffix in (".cpp", ".cc", "_posix.cpp"):
            if os.path.join(folder, stem + suffix) in owners:
                return owners[os.path.join(folder, stem + suffix)]
        # A test helper header belongs to the folder's tests.
        if "test" in stem or "fixture" in stem:
            tests = sorted(t.name for t in targets.values() if t.kind == "test" and t.folder == folder)
            if tests:
                return tests
        m = module_of_folder(targets, folder)
        return [m] if m else []

    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                if not f.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, f), root)
                users = owner(path)
                if not users:
                    problems.append(f"{path}: belongs to no module (no lane_module in its folder or above)")
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as fh:
                    included = INCLUDE.findall(fh.read())
                for inc in included:
                    inc = os.path.normpath(inc)
                    if not os.path.isfile(os.path.join(root, inc)):
                        problems.append(f"{path}: includes {inc}, which does not exist")
                        continue
                    inc_owners = owner(inc)
                    if not inc_owners:
                        problems.append(f"{path}: includes {inc}, which belongs to no module")
                        continue
                    for user in users:
                        allowed = reachable(targets, user)
                        if not any(o in allowed for o in inc_owners):
                            problems.append(f"{path}: includes {inc} of module {inc_owners[0]}, "
                                            f"which {user} does not link (add it to {user}'s DEPS "
                                            f"or drop the include)")

    graph = module_graph(targets)
    cycle = find_cycle(graph)
    if cycle:
        problems.append("modules link each other in a cycle: " + " -> ".join(cycle))

    docs = os.path.join(root, DOCS)
    if os.path.isfile(docs):
        with open(docs, encoding="utf-8") as fh:
            listed = docs_graph(fh.read())
        want = graph_lines(graph)
        if listed is None:
            problems.append(f"{DOCS}: no module graph after the line {DOCS_MARKER}")
        elif len(listed) != len({n for n, _ in listed}) or \
                {n: set(d) for n, d in listed} != {n: set(d) for n, d in want}:
            text = "\n".join((f"    {n:<12}" + (f"<- {' '.join(d)}" if d else "")).rstrip() for n, d in want)
            problems.append(f"{DOCS}: the module graph differs from the build's; it is\n{text}")
    return problems


SELF_TESTS = [
    # (what, files, the problem expected or None)
    ("a module includes what it links", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp DEPS fmt::fmt)",
        "core/a/a.h": "#pragma once\n",
        "core/a/a.cpp": '#include "core/a/a.h"\n#include <vector>\n',
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp DEPS a)\nlane_test(b_test SOURCES b_test.cpp DEPS b)",
        "core/b/b.h": '#include "core/a/a.h"\n',
        "core/b/b.cpp": '#include "core/b/b.h"\n',
        "core/b/b_test.cpp": '#include "core/a/a.h"\n#include "core/b/b.h"\n',
    }, None),
    ("a header includes a module it does not link", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.h": '#include "core/b/b.h"\n',
        "core/a/a.cpp": "",
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp)",
        "core/b/b.h": "",
        "core/b/b.cpp": "",
    }, "core/a/a.h: includes core/b/b.h of module b, which a does not link"),
    ("two modules in one folder, a test helper header", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)\nlane_module(a_extra SOURCES extra.cpp DEPS a)\n"
                                 "lane_module(c SOURCES c.cpp)\nlane_test(a_test SOURCES a_test.cpp DEPS a_extra c)",
        "core/a/a.h": "", "core/a/a.cpp": '#include "core/a/a.h"\n',
        "core/a/extra.h": '#include "core/a/a.h"\n', "core/a/extra.cpp": '#include "core/a/extra.h"\n',
        "core/a/c.cpp": "",
        "core/a/test_util.h": '#include "core/a/extra.h"\n#include "core/a/c.h"\n', "core/a/c.h": "",
        "core/a/a_test.cpp": '#include "core/a/test_util.h"\n',
    }, None),
    ("public links carry over", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.h": "", "core/a/a.cpp": "",
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp DEPS a)",
        "core/b/b.cpp": "",
        "core/c/CMakeLists.txt": "lane_module(c SOURCES c.cpp)\ntarget_link_libraries(c PUBLIC b)",
        "core/c/c.cpp": '#include "core/a/a.h"\n',
    }, None),
    ("private links do not", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.h": "", "core/a/a.cpp": "",
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp)\ntarget_link_libraries(b PRIVATE a)",
        "core/b/b.cpp": '#include "core/a/a.h"\n',
        "core/c/CMakeLists.txt": "lane_module(c SOURCES c.cpp DEPS b)",
        "core/c/c.cpp": '#include "core/a/a.h"\n',
    }, "core/c/c.cpp: includes core/a/a.h of module a, which c does not link"),
    ("a test includes a module its test does not link", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.h": "", "core/a/a.cpp": "",
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp)\n"
                                 "if(LANE_TESTS)\n  lane_test(b_test SOURCES b_test.cpp DEPS b)  # (a)\nendif()",
        "core/b/b.cpp": "",
        "core/b/b_test.cpp": '#include "core/a/a.h"\n',
    }, "core/b/b_test.cpp: includes core/a/a.h of module a, which b_test does not link"),
    ("a source listed by target_sources counts for its target", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.h": "", "core/a/a.cpp": "",
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp)\ntarget_sources(b PRIVATE extra.cpp)",
        "core/b/b.cpp": "",
        "core/b/extra.cpp": '#include "core/a/a.h"\n',
    }, "core/b/extra.cpp: includes core/a/a.h of module a, which b does not link"),
    ("a core module includes an app module", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.cpp": '#include "apps/lane/internal/store/store.h"\n',
        "apps/lane/internal/store/CMakeLists.txt": "lane_module(store SOURCES store.cpp DEPS a)",
        "apps/lane/internal/store/store.h": '#include "core/a/a.h"\n',
        "apps/lane/internal/store/store.cpp": "",
        "core/a/a.h": "",
    }, "core/a/a.cpp: includes apps/lane/internal/store/store.h of module store, which a does not link"),
    ("an app module includes a core module it does not link", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.h": "", "core/a/a.cpp": "",
        "apps/lane/internal/store/CMakeLists.txt": "lane_module(store SOURCES store.cpp)",
        "apps/lane/internal/store/store.cpp": '#include "core/a/a.h"\n',
    }, "apps/lane/internal/store/store.cpp: includes core/a/a.h of module a, which store does not link"),
    ("a cycle", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp DEPS b)",
        "core/a/a.cpp": "",
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp DEPS a)",
        "core/b/b.cpp": "",
    }, "modules link each other in a cycle: a -> b -> a"),
    ("a missing header", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.cpp": '#include "core/a/gone.h"\n',
    }, "core/a/a.cpp: includes core/a/gone.h, which does not exist"),
    ("docs that match", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.cpp": "",
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp DEPS a)",
        "core/b/b.cpp": "",
        "core/c/CMakeLists.txt": "lane_module(c SOURCES c.cpp DEPS a b)",
        "core/c/c.cpp": "",
        DOCS: f"# A\n\n{DOCS_MARKER}\n\n    a                 the bottom\n    c  <- b\n"
              "    b  <- a           middle\n\nAfter.\n",
    }, None),
    ("docs that differ", {
        "core/a/CMakeLists.txt": "lane_module(a SOURCES a.cpp)",
        "core/a/a.cpp": "",
        "core/b/CMakeLists.txt": "lane_module(b SOURCES b.cpp DEPS a)",
        "core/b/b.cpp": "",
        DOCS: f"{DOCS_MARKER}\n\n    a\n    b\n",
    }, f"{DOCS}: the module graph differs from the build's"),
]


def self_test():
    failed = 0
    for what, files, want in SELF_TESTS:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as fh:
                    fh.write(text)
            problems = check(root)
        if want is None and problems:
            print(f"self-test {what}: want no problem, got {problems}")
            failed += 1
        elif want is not None and not any(p.startswith(want) for p in problems):
            print(f"self-test {what}: want {want!r}, got {problems}")
            failed += 1
    if failed:
        return 1
    print("check-modules: self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--graph", action="store_true")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.graph:
        for n, d in graph_lines(module_graph(read_targets(args.root))):
            print((f"{n:<12}" + (f"<- {' '.join(d)}" if d else "")).rstrip())
        return 0
    problems = check(args.root)
    for p in problems:
        print(f"check-modules: {p}", file=sys.stderr)
    if problems:
        return 1
    print("check-modules: every include is of a linked module")
    return 0


if __name__ == "__main__":
    sys.exit(main())
