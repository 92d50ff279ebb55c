"""What the example tests share: where the programs are, running one, and a
small generated road network (scripts/make-network-input) to run them on."""
import os
import shutil
import subprocess
import sys
import tempfile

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
