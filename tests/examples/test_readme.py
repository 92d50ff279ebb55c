"""The command lines of the README's "Your own data" section, run as they
stand (with the built examples and the source tree's scripts) in an empty
folder: each must succeed, and what they leave must be what the text says.
The generated roads get names outside Latin-1 first, as a user's own data
may have: every line that reads names must give them back as they were."""
import json
import os
import re
import subprocess
import unittest

import example_support as ex


def section_commands():
    with open(os.path.join(ex.SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## Your own data\n(.*?)^## ", text, re.M | re.S).group(1)
    return [l[4:] for l in section.splitlines() if l.startswith("    ") and l.strip()]


RENAME = ("ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=UTF-8 -dialect SQLite -sql \"SELECT id, zfrom, zto, "
          "CASE WHEN id % 2 = 0 THEN 'Улица ' ELSE '北京路 ' END || substr(name, 6) AS name, GEOMETRY FROM roads\" "
          "named.shp roads.shp && for e in shp shx dbf prj cpg; do mv named.$e roads.$e; done")


class Readme(unittest.TestCase):
    def test_own_data_lines(self):
        commands = section_commands()
        self.assertIn("kovra-import -o mynet roads.shp", commands)
        self.assertTrue(any(c.startswith("kovra-route mynet --matrix") for c in commands))
        work = ex.temp_folder(self)
        # Russian and Chinese names in place of "Road n", in UTF-8 with a .cpg.
        made = commands.index("scripts/make-network-input 500 roads.shp")
        commands.insert(made + 1, RENAME)
        lines = [c.replace("$PWD/build/examples", ex.BIN).replace("scripts/", os.path.join(ex.SOURCE, "scripts") + "/")
                 for c in commands]
        # A marker before each command's output.
        script = "set -euo pipefail\n" + "".join("echo '@@ %d'\n%s\n" % (i, c) for i, c in enumerate(lines))
        p = subprocess.run(["bash", "-c", script], cwd=work, capture_output=True, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr.decode("utf-8", "replace"))

        out = p.stdout.decode("utf-8", "replace")
        said = dict(zip(commands, re.split(r"^@@ [0-9]+\n", out, flags=re.M)[1:]))
        # The names from the shapefile's table and from the cut TAB's: the
        # same, as they were given, the TAB in a charset that holds them.
        names = {}
        for table, net in (("roads.dbf", "mynet"), ("noded.dat", "mynet-tab")):
            line = "kovra-attributes -d %s --roadname 1 %s name --show 3" % (net, table)
            self.assertIn(line, commands)
            names[table] = re.findall(r'^link [0-9]+ name "(.*)"$', said[line], re.M)
            self.assertEqual(len(names[table]), 3, said[line])
            for n in names[table]:
                self.assertRegex(n, r"^(Улица|北京路) [0-9]+$")
        self.assertEqual(names["noded.dat"], names["roads.dbf"])
        self.assertRegex(said["scripts/node-lines roads.shp noded.tab"],
                         r"^noded.tab: ([0-9]+) lines in, \1 pieces out, charset Windows[A-Za-z]+\n$")
        self.assertRegex(out, r"\nlinks \d+\nnodes \d+\nmaxdegree \d+\ncells \d+\n")
        self.assertIn(' name "', out)
        with open(os.path.join(work, "route.geojson"), encoding="utf-8") as f:
            layer = json.load(f)
        self.assertEqual(len(layer["features"]), 1)
        self.assertIn(layer["features"][0]["geometry"]["type"], ("LineString", "MultiLineString"))
        self.assertGreater(float(layer["features"][0]["properties"]["Distance"]), 0)
        info = subprocess.run(["ogrinfo", "-ro", "-al", "-so", os.path.join(work, "route.shp")],
                              capture_output=True, text=True, timeout=60)
        self.assertIn("Feature Count: 1", info.stdout)
        # The generated network is in British National Grid metres, its .prj
        # without an EPSG code: the GeoJSON names the code GDAL finds for it.
        self.assertEqual(layer["crs"]["properties"]["name"], "EPSG:27700")
        info = subprocess.run(["ogrinfo", "-ro", "-al", "-so", os.path.join(work, "route.geojson")],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(info.stderr, "")
        self.assertIn('ID["EPSG",27700]', info.stdout)
        # KML holds longitude and latitude: the route lies in the south-west
        # of England, not at 100,000 degrees.
        kml = subprocess.run(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", os.path.join(work, "route.kml")],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(kml.returncode, 0, kml.stderr)
        line = json.loads(kml.stdout)["features"][0]["geometry"]["coordinates"]
        for p in (line if isinstance(line[0][0], float) else sum(line, [])):
            self.assertTrue(-7 < p[0] < -5 and 50 < p[1] < 51.5, p)
        # The generated roads meet at their ends: cutting them changes nothing.
        self.assertIn("noded.shp: ", out)
        self.assertIn(" lines in, ", out)
        n_in, n_out = re.search(r"noded.shp: (\d+) lines in, (\d+) pieces out", out).groups()
        self.assertEqual(n_in, n_out)
        with open(os.path.join(work, "matrix.csv"), encoding="utf-8") as f:
            rows = f.read().splitlines()
        self.assertEqual(len(rows), 1 + 3 * 2)
        self.assertTrue(rows[0].startswith('"ID_from","ID_to","Distance"'))


if __name__ == "__main__":
    unittest.main()
