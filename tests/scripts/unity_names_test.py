#!/usr/bin/env python3
"""The unity build's name check (scripts/unity_names.py) on small files made here: names kept to a scope that
cannot meet pass, and each kind of file-local name defined in two files of one target is reported."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'unity_names.py')

# Names two files may share: members, locals, statics inside functions, an alias to the same type, functions
# of named namespaces (the linker sees those), declarations without a definition.
A = '''
#include "a.h"
#define GUARD_ONCE 1
#undef GUARD_ONCE
using Strings = std::vector<std::string>;
namespace {
struct Local { int shared; void member(); };
}  // namespace
void Local::member() { static int counter = 0; int shared = 1; }
namespace qv {
int exported(int x) { return x; }
}  // namespace qv
struct Declared;
TEST(Suite, Case) { int row = 0; }
'''
B = '''
using Strings = std::vector<std::string>;
namespace {
class Other { static int shared; int member() const { return 0; } };
std::function<bool(const int*)>& query() { static std::function<bool(const int*)> q; return q; }
}  // namespace
namespace qv {
int exported(double x) { return int(x); }
}  // namespace qv
struct Declared;
TEST(Suite, Other) { int row = 1; }
'''


def run(files):
    with tempfile.TemporaryDirectory() as root:
        paths = []
        for name, text in files.items():
            path = os.path.join(root, name)
            with open(path, 'w') as f:
                f.write(text)
            paths.append(path)
        out = subprocess.run([sys.executable, SCRIPT, '--files'] + paths, capture_output=True, text=True)
        return out.returncode, out.stdout


class UnityNames(unittest.TestCase):
    def test_names_that_cannot_meet_pass(self):
        code, out = run({'a.cpp': A, 'b.cpp': B})
        self.assertEqual(code, 0, out)
        self.assertIn('0 clash(es)', out)

    def test_each_kind_of_file_local_name_is_reported(self):
        cases = [
            ('functions of anonymous namespaces, overloads too',
             'namespace {\nint helper(int x) { return x; }\n}\n', 'namespace {\nfloat helper(float x) { return x; }\n}\n',
             'helper'),
            ('a static function and a static variable', 'static void tidy() {}\n', 'static int tidy = 0;\n', 'tidy'),
            ('constants at file scope and in a named namespace', 'constexpr int kContext = 2;\n',
             'namespace rova { namespace {\nconstexpr int kContext = 3;\n} }\n', 'kContext'),
            ('a const table with an initializer', 'const std::map<int, int> kTable = {{1, 2}};\n',
             'namespace { const int kTable[] = {1}; }\n', 'kTable'),
            ('types at namespace scope', 'struct Row { int a; };\n', 'namespace { class Row {}; }\n', 'Row'),
            ('an enumerator of an anonymous namespace', 'namespace { enum Kind { Plain, Fancy }; }\n',
             'namespace { constexpr int Fancy = 1; }\n', 'Fancy'),
            ('aliases to different types', 'using Ptr = std::shared_ptr<A>;\n', 'using Ptr = std::shared_ptr<B>;\n',
             'Ptr'),
            ('macros left defined', '#define SQUARE(x) ((x) * (x))\n', '#define SQUARE(x) ((x)*(x))\n',
             'macro SQUARE'),
            ('a function template', 'namespace {\ntemplate <class T>\nT twice(T v) { return v + v; }\n}\n',
             'static int twice(int v) { return 2 * v; }\n', 'twice'),
            # A default argument's braces are no body: what follows that function is still read.
            ('a function after one with a braced default argument',
             'namespace {\nint shown(Size fit = {}) { return 0; }\nint counted(int v) { return v; }\n}\n',
             'namespace {\nint counted(int v) { return -v; }\n}\n', 'counted'),
        ]
        for name, first, second, reported in cases:
            with self.subTest(name):
                code, out = run({'a.cpp': A + first, 'b.cpp': B + second})
                self.assertEqual(code, 1, out)
                self.assertIn(f'files: {reported} in ', out)
                self.assertIn('1 clash(es)', out)


if __name__ == '__main__':
    unittest.main()
