#!/usr/bin/env python3
"""Prints the tree html5lib builds for each file named on the command line, in the form
the reference tree test compares: per document a line "#doc PATH", then one line per node
in document order, "E <parent> <name> <attribute names, sorted, comma-separated>" for an
element (parent: the index of the parent element in document order, -1 for the root) and
"T <parent> <text>" for a text run (adjacent text joined; backslashes, line feeds and
carriage returns escaped). Names drop their namespace. Comments and the doctype are left
out. The bytes are read as UTF-8, as the browser reads them."""
import sys

import html5lib


def local(name):
    return name.split('}', 1)[1] if name.startswith('{') else name


def escape(text):
    return text.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r')


def walk(element, parent, out, counter):
    tag = element.tag
    if not isinstance(tag, str) or tag.startswith('<!'):
        return
    index = counter[0]
    counter[0] += 1
    names = sorted(local(k) for k in element.attrib)
    out.append('E %d %s %s' % (parent, local(tag), ','.join(names)))
    pending = element.text or ''
    for child in element:
        if isinstance(child.tag, str) and not child.tag.startswith('<!'):
            if pending:
                out.append('T %d %s' % (index, escape(pending)))
            pending = ''
            walk(child, index, out, counter)
        pending += child.tail or ''
    if pending:
        out.append('T %d %s' % (index, escape(pending)))


def main():
    for path in sys.argv[1:]:
        with open(path, 'rb') as f:
            data = f.read()
        root = html5lib.parse(data, treebuilder='etree', namespaceHTMLElements=False, override_encoding='utf-8')
        out = ['#doc ' + path]
        counter = [0]
        top = [root] if root.tag == 'html' else list(root)
        for node in top:
            walk(node, -1, out, counter)
        sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
