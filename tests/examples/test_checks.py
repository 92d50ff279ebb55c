"""What the example programs check before they act, and what they say when a
check fails: units, keys, code pages, tables, value files and missing routes.
Each case is a run as a user makes it; GDAL's ogrinfo judges the layers."""
import os
import re
import subprocess
import tempfile
import unittest

import example_support as ex

MAX_KEY = 4294967295


def report(netdir):
    with open(os.path.join(netdir, "network_report.txt"), encoding="cp1252") as f:
        return f.read()


def total_km(netdir):
    return float(re.search(r"^Total length of streets: *([0-9.]+)", report(netdir), re.M).group(1))


def contents(folder):
    found = {}
    for n in os.listdir(folder):
        with open(os.path.join(folder, n), "rb") as f:
            found[n] = f.read()
    return found


def ogr_values(path, field):
    out = subprocess.run(["ogrinfo", "-ro", "-al", "-q", path], capture_output=True, timeout=60).stdout
    return re.findall(r"^  %s \(String\) = (.*)$" % field, out.decode("utf-8"), re.M)


class Checks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kovra-examples-")
        cls.base = cls.tmp.name
        ex.make_input(60, os.path.join(cls.base, "roads.shp"))
        ex.make_input(60, os.path.join(cls.base, "deg.shp"), "-s_srs", "EPSG:27700", "-t_srs", "EPSG:4326")
        ex.run("kovra-import", ["-o", "net", "roads.shp"], cwd=cls.base, check=0)
        ex.run("kovra-import", ["-o", "enc", "--key", "77", "roads.shp"], cwd=cls.base, check=0)
        cls.links = int(ex.run("kovra-open", ["net"], cwd=cls.base, check=0)[1].split()[1])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def work(self):
        return ex.copy_of(self, self.base)

    def write(self, folder, name, text, encoding="utf-8"):
        with open(os.path.join(folder, name), "w", encoding=encoding, newline="") as f:
            f.write(text)
        return name

    # --- import: the input's own unit stands ---------------------------------

    def test_unit_only_fills_a_gap(self):
        w = self.work()
        ex.run("kovra-import", ["-o", "plain", "deg.shp"], cwd=w, check=0)
        # The same unit as the .prj: taken, the .prj kept, the same lengths.
        ex.run("kovra-import", ["-o", "same", "--unit", "degrees", "deg.shp"], cwd=w, check=0)
        self.assertIn("GEOGCS", report(os.path.join(w, "same")))
        self.assertEqual(total_km(os.path.join(w, "same")), total_km(os.path.join(w, "plain")))
        self.assertGreater(total_km(os.path.join(w, "plain")), 1)
        # A contradicting unit is refused, naming both; nothing is made.
        code, _, err = ex.run("kovra-import", ["-o", "u", "--unit", "Meter", "deg.shp"], cwd=w)
        self.assertEqual(code, 2, err)
        self.assertIn("--unit Meter contradicts deg.prj, which gives Degrees", err)
        self.assertFalse(os.path.exists(os.path.join(w, "u")))
        # Without a .prj the unit given is used.
        os.remove(os.path.join(w, "roads.prj"))
        ex.run("kovra-import", ["-o", "km", "--unit", "Km", "roads.shp"], cwd=w, check=0)
        self.assertIn("Coordinate unit: Km", report(os.path.join(w, "km")))
        self.assertAlmostEqual(total_km(os.path.join(w, "km")), 1000 * total_km(os.path.join(w, "net")),
                               delta=0.01 * 1000 * total_km(os.path.join(w, "net")))

    def test_help_lists_the_unit_names_the_import_takes(self):
        out = ex.run("kovra-import", ["--help"], check=0)[1]
        text = out[out.index("--unit NAME"):out.index("--loops")]
        names = re.findall(r"'([^']+)'|\b([A-Z][a-z]+)\b", text.split("NAME (any case):")[1])
        names = [a or b for a, b in names]
        self.assertGreaterEqual(len(names), 18, names)
        w = self.work()
        os.remove(os.path.join(w, "roads.prj"))
        for n in names:
            with self.subTest(n):
                # Angular units may leave no usable object here; the name is taken.
                code, _, err = ex.run("kovra-import", ["-o", "u", "--unit", n, "--skip-index", "roads.shp"], cwd=w)
                self.assertNotEqual(code, 2, err)
                self.assertNotIn("unknown unit", err)
        self.assertNotIn("Kilometer", out)

    # --- keys ----------------------------------------------------------------

    def test_keys_outside_the_cipher_range_are_refused(self):
        calls = [
            ("kovra-import", ["-o", "k", "--key", "{}", "roads.shp"]),
            ("kovra-open", ["--key", "{}", "enc"]),
            ("kovra-attributes", ["-d", "enc", "--key", "{}"]),
            ("kovra-route", ["enc", "1", "2", "3", "4", "--key", "{}"]),
        ]
        for key in ["-5", "-7", "-123456789", str(MAX_KEY + 1), str(2 ** 33), str(2 ** 63 - 1)]:
            for prog, args in calls:
                with self.subTest(prog=prog, key=key):
                    code, out, err = ex.run(prog, [a.format(key) for a in args], cwd=self.base)
                    self.assertEqual(code, 2, err)
                    self.assertIn("--key: %s is out of range (0 to %d)" % (key, MAX_KEY), err)
        for prog in ("kovra-import", "kovra-open", "kovra-attributes", "kovra-route"):
            self.assertIn("4294967295", ex.run(prog, ["--help"], check=0)[1])
        # The ends of the range work; a neighbouring key does not open.
        w = self.work()
        ex.run("kovra-import", ["-o", "top", "--key", str(MAX_KEY), "roads.shp"], cwd=w, check=0)
        ex.run("kovra-open", ["--key", str(MAX_KEY), "top"], cwd=w, check=0)
        self.assertEqual(ex.run("kovra-open", ["--key", "1", "top"], cwd=w)[0], 1)

    # --- code pages ------------------------------------------------------------

    def test_matrix_labels_keep_their_characters(self):
        w = self.work()
        self.write(w, "pts.csv", "label,x,y\nМосква,100100,100100\nBorås,100500,100500\nplain,100300,100100\n")
        for fmt in ("csv", "dbf", "shp"):
            with self.subTest(fmt):
                code, _, err = ex.run("kovra-route", ["net", "--matrix", "pts.csv", "--format", fmt, "-o", "m" + fmt],
                                      cwd=w)
                self.assertEqual(code, 0, err)
                self.assertEqual(err, "")
                layer = os.path.join(w, "m%s.%s" % (fmt, fmt))
                self.assertEqual(sorted(set(ogr_values(layer, "ID_from"))), ["Borås", "plain", "Москва"])
        with open(os.path.join(w, "mcsv.csv"), encoding="utf-8") as f:
            self.assertIn('"Москва","Borås"', f.read())
        # A table that cannot be made leaves no .cpg of its own behind.
        os.mkdir(os.path.join(w, "bad.dbf"))
        code, _, err = ex.run("kovra-route", ["net", "--matrix", "pts.csv", "--format", "dbf", "-o", "bad"], cwd=w)
        self.assertEqual(code, 1, err)
        self.assertEqual(sorted(n for n in os.listdir(w) if n.startswith("bad.")), ["bad.dbf"])
        # A format in the system code page says what it lost, and how to avoid it.
        code, _, err = ex.run("kovra-route", ["net", "--matrix", "pts.csv", "--format", "mif", "-o", "mm"], cwd=w)
        self.assertEqual(code, 0, err)
        self.assertIn("warning: 1 of 3 labels hold characters code page 1252 lacks", err)
        self.assertIn("KOVRA_ANSI_CODEPAGE", err)

    def test_attribute_tables_in_their_code_page(self):
        # A UTF-8 .dbf without .cpg reads as the system code page unless told.
        w = self.work()
        self.write(w, "u8.csv", "id,name\n1,Boråsleden\n" + "".join("%d,x\n" % i for i in range(2, self.links + 1)))
        subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "-lco", "ENCODING=UTF-8", "u8.dbf", "u8.csv"], cwd=w,
                       check=True, capture_output=True, timeout=60)
        os.remove(os.path.join(w, "u8.cpg"))
        out = ex.run("kovra-attributes", ["-d", "net", "--roadname", "1", "u8.dbf", "name", "--show", "1"],
                     cwd=w, check=0)[1]
        self.assertIn('name "BorÃ¥sleden"', out)
        out = ex.run("kovra-attributes", ["-d", "net", "--codepage", "65001", "--roadname", "1", "u8.dbf", "name",
                                          "--show", "1"], cwd=w, check=0)[1]
        self.assertIn('name "Boråsleden"', out)
        help_text = ex.run("kovra-attributes", ["--help"], check=0)[1]
        self.assertIn("KOVRA_ANSI_CODEPAGE", help_text)

    # --- kovra-route --------------------------------------------------------------

    def test_tab_is_a_tab_table(self):
        w = self.work()
        ex.run("kovra-route", ["net", "100100", "100100", "100500", "100500", "--format", "tab", "-o", "r"],
               cwd=w, check=0)
        info = subprocess.run(["ogrinfo", "-ro", "-so", "-al", os.path.join(w, "r.tab")], capture_output=True,
                              text=True, timeout=60)
        self.assertIn("Feature Count: 1", info.stdout)
        self.assertIn("Distance:", info.stdout)
        self.assertFalse(os.path.exists(os.path.join(w, "r.mif")))
        # Without the library the run fails and writes nothing.
        p = subprocess.run([ex.program("kovra-route"), "net", "100100", "100100", "100500", "100500", "--format",
                            "tab", "-o", "n"], cwd=w, capture_output=True, timeout=60,
                           env=dict(os.environ, KOVRA_MITAB_LIBRARY=os.path.join(w, "nothere.so")))
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"--format tab: the table library libmitab64.so could not be loaded", p.stderr)
        self.assertEqual([n for n in os.listdir(w) if n.startswith("n.")], [])

    def test_no_route_says_the_pieces_are_not_joined(self):
        w = ex.temp_folder(self)
        self.write(w, "isl.mif", 'Version 300\nCharset "WindowsLatin1"\nDelimiter ","\n'
                   'CoordSys NonEarth Units "m" Bounds (0, 0) (1000, 1000)\nColumns 1\n  id Integer\nData\n'
                   "Line 0 0 100 0\nLine 100 0 200 0\nLine 500 500 600 500\n")
        self.write(w, "isl.mid", "1\n2\n3\n")
        ex.run("kovra-import", ["-o", "isl", "isl.mif"], cwd=w, check=0)
        code, _, err = ex.run("kovra-route", ["isl", "10", "1", "550", "501"], cwd=w)
        self.assertEqual(code, 1)
        self.assertIn("they snapped onto pieces of network that are not joined (the first to link 1, on a piece of "
                      "2 links; the second to link 3, on a piece of 1 link; the network has 3 links)", err)

    def test_help_explains_the_summary(self):
        out = ex.run("kovra-route", ["--help"], check=0)[1]
        self.assertRegex(out, r"link L at F, the fraction of the link's length")
        self.assertRegex(out, r"DirectDist: the straight-line distance")
        self.assertIn("'261 -261', which is no U-turn", out)

    # --- kovra-attributes: all checked before anything is written -------------------

    def test_attributes_write_nothing_when_a_check_fails(self):
        w = self.work()
        n = self.links
        self.write(w, "dup.csv", "".join("r%d\n" % (i % (n - 3)) for i in range(1, n + 1)))
        self.write(w, "words.csv", "".join("%d\n" % (i % 3) for i in range(n)))
        self.write(w, "big.csv", "".join("%d\n" % (300 if i == n - 1 else 5) for i in range(n)))
        self.write(w, "short.csv", "1\n2\n")
        cases = [
            ("encrypted, no key", "enc", ["--roadname", "1", "roads.dbf", "name"],
             "Network is encrypted, supply a key"),
            ("repeated id", "net", ["--roadname", "1", "roads.dbf", "name", "--externalid", "dup.csv", "0"],
             'External ID is not unique: "r1" is the id of link 1 and of link %d (dup.csv, 0)' % (n - 2)),
            ("text field as attribute", "net", ["--roadname", "2", "roads.dbf", "name", "--attribute", "roads.dbf",
                                                "name"],
             "--attribute: field NAME of roads.dbf is a text field (width 80); --attribute takes a number field"),
            ("record count", "net", ["--attribute", "words.csv", "0", "--limit", "1", "short.csv", "0"],
             "--limit: short.csv has 2 records, the network %d links" % n),
            ("value out of range after another file", "net", ["--attribute", "words.csv", "0", "--limit", "2",
                                                              "big.csv", "0"],
             "(no value file was changed)"),
        ]
        for name, net, args, message in cases:
            with self.subTest(name):
                folder = os.path.join(w, net)
                before = contents(folder)
                code, _, err = ex.run("kovra-attributes", ["-d", net] + args, cwd=w)
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                self.assertEqual(contents(folder), before)

    def test_attributes_finish_an_interrupted_import_first(self):
        # An import stopped while moving its run in: no settings file yet,
        # the whole run in its sealed folder. Opening finishes the move.
        w = self.work()
        net = os.path.join(w, "net")
        sealed = os.path.join(net, "kovra_import.new")
        os.mkdir(sealed)
        for n in os.listdir(net):
            if os.path.isfile(os.path.join(net, n)):
                with open(os.path.join(net, n), "rb") as src, open(os.path.join(sealed, n), "wb") as dst:
                    dst.write(src.read())
        os.remove(os.path.join(net, "kovra_config.ini"))
        self.write(w, "words.csv", "".join("%d\n" % (i % 3) for i in range(self.links)))
        out = ex.run("kovra-attributes", ["-d", "net", "--attribute", "words.csv", "0", "--show", "1"],
                     cwd=w, check=0)[1]
        self.assertIn("link 1 attribute 0 class 0", out)
        self.assertTrue(os.path.exists(os.path.join(net, "kovra_config.ini")))
        self.assertFalse(os.path.exists(sealed))
        # A key for the plain network is still refused before anything is written.
        before = contents(net)
        code, _, err = ex.run("kovra-attributes", ["-d", "net", "--key", "5", "--attribute", "words.csv", "0"], cwd=w)
        self.assertEqual(code, 1, err)
        self.assertIn("Network is not encrypted, no key may be given", err)
        self.assertEqual(contents(net), before)

    def test_csv_header_is_skipped_by_every_program(self):
        w = self.work()
        n = self.links
        self.write(w, "words.csv", "class\n" + "".join("%d\n" % (i % 3) for i in range(n)))
        self.write(w, "names.csv", "name\n" + "".join("Street %d\n" % i for i in range(1, n + 1)))
        out = ex.run("kovra-attributes", ["-d", "net", "--attribute", "words.csv", "0", "--roadname", "1",
                                          "names.csv", "0", "--show", "2"], cwd=w, check=0)[1]
        self.assertIn('link 1 attribute 0 class 0 oneway 0 name "Street 1"', out)
        self.assertIn('link 2 attribute 1 class 1 oneway 0 name "Street 2"', out)
        for prog in ("kovra-attributes", "kovra-route"):
            self.assertRegex(ex.run(prog, ["--help"], check=0)[1], r"header")

    # --- kovra-open -------------------------------------------------------------------

    def test_open_checks_the_value_files(self):
        w = self.work()
        n = self.links
        self.write(w, "words.csv", "".join("%d\n" % (i % 3) for i in range(n)))
        ex.run("kovra-attributes", ["-d", "net", "--attribute", "words.csv", "0", "--roadname", "1", "roads.dbf",
                                    "name"], cwd=w, check=0)
        out = ex.run("kovra-open", ["net"], cwd=w, check=0)[1]
        self.assertIn("\nchecked attribute.bin\nchecked roadname01.bin roadnumber01.bin\n", out)
        open(os.path.join(w, "net", "attribute.bin"), "wb").close()
        code, _, err = ex.run("kovra-open", ["net"], cwd=w)
        self.assertEqual(code, 1, err)
        self.assertIn("attribute.bin", err)
        self.assertEqual(ex.run("kovra-route", ["net", "100100", "100100", "100500", "100500"], cwd=w)[0], 1)

    # --- smaller -------------------------------------------------------------------------

    def test_version_and_unreadable_settings(self):
        for prog in ("kovra-import", "kovra-open", "kovra-attributes", "kovra-route"):
            with self.subTest(prog):
                code, out, err = ex.run(prog, ["--version"])
                self.assertEqual(code, 0, err)
                self.assertEqual(out, prog + " (Kovra), network format version 400\n")
        w = self.work()
        cfg = os.path.join(w, "net", "kovra_config.ini")
        os.remove(cfg)
        os.symlink(cfg, cfg)
        code, _, err = ex.run("kovra-open", ["net"], cwd=w)
        self.assertEqual(code, 1)
        self.assertIn("Cannot read %s" % os.path.join("net", "kovra_config.ini"), err)
        self.assertNotIn("missing", err)


if __name__ == "__main__":
    unittest.main()
