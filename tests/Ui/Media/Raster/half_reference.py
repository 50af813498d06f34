# Reference half-float conversions for the rasteriser tests: nearest-even through numpy's
# float16, toward positive infinity as the smallest half not below the value (found by a
# search over every half). Writes the float32 inputs and both expected results:
# half_reference.py OUT  ->  OUT holds N x (u32 input, u16 nearest, u16 upward).
import sys
import numpy as np

halves = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)
finite = halves[np.isfinite(halves)]
# Every half's neighbourhood: the value, the float32 steps around it, and the midpoints to
# the next half with their neighbours.
f32 = finite.astype(np.float32)
vals = [f32, np.nextafter(f32, np.float32(np.inf)), np.nextafter(f32, np.float32(-np.inf))]
srt = np.sort(np.unique(finite.astype(np.float64)))
mid = ((srt[:-1] + srt[1:]) / 2).astype(np.float32)
vals += [mid, np.nextafter(mid, np.float32(np.inf)), np.nextafter(mid, np.float32(-np.inf)),
         np.array([np.inf, -np.inf, 65504, 65519.99, 65520, 1e10, -1e10, 1e-30, -1e-30, 0.0, -0.0], dtype=np.float32)]
rng = np.random.default_rng(62)
bits = rng.integers(0, 2**32, size=1_000_000, dtype=np.uint64).astype(np.uint32)
rand = bits.view(np.float32)
vals.append(rand[np.isfinite(rand) | np.isinf(rand)])
inp = np.concatenate(vals).astype(np.float32)

with np.errstate(over="ignore"):
    nearest = inp.astype(np.float16).view(np.uint16)

# Upward: sorted (value, bits) over every non-NaN half, -0 before +0.
order = [(float(h), int(b)) for b, h in enumerate(halves.astype(np.float64)) if not np.isnan(h)]
order.sort(key=lambda vb: (vb[0], 0 if vb[1] == 0x8000 else 1))
keys = np.array([v for v, _ in order])
codes = np.array([b for _, b in order], dtype=np.uint16)
x = inp.astype(np.float64)
idx = np.searchsorted(keys, x, side="left")
up = codes[np.minimum(idx, len(codes) - 1)]
zero = x == 0
up = np.where(zero, np.where(np.signbit(inp), np.uint16(0x8000), np.uint16(0)), up)

out = np.zeros(len(inp), dtype=[("f", "<u4"), ("n", "<u2"), ("u", "<u2")])
out["f"] = inp.view(np.uint32)
out["n"] = nearest
out["u"] = up
out.tofile(sys.argv[1])
