#!/usr/bin/env python3
"""Prints the names that would meet inside a test program's unity build.

Usage: check-unity.py BUILD [--suggest]
BUILD is a configured build folder with QV_TEST_UNITY=ON; the files of each program's
batches are read from the generated Unity/unity_*_cxx.cxx files, so the files
tests/unity-skip.txt compiles alone are not looked at.

Two files of one program that define a namespace-scope name alike (function, type,
variable, unscoped enumerator, macro; by name alone, since using-directives let names of
different namespaces meet; a test header counts for each file that includes it) either
fail to compile together or, worse, silently overload one another; a file-local function
called unqualified in another file of the program may take over that call. Batches change
as files are added, so any two files of a program count, not only two of one batch.
--suggest prints the lines to add to tests/unity-skip.txt: the files of every definition
of a name but the most included one, and the defining file of each name another file
calls. Clashes between library headers are left to the compiler.

Library unity builds (QV_LIB_UNITY) are checked too, by a rule of their own: a library's
files share namespaces and headers by design, so only what a file keeps to itself counts.
A file-local name (anonymous namespace, static) that another file of the library defines
at namespace scope or calls unqualified, and a macro a source defines (and does not
#undef) whose name another file of the library uses, are printed (a file counts the .inc
tables it includes as its own), and so is a file that includes Xlib's headers, whose
macros break the files after it; the fix is a distinct
name, or the file in cmake/lib-unity-skip.txt (--suggest prints library files too: those
not under tests/ go there). Names are compared
alone, since the libraries' namespace-scope using-directives let namespaces meet.
The benchmark syntax checks (QV_BENCH_SYNTAX_ONLY) batch files of different programs, so
only a batch's own files count there, by the test programs' rule, and a macro one defines
meets every other file that uses its name. `check-unity.py --pack SIZE FILE...` (run by
the build's configure step) prints such batches, one a line, `|` between files: no two files
of a line meet, and a file that includes Xlib's headers has a line of its own.
Needs universal-ctags. Exit 0 when nothing meets, 1 when something does.
"""
import collections
import glob
import itertools
import json
import os
import re
import shutil
import subprocess
import sys

TEST_MACROS = {'TEST', 'TEST_F', 'TEST_P', 'TYPED_TEST', 'TYPED_TEST_P', 'TYPED_TEST_SUITE',
               'TYPED_TEST_SUITE_P', 'INSTANTIATE_TEST_SUITE_P', 'REGISTER_TYPED_TEST_SUITE_P',
               'INSTANTIATE_TYPED_TEST_SUITE_P', 'main'}
CTAGS = shutil.which('ctags-universal') or 'ctags'
MEMBER_SCOPES = {'struct', 'class', 'union', 'enum', 'function'}


def batches(build):
    """Returns {program: [source file]} from the generated unity sources."""
    programs = collections.defaultdict(list)
    # Only the unity sources the build still names: a reconfigure that makes fewer batches
    # leaves the old ones behind.
    with open(os.path.join(build, 'build.ninja'), encoding='utf-8') as f:
        named = {os.path.abspath(os.path.join(build, n)) for n in
                 re.findall(r'(\S+/Unity/unity_\d+_cxx\.cxx)(?=[\s|:])', f.read())}
    for unity in glob.glob(os.path.join(build, '**', 'Unity', 'unity_*_cxx.cxx'), recursive=True):
        if os.path.abspath(unity) not in named:
            continue
        program = os.path.basename(unity.split(os.sep + 'Unity' + os.sep)[0])
        with open(unity, encoding='utf-8') as f:
            programs[program] += re.findall(r'#include "([^"]+)"', f.read())
    return programs


_tags = {}


def _entries_found(entries):
    """The namespace-scope definitions among one file's ctags entries."""
    found = []
    # An unscoped enum's enumerators are names of the enclosing namespace.
    scoped = {(t['scope'] + '::' if t.get('scope') else '') + t['name'] for t in entries
              if t['kind'] == 'enum' and re.search(r'\benum\s+(class|struct)\b', t.get('pattern', ''))}
    for t in entries:
        if t['kind'] == 'enumerator':
            if t.get('scope') in scoped:
                continue
            enclosing = t.get('scope', '').rpartition('::')[0]
            t = dict(t, scope=enclosing, scopeKind='namespace')
        if t['name'] in TEST_MACROS or t.get('scopeKind') in MEMBER_SCOPES:
            continue
        raw = t.get('scope', '')
        scope = re.sub(r'(::)?__anon\w+', '', raw)
        local = '__anon' in raw or bool(t.get('file'))
        found.append((t['kind'], scope, t['name'], local))
    return found


def prefetch_tags(paths):
    """Tags many files in one ctags run (a run per file was most of this tool's time)."""
    todo = sorted({p for p in paths if p not in _tags})
    if not todo:
        return
    out = subprocess.run([CTAGS, '--output-format=json', '--fields=+SKZ', '--extras=-q',
                          '--c++-kinds=cdefgpstuv', '--language-force=C++', '-f', '-', '-L', '-'],
                         input='\n'.join(todo) + '\n', capture_output=True, text=True, check=True).stdout
    entries = collections.defaultdict(list)
    for line in out.splitlines():
        if line.startswith('{'):
            t = json.loads(line)
            if t.get('_type', 'tag') == 'tag':
                entries[t['path']].append(t)
    for path in todo:
        _tags[path] = _entries_found(entries.get(path, []))


