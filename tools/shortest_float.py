#!/usr/bin/env python3
"""Expected texts of the float writer of registered CSS values, computed from its rule
alone: the fewest significant digits that read back as the same 32-bit float (at each
length both neighbouring decimals are tried, the nearer kept; reading back rounds through
struct), written in plain notation unless the exponent form (a sign and at least two
exponent digits) is strictly shorter.

    shortest_float.py COUNT SEED

prints one line per float, "xxxxxxxx text" with the float's bits in hexadecimal: the
float limits, the float nearest every power of ten in range, then COUNT random bit
patterns drawn from SEED.
"""
import random
import struct
import sys
from decimal import ROUND_CEILING, ROUND_FLOOR, Decimal, getcontext

getcontext().prec = 120


def float_of_bits(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def bits_of_text(text):
    try:
        return struct.unpack("<I", struct.pack("<f", float(text)))[0]
    except OverflowError:
        return None


def layout(digits, exponent):
    """Plain and exponent notation of 0.d1d2... x 10^(exponent + 1)."""
    if exponent >= 0:
        if len(digits) <= exponent + 1:
            plain = digits + "0" * (exponent + 1 - len(digits))
        else:
            plain = digits[: exponent + 1] + "." + digits[exponent + 1 :]
    else:
        plain = "0." + "0" * (-exponent - 1) + digits
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    sign = "-" if exponent < 0 else "+"
    scientific = mantissa + "e" + sign + ("%02d" % abs(exponent))
    return scientific if len(scientific) < len(plain) else plain


def shortest(bits):
    negative = bits >> 31
    exponent_bits = (bits >> 23) & 0xFF
    mantissa = bits & 0x7FFFFF
    if exponent_bits == 0xFF:
        if mantissa == 0:
            return "-inf" if negative else "inf"
        if not mantissa & 0x400000:
            return "nan(snan)"
        if negative and mantissa == 0x400000:
            return "nan(ind)"
        return "nan"
    sign = "-" if negative else ""
    if exponent_bits == 0 and mantissa == 0:
        return sign + "0"
    magnitude = bits & 0x7FFFFFFF
    exact = Decimal(float_of_bits(magnitude))
    top = exact.adjusted()
    for n in range(1, 18):
        scale = Decimal(1).scaleb(top - n + 1)
        found = []
        for rounding in (ROUND_FLOOR, ROUND_CEILING):
            units = (exact / scale).to_integral_value(rounding=rounding)
            candidate = units * scale
            if candidate != 0 and bits_of_text(str(candidate)) == magnitude:
                found.append((abs(candidate - exact), int(units) % 2, candidate))
        if found:
            found.sort(key=lambda f: (f[0], f[1]))
            value = found[0][2].normalize()
            digits = "".join(str(d) for d in value.as_tuple().digits).rstrip("0") or "0"
            return sign + layout(digits, value.adjusted())
    raise AssertionError("no decimal reads back as %08x" % bits)


def main():
    count = int(sys.argv[1])
    seed = int(sys.argv[2])
    samples = [0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF,
               0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7FA00000, 0x3F800000, 0xBF800000]
    for k in range(-45, 39):
        bits = bits_of_text("1e%d" % k)
        if bits is not None and bits != 0:
            samples.append(bits)
    rng = random.Random(seed)
    samples.extend(rng.getrandbits(32) for _ in range(count))
    out = sys.stdout
    for bits in samples:
        out.write("%08x %s\n" % (bits, shortest(bits)))


if __name__ == "__main__":
    main()
