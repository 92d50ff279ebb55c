"""What the example programs check before they act, and what they say when a
check fails: units, keys, code pages, tables, value files and missing routes.
Each case is a run as a user makes it; GDAL's ogrinfo judges the layers."""
import json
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
        # Numbers past 64 bits are whole numbers too.
        for key in ["-5", "-7", "-123456789", str(MAX_KEY + 1), str(2 ** 33), str(2 ** 63 - 1), str(2 ** 64 - 1),
                    "-" + str(2 ** 63 + 1), "123456789012345678901234567890"]:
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

    def test_a_key_for_a_plain_network_is_refused(self):
        # It was ignored without a word: the user may have meant another network.
        w = self.work()
        calls = [
            ("kovra-open", ["--key", "5", "net"]),
            ("kovra-route", ["net", "100100", "100100", "100500", "100500", "--key", "5", "--format", "csv", "-o", "r"]),
            ("kovra-route", ["net", "--matrix", "pts.csv", "--key", "5", "--format", "csv", "-o", "m"]),
            ("kovra-attributes", ["-d", "net", "--key", "5", "--show", "1"]),
        ]
        self.write(w, "pts.csv", "A,100100,100100\nB,100500,100500\n")
        for prog, args in calls:
            with self.subTest(prog=prog, args=args):
                before = ex.listing(w)
                code, out, err = ex.run(prog, args, cwd=w)
                self.assertEqual(code, 1, err)
                self.assertIn(prog + ": Network is not encrypted, no key may be given", err)
                self.assertEqual(out, "")
                self.assertEqual(ex.listing(w), before)
        # The key of an encrypted network still opens it.
        ex.run("kovra-open", ["--key", "77", "enc"], cwd=w, check=0)
        for prog in ("kovra-open", "kovra-route"):
            self.assertIn("A key for a plain\n", ex.run(prog, ["--help"], check=0)[1])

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

    def test_bad_system_code_page_is_named_by_every_program(self):
        # The value is named with the page that stands in; the run goes on.
        w = self.work()
        calls = [
            ("kovra-import", ["-o", "again", "roads.shp"]),
            ("kovra-open", ["net"]),
            ("kovra-attributes", ["-d", "net", "--show", "0"]),
            ("kovra-route", ["net", "100100", "100100", "100500", "100500", "-o", "r.geojson"]),
        ]
        for value in ("99999", "abc"):
            for prog, args in calls:
                with self.subTest(prog=prog, value=value):
                    code, _, err = ex.run(prog, args, cwd=w, env={"KOVRA_ANSI_CODEPAGE": value})
                    self.assertEqual(code, 0, err)
                    self.assertIn('%s: warning: KOVRA_ANSI_CODEPAGE is "%s", not a code page number (1 to 65535); '
                                  "code page 1252 is used instead\n" % (prog, value), err)
        # A good value says nothing.
        self.assertEqual(ex.run("kovra-open", ["net"], cwd=w, env={"KOVRA_ANSI_CODEPAGE": "1251"})[2], "")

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

    def test_matrix_labels_longer_than_a_text_column(self):
        # dbf, shp and tab hold 254 bytes of text: a longer label is cut there.
        w = self.work()
        cases = [
            # (labels, formats, None when the run writes, else what the refusal names)
            (["A" * 300, "B" * 10, "C" * 254], ("dbf", "shp", "tab"), None),
            (["A" * 254 + "1", "x", "A" * 254 + "2"], ("dbf", "shp", "tab"), "lines 2 and 4"),
            (["A" * 254, "A" * 254 + "B"], ("dbf", "shp", "tab"), "lines 2 and 3"),
            # UTF-8: a character that would pass byte 254 goes whole.
            (["x", "A" * 253 + "Ж", "A" * 253 + "Щ"], ("dbf", "shp"), "lines 3 and 4"),
        ]
        for n, (labels, formats, refused) in enumerate(cases):
            pts = self.write(w, "pts%d.csv" % n, "label,x,y\n" + "".join(
                "%s,%d,100100\n" % (l, 100100 + 200 * i) for i, l in enumerate(labels)))
            for fmt in formats:
                with self.subTest(labels=[l[:3] + "..%d" % len(l) for l in labels], fmt=fmt):
                    out = "l%d%s" % (n, fmt)
                    code, _, err = ex.run("kovra-route", ["net", "--matrix", pts, "--format", fmt, "-o", out], cwd=w)
                    written = [f for f in os.listdir(w) if f.startswith(out + ".")]
                    if refused:
                        self.assertEqual(code, 1, err)
                        self.assertIn("kovra-route: --matrix: %s %s: the labels are the same in their first 254 "
                                      "bytes, all that a %s text column holds" % (pts, refused, fmt), err)
                        self.assertEqual(written, [])
                        continue
                    self.assertEqual(code, 0, err)
                    self.assertIn("warning: 1 of 3 labels are longer than the 254 bytes a %s text column holds "
                                  "(the first on %s line 2); they are cut there" % (fmt, pts), err)
                    self.assertEqual(sorted(set(ogr_values(os.path.join(w, out + "." + fmt), "ID_from"))),
                                     ["A" * 254, "B" * 10, "C" * 254])
        # The formats that keep labels whole say nothing.
        for fmt, ext in (("csv", "csv"), ("gml", "xml")):
            with self.subTest(fmt):
                code, _, err = ex.run("kovra-route", ["net", "--matrix", "pts0.csv", "--format", fmt, "-o", "k" + fmt],
                                      cwd=w)
                self.assertEqual((code, err), (0, ""))
                self.assertIn("A" * 300, ogr_values(os.path.join(w, "k%s.%s" % (fmt, ext)), "ID_from"))

    def test_matrix_point_lines_have_three_columns(self):
        # A fourth column was taken without a word: an unquoted comma in a
        # label moves x and y to the wrong columns.
        w = self.work()
        for n, (line, columns) in enumerate([("B,100500,100500,7", 4), ("B,100500,100500,", 4),
                                             ("B,100500,100500,x,y", 5)]):
            with self.subTest(line):
                pts = self.write(w, "p%d.csv" % n, "label,x,y\nA,100100,100100\n%s\nC,100300,100100\n" % line)
                before = ex.listing(w)
                code, out, err = ex.run("kovra-route", ["net", "--matrix", pts, "--format", "csv", "-o", "m"], cwd=w)
                self.assertEqual(code, 1, err)
                self.assertIn("kovra-route: %s line 3: %d columns, not the 3 of 'label,x,y'" % (pts, columns), err)
                self.assertEqual(ex.listing(w), before)
        # A comma inside quotes is part of the label.
        self.write(w, "q.csv", 'A,100100,100100\n"B, north",100500,100500\n')
        ex.run("kovra-route", ["net", "--matrix", "q.csv", "--format", "csv", "-o", "q"], cwd=w, check=0)
        self.assertEqual(sorted(set(ogr_values(os.path.join(w, "q.csv"), "ID_from"))), ["A", "B, north"])

    def test_matrix_points_are_utf8_and_labels_their_own(self):
        # A label names its point's rows: one that is not UTF-8 would become
        # U+FFFD (two labels one), and an empty or repeated one leaves rows
        # that no one can tell apart. Each is refused and nothing written.
        w = self.work()
        head = b"label,x,y\n"
        cases = [
            ("code page 1252", b"G\xf6teborg,100100,100100\nG\xe4teborg,100500,100500\nC,100300,100100\n",
             "--matrix: %s is read as UTF-8, but 2 of its 4 lines are not UTF-8, the first is line 2 "
             '("G\ufffdteborg,100100,100100"); kovra-route reads points files in UTF-8 only: save the file as UTF-8'),
            ("a bad byte further down", b"A,100100,100100\nB,100500,100500\r\nC \xff,100300,100100\n",
             "--matrix: %s is read as UTF-8, but 1 of its 4 lines are not UTF-8, the first is line 4 "),
            ("equal labels", b"A,100100,100100\nB,100500,100500\nA,100300,100100\n",
             '--matrix: %s lines 2 and 4: the label "A" is given twice, so their rows could not be told apart'),
            ("equal labels in quotes", "G\u00f6teborg,100100,100100\nB,100500,100500\n\"G\u00f6teborg\",100300,"
             "100100\n".encode("utf-8"), '--matrix: %s lines 2 and 4: the label "G\u00f6teborg" is given twice'),
            ("an empty label", b"A,100100,100100\n,100500,100500\nC,100300,100100\n",
             "--matrix: %s line 3: the label is empty"),
            ('an empty label in quotes', b'A,100100,100100\nB,100500,100500\n"",100300,100100\n',
             "--matrix: %s line 4: the label is empty"),
            ("a blank label", b'A,100100,100100\n"  ",100500,100500\nC,100300,100100\n',
             "--matrix: %s line 3: the label is empty"),
        ]
        for n, (name, body, message) in enumerate(cases):
            with self.subTest(name):
                pts = "p%d.csv" % n
                with open(os.path.join(w, pts), "wb") as f:
                    f.write(head + body)
                before = ex.listing(w)
                code, out, err = ex.run("kovra-route", ["net", "--matrix", pts, "--format", "csv", "-o", "m"], cwd=w)
                self.assertEqual(code, 1, err)
                self.assertIn("kovra-route: " + message % pts, err)
                self.assertNotIn("--codepage", err)  # kovra-route has none to offer
                self.assertEqual(ex.listing(w), before)
        # Labels that differ in one letter, in UTF-8, stay two rows.
        self.write(w, "ok.csv", "label,x,y\nG\u00f6teborg,100100,100100\nG\u00e4teborg,100500,100500\n")
        ex.run("kovra-route", ["net", "--matrix", "ok.csv", "--format", "csv", "-o", "ok"], cwd=w, check=0)
        self.assertEqual(sorted(ogr_values(os.path.join(w, "ok.csv"), "ID_from")), ["G\u00e4teborg", "G\u00f6teborg"])
        help_text = ex.run("kovra-route", ["--help"], check=0)[1]
        self.assertIn("an empty label, or one given twice, is refused", help_text)

    def test_mif8_starts_with_a_byte_order_mark(self):
        # The MIF writer's UTF-8 files carry the mark; GDAL reads the one on
        # the .mid into the first label, as the help says.
        w = self.work()
        labels = ["Москва", "Borås", "plain"]
        self.write(w, "pts.csv", "label,x,y\n" + "".join(
            "%s,%d,100100\n" % (l, 100100 + 200 * i) for i, l in enumerate(labels)))
        ex.run("kovra-route", ["net", "--matrix", "pts.csv", "--format", "mif8", "-o", "m"], cwd=w, check=0)
        for ext in ("mif", "mid"):
            with open(os.path.join(w, "m." + ext), "rb") as f:
                self.assertEqual(f.read(3), b"\xef\xbb\xbf")
        read = ogr_values(os.path.join(w, "m.mif"), "ID_from")
        self.assertEqual(len(read), 6)
        self.assertEqual(sorted(set(v[1:] if i == 0 and v.startswith("\ufeff") else v for i, v in enumerate(read))),
                         sorted(labels))
        self.assertNotIn("\ufeff", "".join(read[1:]))
        self.assertIn("byte-order mark", ex.run("kovra-route", ["--help"], check=0)[1])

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

    def test_programs_open_a_stopped_import_the_first_time(self):
        # An import stopped after its commit point, before it removed the old
        # network's external ids and names: no settings file, the new run
        # whole in its sealed folder. Each program's first run finishes the
        # move and opens the new network, without the old network's files.
        w = self.work()
        ex.run("kovra-attributes", ["-d", "net", "--externalid", "roads.dbf", "id", "--roadname", "1", "roads.dbf",
                                    "name", "--show", "0"], cwd=w, check=0)
        ex.run("kovra-import", ["-o", "fresh", "roads.shp"], cwd=w, check=0)
        for program, args in (("kovra-open", ["stopped"]),
                              ("kovra-route", ["stopped", "100100", "100100", "100500", "100500"])):
            stopped = os.path.join(w, "stopped")
            subprocess.run(["rm", "-rf", stopped], check=True)
            subprocess.run(["cp", "-r", os.path.join(w, "net"), stopped], check=True)
            sealed = os.path.join(stopped, "kovra_import.new")
            os.mkdir(sealed)
            for n in os.listdir(os.path.join(w, "fresh")):
                if n.endswith(".bin") or n == "kovra_config.ini":
                    subprocess.run(["cp", os.path.join(w, "fresh", n), sealed], check=True)
            os.remove(os.path.join(stopped, "kovra_config.ini"))
            code, out, err = ex.run(program, args, cwd=w)
            self.assertEqual(code, 0, program + ": " + err)
            self.assertNotIn("index1.bin", out)
            self.assertFalse(os.path.exists(sealed))
            for n in ("index1.bin", "index2.bin", "roadname01.bin", "roadnumber01.bin"):
                self.assertFalse(os.path.exists(os.path.join(stopped, n)), n)

    def test_attributes_finish_an_interrupted_import_first(self):
        # An import stopped while moving its run in: no settings file yet,
        # the whole run in its sealed folder. Opening finishes the move.
        w = self.work()
        net = os.path.join(w, "net")
        sealed = os.path.join(net, "kovra_import.new")
        os.mkdir(sealed)
        for n in os.listdir(net):
            # A run holds the network's files, not the report nor the lock file.
            if n.endswith(".bin") or n == "kovra_config.ini":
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
        # A names table of one line too many is no header by itself: --header says so.
        _, out, err = ex.run("kovra-attributes", ["-d", "net", "--attribute", "words.csv", "0", "--roadname", "1",
                                                  "names.csv", "0", "--show", "2", "--header"], cwd=w, check=0)
        self.assertIn('link 1 attribute 0 class 0 oneway 0 name "Street 1"', out)
        self.assertIn('link 2 attribute 1 class 1 oneway 0 name "Street 2"', out)
        self.assertIn('--attribute words.csv: line 1 ("class") is skipped as a header (--header)', err)
        self.assertIn('--roadname names.csv: line 1 ("name") is skipped as a header (--header)', err)
        for prog in ("kovra-attributes", "kovra-route"):
            self.assertRegex(ex.run(prog, ["--help"], check=0)[1], r"header")

    def test_attribute_tables_are_read_without_guessing(self):
        # No table shifts its values by a line, rounds or replaces a character
        # without a word: what cannot be right is refused and nothing written,
        # what the reader's rules change is said.
        w = self.work()
        n = self.links
        streets = ["Street %d" % i for i in range(1, n + 1)]
        self.write(w, "extra.csv", "".join(s + "\n" for s in streets) + "Street %d\n" % (n + 1))
        self.write(w, "ids.csv", "".join("r%d\n" % i for i in range(1, n + 2)))
        self.write(w, "fraction.csv", "3.7\n" * n)
        self.write(w, "late.csv", "".join("%s\n" % ("2.5" if i == 5 else "1") for i in range(1, n + 1)))
        self.write(w, "blank.csv", "".join("%s,x\n" % ("" if i == 3 else "1") for i in range(1, n + 1)))
        self.write(w, "words.csv", "class\n" + "".join("%d\n" % (i % 3) for i in range(n)))
        self.write(w, "cp1252.csv", "".join("%d,Borås %d\n" % (i, i) for i in range(1, n + 1)), encoding="cp1252")
        refused = [
            ("names with a last line too many", ["--roadname", "1", "extra.csv", "0"], 1,
             'extra.csv has %d lines, the network %d links: is its first line ("Street 1") a header, or is one '
             'line too many? Give --header' % (n + 1, n)),
            ("ids with a last line too many", ["--externalid", "ids.csv", "0"], 1,
             'ids.csv has %d lines, the network %d links: is its first line ("r1") a header' % (n + 1, n)),
            ("a fraction in every line", ["--limit", "1", "fraction.csv", "0"], 1,
             '--limit: fraction.csv column 0, record 1 (line 1): "3.7" is not a whole number'),
            ("a fraction further down", ["--attribute", "late.csv", "0"], 1,
             '--attribute: late.csv column 0, record 5 (line 5): "2.5" is not a whole number'),
            ("an empty value", ["--limit", "2", "blank.csv", "0"], 1,
             '--limit: blank.csv column 0, record 3 (line 3): "" is not a whole number'),
            ("a header line taken for a record", ["--no-header", "--attribute", "words.csv", "0"], 1,
             '--attribute: words.csv column 0, record 1 (line 1): "class" is not a whole number'),
            ("a code-page 1252 table read as UTF-8", ["--roadname", "1", "cp1252.csv", "1"], 1,
             "--roadname: cp1252.csv is read as UTF-8, but %d of its %d lines are not UTF-8, the first is line 1 "
             '("1,Bor\ufffds 1"); give --codepage with the code page the table is in (1252, for example)' % (n, n)),
            ("both header rules", ["--header", "--no-header", "--attribute", "words.csv", "0"], 2,
             "--header and --no-header cannot both be given"),
            ("a header rule without a .csv", ["--header", "--roadname", "1", "roads.dbf", "name"], 2,
             "--header concerns .csv tables, and no .csv table is given"),
        ]
        net = os.path.join(w, "net")
        for name, args, code, message in refused:
            with self.subTest(name):
                before = contents(net)
                got, _, err = ex.run("kovra-attributes", ["-d", "net"] + args, cwd=w)
                self.assertEqual(got, code, err)
                self.assertIn(message, err)
                self.assertEqual(contents(net), before)
        # The same tables, told what they are, are read right; a UTF-16 one
        # (which the reader takes by its byte-order mark) loses its header line whole.
        with open(os.path.join(w, "utf16.csv"), "wb") as f:
            f.write(("\ufeffname\r\n" + "".join(s + "\r\n" for s in streets)).encode("utf-16-le"))
        _, out, err = ex.run("kovra-attributes", ["-d", "net", "--header", "--roadname", "1", "utf16.csv", "0",
                                                  "--show", "2"], cwd=w, check=0)
        self.assertIn('link 2 name "Street 2"', out)
        self.assertIn('line 1 ("name") is skipped as a header (--header)', err)
        out = ex.run("kovra-attributes", ["-d", "net", "--codepage", "1252", "--roadname", "1", "cp1252.csv", "1",
                                          "--show", "1"], cwd=w, check=0)[1]
        self.assertIn('link 1 name "Borås 1"', out)
        _, out, err = ex.run("kovra-attributes", ["-d", "net", "--attribute", "words.csv", "0", "--show", "2"],
                             cwd=w, check=0)
        self.assertIn("link 2 attribute 1 class 1", out)
        self.assertIn('--attribute words.csv: line 1 ("class") is skipped as a header (column 0 holds no number '
                      "there, and the table has one line more than the network has links)", err)

    def test_a_mid_is_checked_split_at_its_mifs_delimiter(self):
        # The check reads a .mid as the library does: at the Delimiter its
        # .mif declares. Split at commas and blanks instead, "7;Oak Road"
        # gave column 0 "7;Oak", refused as no whole number.
        w = self.work()
        header = ('Version 300\nCharset "WindowsLatin1"\nDelimiter "%s"\nCoordSys NonEarth Units "m" '
                  'Bounds (0, 0) (1000, 1000)\nColumns 2\n  word Integer\n  name Char(20)\nData\n')
        words = [(i * 7) % 200 for i in range(1, self.links + 1)]
        self.write(w, "semi.mif", header % ";")
        self.write(w, "semi.mid", "".join("%d;Oak Road, %d\n" % (v, i) for i, v in enumerate(words, 1)))
        code, out, err = ex.run("kovra-attributes", ["-d", "net", "--attribute", "semi.mid", "0", "--roadname", "1",
                                                     "semi.mid", "name", "--show", str(self.links)], cwd=w)
        self.assertEqual(code, 0, err)
        self.assertEqual([int(a) for a in re.findall(r"^link \d+ attribute (\d+)", out, re.M)], words)
        self.assertEqual(re.findall(r'^link \d+ .*name "([^"]*)"', out, re.M),
                         ["Oak Road, %d" % i for i in range(1, self.links + 1)])
        # A delimiter the library cannot split at is refused by name.
        self.write(w, "bad.mif", header % "")
        self.write(w, "bad.mid", "".join("%d\n" % v for v in words))
        code, _, err = ex.run("kovra-attributes", ["-d", "net", "--attribute", "bad.mid", "0"], cwd=w)
        self.assertEqual(code, 1, err)
        self.assertIn('--attribute: Unsupported MID delimiter "" in bad.mif', err)

    def test_a_tab_delimited_mid_is_read_as_gdal_reads_it(self):
        # A .mid whose .mif declares a TAB, or no delimiter at all (a TAB
        # then): each TAB separates one field from the next, so an empty
        # field stays a field and "Oak Lane" one name. Split at commas and
        # blanks instead, the fields after them shifted and the table was
        # refused ("line 2 has no column 2") or read wrong. The check and the
        # library read what GDAL reads from the same files.
        w = self.work()
        header = ('Version 300\nCharset "WindowsLatin1"\n%sCoordSys NonEarth Units "m" Bounds (0, 0) (1000, 1000)\n'
                  'Columns 4\n  Name Char(30)\n  Word Integer\n  Ext Char(12)\n  Note Char(10)\nData\n\n')
        lines = []
        for i in range(1, self.links + 1):
            name = "" if i % 5 == 0 else "%s Lane %d" % ("Oak" if i % 2 else "  Elm", i)
            note = "n b" if i % 3 == 0 else ""
            lines.append("%s\t%d\tX %d\t%s\n" % (name, (i * 7) % 200, i, note))
        for declared in ('Delimiter "\t"\n', ""):
            with self.subTest(declared or "no Delimiter line"):
                self.write(w, "tab.mif", header % declared + "none\n" * self.links)
                self.write(w, "tab.mid", "".join(lines))
                gdal = subprocess.run(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", "tab.mif"], cwd=w, check=True,
                                      capture_output=True, timeout=60).stdout
                rows = [f["properties"] for f in json.loads(gdal)["features"]]
                self.assertEqual(len(rows), self.links)
                code, out, err = ex.run("kovra-attributes", ["-d", "net", "--attribute", "tab.mid", "1", "--roadname",
                                                             "1", "tab.mid", "Name", "--externalid", "tab.mid", "2",
                                                             "--show", str(self.links)], cwd=w)
                self.assertEqual(code, 0, err)
                shown = re.findall(r'^link (\d+) attribute (\d+) .*name "([^"]*)" id "([^"]*)"', out, re.M)
                self.assertGreater(len(shown), self.links // 2)
                for link, word, name, ext in shown:
                    row = rows[int(link) - 1]
                    self.assertEqual((int(word), name, ext), (row["Word"], row["Name"].strip(), row["Ext"].strip()),
                                     "link " + link)

    def test_mid_columns_follow_the_charset_by_number_and_by_name(self):
        # A .mid is read in its .mif's Charset whether its column is given by
        # number or by name, and for every option; that code page does not
        # carry over to the next table either.
        w = self.work()
        names = ["\u0423\u043b\u0438\u0446\u0430 %d" % i for i in range(1, self.links + 1)]  # "Улица n"
        self.write(w, "names.csv", "id,name\n" + "".join("%d,%s\n" % (i, s) for i, s in enumerate(names, 1)))
        subprocess.run(["ogr2ogr", "-f", "MapInfo File", "-lco", "ENCODING=CP1251", "cyr.mif", "names.csv"], cwd=w,
                       check=True, capture_output=True, timeout=60)
        with open(os.path.join(w, "cyr.mif"), "rb") as f:
            mif = f.read()
        self.assertIn(b'Charset "WindowsCyrillic"', mif)
        with open(os.path.join(w, "cyr.mid"), "rb") as f:
            mid = f.read()
        self.assertIn(names[0].encode("cp1251"), mid)
        self.assertEqual(mid.decode("cp1251").splitlines()[-1], '"%d","%s"' % (self.links, names[-1]))

        def shown(out, what):
            return re.findall(r'^link \d+ .*%s "([^"]*)"' % what, out, re.M)

        cases = [
            ("road names by number", ["--roadname", "1", "cyr.mid", "1"], "name", names),
            ("road names by name", ["--roadname", "1", "cyr.mid", "name"], "name", names),
            ("--codepage does not override the Charset", ["--codepage", "1252", "--roadname", "1", "cyr.mid", "1"],
             "name", names),
            ("external ids by number", ["--externalid", "cyr.mid", "1"], "id", names),
            ("a UTF-8 table after a .mid", ["--header", "--roadname", "1", "cyr.mid", "name", "--externalid",
                                            "names.csv", "1"], "id", names),
        ]
        show = ["--show", str(self.links)]
        for name, args, what, expected in cases:
            with self.subTest(name):
                code, out, err = ex.run("kovra-attributes", ["-d", "net"] + args + show, cwd=w)
                self.assertEqual(code, 0, err)
                self.assertEqual(shown(out, what), expected[:len(shown(out, what))])
                self.assertGreater(len(shown(out, what)), self.links // 2)
        # Refused: a .mid that is not in its Charset's code page, by number as
        # by name, with that Charset and code page named; a .mid whose .mif has
        # no Charset line is read as UTF-8 unless --codepage says otherwise.
        with open(os.path.join(w, "u8.mif"), "wb") as f:
            f.write(mif.replace(b'Charset "WindowsCyrillic"', b'Charset "UTF-8"'))
        with open(os.path.join(w, "none.mif"), "wb") as f:
            f.write(mif.replace(b'Charset "WindowsCyrillic"\n', b""))
        for base in ("u8", "none"):
            with open(os.path.join(w, base + ".mid"), "wb") as f:
                f.write(mid)
        bad = '""1","\ufffd\ufffd\ufffd\ufffd\ufffd 1""'
        refused = [
            (["--roadname", "1", "u8.mid", "1"], "kovra-attributes: --roadname: u8.mid is read as UTF-8, but %d of its %d lines are "
             "not UTF-8, the first is line 1 (%s); its .mif's Charset \"UTF-8\" gives code page 65001, and that "
             "line must name the code page its .mid is in" % (self.links, self.links, bad)),
            (["--roadname", "1", "u8.mid", "name"], "its .mif's Charset \"UTF-8\" gives code page 65001"),
            (["--externalid", "u8.mid", "1"], "its .mif's Charset \"UTF-8\" gives code page 65001"),
            (["--roadname", "1", "none.mid", "1"], "kovra-attributes: --roadname: none.mid is read as UTF-8, but %d of its %d lines are not UTF-8,"
             " the first is line 1 (%s); give --codepage with the code page the table is in (1252, for example)"
             % (self.links, self.links, bad)),
        ]
        for args, message in refused:
            with self.subTest(args=args):
                before = contents(os.path.join(w, "net"))
                code, _, err = ex.run("kovra-attributes", ["-d", "net"] + args, cwd=w)
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                self.assertEqual(contents(os.path.join(w, "net")), before)
        out = ex.run("kovra-attributes", ["-d", "net", "--codepage", "1251", "--roadname", "1", "none.mid", "1"]
                     + show, cwd=w, check=0)[1]
        self.assertEqual(shown(out, "name")[:3], names[:3])

    def test_decimal_fields_are_rounded_and_said_so(self):
        # An N(10,2) field as GDAL writes it: the table reader rounds its
        # values (halves to even) and reads an empty one as 0.
        w = self.work()
        n = self.links
        speeds = {2: "12.50", 3: "13.50", 4: "", 7: "20.25"}
        self.write(w, "sp.csv", "id,speed\n" + "".join("%d,%s\n" % (i, speeds.get(i, "40.00"))
                                                      for i in range(1, n + 1)))
        self.write(w, "sp.csvt", "Integer,Real(10.2)\n")
        subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "sp.dbf", "sp.csv"], cwd=w, check=True,
                       capture_output=True, timeout=60)
        with open(os.path.join(w, "sp.dbf"), "rb") as f:
            speed = f.read(96)[64:]
        self.assertEqual((speed[:5], speed[11:12], speed[16], speed[17]), (b"speed", b"N", 10, 2))
        _, out, err = ex.run("kovra-attributes", ["-d", "net", "--limit", "1", "sp.dbf", "speed", "--show", "7"],
                             cwd=w, check=0)
        self.assertEqual(re.findall(r"limit1 (\d+)", out), ["40", "12", "14", "0", "40", "40", "20"])
        self.assertIn("kovra-attributes: warning: --limit: field SPEED of sp.dbf: records with a fraction: 3 of %d, rounded to a whole number, halves to even (the first is "
                      "record 2: 12.5 is read as 12); empty records: 1 of %d, read as 0 (the first is record 4)"
                      % (n, n), err)
        self.assertRegex(ex.run("kovra-attributes", ["--help"], check=0)[1],
                         r"rounded to a whole number,\s+halves\s+to\s+even")
        # Whole numbers in the same field pass without a word.
        self.write(w, "whole.csv", "id,speed\n" + "".join("%d,40.00\n" % i for i in range(1, n + 1)))
        self.write(w, "whole.csvt", "Integer,Real(10.2)\n")
        subprocess.run(["ogr2ogr", "-f", "ESRI Shapefile", "whole.dbf", "whole.csv"], cwd=w, check=True,
                       capture_output=True, timeout=60)
        self.assertEqual(ex.run("kovra-attributes", ["-d", "net", "--limit", "1", "whole.dbf", "speed", "--show",
                                                     "0"], cwd=w, check=0)[2], "")

    def test_attributes_write_every_file_asked_for(self):
        # Two road-name files and two limits in one run: each file as a run
        # of its own writes it. A file asked for twice is refused, naming
        # both, before anything is written.
        w = self.work()
        n = self.links
        self.write(w, "alt.csv", "".join("Alt %d\n" % i for i in range(1, n + 1)))
        self.write(w, "l2.csv", "".join("%d\n" % (i % 7) for i in range(1, n + 1)))
        asked = [["--roadname", "1", "roads.dbf", "name"], ["--roadname", "7", "alt.csv", "0"],
                 ["--limit", "1", "roads.dbf", "id"], ["--limit", "4", "l2.csv", "0"]]
        # The files of each request, by request.
        files = [["roadname01.bin", "roadnumber01.bin"], ["roadname07.bin", "roadnumber07.bin"], ["limit1.bin"],
                 ["limit4.bin"]]
        for k, a in enumerate(asked):
            subprocess.run(["cp", "-r", os.path.join(w, "net"), os.path.join(w, "own%d" % k)], check=True)
            ex.run("kovra-attributes", ["-d", "own%d" % k, "--show", "0"] + a, cwd=w, check=0)
        _, out, _ = ex.run("kovra-attributes", ["-d", "net", "--show", "1"] + sum(asked, []), cwd=w, check=0)
        self.assertEqual(out.splitlines()[1], 'link 1 limit1 1 limit4 1 name1 "Road 1" name7 "Alt 1"')
        together = contents(os.path.join(w, "net"))
        for k, names in enumerate(files):
            own = contents(os.path.join(w, "own%d" % k))
            for name in names:
                with self.subTest(name):
                    self.assertEqual(together[name], own[name])
        # The refusals: exit 2, nothing written.
        before = contents(os.path.join(w, "net"))
        for args, message in [
            (asked[0] + ["--roadname", "1", "alt.csv", "0"],
             "--roadname 1 is given twice (--roadname 1 roads.dbf name, and --roadname 1 alt.csv 0)"),
            (asked[2] + asked[0] + ["--limit", "1", "l2.csv", "0"],
             "--limit 1 is given twice (--limit 1 roads.dbf id, and --limit 1 l2.csv 0)"),
            (["--attribute", "l2.csv", "0", "--attribute", "roads.dbf", "id"],
             "--attribute is given twice (--attribute l2.csv 0, and --attribute roads.dbf id)"),
            (["--externalid", "roads.dbf", "id", "--externalid", "alt.csv", "0"],
             "--externalid is given twice (--externalid roads.dbf id, and --externalid alt.csv 0)"),
        ]:
            with self.subTest(args):
                code, _, err = ex.run("kovra-attributes", ["-d", "net"] + args, cwd=w)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
                self.assertEqual(contents(os.path.join(w, "net")), before)
        self.assertRegex(ex.run("kovra-attributes", ["--help"], check=0)[1], r"several times with different numbers")

    # --- the progress line: on a terminal, or when asked -------------------------------

    def progress_runs(self, w):
        """(program, arguments) of two runs that report progress all along:
        an import and a matrix of 30 points."""
        self.write(w, "many.csv", "label,x,y\n" + "".join(
            "p%d,%d,%d\n" % (i, 100000 + 17 * i, 100000 + 13 * i) for i in range(30)))
        return [("kovra-import", ["-o", "again", "roads.shp"]),
                ("kovra-route", ["net", "--matrix", "many.csv", "--format", "csv", "-o", "m"])]

    def assertProgressLines(self, prog, text):
        """text is progress lines alone, each rewritten in place and ended."""
        lines = text.split("\r")
        self.assertEqual(lines[0], "")
        self.assertGreater(len(lines), 3)
        for line in lines[1:]:
            self.assertRegex(line, r"^%s: +\d+%% \S[^\n]*\n?$" % prog)
        self.assertTrue(text.endswith("\n"))

    def test_progress_goes_to_a_terminal_only(self):
        # With no wait before the first line, a run shows it at its first
        # report wherever it may: what each run writes does not depend on how
        # fast the machine is.
        import pty
        w = self.work()
        env = dict(os.environ, KOVRA_PROGRESS_DELAY="0")
        for prog, args in self.progress_runs(w):
            with self.subTest(prog):
                # Standard error a file: the messages alone, no progress line.
                with open(os.path.join(w, "err.txt"), "wb") as err:
                    p = subprocess.run([ex.program(prog)] + args, cwd=w, env=env, stdout=subprocess.DEVNULL,
                                       stderr=err, timeout=120)
                self.assertEqual(p.returncode, 0)
                with open(os.path.join(w, "err.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"")
                # Asked for: a pipe gets it too.
                code, _, err = ex.run(prog, args + ["--progress"], cwd=w, env={"KOVRA_PROGRESS_DELAY": "0"})
                self.assertEqual(code, 0, err)
                self.assertProgressLines(prog, err)
                # A terminal: the line is rewritten in place and ended.
                master, slave = pty.openpty()
                p = subprocess.Popen([ex.program(prog)] + args, cwd=w, env=env, stdout=subprocess.DEVNULL,
                                     stderr=slave)
                os.close(slave)
                shown = b""
                while True:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:  # the other end closed
                        break
                    if not chunk:
                        break
                    shown += chunk
                os.close(master)
                self.assertEqual(p.wait(timeout=120), 0)
                # The terminal writes a line end as CR LF.
                self.assertProgressLines(prog, shown.decode().replace("\r\n", "\n"))
        for prog in ("kovra-import", "kovra-route"):
            self.assertRegex(ex.run(prog, ["--help"], check=0)[1], r"--progress +show the progress line even when")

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
        # The library's version, as the import report names it.
        version = re.search(r"^Report for creation of network with Kovra (\S+)\r?$",
                            report(os.path.join(self.base, "net")), re.M).group(1)
        self.assertRegex(version, r"^\d+\.\d+$")
        for prog in ("kovra-import", "kovra-open", "kovra-attributes", "kovra-route"):
            with self.subTest(prog):
                code, out, err = ex.run(prog, ["--version"])
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "%s (Kovra %s), network format version 400\n" % (prog, version))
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
