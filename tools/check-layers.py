#!/usr/bin/env python3
"""Prints every include and every library link that points up a layer of tools/layers.txt.

Usage: check-layers.py [--root DIR]   (DIR: the repository, default the one holding this file)
Exit 0 when nothing points up, 1 when something does, 2 when the table cannot be read.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc', '.c', '.inl', '.ipp')


def read_table(path):
    """Returns [(root, [(folder, rank)])] with ranks counted across the whole file."""
    roots = []
    rank = 0
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            if line.startswith('['):
                if not line.endswith(']'):
                    raise ValueError(f'{path}:{number}: a root line is "[folder]"')
                roots.append((line[1:-1].strip(), []))
                continue
            if not roots:
                raise ValueError(f'{path}:{number}: a layer line before any [root] line')
            rank += 1
            for folder in line.split():
                roots[-1][1].append((folder.strip('/'), rank))
    return roots


class Layers:
    def __init__(self, repo, table):
        self.repo = repo
        self.roots = table
        self.entries = []  # (path below the repository, rank, root, folder)
        for root, folders in table:
            for folder, rank in folders:
                self.entries.append((f'{root}/{folder}', rank, root, folder))
        self.entries.sort(key=lambda e: -len(e[0]))

    def layer_of(self, rel):
        """The (rank, folder) of a path below the repository, or None outside the table."""
        for prefix, rank, _root, folder in self.entries:
            if rel == prefix or rel.startswith(prefix + '/'):
                return rank, folder
        return None

    def resolve(self, including_rel, target):
        """The path below the repository an include names, the way the build finds it."""
        here = os.path.dirname(including_rel)
        beside = os.path.normpath(os.path.join(here, target))
        if os.path.isfile(os.path.join(self.repo, beside)):
            return beside
        for root, _ in self.roots:
            candidate = os.path.normpath(os.path.join(root, target))
            if os.path.isfile(os.path.join(self.repo, candidate)):
                return candidate
        # Not on disk (a generated header): judge it by the folder it names.
        for root, _ in self.roots:
            candidate = os.path.normpath(os.path.join(root, target))
            if self.layer_of(candidate):
                return candidate
        return None


def source_files(repo, root):
    base = os.path.join(repo, root)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            yield os.path.relpath(os.path.join(dirpath, name), repo)


def check_includes(layers, out):
    found = 0
    for root, _ in layers.roots:
        for rel in source_files(layers.repo, root):
            if not rel.endswith(SOURCE_ENDINGS):
                continue
            mine = layers.layer_of(rel)
            if mine is None:
                continue
            with open(os.path.join(layers.repo, rel), encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = layers.resolve(rel, m.group(1))
                    theirs = layers.layer_of(target) if target else None
                    if theirs and theirs[0] > mine[0]:
                        out.append(f'{rel}:{number}: {mine[1]} includes {theirs[1]} '
                                   f'("{m.group(1)}")')
                        found += 1
    return found


LIBRARY_CALL = re.compile(r'\b(qv_library|qv_whole_library)\s*\(', re.S)


def cmake_calls(text):
    """Yields (name, words) for each qv_library / qv_whole_library call of a CMakeLists."""
    text = re.sub(r'#[^\n]*', '', text)
    for m in LIBRARY_CALL.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        words = text[m.end():i - 1].split()
        if words:
            yield words[0], words[1:]


def check_links(layers, out):
    owner = {}   # library name -> (rank, folder, CMakeLists path)
    calls = []
    for root, _ in layers.roots:
        for rel in source_files(layers.repo, root):
            if os.path.basename(rel) != 'CMakeLists.txt':
                continue
            mine = layers.layer_of(rel)
            if mine is None:
                continue
            with open(os.path.join(layers.repo, rel), encoding='utf-8') as f:
                text = f.read()
            for name, words in cmake_calls(text):
                owner[name] = (mine[0], mine[1], rel)
                owner[name + '_archive'] = owner[name]
                calls.append((rel, mine, name, words))
    found = 0
    for rel, mine, name, words in calls:
        section = None
        for word in words:
            if word in ('SOURCES', 'DEPS', 'PRIVATE_DEPS'):
                section = word
                continue
            if section in ('DEPS', 'PRIVATE_DEPS') and word in owner:
                theirs = owner[word]
                if theirs[0] > mine[0]:
                    out.append(f'{rel}: {name} ({mine[1]}) links {word} ({theirs[1]})')
                    found += 1
    return found


def main(argv):
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(argv) == 3 and argv[1] == '--root':
        repo = os.path.abspath(argv[2])
    elif len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table_path = os.path.join(repo, 'tools', 'layers.txt')
    try:
        layers = Layers(repo, read_table(table_path))
    except (OSError, ValueError) as error:
        print(f'check-layers: {error}', file=sys.stderr)
        return 2
    out = []
    check_includes(layers, out)
    check_links(layers, out)
    for line in out:
        print(line)
    return 1 if out else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
