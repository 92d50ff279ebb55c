"""What the example tests share: where the programs are, running one, and a
small generated road network (scripts/make-network-input) to run them on."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(os.environ.get("KOVRA_EXAMPLES_BIN", "."))
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def program(name):
    return os.path.join(BIN, name)


def run(name, args, cwd=None, check=None, env=None):
    """Runs example `name` (with `env` added to the environment); returns
    (exit code, stdout, stderr) as text."""
    p = subprocess.run([program(name)] + list(args), cwd=cwd, capture_output=True, timeout=120,
                       env=dict(os.environ, **env) if env else None)
    out = p.stdout.decode("utf-8", "replace")
    err = p.stderr.decode("utf-8", "replace")
    if check is not None and p.returncode != check:
        raise AssertionError("%s %s gave %d, not %d\n%s%s" % (name, " ".join(args), p.returncode, check, out, err))
    return p.returncode, out, err


def make_input(links, path, *ogr_args, at=None):
    """Writes a generated road network of about `links` links to path; with
    at=(longitude, latitude) its south-west corner lies there."""
    place = ["--at", repr(at[0]), repr(at[1])] if at else []
    subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "make-network-input")] + place + [str(links), path]
                   + list(ogr_args), check=True, capture_output=True, timeout=120)


def listing(folder):
    """Every path below folder, relative: what a run created shows as a difference."""
    found = set()
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            found.add(os.path.relpath(os.path.join(root, n), folder))
    return found


def temp_folder(test):
    d = tempfile.TemporaryDirectory(prefix="kovra-examples-")
    test.addCleanup(d.cleanup)
    return d.name


def copy_of(test, folder):
    """A private copy of folder's files and subfolders, removed after the test."""
    work = temp_folder(test)
    for n in os.listdir(folder):
        src = os.path.join(folder, n)
        (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, os.path.join(work, n))
    return work


SHIM = os.environ.get("KOVRA_STOP_SHIM", "")


def shim_env(cwd, at, signum, after=False, call="rename", count=1, env=None):
    """The environment that has the stop shim send `signum` at the `count`-th
    `call` (rename, unlink, rmdir, mkdir or any) whose path (a rename's
    target) holds `at`; the shim writes the file "stop-mark" in cwd when it
    fires."""
    return dict(os.environ, **(env or {}), LD_PRELOAD=SHIM, KOVRA_STOP_CALL=call, KOVRA_STOP_RENAME=at,
                KOVRA_STOP_SIGNAL=str(int(signum)), KOVRA_STOP_AFTER="1" if after else "0",
                KOVRA_STOP_COUNT=str(count), KOVRA_STOP_MARK=os.path.join(cwd, "stop-mark"),
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


def stopped_run(name, args, cwd, at, signum, after=False, call="rename", env=None, count=1):
    """Runs example `name` stopped by the shim (see shim_env); returns (exit
    code, stderr, whether it fired)."""
    mark = os.path.join(cwd, "stop-mark")
    if os.path.exists(mark):
        os.remove(mark)
    p = subprocess.run([program(name)] + args, cwd=cwd, capture_output=True, timeout=120,
                       env=shim_env(cwd, at, signum, after, call, count, env))
    return p.returncode, p.stderr.decode("utf-8", "replace"), os.path.exists(mark)


def held_run(name, args, cwd, at, call="rename", count=1, after=False):
    """Starts example `name` and holds it (SIGSTOP) at its step (see
    shim_env; with `after`, once the call is done); returns the process once
    it is held there, or raises when it ended first. Let it go with SIGCONT."""
    mark = os.path.join(cwd, "stop-mark")
    if os.path.exists(mark):
        os.remove(mark)
    p = subprocess.Popen([program(name)] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=shim_env(cwd, at, signal.SIGSTOP, after, call, count))
    # The shim writes the mark before it stops the process.
    while not os.path.exists(mark) and p.poll() is None:
        time.sleep(0.01)
    if not os.path.exists(mark):
        out, err = p.communicate()
        raise AssertionError("%s ended before its step %s: %s" % (name, at, err.decode("utf-8", "replace")))
    # Held once it is stopped, not merely marked.
    while True:
        with open("/proc/%d/stat" % p.pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] in ("T", "t"):
                return p
        time.sleep(0.01)