def tags(path):
    """Namespace-scope definitions of one file: [(kind, scope, name, file_local)]."""
    if path not in _tags:
        prefetch_tags([path])
    return _tags[path]


_texts = {}


def text_of(path):
    if path not in _texts:
        with open(path, encoding='utf-8') as f:
            _texts[path] = f.read()
    return _texts[path]


_words = {}
_calls = {}
CALL = re.compile(r'(?<![\w.>:])(\w+)\s*\(')
WORD = re.compile(r'\w+')


def uses_word(path, name):
    """Whether the file has `name` as a whole word (a macro's use)."""
    if not WORD.fullmatch(name):
        return re.search(r'\b' + re.escape(name) + r'\b', text_of(path)) is not None
    if path not in _words:
        _words[path] = set(WORD.findall(text_of(path)))
    return name in _words[path]


def calls_name(path, name):
    """Whether the file calls `name` unqualified (not after `.`, `->` or `::`)."""
    if not WORD.fullmatch(name):
        return re.search(r'(?<![\w.>:])' + re.escape(name) + r'\s*\(', text_of(path)) is not None
    if path not in _calls:
        _calls[path] = set(CALL.findall(text_of(path)))
    return name in _calls[path]


_headers = {}


def test_headers(path, tests):
    """The headers under tests/ that a file includes, directly or through one another."""
    if path not in _headers:
        _headers[path] = set()
        found = set()
        with open(path, encoding='utf-8') as f:
            for name in re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M):
                for base in (os.path.dirname(path), tests):
                    header = os.path.normpath(os.path.join(base, name))
                    if os.path.isfile(header):
                        found.add(header)
                        found |= test_headers(header, tests)
                        break
        _headers[path] = found
    return _headers[path]


def clashes(programs, tests):
    """Yields (program, name, defining files, calling files)."""
    for program, files in sorted(programs.items()):
        defined = collections.defaultdict(lambda: collections.defaultdict(set))
        local = collections.defaultdict(set)
        for path in files:
            # A name a shared header defines is one definition however many files include it.
            for origin in [path] + sorted(test_headers(path, tests)):
                for kind, scope, name, is_local in tags(origin):
                    if kind == 'prototype':
                        continue
                    # By name alone: using-directives let names of different namespaces meet.
                    defined[name][origin].add(path)
                    if is_local and kind == 'function' and origin == path:
                        local[name].add(path)
        for name, origins in sorted(defined.items()):
            if len(origins) > 1:
                groups = sorted(origins.values(), key=len, reverse=True)
                # Keep the files of the widest definition; the others are the ones to move.
                others = set().union(*groups[1:]) - groups[0]
                if others:
                    yield program, name, sorted(others), sorted(groups[0])
        for name, paths in sorted(local.items()):
            callers = [path for path in files if path not in paths and calls_name(path, name)]
            if callers:
                yield program, name, sorted(paths), callers


_macros = {}


def own_macros(path):
    """Macros a source file defines and leaves defined for the files after it."""
    if path not in _macros:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        defined = set(re.findall(r'^\s*#\s*define\s+(\w+)', text, re.M))
        _macros[path] = defined - set(re.findall(r'^\s*#\s*undef\s+(\w+)', text, re.M))
    return _macros[path]


# Xlib's headers define bare words (None, Bool, Status, Success) as macros, which break
# the files after one that includes them.
X11_INCLUDE = re.compile(r'^\s*#\s*(include\s*<(X11/|vulkan/vulkan_xlib|GLFW/glfw3native)'
                         r'|define\s+(GLFW_EXPOSE_NATIVE_X11|VK_USE_PLATFORM_X(LIB|CB)_KHR)\b)', re.M)


def inlined(path, roots):
    """The path and the non-header files (.inc tables) it includes, which it compiles too."""
    found = [path]
    with open(path, encoding='utf-8') as f:
        for name in re.findall(r'^\s*#\s*include\s+"([^"]+\.inc)"', f.read(), re.M):
            for base in [os.path.dirname(path)] + roots:
                candidate = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(candidate):
                    found.append(candidate)
                    break
    return found


