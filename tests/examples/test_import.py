"""kovra-import when no network can be written: exit 1 with the reason,
and the output folder as it was (not made when it was missing, an earlier
network in it untouched)."""
import os
import re
import signal
import unittest

import example_support as ex

HEADER = ('Version 300\nCharset "WindowsLatin1"\nDelimiter ","\n'
          'CoordSys NonEarth Units "m" Bounds (0, 0) (100, 100)\nColumns 1\n  id Integer\n')

# (name, MIF text, MID text, reason in the message)
NO_NETWORK = [
    ("empty", HEADER + "Data\n", "", "the input holds no object"),
    ("points only", HEADER + "Data\nPoint 1 1\nPoint 2 2\n", "1\n2\n", "none of the 2 objects can be used: 2 not a line"),
    ("damaged Data line", HEADER + "Dat a\nLine 1 1 2 2\n", "1\n", "the input holds no object"),
    ("only a loop", HEADER + "Data\nPline 3\n1 1\n5 5\n1 1\n", "1\n",
     "none of the 1 objects can be used: 1 loop links (see --loops)"),
]


class NoNetwork(unittest.TestCase):
    def test_no_network_written(self):
        for name, mif, mid, reason in NO_NETWORK:
            with self.subTest(name):
                work = ex.temp_folder(self)
                with open(os.path.join(work, "in.mif"), "w") as f:
                    f.write(mif)
                with open(os.path.join(work, "in.mid"), "w") as f:
                    f.write(mid)
                before = ex.listing(work)
                code, out, err = ex.run("kovra-import", ["-o", "out/net", "in.mif"], cwd=work)
                self.assertEqual(code, 1, err)
                self.assertIn("kovra-import: no network was written: " + reason, err)
                self.assertEqual(ex.listing(work), before)

    def test_earlier_network_stays(self):
        work = ex.temp_folder(self)
        ex.make_input(30, os.path.join(work, "roads.shp"))
        ex.run("kovra-import", ["-o", "net", "roads.shp"], cwd=work, check=0)
        _, opened, _ = ex.run("kovra-open", ["net"], cwd=work, check=0)
        with open(os.path.join(work, "in.mif"), "w") as f:
            f.write(HEADER + "Data\n")
        open(os.path.join(work, "in.mid"), "w").close()
        before = ex.listing(work)
        code, _, err = ex.run("kovra-import", ["-o", "net", "in.mif"], cwd=work)
        self.assertEqual(code, 1, err)
        self.assertEqual(ex.listing(work), before)
        self.assertEqual(ex.run("kovra-open", ["net"], cwd=work, check=0)[1], opened)

    def test_failed_import_leaves_nothing(self):
        # A shapefile without its .shx fails in the import's own checks.
        work = ex.temp_folder(self)
        ex.make_input(30, os.path.join(work, "roads.shp"))
        os.remove(os.path.join(work, "roads.shx"))
        before = ex.listing(work)
        code, _, err = ex.run("kovra-import", ["-o", "a/b", "roads.shp"], cwd=work)
        self.assertEqual(code, 1, err)
        self.assertIn("roads.shx", err)
        self.assertEqual(ex.listing(work), before)


