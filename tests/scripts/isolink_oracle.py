#!/usr/bin/env python3
"""Brute-force oracle of the link pieces of the link-based iso layers.

Input file: sections, each a line "steps s0 s1 ..." (band layers, the last
step being the cost limit) or "nosteps" (service area without a limit), then
one line per link:
  link c1 c2 costFT costTF code maxcost n  (from to band cost1 cost2 forward) x n
c1, c2 are the costs at the from- and to-node (>= 1e38 unreached), code the
one-way code (0 two-way, 1 from->to only, 2 to->from only).

For each link the reachable part is sampled: a point at fraction f is reached
by the forward front (from-node reached, code not 2) at c1 + a f and by the
backward front (to-node reached, code not 1) at c2 + b (1 - f), a and b being
the direction costs (0 when not above 0); it is reachable when the cheaper
front's cost is within the limit. Checked per link:
- no two pieces overlap;
- away from the ends of the pieces and from the edge of the reachable part,
  a sampled point is covered exactly when it is reachable;
- the front of a covered point's piece is the cheaper one (up to the 0.0001
  cost tolerance by which the layers decide that one front covers the link);
- each piece's costs are its front's costs at its ends, and lie in its band.
Prints "ok" and exits 0, or prints the first faults and exits 1.
"""
import sys

UNREACHED = 1e38
SAMPLES = 256
FRACTION_TOL = 2e-4
COST_TOL = 1e-4


def main(path):
    faults = []
    steps = []
    links = 0
    with open(path) as f:
        for line in f:
            v = line.split()
            if not v:
                continue
            if v[0] in ("steps", "nosteps"):
                steps = [float(x) for x in v[1:]]
                continue
            links += 1
            link = int(v[0])
            c1, c2, ft, tf = (float(x) for x in v[1:5])
            code = int(v[5])
            maxcost = float(v[6])
            n = int(v[7])
            pieces = []
            for k in range(n):
                p = v[8 + 6 * k: 14 + 6 * k]
                pieces.append((float(p[0]), float(p[1]), int(p[2]), float(p[3]), float(p[4]), p[5] == "1"))
            check_link(link, c1, c2, ft, tf, code, maxcost, steps, pieces, faults)
            if len(faults) > 20:
                break
    if faults:
        print("\n".join(faults[:20]))
        return 1
    print("ok", links)
    return 0


def check_link(link, c1, c2, ft, tf, code, maxcost, steps, pieces, faults):
    a = ft if ft > 0 else 0.0
    b = tf if tf > 0 else 0.0
    fwd = c1 < UNREACHED and code != 2
    bwd = c2 < UNREACHED and code != 1
    nolimit = not steps and maxcost == 0

    inf = float("inf")

    def front(f, forward):
        if forward:
            return c1 + a * f if fwd else inf
        return c2 + b * (1 - f) if bwd else inf

    def reachable(f):
        c = min(c1 + a * f if fwd else inf, c2 + b * (1 - f) if bwd else inf)
        return c < inf if nolimit else c <= maxcost

    def fault(msg):
        faults.append("link %d (%r %r %r %r code %d max %r): %s" % (link, c1, c2, ft, tf, code, maxcost, msg))

    spans = [(min(p[0], p[1]), max(p[0], p[1])) for p in pieces]
    for i in range(len(spans)):
        lo, hi = spans[i]
        if not (0 <= lo < hi <= 1):
            fault("piece %d outside [0, 1] or empty: %r" % (i, spans[i]))
        for j in range(i + 1, len(spans)):
            overlap = min(hi, spans[j][1]) - max(lo, spans[j][0])
            if overlap > 1e-9:
                fault("pieces %d and %d overlap by %r" % (i, j, overlap))
    if not pieces and not fwd and not bwd:
        return
    # Samples within the tolerance of a piece's end are not judged.
    skip = set()
    for lo, hi in spans:
        for e in (lo, hi):
            first = max(0, int((e - FRACTION_TOL) * SAMPLES - 0.5))
            for k in range(first, min(SAMPLES, first + int(2 * FRACTION_TOL * SAMPLES) + 3)):
                if abs((k + 0.5) / SAMPLES - e) < FRACTION_TOL:
                    skip.add(k)
    for k in range(SAMPLES):
        if k in skip:
            continue
        f = (k + 0.5) / SAMPLES
        here = reachable(f)
        if reachable(f - FRACTION_TOL) != here or reachable(f + FRACTION_TOL) != here:
            continue
        covering = [i for i, (lo, hi) in enumerate(spans) if lo < f < hi]
        if bool(covering) != here:
            fault("fraction %r reachable %s, covered by %r" % (f, here, covering))
            return
        for i in covering:
            forward = pieces[i][5]
            own, other = front(f, forward), front(f, not forward)
            if own > other + COST_TOL + 1e-9 * abs(other):
                fault("fraction %r: piece %d from the dearer front (%r > %r)" % (f, i, own, other))
                return
    for i, (start, end, band, cost1, cost2, forward) in enumerate(pieces):
        for frac, cost in ((start, cost1), (end, cost2)):
            want = front(frac, forward)
            if abs(cost - want) > 1e-9 * max(1.0, abs(want)):
                fault("piece %d: cost %r at %r, its front has %r" % (i, cost, frac, want))
        if steps:
            lower = steps[band - 1] if band > 0 else float("-inf")
            if not (0 <= band < len(steps)):
                fault("piece %d: band %d" % (i, band))
            elif not (lower - 1e-9 * abs(lower) <= cost1 and cost2 <= steps[band] * (1 + 1e-9) + 1e-12):
                fault("piece %d: costs %r..%r outside band %d" % (i, cost1, cost2, band))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
