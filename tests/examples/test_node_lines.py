"""scripts/node-lines on lines that meet at interior vertices, as OSM ways
do: the pieces keep their line's attributes and coordinate system, and the
network imported from them routes where the uncut lines' network cannot."""
import json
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

    def node(self, source, target):
        p = subprocess.run([SCRIPT, source, target], cwd=self.work, capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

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

    def test_refuses_an_existing_output(self):
        self.node("roads.shp", "once.shp")
        p = subprocess.run([SCRIPT, "roads.shp", "once.shp"], cwd=self.work, capture_output=True, text=True,
                           timeout=60)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("once.shp exists", p.stderr)


if __name__ == "__main__":
    unittest.main()
