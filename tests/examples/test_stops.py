"""kovra-attributes stopped at a chosen file step, by Ctrl-C, SIGTERM or a
kill (a shim sends the signal at a named rename): the folder ends with all
the old value files or all the new ones, never a mix, and nothing of the run
outlives the next one. And the folder's lock between the attribute import
and the geometry import."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

import example_support as ex

SHIM = ex.SHIM
stopped_run = ex.stopped_run


def values(folder):
    """The value files of a network folder with their bytes."""
    found = {}
    for n in os.listdir(folder):
        if n == "attribute.bin" or n.startswith(("limit", "roadname", "roadnumber", "index")):
            with open(os.path.join(folder, n), "rb") as f:
                found[n] = f.read()
    return found


def leftovers(folder):
    """What a stopped run may leave: value folders, temporary and kept files."""
    return sorted(n for n in os.listdir(folder)
                  if n.startswith(("kovra_values.", ".kept-")) or n.endswith(".tmp"))


@unittest.skipUnless(SHIM and os.path.exists(SHIM), "the stop shim is not built")
class Stops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmpdir = tempfile.TemporaryDirectory(prefix="kovra-stops-")
        cls.base = cls.tmpdir.name
        ex.make_input(60, os.path.join(cls.base, "roads.shp"))
        ex.run("kovra-import", ["-o", "net", "roads.shp"], cwd=cls.base, check=0)
        cls.links = int(ex.run("kovra-open", ["net"], cwd=cls.base, check=0)[1].split()[1])
        for age, mult in (("old", 3), ("new", 7)):
            with open(os.path.join(cls.base, age + ".csv"), "w") as f:
                for i in range(cls.links):
                    f.write("%d,%s Road %d,%s%d\n" % ((i * mult) % 200, age, i % (mult + 2), age, i))
        ex.run("kovra-attributes", cls.args("old"), cwd=cls.base, check=0)
        cls.old = values(os.path.join(cls.base, "net"))
        work = os.path.join(cls.base, "newnet")
        subprocess.run(["cp", "-r", os.path.join(cls.base, "net"), work], check=True)
        ex.run("kovra-attributes", cls.args("new", "newnet"), cwd=cls.base, check=0)
        cls.new = values(work)
        assert set(cls.old) == set(cls.new) and all(cls.old[n] != cls.new[n] for n in cls.old)

    @classmethod
    def tearDownClass(cls):
        cls.tmpdir.cleanup()

    @staticmethod
    def args(age, net="net"):
        table = age + ".csv"
        return ["-d", net, "--limit", "2", table, "0", "--roadname", "1", table, "1", "--externalid", table, "2",
                "--show", "0"]

    def work(self):
        return ex.copy_of(self, self.base)

    def test_a_stopped_run_leaves_the_old_files_or_the_new_ones(self):
        cases = [
            # (what, rename target part, signal, after the rename, the folder's files after the run)
            ("Ctrl-C while a file is written", "/limit2.bin", signal.SIGINT, False, "old"),
            ("SIGTERM while the road names are written", "/roadnumber01.bin", signal.SIGTERM, False, "old"),
            ("SIGHUP as the ids are written", "/index1.bin", signal.SIGHUP, False, "old"),
            ("Ctrl-C as the files are sealed", "kovra_values.new", signal.SIGINT, False, "new"),
            ("Ctrl-C as a file moves in", "net/roadname01.bin", signal.SIGINT, False, "new"),
        ]
        for what, at, signum, after, expected in cases:
            with self.subTest(what):
                w = self.work()
                net = os.path.join(w, "net")
                code, err, fired = stopped_run("kovra-attributes", self.args("new"), w, at, signum, after)
                self.assertTrue(fired, err)
                self.assertEqual(code, -signum, err)
                self.assertIn("stopped by SIG" + signal.Signals(signum).name[3:], err)
                self.assertEqual(values(net), self.old if expected == "old" else self.new)
                self.assertEqual(leftovers(net), [])

    def test_a_killed_run_is_finished_or_undone_by_the_next(self):
        cases = [
            # (what, rename target part, after, the next step, the folder's files after it)
            ("while a file is written", "/limit2.bin", False, "open", "old"),
            ("while the pair of ids is written", "/index2.bin", False, "run", "old"),
            ("as the files are sealed", "kovra_values.new", True, "open", "new"),
            ("between the files of a pair", "net/roadname01.bin", True, "open", "new"),
            ("between the files of a pair", "net/index1.bin", True, "run", "new"),
        ]
        for what, at, after, then, expected in cases:
            with self.subTest(what + ", then " + then):
                w = self.work()
                net = os.path.join(w, "net")
                code, err, fired = stopped_run("kovra-attributes", self.args("new"), w, at, signal.SIGKILL, after)
                self.assertTrue(fired and code == -signal.SIGKILL, err)
                if then == "open":
                    ex.run("kovra-open", ["net"], cwd=w, check=0)
                    self.assertEqual(values(net), self.old if expected == "old" else self.new)
                    # The next run removes what the killed one left.
                    ex.run("kovra-attributes", self.args("new"), cwd=w, check=0)
                else:
                    # An attribute run of its own: it first finishes the move.
                    ex.run("kovra-attributes", ["-d", "net", "--show", "0"], cwd=w, check=0)
                    self.assertEqual(values(net), self.old if expected == "old" else self.new)
                self.assertEqual(leftovers(net), [])
                out = ex.run("kovra-attributes", ["-d", "net", "--externalid", "new.csv", "2", "--show", "60"],
                             cwd=w, check=0)[1]
                # Every id leads back to its link.
                for line in out.splitlines():
                    if line.startswith("link "):
                        self.assertEqual(line.split()[1], line.split()[-1], line)

    def test_a_run_killed_at_each_step_of_its_move_leaves_nothing_after_the_next(self):
        """Killed at each file step of its value move, a run leaves the old
        values or the new ones (the next open finishes a move begun, and
        removes a sealed folder whose files are all in); the next run then
        succeeds, and nothing of the killed one stays: no value folder, no
        temporary file, no scratch folder of its own."""
        cases = [
            # (what, call, path part, after, the values after the next open)
            ("its value folder made, before its run file", "mkdir", "kovra_values.", True, "old"),
            ("a file moved into its value folder", "rename", "/limit2.bin", False, "old"),
            ("the files sealed", "rename", "kovra_values.new", True, "new"),
            ("a file moved in", "rename", "net/index1.bin", True, "new"),
            ("every file moved in", "unlink", "kovra_values.run", False, "new"),
            ("the run file removed", "unlink", "kovra_values.run", True, "new"),
        ]
        for what, call, at, after, expected in cases:
            for then in ("open", "run"):
                with self.subTest(what + ", then " + then):
                    w = self.work()
                    net = os.path.join(w, "net")
                    scratch = os.path.join(w, "scratch")
                    os.mkdir(scratch)
                    env = {"TMPDIR": scratch}
                    code, err, fired = stopped_run("kovra-attributes", self.args("new"), w, at, signal.SIGKILL,
                                                   after, call, env)
                    self.assertTrue(fired and code == -signal.SIGKILL, err)
                    self.assertEqual(len([n for n in os.listdir(scratch) if n.startswith("kovra-attributes-")]), 1,
                                     "the killed run's scratch folder")
                    if then == "open":
                        ex.run("kovra-open", ["net"], cwd=w, check=0)
                        self.assertEqual(values(net), self.old if expected == "old" else self.new)
                        self.assertNotIn("kovra_values.new", os.listdir(net))
                    ex.run("kovra-attributes", self.args("new"), cwd=w, check=0, env=env)
                    self.assertEqual(values(net), self.new)
                    self.assertEqual(leftovers(net), [])
                    self.assertEqual(os.listdir(scratch), [])

    def test_a_run_killed_at_each_file_step_then_another_leaves_nothing(self):
        """Killed before each file step of its run, one after the other (its
        scratch folder, its value folder, the probe files that test the
        folder for writing, each file of the set, the seal, the move, the
        removals), a run leaves the old values whole or the new ones, and the
        next run succeeds and leaves nothing of the killed one."""
        for step in range(1, 60):
            w = self.work()
            net = os.path.join(w, "net")
            scratch = os.path.join(w, "scratch")
            os.mkdir(scratch)
            env = {"TMPDIR": scratch}
            code, err, fired = stopped_run("kovra-attributes", self.args("new"), w, "", signal.SIGKILL,
                                           call="any", env=env, count=step)
            if not fired:
                self.assertEqual(code, 0, err)
                break
            with self.subTest(step=step):
                self.assertEqual(code, -signal.SIGKILL, err)
                ex.run("kovra-open", ["net"], cwd=w, check=0)
                self.assertIn(values(net), (self.old, self.new))
                ex.run("kovra-attributes", self.args("new"), cwd=w, check=0, env=env)
                self.assertEqual(values(net), self.new)
                self.assertEqual(leftovers(net), [])
                self.assertEqual(os.listdir(scratch), [])
        self.assertGreater(step, 15, "the run has fewer file steps than it should")

    def test_scratch_copies_of_a_killed_run_go_with_the_next(self):
        """A run that skips a header line works on copies of the tables in
        its scratch folder. Killed at each step of removing that folder, or
        while it still uses it, the next run removes the copies and the
        folder, whatever the killed one left: copies without the run file
        (which an earlier version removed first), a folder marked done."""
        w0 = self.work()
        with open(os.path.join(w0, "new.csv")) as f:
            table = f.read()
        with open(os.path.join(w0, "head.csv"), "w") as f:
            f.write("limit,name,id\n" + table)
        args = ["-d", "net", "--header", "--limit", "2", "head.csv", "0", "--roadname", "1", "head.csv", "1",
                "--externalid", "head.csv", "2", "--show", "0"]
        cases = [
            # (what, call, path part, after)
            ("while its copies are read", "mkdir", "kovra_values.", True),
            ("as the folder is marked done", "rename", ".done", False),
            ("the folder marked done", "rename", ".done", True),
            ("as a copy is removed", "unlink", ".done/", False),
            ("the copies removed", "unlink", "kovra-attributes.run", False),
            ("the run file removed", "unlink", "kovra-attributes.run", True),
            ("the folder empty", "rmdir", "kovra-attributes-", False),
        ]
        for what, call, at, after in cases:
            with self.subTest(what):
                w = ex.copy_of(self, w0)
                net = os.path.join(w, "net")
                scratch = os.path.join(w, "scratch")
                os.mkdir(scratch)
                env = {"TMPDIR": scratch}
                code, err, fired = stopped_run("kovra-attributes", args, w, at, signal.SIGKILL, after, call, env)
                self.assertTrue(fired and code == -signal.SIGKILL, err)
                self.assertEqual(len(os.listdir(scratch)), 1, "the killed run's scratch folder")
                ex.run("kovra-attributes", args, cwd=w, check=0, env=env)
                self.assertEqual(values(net), self.new)
                self.assertEqual(leftovers(net), [])
                self.assertEqual(os.listdir(scratch), [])
        # Copies an earlier version left without their run file.
        w = ex.copy_of(self, w0)
        scratch = os.path.join(w, "scratch")
        left = os.path.join(scratch, "kovra-attributes-Ab12Cd")
        os.makedirs(left)
        with open(os.path.join(left, "1234567.csv"), "w") as f:
            f.write(table)
        ex.run("kovra-attributes", args, cwd=w, check=0, env={"TMPDIR": scratch})
        self.assertEqual(os.listdir(scratch), [])

    def test_copies_and_temporary_files_of_stopped_runs_go_with_the_next(self):
        w = self.work()
        net = os.path.join(w, "net")
        dead = subprocess.Popen(["true"])
        dead.wait()
        for n in (".kept-limit2.bin", "roadname01.bin.%d-0.tmp" % dead.pid, "limit2.bin.%d-3.tmp" % dead.pid):
            with open(os.path.join(net, n), "wb") as f:
                f.write(b"left by a stopped run")
        ex.run("kovra-attributes", self.args("new"), cwd=w, check=0)
        self.assertEqual(leftovers(net), [])
        self.assertEqual(values(net), self.new)

    def test_import_and_attribute_import_never_write_one_folder_at_once(self):
        w = self.work()
        net = os.path.join(w, "net")
        env = dict(os.environ, LD_PRELOAD=SHIM, KOVRA_STOP_SIGNAL=str(int(signal.SIGSTOP)),
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        # Each is told what is at work there: an import, or a writer of values.
        for first, args, at, second, second_args, refusal in (
                ("kovra-import", ["-o", "net", "roads.shp"], "kovra_import.new", "kovra-attributes",
                 self.args("new"), "-d net/: Another import is writing into this folder; nothing was written"),
                ("kovra-attributes", self.args("new"), "kovra_values.new", "kovra-import",
                 ["-o", "net", "roads.shp"], 'Cannot create file "net/kovra_import.tmp/". Another program is '
                 'writing value files into this folder')):
            with self.subTest(first + " at work"):
                before = values(net)
                mark = os.path.join(w, "stop-mark")
                if os.path.exists(mark):
                    os.remove(mark)
                p = subprocess.Popen([ex.program(first)] + args, cwd=w, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=dict(env, KOVRA_STOP_RENAME=at,
                                                                      KOVRA_STOP_MARK=mark))
                try:
                    deadline = time.time() + 60
                    while not os.path.exists(mark) and p.poll() is None and time.time() < deadline:
                        time.sleep(0.02)
                    self.assertTrue(os.path.exists(mark), "the first run never reached its step")
                    code, _, err = ex.run(second, second_args, cwd=w)
                    self.assertEqual(code, 1, err)
                    self.assertIn(refusal, err)
                    self.assertEqual(values(net), before)
                finally:
                    p.send_signal(signal.SIGCONT)
                    _, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 0, err.decode("utf-8", "replace"))
                self.assertEqual(leftovers(net), [])


if __name__ == "__main__":
    unittest.main()
