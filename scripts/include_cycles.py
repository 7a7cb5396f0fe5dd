#!/usr/bin/env python3
"""Reports include cycles between source folders (and, with --files, between files).

Every '#include "..."' that names one of our own files is an edge from the including file's folder to the
included file's folder. A cycle between folders means two folders cannot be understood, built or moved apart.
Exit status 1 when a cycle is found.
    scripts/include_cycles.py [--files] [roots...]      default roots: engine/rova platform QVCore Ombrel
    scripts/include_cycles.py --layers [--root DIR]     the application's layer rule (below), run by ctest

The layer rule (docs/ARCHITECTURE.md): every folder of Ombrel/Classes/Application belongs to one layer of
LAYERS, lowest first, and includes only folders of its own layer or a lower one; with the cycle check that
keeps each layer's folders acyclic too. A folder the table does not name is an error, so a new folder is
placed on purpose. --root checks another tree laid out the same way (the rule's own tests).
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
APPLICATION = os.path.join('Ombrel', 'Classes', 'Application')
LAYERS = [
    ('foundation', ['Style', 'Services', 'SoundManager']),
    ('shared', ['Common', 'Alerts', 'Panels', 'Menus']),
    # the window and the contracts the screens plug into: the screen contract, the small windows' base,
    # the animatable interfaces, the drop target
    ('window', ['MainWindow']),
    ('screens', ['OpenScreen', 'SingleImage', 'Gallery', 'Export', 'ExportOptions', 'PluginMode', 'About',
                 'Feedback']),
    ('transitions', ['Transitions']),
    ('controller', ['Controllers']),
    ('application', ['AppDelegate']),
]


def resolve(root, including, name):
    include_dirs = [root] + [os.path.join(root, d) for d in ('engine', 'platform', 'base')]
    for d in [os.path.dirname(including)] + include_dirs:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p):
            return p
    return None


def strongly_connected(graph):
    index, low, stack, on, out, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    sys.setrecursionlimit(100000)
    for v in list(graph):
        if v not in index:
            visit(v)
    return out


def include_graph(root, roots, by_file):
    """The graph of folders (or files) and, for each edge, one include line that makes it."""
    graph, why = {}, {}
    for r in roots:
        for dirpath, _, names in os.walk(os.path.join(root, r)):
            for n in names:
                if not n.endswith(('.h', '.cpp')):
                    continue
                src = os.path.join(dirpath, n)
                with open(src, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for name in INCLUDE.findall(text):
                    dst = resolve(root, src, name)
                    if not dst or not dst.startswith(root + os.sep):
                        continue
                    if by_file:
                        # a .cpp and its header are one unit
                        a, b = os.path.splitext(src)[0], os.path.splitext(dst)[0]
                    else:
                        a, b = os.path.dirname(src), os.path.dirname(dst)
                    if a != b:
                        edge = (os.path.relpath(a, root), os.path.relpath(b, root))
                        graph.setdefault(edge[0], set()).add(edge[1])
                        why.setdefault(edge, f'{os.path.relpath(src, root)} includes "{name}"')
    return graph, why


def check_layers(root):
    layer_of = {folder: i for i, (_, folders) in enumerate(LAYERS) for folder in folders}
    app = os.path.join(root, APPLICATION)
    graph, why = include_graph(root, [APPLICATION], False)
    faults = []
    present = sorted(d for d in os.listdir(app) if os.path.isdir(os.path.join(app, d)))
    for folder in present:
        if folder not in layer_of:
            faults.append(f'folder {folder} is in no layer: place it in LAYERS and docs/ARCHITECTURE.md')
    for (a, b), line in sorted(why.items()):
        fa, fb = os.path.relpath(a, APPLICATION), os.path.relpath(b, APPLICATION)
        if fa.startswith('..') or fb.startswith('..') or fa not in layer_of or fb not in layer_of:
            continue
        if layer_of[fb] > layer_of[fa]:
            faults.append(f'{fa} ({LAYERS[layer_of[fa]][0]}) includes {fb} ({LAYERS[layer_of[fb]][0]}): {line}')
    for c in strongly_connected(graph):
        names = [os.path.relpath(v, APPLICATION) for v in c]
        lines = [why[(a, b)] for a in c for b in c if (a, b) in why]
        faults.append('cycle: ' + ' <-> '.join(names) + ' (' + '; '.join(lines) + ')')
    for f in faults:
        print(f)
    print(f'{len(present)} application folders in {len(LAYERS)} layers checked, {len(faults)} fault(s)')
    return 1 if faults else 0


def main(argv):
    root = ROOT
    if '--root' in argv:
        i = argv.index('--root')
        root = os.path.abspath(argv[i + 1])
        argv = argv[:i] + argv[i + 2:]
    if '--layers' in argv:
        return check_layers(root)
    by_file = '--files' in argv
    roots = [a for a in argv if not a.startswith('--')] or ['engine/rova', 'platform', 'QVCore', 'Ombrel']
    graph, _ = include_graph(root, roots, by_file)
    cycles = strongly_connected(graph)
    for c in cycles:
        print('cycle:', ' <-> '.join(c))
    print(f'{len(graph)} {"files" if by_file else "folders"} checked, {len(cycles)} cycle(s)')
    return 1 if cycles else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
