#!/usr/bin/env python3
"""The application's layer check (scripts/include_cycles.py --layers) on small trees made here: a tree that
keeps the rule passes, and each way of breaking it is reported by name."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'include_cycles.py')
APP = 'Ombrel/Classes/Application'


def run(files):
    """files: {path under the application folder: [included application paths]}."""
    with tempfile.TemporaryDirectory() as root:
        for path, includes in files.items():
            full = os.path.join(root, APP, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as f:
                f.write(''.join(f'#include "{inc if inc.startswith("Ombrel/") else APP + "/" + inc}"\n'
                                for inc in includes))
        out = subprocess.run([sys.executable, SCRIPT, '--layers', '--root', root], capture_output=True, text=True)
        return out.returncode, out.stdout


GOOD = {
    'MainWindow/QVMainScreen.h': [],
    'Common/QVNotificationNames.h': [],
    'OpenScreen/QVOpenView.h': ['MainWindow/QVMainScreen.h', 'Common/QVNotificationNames.h'],
    'Export/QVExportView.h': ['MainWindow/QVMainScreen.h'],
    'Gallery/QVGallery.h': ['Export/QVExportView.h'],
    'Controllers/QVController.h': ['OpenScreen/QVOpenView.h', 'Gallery/QVGallery.h'],
    'AppDelegate/QVAppDelegate.h': ['Controllers/QVController.h'],
}


class LayerRule(unittest.TestCase):
    def test_a_tree_that_keeps_the_rule_passes(self):
        code, out = run(GOOD)
        self.assertEqual(code, 0, out)
        self.assertIn('0 fault(s)', out)

    def test_each_break_is_reported(self):
        cases = [
            ('a screen includes the controller', {'OpenScreen/QVOpenView.cpp': ['Controllers/QVController.h']},
             'OpenScreen (screens) includes Controllers (controller): '
             'Ombrel/Classes/Application/OpenScreen/QVOpenView.cpp'),
            ('the window includes a screen', {'MainWindow/QVWindow.cpp': ['OpenScreen/QVOpenView.h']},
             'MainWindow (window) includes OpenScreen (screens)'),
            ('a screen includes the application', {'Export/QVExportMenu.cpp': ['AppDelegate/QVAppDelegate.h']},
             'Export (screens) includes AppDelegate (application)'),
            ('two screens include each other', {'Export/QVExportPanel.cpp': ['Gallery/QVGallery.h']},
             'cycle: Export <-> Gallery'),
            ('a folder in no layer', {'Extras/QVExtra.h': []}, 'folder Extras is in no layer'),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                code, out = run({**GOOD, **extra})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_includes_outside_the_application_are_not_its_business(self):
        code, out = run({**GOOD, 'OpenScreen/QVOpenView.cpp': ['Ombrel/Classes/Business/QVApp.h'],
                         '../Business/QVApp.h': ['Ombrel/Classes/Application/Controllers/QVController.h']})
        self.assertEqual(code, 0, out)


if __name__ == '__main__':
    unittest.main()
