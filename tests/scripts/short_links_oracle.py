#!/usr/bin/env python3
"""Short links of a network in metres, as the topology check should find them.

Usage: short_links_oracle.py POLYLINES THRESHOLD_METRES...

POLYLINES has one link per line, "x1 y1 x2 y2 ..." (an empty line is a
rejected object). A link's length is the sum of its segments in km, stored
as a 32-bit float; it is short when THRESHOLD / 1000 > that float. Prints,
for each threshold in order, one line per short link: the threshold's
position (0-based), the link's id and its stored length widened to double
in 15 significant digits (the layer's "Length" text).
"""
import math
import struct
import sys


def general15(v):
    text = "%.15g" % v
    if "e" in text:
        mantissa, exponent = text.split("e")
        text = "%sE%d" % (mantissa, int(exponent))
    return text


def main():
    lines = open(sys.argv[1]).read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    stored = []
    for line in lines:
        values = [float(v) for v in line.split()]
        points = list(zip(values[0::2], values[1::2]))
        metres = 0.0
        for (x1, y1), (x2, y2) in zip(points, points[1:]):
            metres += math.hypot(x1 - x2, y1 - y2)
        stored.append(struct.unpack("f", struct.pack("f", metres * 0.001))[0])
    for position, threshold in enumerate(sys.argv[2:]):
        limit = float(threshold) / 1000.0
        for link, km in enumerate(stored, start=1):
            if km != 0 and limit > km:
                print(position, link, general15(km))


if __name__ == "__main__":
    main()
