#!/usr/bin/env python3
"""What the statistics report of a shapefile network imported with an
attribute and a limit-1 column must say, from the .shp and .dbf bytes alone.

Usage: statistics_oracle.py roads.shp ATTRFIELD LIMITFIELD

Numbers are grouped by the locale of the environment (python's locale
module). Prints:
  "line <text>" for the lines "Links: ", the invalid links, the loop links,
      "Nodes: " and "Highest degree: ";
  "class C N" for each road class (attribute bits 0-4) with N valid links;
  "limit1 V N" for each limit value 1..255 with N valid links;
  "invalid N", the links the import rejects.
Closed lines and unusable records are the invalid links: the import rejects
them (shp_nodes_oracle.py decides which), and the report counts valid links.
"""
import locale
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shp_nodes_oracle as shp  # noqa: E402


def dbf_columns(path, names):
    """The named columns of a dBASE table as lists of integers, record order."""
    data = open(path, 'rb').read()
    count, header, reclen = struct.unpack('<IHH', data[4:12])
    fields, pos, offset = {}, 32, 1
    while data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b'\0')[0].decode('ascii').upper()
        width = data[pos + 16]
        fields[name] = (offset, width)
        offset += width
        pos += 32
    out = []
    for n in names:
        start, width = fields[n.upper()]
        column = []
        for r in range(count):
            cell = data[header + r * reclen + start:header + r * reclen + start + width].strip()
            column.append(int(cell) if cell else 0)
        out.append(column)
    return out


def main():
    shp_file, attr_field, limit_field = sys.argv[1:4]
    locale.setlocale(locale.LC_ALL, '')

    def grouped(n):
        return locale.format_string('%d', n, grouping=True)

    valid = []
    degree = {}
    for body in shp.records(shp_file):
        ends = shp.usable_line(body, allow_loops=False)
        valid.append(not isinstance(ends, str))
        if valid[-1]:
            for p in ends:
                k = shp.key(*p)
                degree[k] = degree.get(k, 0) + 1
    attr, limit = dbf_columns(shp_file[:-4] + '.dbf', [attr_field, limit_field])
    if len(attr) != len(valid):
        sys.exit('%d records in the .dbf, %d in the .shp' % (len(attr), len(valid)))
    invalid = valid.count(False)
    print('line Links: ' + grouped(len(valid)))
    print('line ' + ('%d invalid links (see network_report.txt)' % invalid if invalid else 'No invalid links'))
    # A closed line is rejected, so no valid link is a loop link.
    print('line No loop links')
    print('line Nodes: ' + grouped(len(degree)))
    print('line Highest degree: ' + grouped(max(degree.values(), default=0)))
    classes, limits = {}, {}
    for ok, a, v in zip(valid, attr, limit):
        if not ok:
            continue
        classes[a & 31] = classes.get(a & 31, 0) + 1
        if 1 <= v <= 255:
            limits[v] = limits.get(v, 0) + 1
    for c in sorted(classes):
        print('class', c, classes[c])
    for v in sorted(limits):
        print('limit1', v, limits[v])
    print('invalid', invalid)


if __name__ == '__main__':
    main()
