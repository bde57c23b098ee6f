#!/usr/bin/env python3
"""The include graph between the folders of src/.

Prints one line per folder, from the top of the house to the bottom, with the
folders it includes and how often. With --check it fails (exit 1) when the
folders form a circle, naming the includes that close it, so that a new
include pointing up is caught by the test suite rather than by a reader.

    python3 tools/include-graph.py            # the graph as text
    python3 tools/include-graph.py --dot      # the graph for graphviz
    python3 tools/include-graph.py --check    # exit 1 on a circle
"""
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_\-]+)/[^"]+"', re.M)


def read_graph():
    folders = sorted(p.name for p in ROOT.iterdir() if p.is_dir() and p.name != "resources")
    edges = collections.defaultdict(collections.Counter)
    where = collections.defaultdict(list)
    for folder in folders:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".inc"):
                continue
            for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                if target != folder and target in folders:
                    edges[folder][target] += 1
                    where[(folder, target)].append(str(path.relative_to(ROOT.parent)))
    return folders, edges, where


def reach(edges, start):
    seen, todo = set(), [start]
    while todo:
        for target in edges[todo.pop()]:
            if target not in seen:
                seen.add(target)
                todo.append(target)
    return seen


def top_down(folders, edges):
    """Folders ordered so that each comes before everything it includes, and
    the circles: groups of folders each of which includes the others, however
    many folders lie between."""
    reachable = {f: reach(edges, f) for f in folders}
    circles = []
    for folder in folders:
        group = sorted(f for f in folders if f in reachable[folder] and folder in reachable[f])
        if group and group not in circles:
            circles.append(group)
    # Within a circle there is no top; outside one, a folder that reaches more comes first.
    order = sorted(folders, key=lambda f: (-len(reachable[f] - {f}), f))
    return order, circles


def main(argv):
    folders, edges, where = read_graph()
    order, circles = top_down(folders, edges)
    if "--dot" in argv:
        print("digraph folders {")
        for folder in order:
            for target, count in sorted(edges[folder].items()):
                print(f'  "{folder}" -> "{target}" [label={count}];')
        print("}")
    else:
        for folder in order:
            targets = ", ".join(f"{t} ({n})" for t, n in sorted(edges[folder].items(), key=lambda e: order.index(e[0])))
            print(f"{folder:15} -> {targets or '-'}")
    for circle in circles:
        print("\nfolders that include one another: " + ", ".join(circle), file=sys.stderr)
        for folder in circle:
            for target in sorted(edges[folder]):
                if target in circle:
                    for path in where[(folder, target)]:
                        print(f"  {path} includes {target}/", file=sys.stderr)
    if circles and "--check" in argv:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