def library_clashes(libraries, roots):
    """Yields (library, name, defining files, meeting files) for the library batches."""
    for library, files in sorted(libraries.items()):
        local = collections.defaultdict(set)
        defined = collections.defaultdict(set)
        for path in files:
            for part in inlined(path, roots):
                for kind, scope, name, is_local in tags(part):
                    if kind == 'prototype' or kind == 'macro':
                        continue
                    defined[name].add(path)
                    # A table is included inside its includer's anonymous namespace.
                    if is_local or part != path:
                        local[name].add(path)
                for name in own_macros(part):
                    local[name].add(path)
            if len(files) > 1 and X11_INCLUDE.search(text_of(path)):
                yield library, 'the Xlib macros', [path], sorted(set(files) - {path})
        for name, paths in sorted(local.items()):
            meets = set(defined[name]) - paths
            macro = any(name in own_macros(p) for p in paths)
            # A macro meets every later use of its name; a function a call that name lookup
            # may now resolve to it.
            use = uses_word if macro else calls_name
            for path in files:
                if path not in paths and path not in meets and use(path, name):
                    meets.add(path)
            # Two files that define one local name alike meet each other.
            if not meets and len(paths) > 1:
                first = sorted(paths)[0]
                yield library, name, sorted(paths - {first}), [first]
            elif meets:
                yield library, name, sorted(paths), sorted(meets)


def pulls_xlib(path, tests):
    """Whether the file, or a test header it includes, includes Xlib's headers."""
    for part in [path] + sorted(test_headers(path, tests)):
        with open(part, encoding='utf-8') as f:
            if X11_INCLUDE.search(f.read()):
                return True
    return False


MAIN = re.compile(r'^\s*(BENCHMARK_MAIN\s*\(|int\s+main\s*\()', re.M)


def bench_clashes(batches, tests):
    """Yields (batch, name, defining files, meeting files) for benchmark syntax batches."""
    for batch, files in sorted(batches.items()):
        yield from clashes({batch: files}, tests)
        for path in files:
            others = sorted(set(files) - {path})
            if not others:
                continue
            if pulls_xlib(path, tests):
                yield batch, 'the Xlib macros', [path], others
            with open(path, encoding='utf-8') as f:
                if MAIN.search(f.read()):
                    mains = [o for o in others if MAIN.search(open(o, encoding='utf-8').read())]
                    if mains and path < mains[0]:
                        yield batch, 'main', [path], mains
            for name in sorted(own_macros(path)):
                meets = [o for o in others if name not in own_macros(o) and uses_word(o, name)]
                if meets:
                    yield batch, name, [path], meets


def pack(size, files, tests):
    """Greedy first fit of files into batches of at most size files, none of which meet.

    The pairs are compared by sets built once per file, a rule no weaker than
    bench_clashes, which checks the batches the build made."""
    facts = {}
    prefetch_tags([o for path in files for o in [path] + sorted(test_headers(path, tests))])
    for path in files:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        origins = {}
        for origin in [path] + sorted(test_headers(path, tests)):
            for kind, scope, name, is_local in tags(origin):
                if kind != 'prototype':
                    origins.setdefault(name, set()).add(origin)
        local = {name for kind, scope, name, is_local in tags(path)
                 if is_local and kind == 'function'}
        if MAIN.search(text):
            origins['main'] = {path}
        facts[path] = (origins, local | own_macros(path), pulls_xlib(path, tests),
                       set(re.findall(r'\w+', text)))

    def meet(a, b):
        (names_a, own_a, x11_a, words_a), (names_b, own_b, x11_b, words_b) = facts[a], facts[b]
        return (x11_a or x11_b or bool(own_a & words_b) or bool(own_b & words_a) or
                any(names_a[n] != names_b[n] for n in names_a.keys() & names_b.keys()))

    packed = []
    for path in files:
        for batch in packed:
            if len(batch) < size and not any(meet(other, path) for other in batch):
                batch.append(path)
                break
        else:
            packed.append([path])
    return packed


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == '--pack':
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        files = [os.path.abspath(f) for f in sys.argv[3:]]
        for batch in pack(int(sys.argv[2]), files, os.path.join(root, "tests")):
            print('|'.join(batch))
        return 0
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build, suggest = sys.argv[1], '--suggest' in sys.argv[2:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    skip, printed, found = set(), set(), False
    tests = os.path.join(root, 'tests')
    programs, libraries, benches = {}, {}, {}
    for target, files in batches(build).items():
        if target.startswith('qv_bench_syntax_'):
            benches[target] = files
            continue
        is_test = any(os.path.abspath(f).startswith(tests + os.sep) for f in files)
        (programs if is_test else libraries)[target] = files
    roots = [os.path.join(root, 'Quorvane-core', 'src'), os.path.join(root, 'Brevanta', 'src')]
    prefetch_tags([o for files in itertools.chain(programs.values(), benches.values()) for path in files
                   for o in [path] + sorted(test_headers(path, tests))] +
                  [part for files in libraries.values() for path in files for part in inlined(path, roots)])
    for program, name, paths, callers in itertools.chain(clashes(programs, tests),
                                                         library_clashes(libraries, roots),
                                                         bench_clashes(benches, tests)):
        # A benchmark batch is repacked at configure time; nothing to list for it.
        if suggest and program.startswith('qv_bench_syntax_'):
            continue
        found = True
        rel = [os.path.relpath(p, root) for p in paths]
        if not suggest:
            what = ' '.join(os.path.relpath(p, root) for p in callers)
            line = f'{program}: {name} in {" ".join(rel)} meets {what}'
            if line not in printed:
                printed.add(line)
                print(line)
            continue
        skip.update(rel)
    if suggest:
        for path in sorted(skip):
            print(path)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
