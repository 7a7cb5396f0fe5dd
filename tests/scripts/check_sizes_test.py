#!/usr/bin/env python3
"""The size check (scripts/check_sizes.py) on a small tree made here: a long source or docs file is reported, a
test file of any length is not."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check_sizes.py')


def write(root, name, lines):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write('x\n' * lines)


class CheckSizesTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for name, lines in files.items():
                write(root, name, lines)
            done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_reported_and_left_out(self):
        cases = [
            ({'engine/Long.cpp': 1001}, 1, 'engine/Long.cpp: 1001 lines'),
            ({'platform/Long.h': 1200}, 1, 'platform/Long.h: 1200 lines'),
            ({'docs/LONG.md': 601}, 1, 'docs/LONG.md: 601 lines'),
            ({'engine/Edge.cpp': 1000, 'docs/EDGE.md': 600}, 0, ''),
            ({'tests/engine/codecs/JpegTests.cpp': 5000, 'tests/common/TestSupport.h': 1500}, 0, ''),
            ({'tests/LongTests.cpp': 3000, 'engine/Long.cpp': 1001}, 1, 'engine/Long.cpp: 1001 lines'),
        ]
        for files, status, said in cases:
            with self.subTest(files=files):
                code, out = self.run_check(files)
                self.assertEqual(code, status, out)
                self.assertIn(said, out)
                self.assertNotIn('tests/', out)


if __name__ == '__main__':
    unittest.main()
