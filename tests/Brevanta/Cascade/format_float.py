#!/usr/bin/env python3
# Writes 32-bit floats as the serialiser's notation rule states it: the shortest digits
# that read back to the same float (n digits, value = digits x 10^e), fixed notation when
# -3 <= e <= 4 for n = 1 or -(n + 3) <= e <= 5 for n > 1, otherwise d.ddd e+XX.
# Input: one hexadecimal bit pattern per line; output: one text per line.
import struct
import sys


def shortest(x):
    bits = struct.pack('<f', x)
    for p in range(1, 10):
        s = '%.*e' % (p - 1, x)
        try:
            again = struct.pack('<f', float(s))
        except OverflowError:  # rounded past the largest float
            continue
        if again == bits:
            mantissa, exponent = s.split('e')
            return mantissa.replace('.', ''), int(exponent)
    raise ValueError(x)


def text(bits):
    negative = bits >> 31
    sign = '-' if negative else ''
    magnitude = bits & 0x7FFFFFFF
    if magnitude == 0x7F800000:
        return sign + 'inf'
    if magnitude > 0x7F800000:
        if not magnitude & 0x00400000:
            return sign + 'nan(snan)'
        if negative and magnitude == 0x7FC00000:
            return sign + 'nan(ind)'
        return sign + 'nan'
    x = struct.unpack('<f', struct.pack('<I', magnitude))[0]
    if x == 0:
        digits, sci = '0', 0
    else:
        digits, sci = shortest(x)
    n = len(digits)
    e = sci - (n - 1)
    fixed = (-3 <= e <= 4) if n == 1 else (-(n + 3) <= e <= 5)
    if fixed:
        if e >= 0:
            return sign + digits + '0' * e
        point = n + e
        if point > 0:
            return sign + digits[:point] + '.' + digits[point:]
        return sign + '0.' + '0' * (-point) + digits
    out = sign + digits[0] + ('.' + digits[1:] if n > 1 else '')
    return out + ('e-' if sci < 0 else 'e+') + '%02d' % abs(sci)


for line in sys.stdin:
    line = line.strip()
    if line:
        print(text(int(line, 16)))
