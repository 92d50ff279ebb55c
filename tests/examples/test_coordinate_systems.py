"""A network's coordinate system in every layer kovra-route writes, whichever
family its input came from (a shapefile's .prj or a MIF's CoordSys), and the
MIF headers and z-level columns kovra-import refuses. GDAL judges each layer:
it reads the layer's own system and puts the route's first point on the
earth, where the input's system must put it too."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import example_support as ex

FORMATS = {"mif": ".mif", "tab": ".tab", "shp": ".shp", "geojson": ".geojson", "gml": ".xml", "kml": ".kml",
           "gpx": ".gpx"}


def gdal(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)


def first_point(path, *ogr_args):
    """The first vertex of the layer's first feature, as GDAL reads it
    (converted to longitude and latitude with -t_srs EPSG:4326)."""
    # A GPX file's first layer holds waypoints; a route is in "routes".
    layer = ["routes"] if path.endswith(".gpx") else []
    p = gdal(["ogr2ogr", "-f", "GeoJSON", "/vsistdout/", path] + layer + list(ogr_args))
    if p.returncode != 0:
        return None
    coords = json.loads(p.stdout)["features"][0]["geometry"]["coordinates"]
    while isinstance(coords[0], list):
        coords = coords[0]
    return coords[:2]


def route_points(path):
    """Two points inside the input's extent."""
    info = gdal(["ogrinfo", "-ro", "-so", "-al", path]).stdout
    x0, y0, x1, y1 = map(float, re.search(r"Extent: \(([-0-9.]+), ([-0-9.]+)\) - \(([-0-9.]+), ([-0-9.]+)\)",
                                          info).groups())
    return ["%.3f" % (x0 + (x1 - x0) * 0.3), "%.3f" % (y0 + (y1 - y0) * 0.3),
            "%.3f" % (x0 + (x1 - x0) * 0.7), "%.3f" % (y0 + (y1 - y0) * 0.7)]


def on_earth(srs, point):
    """Where the system srs (as gdaltransform takes it) puts point."""
    p = gdal(["gdaltransform", "-s_srs", srs, "-t_srs", "EPSG:4326", "-output_xy"],
             input="%r %r\n" % tuple(point))
    return [float(v) for v in p.stdout.split()]


