#!/usr/bin/env python3
"""The help pages as a user's browser meets them, and F1 in an installed copy.

Usage: help_pages.py HELP_DIR BUILD_DIR TESTS_APP

1. xmllint --html reads every page without a word of complaint;
2. every local link and image resolves, anchors included, and every page is
   reached from index.html;
3. `cmake --install BUILD_DIR` into a temporary prefix puts the program, the
   MITAB library and every page in place, and F1 in a window whose program
   folder is the installed bin/ opens the installed index.html (the gtest
   HelpInstalled.*, run with KOVRA_INSTALL_PREFIX).
"""
import html.parser
import os
import subprocess
import sys
import tempfile
import urllib.parse


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.targets = []   # href and src values
        self.anchors = set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for key in ('id', 'name') if tag == 'a' else ('id',):
            if a.get(key):
                self.anchors.add(a[key])
        for key in ('href', 'src'):
            if a.get(key):
                self.targets.append(a[key])


def main():
    help_dir, build_dir, tests_app = sys.argv[1:4]
    failures = []
    pages = sorted(f for f in os.listdir(help_dir) if f.endswith('.html'))
    if 'index.html' not in pages:
        failures.append('no index.html')
    parsed = {}
    for name in pages:
        path = os.path.join(help_dir, name)
        r = subprocess.run(['xmllint', '--html', '--noout', path], capture_output=True, text=True)
        if r.returncode != 0 or r.stdout or r.stderr:
            failures.append('xmllint %s: %s%s' % (name, r.stdout, r.stderr))
        p = Page()
        p.feed(open(path, encoding='utf-8').read())
        parsed[name] = p

    # Links: local files must exist under the help folder, anchors on them.
    reached = {'index.html'}
    for name, p in parsed.items():
        for target in p.targets:
            url = urllib.parse.urlsplit(target)
            if url.scheme or url.netloc:
                continue
            file = url.path or name
            full = os.path.normpath(os.path.join(help_dir, os.path.dirname(name), urllib.parse.unquote(file)))
            if not full.startswith(os.path.normpath(help_dir) + os.sep) or not os.path.isfile(full):
                failures.append('%s: %s does not resolve' % (name, target))
                continue
            rel = os.path.relpath(full, help_dir)
            if name == 'index.html':
                reached.add(rel)
            if url.fragment and (rel not in parsed or url.fragment not in parsed[rel].anchors):
                failures.append('%s: no anchor for %s' % (name, target))
    for name in pages:
        if name not in reached:
            failures.append('%s is not reached from index.html' % name)

    # The installed layout and F1 in it.
    with tempfile.TemporaryDirectory() as prefix:
        r = subprocess.run(['cmake', '--install', build_dir, '--prefix', prefix], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append('cmake --install: ' + r.stdout + r.stderr)
        for rel in ['bin/orvellastudio', 'bin/libmitab64.so'] + \
                   ['share/doc/orvellastudio/html/' + n for n in pages]:
            if not os.path.isfile(os.path.join(prefix, rel)):
                failures.append('not installed: ' + rel)
        env = dict(os.environ, KOVRA_INSTALL_PREFIX=prefix, QT_QPA_PLATFORM='offscreen')
        r = subprocess.run([tests_app, '--gtest_filter=HelpInstalled.*'], capture_output=True, text=True, env=env)
        if r.returncode != 0 or '[  PASSED  ] 1 test' not in r.stdout:
            failures.append('F1 in the installed copy:\n' + r.stdout + r.stderr)

    for f in failures:
        print('FAIL', f)
    print('%d pages, %d failures' % (len(pages), len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
