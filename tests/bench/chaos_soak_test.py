"""bench/chaos_soak: how it judges a settings file and a result, and (Soak)
a run of the tool against this build's worldsim and Skyflit.

chaos_soak_test.py [CASE ...] runs the named classes (all without any).
CHAOS_SOAK_BUILD names the build folder with bin/worldsim and bin/skyflit;
without them Soak is skipped, and exits 77 when it is all that was asked for.
"""

import importlib.machinery
import importlib.util
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent
TOOL = SOURCE / "bench" / "chaos_soak"
BUILD = pathlib.Path(os.environ.get("CHAOS_SOAK_BUILD", SOURCE / "build"))
SKIPPED = 77


def load_tool():
    loader = importlib.machinery.SourceFileLoader("chaos_soak", str(TOOL))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("chaos_soak", loader))
    loader.exec_module(module)
    return module


cs = load_tool()


class Judging(unittest.TestCase):
    def test_settings_file(self):
        whole = cs.fm.settings_text(5670, 20, "0n 0e 5a")
        cases = [
            ("as written", whole, False, True),
            ("another bird count", whole.replace("BirdCount=20", "BirdCount=2"), False, False),
            ("no password", whole.replace("Password=measure\n", ""), False, False),
            ("cut short", whole[: len(whole) // 2], False, False),
            ("not a settings file", "\0\1garbage", False, False),
            ("a temporary left beside it", whole, True, False),
        ]
        for name, text, leftover, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                path = pathlib.Path(work) / "skyflit.ini"
                path.write_text(text)
                if leftover:
                    (path.parent / "skyflit.ini.saving-abc123").write_text(text)
                self.assertEqual(cs.settings_whole(path, 20, 5670), expected)

    def test_a_result_passes_only_when_nothing_was_lost(self):
        good = {"birds": 20, "birds_back": {"every_time": True}, "birds_at_end": 20, "sigterm_status": 0,
                "settings_whole": True}
        self.assertTrue(cs.passed(good))
        for key, value in [("birds_back", {"every_time": False}), ("birds_at_end", 19), ("sigterm_status", 1),
                           ("sigterm_status", None), ("settings_whole", False)]:
            with self.subTest(key=key, value=value):
                self.assertFalse(cs.passed(dict(good, **{key: value})))


class Soak(unittest.TestCase):
    def test_every_bird_comes_back(self):
        if not all(os.access(BUILD / "bin" / name, os.X_OK) for name in ("worldsim", "skyflit")):
            self.skipTest(f"no worldsim and skyflit in {BUILD}")
        seconds = os.environ.get("CHAOS_SOAK_SECONDS", "60")
        done = subprocess.run([sys.executable, str(TOOL), "--birds", "20", "--seconds", seconds, "--seed", "1",
                               "--json", "--build", str(BUILD)], capture_output=True, text=True, timeout=1200)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        result = json.loads(done.stdout)
        print(done.stdout, end="")
        self.assertGreater(result["faults_total"], 0)
        self.assertEqual(result["birds_at_end"], 20)
        self.assertLessEqual(result["fds"]["end"], result["fds"]["start"] + 2, "descriptors stay flat")


if __name__ == "__main__":
    names = sys.argv[1:]
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = unittest.TestSuite(loader.loadTestsFromName(n, module) for n in names) if names else \
        loader.loadTestsFromModule(module)
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    if names == ["Soak"] and outcome.wasSuccessful() and outcome.skipped:
        sys.exit(SKIPPED)
    sys.exit(0 if outcome.wasSuccessful() else 1)