class CoordinateSystems(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kovra-examples-")
        cls.base = b = cls.tmp.name
        ex.make_input(60, os.path.join(b, "bng.shp"))
        ex.make_input(60, os.path.join(b, "sweref.shp"), "-s_srs", "EPSG:27700", "-t_srs", "EPSG:3006")
        # National grids whose datum or false origin GDAL's MapInfo export
        # drops, each with its data in its own country: PROJ then takes the
        # system's own datum shift (Germany's grid, the Netherlands' Helmert).
        for name, at, srs in (("dhdn", (9.5, 50.5), "EPSG:31467"), ("rdnew", (5.3, 52.1), "EPSG:28992"),
                              ("laea", (10.0, 50.0), "EPSG:3035"),
                              # A State Plane system in US survey feet, as GDAL writes its .prj.
                              ("ft2229", (-118.27, 34.04), "EPSG:2229")):
            ex.make_input(60, os.path.join(b, name + ".shp"), "-t_srs", srs, at=at)
        for name in ("bng", "sweref"):
            subprocess.run(["ogr2ogr", "-f", "MapInfo File", name + ".mif", name + ".shp"], cwd=b, check=True,
                           capture_output=True, timeout=120)
        # The DHDN and RD New roads as MIF files in the CoordSys our MIF
        # writer gives them, which states the datum by its shift (datum 999):
        # their shapefiles, GeoJSON and GML then need the EPSG system that
        # places them there, not GDAL's .prj of the clause, which loses it.
        for name in ("dhdn", "rdnew"):
            net = os.path.join(b, "net-for-" + name)
            ex.run("kovra-import", ["-o", net, name + ".shp"], cwd=b, check=0)
            ex.run("kovra-route", [net] + route_points(os.path.join(b, name + ".shp")) +
                   ["--format", "mif", "-o", name + "-route"], cwd=b, check=0)
            with open(os.path.join(b, name + "-route.mif"), encoding="cp1252") as f:
                coordsys = re.search(r"^CoordSys .*$", f.read(), re.M).group(0)
            # The route as our TAB layer, whose .map states that datum 999.
            ex.run("kovra-route", [net] + route_points(os.path.join(b, name + ".shp")) +
                   ["--format", "tab", "-o", name + "-route"], cwd=b, check=0)
            shutil.rmtree(net)
            subprocess.run(["ogr2ogr", "-f", "MapInfo File", name + "999.mif", name + ".shp"], cwd=b, check=True,
                           capture_output=True, timeout=120)
            with open(os.path.join(b, name + "999.mif"), encoding="cp1252") as f:
                mif = f.read()
            with open(os.path.join(b, name + "999.mif"), "w", encoding="cp1252") as f:
                f.write(re.sub(r"^CoordSys .*$", lambda m: coordsys, mif, count=1, flags=re.M))
        # Longitude and latitude on OSGB 1936: CoordSys Earth Projection 1, 79.
        subprocess.run(["ogr2ogr", "-f", "MapInfo File", "-t_srs", "EPSG:4277", "osgb.mif", "bng.shp"], cwd=b,
                       check=True, capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_format_carries_the_networks_system(self):
        # (input, its system as GDAL takes it, formats refused, formats without a system)
        # MapInfo's datum 33 (GRS 80) is no EPSG system: GeoJSON, which names a
        # system only by its code, is refused rather than read as WGS 84, and
        # GML names none. MapInfo's Lambert azimuthal projection has no false
        # origin: no CoordSys places LAEA Europe, and MIF and TAB say NonEarth.
        cases = [
            ("bng.shp", "EPSG:27700", [], []),
            ("sweref.shp", "EPSG:3006", [], []),
            ("dhdn.shp", "EPSG:31467", [], []),
            ("rdnew.shp", "EPSG:28992", [], []),
            ("laea.shp", "EPSG:3035", [], ["mif", "tab"]),
            ("bng.mif", "bng.mif", [], []),
            ("sweref.mif", "sweref.mif", ["geojson"], ["gml"]),
            ("dhdn999.mif", "dhdn999.mif", [], []),
            ("rdnew999.mif", "rdnew999.mif", [], []),
            # Degrees on another datum than WGS 84: not labelled EPSG 4326.
            ("osgb.mif", "EPSG:4277", [], []),
            # The .prj is kept with its unit: no layer without a system. GDAL
            # reads its own CoordSys of the system 4,600 km off (the false
            # origin in feet taken for metres): MIF and TAB say NonEarth.
            ("ft2229.shp", "EPSG:2229", [], ["mif", "tab"]),
            # Our own TAB layer imported again keeps its datum's ellipsoid and shifts.
            ("dhdn-route.tab", "EPSG:31467", [], []),
        ]
        w = ex.copy_of(self, self.base)
        for source, srs, refused, silent in cases:
            net = "net-" + source.replace(".", "-")
            ex.run("kovra-import", ["-o", net, source], cwd=w, check=0)
            points = route_points(os.path.join(w, source))
            ex.run("kovra-route", [net] + points + ["--format", "mif", "-o", net + "-raw"], cwd=w, check=0)
            start = first_point(os.path.join(w, net + "-raw.mif"))
            expected = on_earth(gdal(["gdalsrsinfo", "-o", "wkt", srs], cwd=w).stdout.strip(), start)
            for fmt, ext in FORMATS.items():
                with self.subTest(source=source, format=fmt):
                    out = "%s-%s" % (net, fmt)
                    code, _, err = ex.run("kovra-route", [net] + points + ["--format", fmt, "-o", out], cwd=w)
                    if fmt in refused:
                        self.assertEqual(code, 1, err)
                        self.assertIn("none is known for \"COORDSYS EARTH PROJECTION 8, 33", err)
                        self.assertFalse(os.path.exists(os.path.join(w, out + ext)))
                        continue
                    self.assertEqual(code, 0, err)
                    path = os.path.join(w, out + ext)
                    if fmt in silent:
                        info = gdal(["ogrinfo", "-ro", "-so", "-al", path]).stdout
                        if fmt in ("mif", "tab"):
                            # A plane not on the earth, and the user is told.
                            self.assertIn('ENGCRS["Nonearth"', info)
                            self.assertIn("kovra-route: warning: MIF and TAB layers of a network in ", err)
                            self.assertIn(" are written with a NonEarth CoordSys", err)
                        else:
                            self.assertIn("Layer SRS WKT:\n(unknown)", info)
                        continue
                    # Only a layer that lies nowhere gets the warning.
                    self.assertNotIn("warning", err)
                    got = first_point(path, "-t_srs", "EPSG:4326")
                    self.assertIsNotNone(got, "GDAL reads no coordinate system from " + out + ext)
                    # Within a metre; a datum taken for WGS 84 is 100 m off, a
                    # system lost or misread hundreds of km.
                    self.assertAlmostEqual(got[0], expected[0], delta=1e-5)
                    self.assertAlmostEqual(got[1], expected[1], delta=1e-5)

    def test_a_unit_beside_a_prj_keeps_it_or_is_refused(self):
        w = ex.copy_of(self, self.base)
        # The unit the .prj gives by its factor ("US survey foot", 0.3048006...).
        code, out, err = ex.run("kovra-import", ["-o", "agrees", "--unit", "Survey Feet", "ft2229.shp"], cwd=w)
        self.assertEqual(code, 0, err)
        self.assertIn("Coordinate unit: Survey Feet (13)", out)
        self.assertIn('PRJ: PROJCS["NAD_1983_StatePlane_California_V_FIPS_0405_Feet"', out)
        for unit in ("Feet", "Meter"):
            code, _, err = ex.run("kovra-import", ["-o", "contradicts", "--unit", unit, "ft2229.shp"], cwd=w)
            self.assertEqual(code, 2, err)
            self.assertIn("--unit %s contradicts ft2229.prj, which gives Survey Feet" % unit, err)
            self.assertFalse(os.path.exists(os.path.join(w, "contradicts")))
        # Our RD New route layer as a TAB keeps the datum's ellipsoid (10,
        # Bessel) and shifts too.
        code, out, err = ex.run("kovra-import", ["-o", "rdnew-tab", "rdnew-route.tab"], cwd=w)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"CoordSys Earth Projection [0-9]+, 999, 10, 56[0-9.]+, [0-9.]+, 4[0-9.]+, \"m\", ")

    def test_input_files_of_other_systems_are_refused_naming_both(self):
        w = ex.temp_folder(self)
        ex.make_input(40, os.path.join(w, "ed50.shp"), "-t_srs", "EPSG:23031", at=(2.1, 41.38))
        ex.make_input(40, os.path.join(w, "etrs.shp"), "-t_srs", "EPSG:25831", at=(2.12, 41.39))
        ex.make_input(40, os.path.join(w, "wgs.shp"), "-t_srs", "EPSG:4326", at=(2.12, 41.39))
        ex.run("kovra-import", ["-o", "net", "ed50.shp"], cwd=w, check=0)
        with open(os.path.join(w, "net", "kovra_config.ini"), "rb") as f:
            before = f.read()
        cases = [
            (["ed50.shp", "etrs.shp"], 'etrs.shp is in "ETRS_1989_UTM_Zone_31N", ed50.shp in "ED_1950_UTM_Zone_31N"'),
            (["etrs.shp", "wgs.shp"], 'wgs.shp is in "GCS_WGS_1984", etrs.shp in "ETRS_1989_UTM_Zone_31N"'),
        ]
        for files, named in cases:
            with self.subTest(files=files):
                code, _, err = ex.run("kovra-import", ["-o", "net"] + files, cwd=w)
                self.assertEqual(code, 1, err)
                self.assertIn("kovra-import: Different coordinate systems in the input files: " + named, err)
                # The network there stays whole.
                with open(os.path.join(w, "net", "kovra_config.ini"), "rb") as f:
                    self.assertEqual(f.read(), before)
                code, _, err = ex.run("kovra-import", ["-o", "new"] + files, cwd=w)
                self.assertEqual(code, 1, err)
                self.assertFalse(os.path.exists(os.path.join(w, "new")))

    def test_tiles_of_one_system_import_together(self):
        # Two TAB tiles node-lines writes: one system, each with Bounds of its own.
        w = ex.temp_folder(self)
        for name, seed, at in (("t1", "1", (-1.5, 52.0)), ("t2", "2", (-1.49, 52.004))):
            subprocess.run([sys.executable, os.path.join(ex.SOURCE, "scripts", "make-network-input"), "--seed", seed,
                            "--at", repr(at[0]), repr(at[1]), "40", name + ".shp", "-t_srs", "EPSG:27700"], cwd=w,
                           check=True, capture_output=True, timeout=120)
            subprocess.run([sys.executable, os.path.join(ex.SOURCE, "scripts", "node-lines"), name + ".shp",
                            name + ".tab"], cwd=w, check=True, capture_output=True, timeout=120)
        bounds = set()
        for name in ("t1", "t2"):
            info = gdal(["ogrinfo", "-ro", "-so", "-al", name + ".tab"], cwd=w).stdout
            bounds.add(re.search(r"Extent: .*", info).group(0))
        self.assertEqual(len(bounds), 2)
        code, out, err = ex.run("kovra-import", ["-o", "net", "t1.tab", "t2.tab"], cwd=w)
        self.assertEqual(code, 0, err)
        self.assertIn("Links in database: %d" % (self.links(w, "t1.tab") + self.links(w, "t2.tab")), out)
        # A route over the second tile, east of the first one's Bounds, as a
        # TAB: the network's Bounds hold it.
        code, _, err = ex.run("kovra-route", ["net"] + route_points(os.path.join(w, "t2.tab")) +
                              ["--format", "tab", "-o", "across"], cwd=w)
        self.assertEqual(code, 0, err)
        self.assertIsNotNone(first_point(os.path.join(w, "across.tab"), "-t_srs", "EPSG:4326"))

    def test_one_system_in_two_spellings_imports_as_in_one(self):
        # SWEREF 99 TM as GDAL writes a shapefile's .prj (ESRI's WKT) and as
        # OGC's WKT, which names the axes northing first: the roads of both
        # files are one network, as if both files had the first spelling,
        # and a route over the second file's roads lies where its own .prj
        # puts them, whichever file comes first.
        w = ex.temp_folder(self)
        for name, seed, at in (("a", "1", (18.06, 59.33)), ("b", "2", (18.07, 59.335))):
            subprocess.run([sys.executable, os.path.join(ex.SOURCE, "scripts", "make-network-input"), "--seed", seed,
                            "--at", repr(at[0]), repr(at[1]), "40", name + ".shp", "-t_srs", "EPSG:3006"], cwd=w,
                           check=True, capture_output=True, timeout=120)
        for ext in (".shp", ".shx", ".dbf", ".prj"):
            shutil.copy(os.path.join(w, "b" + ext), os.path.join(w, "b-esri" + ext))
        ogc = gdal(["gdalsrsinfo", "-o", "wkt1", "EPSG:3006"]).stdout.strip()
        self.assertIn('AXIS["Northing",NORTH]', ogc)
        with open(os.path.join(w, "b.prj"), "w") as f:
            f.write(ogc)
        ex.run("kovra-import", ["-o", "ref", "a.shp", "b-esri.shp"], cwd=w, check=0)
        reference = ex.run("kovra-open", ["ref"], cwd=w, check=0)[1]
        points = route_points(os.path.join(w, "b.shp"))
        for files in (["a.shp", "b.shp"], ["b.shp", "a.shp"]):
            with self.subTest(files=files):
                net = "net-" + files[0][0]
                code, _, err = ex.run("kovra-import", ["-o", net] + files, cwd=w)
                self.assertEqual(code, 0, err)
                opened = ex.run("kovra-open", [net], cwd=w, check=0)[1]
                self.assertEqual(opened.replace(net, "ref"), reference)
                for fmt in ("mif", "kml"):
                    ex.run("kovra-route", [net] + points + ["--format", fmt, "-o", net + "-" + fmt], cwd=w,
                           check=0)
                start = first_point(os.path.join(w, net + "-mif.mif"))
                truth = on_earth(ogc, start)
                got = first_point(os.path.join(w, net + "-kml.kml"), "-t_srs", "EPSG:4326")
                self.assertAlmostEqual(got[0], truth[0], delta=1e-5)
                self.assertAlmostEqual(got[1], truth[1], delta=1e-5)
                self.assertEqual(truth, on_earth("EPSG:3006", start))

    @staticmethod
    def links(folder, layer):
        info = gdal(["ogrinfo", "-ro", "-so", "-al", layer], cwd=folder).stdout
        return int(re.search(r"Feature Count: ([0-9]+)", info).group(1))

    def test_a_stretching_projection_is_told_with_its_factor(self):
        w = ex.temp_folder(self)
        ex.make_input(40, os.path.join(w, "mercator.shp"), "-t_srs", "EPSG:3857", at=(11.5, 48.1))
        code, out, err = ex.run("kovra-import", ["-o", "net", "mercator.shp"], cwd=w)
        self.assertEqual(code, 0, err)
        # 1 / cos 48 on the ellipsoid's radii: 1.495 east, 1.499 north.
        note = re.search(r'Lengths are measured in the plane of "WGS_1984_Web_Mercator_Auxiliary_Sphere", which over '
                         r'this network makes them (1\.49[0-9]) to (1\.49[0-9]|1\.50[0-9]) times their length on the '
                         r'ground: [^\r\n]*', err)
        self.assertIsNotNone(note, err)
        self.assertIn("kovra-import: warning: " + note.group(0) + "\n", err)
        self.assertIn("Notes:\r\n" + note.group(0) + "\r\n", out)

    def test_every_format_lies_where_the_input_does_as_gdal_reads_the_file(self):
        # Judged by the written file as GDAL reads it back, against PROJ's
        # placement of the input's own EPSG system (1 m): a TAB's .map, which
        # GDAL reads otherwise than the clause's MIF text (Hong Kong 1980's
        # seven-parameter datum 9999 as "Luxembourg 1930", 300 m off), and a
        # MIF in MapInfo's NTF datum (1002, as GDAL itself writes EPSG:27572),
        # which GDAL reads without NTF's shift to WGS 84: its MIF and TAB keep
        # MapInfo's clause (placed as GDAL places the input MIF), every other
        # format lies where NTF does. So for GDAL's own clause of NAD27 /
        # California zone V in US survey feet, whose false origin GDAL reads
        # as metres (1,390 km east), and for RT90 in MapInfo's datum 1011,
        # which GDAL reads without its shift (203 m off in Stockholm).
        w = ex.temp_folder(self)
        ex.make_input(60, os.path.join(w, "hk.shp"), "-t_srs", "EPSG:2326", at=(114.15, 22.28))
        for name, srs, at in (("ntf", "EPSG:27572", (2.35, 48.85)), ("ca", "EPSG:26745", (-118.27, 34.04)),
                              ("rt90", "EPSG:3021", (18.06, 59.33))):
            ex.make_input(60, os.path.join(w, name + ".shp"), "-t_srs", srs, at=at)
            subprocess.run(["ogr2ogr", "-f", "MapInfo File", name + ".mif", name + ".shp"], cwd=w, check=True,
                           capture_output=True, timeout=120)
        with open(os.path.join(w, "ntf.mif"), encoding="cp1252") as f:
            self.assertRegex(f.read(), r"CoordSys Earth Projection 3, 1002, ")
        with open(os.path.join(w, "ca.mif"), encoding="cp1252") as f:
            self.assertRegex(f.read(), r'CoordSys Earth Projection 3, 62, "survey ft", .*, 2000000, 0')
        with open(os.path.join(w, "rt90.mif"), encoding="cp1252") as f:
            mif = f.read()
        with open(os.path.join(w, "rt90.mif"), "w", encoding="cp1252") as f:
            f.write(mif.replace("CoordSys Earth Projection 8, 112, ", "CoordSys Earth Projection 8, 1011, "))
        # Hong Kong's fault is the TAB's alone: its MIF stands beside it. The
        # network tests read every format of the feet and RT90 clauses back;
        # here the imported MIF's .prj and KML.
        for source, srs, formats in (("hk.shp", "EPSG:2326", ("mif", "tab")), ("ntf.mif", "EPSG:27572", FORMATS),
                                     ("ca.mif", "EPSG:26745", ("mif", "shp", "kml")),
                                     ("rt90.mif", "EPSG:3021", ("mif", "shp", "kml"))):
            net = "net-" + source.replace(".", "-")
            ex.run("kovra-import", ["-o", net, source], cwd=w, check=0)
            points = route_points(os.path.join(w, source))
            truth = as_mif = None
            for fmt in formats:
                ext = FORMATS[fmt]
                with self.subTest(source=source, format=fmt):
                    out = "%s-%s" % (net, fmt)
                    code, _, err = ex.run("kovra-route", [net] + points + ["--format", fmt, "-o", out], cwd=w)
                    if truth is None:
                        # The MIF's first vertex, in the network's coordinates.
                        start = first_point(os.path.join(w, out + ".mif"))
                        truth = on_earth(srs, start)
                        as_mif = on_earth(gdal(["gdalsrsinfo", "-o", "wkt", source], cwd=w).stdout.strip(), start)
                    self.assertEqual(code, 0, err)
                    self.assertNotIn("warning", err)
                    got = first_point(os.path.join(w, out + ext), "-t_srs", "EPSG:4326")
                    self.assertIsNotNone(got, "GDAL reads no coordinate system from " + out + ext)
                    expected = as_mif if source.endswith(".mif") and fmt in ("mif", "tab") else truth
                    self.assertAlmostEqual(got[0], expected[0], delta=1e-5)
                    self.assertAlmostEqual(got[1], expected[1], delta=1e-5)
            if source.endswith(".mif"):
                # GDAL puts the input MIF where its system does not lie: the
                # other formats are not merely where GDAL puts the input.
                self.assertGreater(max(abs(as_mif[0] - truth[0]), abs(as_mif[1] - truth[1])), 5e-4)

    def test_mif_headers_and_z_levels_that_cannot_be_right_are_refused(self):
        w = ex.copy_of(self, self.base)
        with open(os.path.join(w, "bng.mif"), encoding="cp1252") as f:
            mif = f.read()
        coordsys = re.search(r"^CoordSys .*$", mif, re.M).group(0)
        charset = re.search(r"^Charset .*$", mif, re.M).group(0)
        cases = [
            ("bogus.mif", mif.replace(coordsys, "CoordSys Bogus Projection"),
             'Unknown CoordSys in bogus.mif: "CoordSys Bogus Projection"'),
            ("neverland.mif", mif.replace(charset, 'Charset "Neverland"'), 'Unknown Charset "Neverland" in '
                                                                           'neverland.mif'),
            # Read as metres, every length would be a furlong's 201 m off by the factor.
            ("furlong.mif", mif.replace(coordsys, coordsys.replace('"m"', '"furlong"')),
             'Unknown unit "furlong" in the CoordSys of furlong.mif'),
        ]
        with open(os.path.join(w, "bng.mid"), encoding="cp1252") as f:
            mid = f.read()
        for name, text, message in cases:
            with self.subTest(name):
                with open(os.path.join(w, name), "w", encoding="cp1252") as f:
                    f.write(text)
                with open(os.path.join(w, name[:-4] + ".mid"), "w", encoding="cp1252") as f:
                    f.write(mid)
                # With --unit too: the line gives no unit for it to contradict
                # (nor one it could stand in for).
                for unit in ([], ["--unit", "Meter"]):
                    code, _, err = ex.run("kovra-import", ["-o", "out-" + name, name] + unit, cwd=w)
                    self.assertEqual(code, 1, err)
                    self.assertIn(message, err)
                    self.assertFalse(os.path.exists(os.path.join(w, "out-" + name)))
        # Real z-level columns: 1.5 and 1.4 are no levels, and the ends would
        # no longer meet (or meet where they should not).
        subprocess.run(["ogr2ogr", "-dialect", "SQLite", "-sql",
                        "SELECT Geometry, CAST(id % 5 AS REAL) + 0.5 AS zf, 1.4 AS zt FROM bng", "frac.shp", "bng.shp"],
                       cwd=w, check=True, capture_output=True, timeout=120)
        code, _, err = ex.run("kovra-import", ["-o", "out-frac", "--zfrom", "0", "--zto", "1", "frac.shp"], cwd=w)
        self.assertEqual(code, 1, err)
        self.assertRegex(err, r"Z-level [0-9]+\.5 is not a whole number \(field ZF, record 1 of .*frac\.dbf\)")
        self.assertFalse(os.path.exists(os.path.join(w, "out-frac")))


if __name__ == "__main__":
    unittest.main()
