"""scripts/node-lines on lines that meet at interior vertices, as OSM ways
do: the pieces keep their line's attributes, text and coordinate system, the
network imported from them routes where the uncut lines' network cannot, and
nothing is written when a conversion would lose something."""
import json
import math
import os
import re
import subprocess
import unittest

import example_support as ex

SCRIPT = os.path.join(ex.SOURCE, "scripts", "node-lines")
X0, Y0 = 530000.0, 180000.0  # British National Grid, in London

# A runs east through B's middle vertex; C continues A at its end; D crosses
# A and B without a vertex of its own there (a bridge).
LINES = [
    ("A", 1, [(0, 0), (100, 0), (200, 0)]),
    ("B", 2, [(100, -100), (100, 0), (100, 100)]),
    ("C", 3, [(200, 0), (300, 0)]),
    ("D", 4, [(50, 50), (150, -50)]),
]
PIECES = [("A", 1, 2), ("A", 1, 2), ("B", 2, 2), ("B", 2, 2), ("C", 3, 2), ("D", 4, 2)]


def ogr(*args):
    subprocess.run(["ogr2ogr"] + list(args), check=True, capture_output=True, timeout=60)


def write_lines(path, names, key="name"):
    """LINES as GeoJSON in British National Grid, line i named names[i]."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"type": "FeatureCollection",
                   "crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::27700"}},
                   "features": [{"type": "Feature", "properties": {key: n, "road_no": i},
                                 "geometry": {"type": "LineString",
                                              "coordinates": [[X0 + x, Y0 + y] for x, y in pts]}}
                                for n, (_, i, pts) in zip(names, LINES)]}, f, ensure_ascii=False)


def table_of(path):
    """The attribute table kovra-attributes reads beside a layer."""
    return os.path.splitext(path)[0] + {".shp": ".dbf", ".mif": ".mid", ".tab": ".dat"}[os.path.splitext(path)[1]]


def first_vertex(path, *ogr_args):
    """The first vertex of the first feature as GDAL reads it."""
    out = subprocess.run(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", path] + list(ogr_args), check=True,
                         capture_output=True, timeout=60).stdout
    return json.loads(out)["features"][0]["geometry"]["coordinates"][0][:2]


def metres_apart(a, b):
    """Metres between two (longitude, latitude) places, near each other."""
    dy = (a[1] - b[1]) * 111320.0
    dx = (a[0] - b[0]) * 111320.0 * math.cos(math.radians(a[1]))
    return math.hypot(dx, dy)


def features(path):
    """(name, road_no, vertex count) of each feature, through ogr2ogr's GeoJSON."""
    out = subprocess.run(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", path], check=True, capture_output=True,
                         timeout=60).stdout
    return [(f["properties"]["name"], f["properties"]["road_no"], len(f["geometry"]["coordinates"]))
            for f in json.loads(out)["features"]]