@unittest.skipUnless(ex.SHIM and os.path.exists(ex.SHIM), "the stop shim is not built")
class Beside(unittest.TestCase):
    """kovra-import beside another import, and killed at a file step."""

    @classmethod
    def setUpClass(cls):
        cls.tmpdir = ex.tempfile.TemporaryDirectory(prefix="kovra-import-")
        cls.base = cls.tmpdir.name
        ex.make_input(40, os.path.join(cls.base, "roads.shp"))
        ex.make_input(50, os.path.join(cls.base, "more.shp"))
        # A shapefile without its .shx fails in the import's own checks.
        ex.make_input(30, os.path.join(cls.base, "broken.shp"))
        os.remove(os.path.join(cls.base, "broken.shx"))

    @classmethod
    def tearDownClass(cls):
        cls.tmpdir.cleanup()

    def test_a_failed_import_leaves_what_another_made(self):
        """Two imports start together into a new parent folder (a script that
        imports regions side by side); the failing one takes away only what
        it made itself, and only while nothing else is in it: the other's
        network stays whole, whether it finished first or is still at work
        in the same folder."""
        cases = [
            # (what, the failing run's folder, the other's folder, the other finishes before the failing run goes on)
            ("beside a finished import", "regions/b", "regions/a", True),
            ("refused by a live import in the same folder", "regions/a", "regions/a", False),
        ]
        for what, failing_out, other_out, finished in cases:
            with self.subTest(what):
                w = ex.copy_of(self, self.base)
                args = ["-o", failing_out, "broken.shp" if finished else "roads.shp"]
                # The failing run has looked at the folders and waits at its first mkdir.
                failing = ex.held_run("kovra-import", args, w, "regions", call="mkdir")
                os.remove(os.path.join(w, "stop-mark"))
                try:
                    if finished:
                        ex.run("kovra-import", ["-o", other_out, "more.shp"], cwd=w, check=0)
                        other = None
                    else:
                        other = ex.held_run("kovra-import", ["-o", other_out, "more.shp"], w, "kovra_import.new")
                finally:
                    failing.send_signal(signal.SIGCONT)
                    _, err = failing.communicate(timeout=120)
                self.assertEqual(failing.returncode, 1, err)
                if other:
                    self.assertIn("Another import is writing into this folder", err.decode())
                    other.send_signal(signal.SIGCONT)
                    _, err = other.communicate(timeout=120)
                    self.assertEqual(other.returncode, 0, err)
                opened = ex.run("kovra-open", [other_out], cwd=w, check=0)[1]
                self.assertEqual(opened, ex.run("kovra-open", ["net"], cwd=self.reference(w), check=0)[1])
                self.assertEqual(sorted(os.listdir(os.path.join(w, "regions"))), [os.path.basename(other_out)])

    def test_prints_its_own_report_only(self):
        """kovra-import prints the report of its own run: held once its
        network is in, the folder's lock file deleted, and the folder
        re-imported by another run meanwhile, it prints its own run's
        report, not the one beside the network the folder holds by then."""
        w = ex.copy_of(self, self.base)
        held = ex.held_run("kovra-import", ["-o", "net", "roads.shp"], w, "net/kovra_import.new", call="rmdir",
                           after=True)
        try:
            os.remove(os.path.join(w, "net", "kovra_import.lock"))
            code, other, err = ex.run("kovra-import", ["-o", "net", "more.shp"], cwd=w)
        finally:
            held.send_signal(signal.SIGCONT)
            out, held_err = held.communicate(timeout=120)
        self.assertEqual(code, 0, err)
        self.assertEqual(held.returncode, 0, held_err)
        own = out.decode("cp1252")
        with open(os.path.join(w, "net", "network_report.txt"), "rb") as f:
            self.assertEqual(f.read().decode("cp1252"), other)
        self.assertIn("more.shp", other)
        # The same report as an import of its input alone prints, but for the times.
        alone = ex.run("kovra-import", ["-o", "alone", "roads.shp"], cwd=w, check=0)[1]

        def timeless(report):
            return re.sub(r"^(Start|End): .*$", r"\1:", report, flags=re.M)
        self.assertEqual(timeless(own), timeless(alone))

    def reference(self, w):
        """A folder holding more.shp imported alone, beside w."""
        ref = os.path.join(w, "reference")
        if not os.path.exists(ref):
            os.mkdir(ref)
            ex.run("kovra-import", ["-o", "net", os.path.join(w, "more.shp")], cwd=ref, check=0)
        return ref

    def test_killed_at_each_step_of_its_settings_file(self):
        """An import killed (or stopped with Ctrl-C) at each step of writing
        its settings file leaves the folder's network whole; the next import
        succeeds and leaves nothing of the killed one. And a second import
        while the first is at such a step, the lock file deleted, is told
        that an import is at work (not that the first one's folder is
        foreign), and the first completes."""
        pristine = ex.copy_of(self, self.base)
        ex.run("kovra-import", ["-o", "net", "roads.shp"], cwd=pristine, check=0)
        old = ex.run("kovra-open", ["net"], cwd=pristine, check=0)[1]
        new = ex.run("kovra-open", ["net"], cwd=self.reference(pristine), check=0)[1]
        settings = "kovra_import.tmp/kovra_config.ini"
        for step in range(1, 40):
            w = ex.copy_of(self, pristine)
            signum = signal.SIGINT if step == 2 else signal.SIGKILL
            code, err, fired = ex.stopped_run("kovra-import", ["-o", "net", "roads.shp"], w, settings, signum,
                                              count=step)
            if not fired:
                self.assertEqual(code, 0, err)
                break
            with self.subTest(step=step):
                self.assertEqual(code, -signum, err)
                self.assertEqual(ex.run("kovra-open", ["net"], cwd=w, check=0)[1], old)
                code, _, err = ex.run("kovra-import", ["-o", "net", "more.shp"], cwd=w)
                self.assertEqual(code, 0, err)
                self.assertEqual(ex.run("kovra-open", ["net"], cwd=w, check=0)[1], new)
                self.assertEqual(sorted(n for n in os.listdir(os.path.join(w, "net"))
                                        if n.startswith("kovra_import.") and n != "kovra_import.lock"), [])
        self.assertGreater(step, 10, "the settings file has fewer steps than it should")
        w = ex.copy_of(self, pristine)
        held = ex.held_run("kovra-import", ["-o", "net", "more.shp"], w, settings, count=3)
        try:
            os.remove(os.path.join(w, "net", "kovra_import.lock"))
            code, _, err = ex.run("kovra-import", ["-o", "net", "roads.shp"], cwd=w)
        finally:
            held.send_signal(signal.SIGCONT)
            _, held_err = held.communicate(timeout=120)
        self.assertEqual(code, 1, err)
        self.assertIn("Another import is writing into this folder", err)
        self.assertEqual(held.returncode, 0, held_err)
        self.assertEqual(ex.run("kovra-open", ["net"], cwd=w, check=0)[1], new)

if __name__ == "__main__":
    unittest.main()
