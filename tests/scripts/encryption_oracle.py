#!/usr/bin/env python3
"""Independent model of the value encryption: key schedule, key streams of every
overload, and the position table from its documented generator.

Prints one line per check; the C++ test prints the same lines from the library
and compares them.  Integer arithmetic is exact here, so the 64-bit wrapping and
the signed remainder are modelled explicitly.
"""
import struct

M = 134775813
TWO32 = 1 << 32
TWO64 = 1 << 64


def s64(v):
    v %= TWO64
    return v - TWO64 if v >= 1 << 63 else v


def step(key):
    v = s64(key * M + 1)       # product and sum in 64-bit two's complement
    r = abs(v) % TWO32         # remainder with the sign of the dividend
    return r if v >= 0 else -r


def restart_key(start):
    if start == 0:
        return 0
    key = start
    if key <= -TWO32:
        key = step(key)
    if key < 0:
        # The schedule walks a negative key through negative values (each is
        # congruent to the unsigned sequence) until it reaches 0; from 0 it goes
        # on as from 1.  Check the first claim on a few steps, then continue from 0.
        k = key
        for _ in range(64):
            k = step(k)
            assert -TWO32 < k <= 0
        key = 0
    while key < 1 << 31:
        key = step(key)
    return key


class Seq:
    def __init__(self, start):
        self.org = restart_key(start)
        self.key = self.org

    def enc(self, x, bits):
        if self.key == 0:
            return x
        r = x ^ (self.key % (1 << bits))   # Python % of a negative gives the low bits
        self.key = step(self.key)
        return r

    def enc64(self, x):
        if self.key == 0:
            return x
        lo = self.enc(x & 0xFFFFFFFF, 32)
        hi = self.enc(x >> 32, 32)
        return (hi << 32) | lo


def position_table():
    state = 0x6B6F7672615F7074
    seen = set()
    t = []
    while len(t) < 1024:
        state = (state + 0x9E3779B97F4A7C15) % TWO64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) % TWO64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) % TWO64
        z ^= z >> 31
        v = z >> 32
        if v != 0 and v not in seen:
            seen.add(v)
            t.append(v)
    return t


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) % TWO64
    return h


def main():
    keys = [1, 5, 1 << 31, 4275872522, TWO32 - 1]
    f32 = struct.unpack('<I', struct.pack('<f', 1.5))[0]
    f64 = struct.unpack('<Q', struct.pack('<d', -2.2))[0]
    for k in keys:
        s = Seq(k)
        print('restart %d %d' % (k, s.org))
        for name, bits in (('byte', 8), ('word', 16), ('card', 32)):
            s.key = s.org
            print('%s %d %s' % (name, k, ' '.join('%x' % s.enc(0, bits) for _ in range(6))))
        s.key = s.org
        print('int64 %d %s' % (k, ' '.join('%x' % s.enc64(0) for _ in range(4))))
        s.key = s.org
        print('single %d %s' % (k, ' '.join('%x' % s.enc(f32, 32) for _ in range(4))))
        s.key = s.org
        print('double %d %s' % (k, ' '.join('%x' % s.enc64(f64) for _ in range(4))))
        s.key = s.org
        mixed = [s.enc(0x5A, 8), s.enc(0x1234, 16), s.enc(0xDEADBEEF, 32),
                 s.enc64(0x0123456789ABCDEF), s.enc(f32, 32), s.enc64(f64)]
        print('mixed %d %s' % (k, ' '.join('%x' % v for v in mixed)))

    t = position_table()
    print('table %x %x %x %x' % (fnv1a64(struct.pack('<1024I', *t)), t[0], t[1], t[1023]))
    for k in (5, 1023, 1 << 31, TWO32 - 1):
        vals = []
        for p in (-(1 << 31), -1025, -1, 0, 1, 1023, 1024, (1 << 31) - 1):
            e0 = t[(k + p) % TWO64 & 1023]
            lo = (f64 & 0xFFFFFFFF) ^ e0
            hi = (f64 >> 32) ^ t[(k + p + 1) % TWO64 & 1023]
            vals.append('%x/%x' % (e0, (hi << 32) | lo))
        print('array %d %s' % (k, ' '.join(vals)))


if __name__ == '__main__':
    main()