class NodeLines(unittest.TestCase):
    def setUp(self):
        self.work = ex.temp_folder(self)
        source = os.path.join(self.work, "lines.geojson")
        with open(source, "w", encoding="utf-8") as f:
            json.dump({"type": "FeatureCollection", "features": [
                {"type": "Feature", "properties": {"name": n, "road_no": i},
                 "geometry": {"type": "LineString", "coordinates": [[X0 + x, Y0 + y] for x, y in pts]}}
                for n, i, pts in LINES]}, f)
        for ext, fmt in ((".shp", "ESRI Shapefile"), (".gpkg", "GPKG")):
            ogr("-f", fmt, "-s_srs", "EPSG:27700", "-a_srs", "EPSG:27700", os.path.join(self.work, "roads" + ext),
                source)

    def node(self, source, target, *layer):
        p = subprocess.run([SCRIPT, source, target] + list(layer), cwd=self.work, capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def refused(self, source, target, *layer):
        """node-lines' message when it fails; nothing of the target is left."""
        before = ex.listing(self.work)
        p = subprocess.run([SCRIPT, source, target] + list(layer), cwd=self.work, capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertEqual(ex.listing(self.work), before, p.stderr)
        return p.stderr

    def test_pieces_keep_attributes_from_each_input_kind(self):
        for source, target in (("roads.shp", "a.shp"), ("roads.gpkg", "b.shp"), ("roads.shp", "c.gpkg")):
            with self.subTest(source=source, target=target):
                out = self.node(source, target)
                self.assertIn("4 lines in, 6 pieces out", out)
                self.assertEqual(features(os.path.join(self.work, target)), PIECES)
                srs = subprocess.run(["gdalsrsinfo", "-e", os.path.join(self.work, target)], capture_output=True,
                                     text=True, timeout=60).stdout
                self.assertIn("EPSG:27700", srs)

    def test_noded_network_routes_where_the_uncut_one_cannot(self):
        self.node("roads.shp", "noded.shp")
        routes = {}
        for name, shp, links, nodes in (("uncut", "roads.shp", 4, 7), ("noded", "noded.shp", 6, 8)):
            ex.run("kovra-import", ["-o", name, shp], cwd=self.work, check=0)
            out = ex.run("kovra-open", [name], cwd=self.work, check=0)[1]
            self.assertIn("links %d\nnodes %d\n" % (links, nodes), out)
            # From A's west end to B's south end.
            code, out, err = ex.run("kovra-route", [name, str(X0), str(Y0), str(X0 + 100), str(Y0 - 100), "-o",
                                                    os.path.join(self.work, name + "-route")], cwd=self.work)
            routes[name] = (code, out + err)
        cost = re.search(r"^cost ([0-9.]+) km$", routes["noded"][1], re.M)
        self.assertEqual(routes["noded"][0], 0, routes["noded"][1])
        self.assertIsNotNone(cost, routes["noded"][1])
        self.assertAlmostEqual(float(cost.group(1)), 0.2, places=6)
        self.assertIsNone(re.search(r"^cost [0-9.]+ km$", routes["uncut"][1], re.M), routes["uncut"][1])

    def test_a_tab_keeps_line_ends_that_are_apart(self):
        # Two ends 1e-7 degrees apart, as OpenStreetMap ways have them: a TAB
        # on GDAL's default bounds steps by 1e-6 degrees and would make them
        # one node; ends closer than any TAB step are refused for a TAB.
        def write(name, lines):
            with open(os.path.join(self.work, name), "w", encoding="utf-8") as f:
                json.dump({"type": "FeatureCollection", "features": [
                    {"type": "Feature", "properties": {"name": "Road %d" % i},
                     "geometry": {"type": "LineString", "coordinates": c}} for i, c in enumerate(lines)]}, f)
        write("close.geojson", [[[11.9160, 57.6721059], [11.9170798, 57.6721059]],
                                [[11.9170799, 57.6721059], [11.9180, 57.6725]]])
        nodes = {}
        for target in ("close.shp", "close.tab"):
            self.node("close.geojson", target)
            net = "net-" + target.replace(".", "-")
            ex.run("kovra-import", ["-o", net, target], cwd=self.work, check=0)
            nodes[target] = ex.run("kovra-open", [net], cwd=self.work, check=0)[1].split("\n")[1]
        self.assertEqual(nodes, {"close.shp": "nodes 4", "close.tab": "nodes 4"})
        write("closer.geojson", [[[11.9160, 57.67], [11.9170798, 57.67]],
                                 [[11.91707980001, 57.67], [11.9180, 57.6725]]])
        self.assertIn("its coordinates join line ends that are apart", self.refused("closer.geojson", "closer.tab"))

    def test_tab_tiles_meet_at_their_seam(self):
        # Roads cut into a west and an east tile: each TAB gets Bounds of its
        # own, so a junction on the seam is read back from the two tiles a
        # few micrometres apart. The import must join them as the same
        # tiles as shapefiles are joined: nodes and routes across the seam.
        ex.make_input(2000, os.path.join(self.work, "roads.shp"), "-t_srs", "EPSG:27700", at=(-1.5, 52.0))
        info = subprocess.run(["ogrinfo", "-ro", "-so", "-al", "roads.shp"], cwd=self.work, capture_output=True,
                              text=True, timeout=60).stdout
        x0, y0, x1, y1 = map(float, re.search(r"Extent: \(([-0-9.]+), ([-0-9.]+)\) - \(([-0-9.]+), ([-0-9.]+)\)",
                                              info).groups())
        seam = (x0 + x1) / 2
        for name, side in (("west", "<"), ("east", ">=")):
            ogr("-dialect", "SQLite", "-sql", "SELECT * FROM roads WHERE ST_X(ST_StartPoint(geometry)) %s %r" % (
                side, seam), os.path.join(self.work, name + ".shp"), os.path.join(self.work, "roads.shp"))
            self.node(name + ".shp", name + ".tab")
        nodes, matrices = {}, {}
        for kind in ("shp", "tab"):
            net = "net-" + kind
            out = ex.run("kovra-import", ["-o", net, "west." + kind, "east." + kind], cwd=self.work, check=0)[1]
            joined = re.search(r"^End points joined across files: ([0-9]+)\r?$", out, re.M)
            if kind == "tab":
                self.assertIsNotNone(joined, out)
                self.assertGreater(int(joined.group(1)), 0)
            else:
                self.assertIsNone(joined, out)
            nodes[kind] = ex.run("kovra-open", [net], cwd=self.work, check=0)[1].split("\n")[1]
            # Three places on each side, every pair routed.
            with open(os.path.join(self.work, "points.csv"), "w", encoding="utf-8") as f:
                for i in range(3):
                    fy = y0 + (y1 - y0) * (0.2 + 0.3 * i)
                    f.write("w%d,%r,%r\ne%d,%r,%r\n" % (i, x0 + (seam - x0) * (0.3 + 0.2 * i), fy, i,
                                                        seam + (x1 - seam) * (0.7 - 0.2 * i), fy))
            ex.run("kovra-route", [net, "--matrix", "points.csv", "--format", "csv", "-o", "m-" + kind],
                   cwd=self.work, check=0)
            with open(os.path.join(self.work, "m-%s.csv" % kind), encoding="utf-8") as f:
                matrices[kind] = [line.split(",")[:3] for line in f.read().splitlines()[1:]]
        self.assertEqual(nodes["tab"], nodes["shp"])
        self.assertEqual(len(matrices["tab"]), 30)
        for shp, tab in zip(matrices["shp"], matrices["tab"]):
            self.assertEqual(tab[:2], shp[:2])
            self.assertGreater(float(shp[2]), 0, shp)
            self.assertAlmostEqual(float(tab[2]), float(shp[2]), places=6, msg=(shp, tab))

    def test_text_outside_latin1_reaches_the_import_and_kovra_attributes(self):
        # A shapefile holds any text in UTF-8; a MIF or TAB the text of one
        # charset, the first of the library's list that holds it all.
        cases = [
            (("Boråsleden", "Götgatan", "Église Saint-Étienne", "Straße"), "WindowsLatin1", (".mif", ".tab")),
            (("Улица Ленина", "Проспект Мира", "Невский проспект", "Ёлочная"), "WindowsCyrillic", (".mif", ".tab")),
            (("Πλατεία Συντάγματος", "Οδός Ερμού", "Λεωφόρος", "Ακαδημίας"), "WindowsGreek", (".mif", ".tab")),
            (("北京路", "Улица Ленина", "東京駅", "南京东路"), "WindowsSimpChinese", (".mif", ".tab")),
            (("Πλατεία", "Улица Ленина", "北京路", "Boråsleden"), None, (".shp",)),
            # What the tables hold as it is, or pad and trim as every reader
            # does: not refused.
            (("", " Padded ", 'Quote "x", y', "Tab\tin"), "WindowsLatin1", (".shp", ".mif", ".tab")),
        ]
        for n, (names, charset, kinds) in enumerate(cases):
            source = "names%d.geojson" % n
            write_lines(os.path.join(self.work, source), names)
            # The pieces of lines A, A, B, B, C and D.
            expect = [names[ord(name) - ord("A")].strip(" ") for name, _, _ in PIECES]
            for ext in kinds:
                with self.subTest(names=names, format=ext):
                    target = "names%d%s" % (n, ext)
                    out = self.node(source, target)
                    net = "net%d%s" % (n, ext.replace(".", "-"))
                    ex.run("kovra-import", ["-o", net, target], cwd=self.work, check=0)
                    self.assertIn("links 6\nnodes 8\n", ex.run("kovra-open", [net], cwd=self.work, check=0)[1])
                    shown = ex.run("kovra-attributes", ["-d", net, "--roadname", "1", table_of(target), "name",
                                                        "--show", "6"], cwd=self.work, check=0)[1]
                    self.assertEqual(re.findall(r'^link [0-9]+ name "(.*)"$', shown, re.M), expect, shown)
                    path = os.path.join(self.work, target)
                    self.assertEqual([(name or "").strip(" ") for name, _, _ in features(path)], expect)
                    # The table says what its bytes are, for any reader.
                    if charset and ext != ".shp":
                        self.assertIn(", charset %s" % charset, out)
                        with open(path, encoding="latin-1") as f:
                            self.assertIn('Charset "%s"' % charset, f.read(400))
                    if ext == ".shp":
                        with open(os.path.splitext(path)[0] + ".cpg", encoding="ascii") as f:
                            self.assertEqual(f.read().strip(), "UTF-8")

    def test_text_no_mapinfo_charset_holds_is_refused(self):
        # Greek with accents and Cyrillic share no charset that GDAL names.
        write_lines(os.path.join(self.work, "mixed.geojson"), ("Πλατεία", "Улица Ленина", "Οδός", "Мира"))
        for target in ("mixed.mif", "mixed.tab"):
            with self.subTest(target=target):
                err = self.refused("mixed.geojson", target)
                self.assertIn("%s: no MapInfo charset holds all of its text" % target, err)
                self.assertIn(".shp or .gpkg", err)

    def test_a_conversion_that_loses_something_writes_nothing(self):
        # What GDAL warns about, and a text a TAB cuts to 254 bytes without a
        # word: node-lines fails with the reason and leaves no output.
        long_name = "Long " * 60
        cases = [
            ("a_long_field_name", "Main Street", ".shp", "Normalized/laundered field name"),
            ("name", long_name, ".shp", "truncated"),
            ("name", long_name, ".tab", "(254 of its 300 characters: cut to fit the field)"),
            ("name", 12345678901234, ".tab", "Integer64"),
        ]
        for n, (key, value, ext, reason) in enumerate(cases):
            with self.subTest(key=key, format=ext, reason=reason):
                source = "lossy%d.geojson" % n
                write_lines(os.path.join(self.work, source), [value] * len(LINES), key=key)
                err = self.refused(source, "lossy%d%s" % (n, ext))
                self.assertIn(reason, err)

    def test_layers_of_a_file_of_several(self):
        # Two layers in two coordinate systems: the one named is cut, in its
        # own system; without a name, or with an unknown one, the message
        # names the layers.
        gpkg = os.path.join(self.work, "two.gpkg")
        ogr("-f", "GPKG", "-nln", "roads", gpkg, os.path.join(self.work, "roads.shp"))
        ogr("-f", "GPKG", "-update", "-nln", "rails", "-s_srs", "EPSG:27700", "-t_srs", "EPSG:4326", gpkg,
            os.path.join(self.work, "roads.shp"))
        for layer, epsg in (("rails", "EPSG:4326"), ("roads", "EPSG:27700")):
            with self.subTest(layer=layer):
                out = self.node("two.gpkg", "cut-" + layer + ".shp", layer)
                self.assertIn("4 lines in, 6 pieces out", out)
                self.assertEqual(features(os.path.join(self.work, "cut-" + layer + ".shp")), PIECES)
                srs = subprocess.run(["gdalsrsinfo", "-e", os.path.join(self.work, "cut-" + layer + ".shp")],
                                     capture_output=True, text=True, timeout=60).stdout
                self.assertIn(epsg, srs)
        err = self.refused("two.gpkg", "x.shp")
        self.assertIn("two.gpkg holds 2 layers: roads, rails; name one as LAYER", err)
        err = self.refused("two.gpkg", "x.shp", "trams")
        self.assertIn("two.gpkg has no layer trams; its layers: roads, rails", err)

    def test_a_mapinfo_output_keeps_the_inputs_place_on_the_earth_or_is_refused(self):
        # GDAL's MapInfo writer stores DHDN and Amersfoort as WGS 84 (446 and
        # 114 m off) and drops LAEA Europe's false origin, without a word:
        # such a MIF or TAB is refused, and nothing of it is left. The data of
        # each lies inside its system's area of use, where PROJ takes the
        # system's own datum shift. British National Grid keeps its datum.
        cases = [
            ("dhdn", (9.5, 50.5), "EPSG:31467", (".tab", ".mif"), r"4[0-9]{2} m"),
            ("rdnew", (5.3, 52.1), "EPSG:28992", (".tab",), r"1[0-9]{2} m"),
            ("laea", (10.0, 50.0), "EPSG:3035", (".tab",), r"[0-9,]+ km"),
            ("bng", (-1.5, 52.0), "EPSG:27700", (".tab",), None),
        ]
        for name, (lon, lat), srs, kinds, off in cases:
            source = os.path.join(self.work, name + ".shp")
            ex.make_input(40, source, "-t_srs", srs, at=(lon, lat))
            for ext in kinds:
                with self.subTest(system=srs, format=ext):
                    target = name + "-noded" + ext
                    if off is None:
                        self.node(source, target)
                        got = first_vertex(os.path.join(self.work, target), "-t_srs", "EPSG:4326")
                        want = first_vertex(source, "-t_srs", "EPSG:4326")
                        self.assertLess(metres_apart(got, want), 0.1, (got, want))
                        continue
                    err = self.refused(source, target)
                    self.assertIn("%s: GDAL wrote its coordinate system as " % target, err)
                    self.assertRegex(err, r"places the lines %s from where the input's " % off)
                    self.assertIn("write a .shp or .gpkg, which keep it", err)
            if name != "dhdn":
                continue
            # The shapefile the message points to keeps the system.
            with self.subTest(system=srs, format=".shp"):
                self.node(source, name + "-noded.shp")
                out = subprocess.run(["gdalsrsinfo", "-e", os.path.join(self.work, name + "-noded.shp")],
                                     capture_output=True, text=True, timeout=60).stdout
                self.assertIn(srs, out)
        # A plane not on the earth has no place to lose: its TAB is written.
        ogr("-f", "MapInfo File", "-a_srs", 'LOCAL_CS["Nonearth",UNIT["Meter",1]]',
            os.path.join(self.work, "plane.mif"), os.path.join(self.work, "roads.shp"))
        self.assertIn("4 lines in, 6 pieces out", self.node("plane.mif", "plane-noded.tab"))

    def test_refuses_an_existing_output(self):
        self.node("roads.shp", "once.shp")
        p = subprocess.run([SCRIPT, "roads.shp", "once.shp"], cwd=self.work, capture_output=True, text=True,
                           timeout=60)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("once.shp exists", p.stderr)


if __name__ == "__main__":
    unittest.main()
