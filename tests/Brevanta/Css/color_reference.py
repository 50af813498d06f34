#!/usr/bin/env python3
# Independent reference for the colour conversion tests: the CSS Color Module Level 4
# conversion formulas (https://www.w3.org/TR/css-color-4/#color-conversion-code) written
# out in Python. Prints the C++ table of ColorReference.inc:
#   python3 color_reference.py > ColorReference.inc
import math

SPACES = ["srgb", "srgb-linear", "display-p3", "display-p3-linear", "a98-rgb", "prophoto-rgb", "rec2020",
          "xyz-d50", "xyz-d65", "lab", "lch", "oklab", "oklch", "hsl", "hwb"]

def mul(m, v):
    return [((0.0 + m[i][0] * v[0]) + m[i][1] * v[1]) + m[i][2] * v[2] for i in range(3)]

SRGB_TO_XYZ = [[0.41239079926595934, 0.357584339383878, 0.1804807884018343],
               [0.21263900587151027, 0.715168678767756, 0.07219231536073371],
               [0.01933081871559182, 0.11919477979462598, 0.9505321522496607]]
XYZ_TO_SRGB = [[3.2409699419045226, -1.537383177570094, -0.4986107602930034],
               [-0.9692436362808796, 1.8759675015077202, 0.04155505740717559],
               [0.05563007969699366, -0.20397695888897652, 1.0569715142428786]]
P3_TO_XYZ = [[0.4865709486482162, 0.26566769316909306, 0.1982172852343625],
             [0.2289745640697488, 0.6917385218365064, 0.079286914093745],
             [0.0, 0.04511338185890264, 1.043944368900976]]
XYZ_TO_P3 = [[2.493496911941425, -0.9313836179191239, -0.40271078445071684],
             [-0.8294889695615747, 1.7626640603183463, 0.023624685841943577],
             [0.03584583024378447, -0.07617238926804182, 0.9568845240076872]]
PRO_TO_XYZ = [[0.7977604896723027, 0.13518583717574031, 0.0313493495815248],
              [0.2880711282292934, 0.7118432178101014, 0.00008565396060525902],
              [0.0, 0.0, 0.8251046025104601]]
XYZ_TO_PRO = [[1.3457989731028281, -0.25558010007997534, -0.05110628506753401],
              [-0.5446224939028347, 1.5082327413132781, 0.02053603239147973],
              [0.0, 0.0, 1.2119675456389454]]
A98_TO_XYZ = [[0.5766690429101305, 0.1855582379065463, 0.1882286462349947],
              [0.29734497525053605, 0.6273635662554661, 0.07529145849399788],
              [0.02703136138641234, 0.07068885253582723, 0.9913375368376388]]
XYZ_TO_A98 = [[2.0415879038107465, -0.5650069742788596, -0.34473135077832956],
              [-0.9692436362808795, 1.8759675015077202, 0.04155505740717557],
              [0.013444280632031142, -0.11836239223101838, 1.0151749943912054]]
R2020_TO_XYZ = [[0.6369580483012914, 0.14461690358620832, 0.1688809751641721],
                [0.2627002120112671, 0.6779980715188708, 0.05930171646986196],
                [0.0, 0.028072693049087428, 1.060985057710791]]
XYZ_TO_R2020 = [[1.7166511879712674, -0.35567078377639233, -0.25336628137365974],
                [-0.6666843518324892, 1.6164812366349395, 0.01576854581391113],
                [0.017639857445310783, -0.042770613257808524, 0.9421031212354738]]
D65_D50 = [[1.0479298208405488, 0.022946793341019088, -0.05019222954313557],
           [0.029627815688159344, 0.990434484573249, -0.01707382502938514],
           [-0.009243058152591178, 0.015055144896577895, 0.7518742899580008]]
D50_D65 = [[0.9554734527042182, -0.023098536874261423, 0.0632593086610217],
           [-0.028369706963208136, 1.0099954580058226, 0.021041398966943008],
           [0.012314001688319899, -0.020507696433477912, 1.3303659366080753]]
XYZ_LMS = [[0.8190224432164319, 0.3619062562801221, -0.12887378261216414],
           [0.0329836671980271, 0.9292868468965546, 0.03614466816999844],
           [0.048177199566046255, 0.26423952494422764, 0.6335478258136937]]
LMS_OK = [[0.2104542553, 0.7936177850, -0.0040720468],
          [1.9779984951, -2.4285922050, 0.4505937099],
          [0.0259040371, 0.7827717662, -0.8086757660]]
LMS_XYZ = [[1.2268798733741557, -0.5578149965554813, 0.28139105017721583],
           [-0.04057576262431372, 1.1122868293970594, -0.07171106666151701],
           [-0.07637294974672142, -0.4214933239627914, 1.5869240244272418]]
OK_LMS = [[0.99999999845051981432, 0.39633779217376785678, 0.21580375806075880339],
          [1.0000000088817607767, -0.1055613423236563494, -0.063854174771705903402],
          [1.0000000546724109177, -0.089484182094965759684, -1.2914855378640917399]]
D50 = [0.3457 / 0.3585, 1.0, (1.0 - 0.3457 - 0.3585) / 0.3585]
K = 24389 / 27
E = 216 / 24389

def sgn(x, m): return -m if x < 0 else m
def pw(a, b): return math.pow(a, b)
def srgb_dec(x): a = abs(x); return x / 12.92 if a <= 0.04045 else sgn(x, pw((a + 0.055) / 1.055, 2.4))
def srgb_enc(x): a = abs(x); return 12.92 * x if a <= 0.0031308 else sgn(x, 1.055 * pw(a, 1 / 2.4) - 0.055)
def a98_dec(x): return sgn(x, pw(abs(x), 563 / 256))
def a98_enc(x): return sgn(x, pw(abs(x), 256 / 563))
def pro_dec(x): a = abs(x); return x / 16 if a <= 16 / 512 else sgn(x, pw(a, 1.8))
def pro_enc(x): a = abs(x); return sgn(x, pw(a, 1 / 1.8)) if a >= 1 / 512 else 16 * x
RA, RB = 1.09929682680944, 0.018053968510807
def r_dec(x): a = abs(x); return x / 4.5 if a < RB * 4.5 else sgn(x, pw((a + RA - 1) / RA, 1 / 0.45))
def r_enc(x): a = abs(x); return sgn(x, RA * pw(a, 0.45) - (RA - 1)) if a > RB else 4.5 * x
def cbrt(v): return math.cbrt(v)
def pmod(x, m):
    r = math.fmod(x, m)
    return r + m if r < 0 else r

def lab_to_xyz50(L, a, b):
    fy = (L + 16) / 116; fx = a / 500 + fy; fz = fy - b / 200
    x3, y3, z3 = math.pow(fx, 3), math.pow(fy, 3), math.pow(fz, 3)
    x = x3 if x3 > E else (116 * fx - 16) / K
    y = y3 if y3 > E else L / K
    z = z3 if z3 > E else (116 * fz - 16) / K
    return [x * D50[0], y * D50[1], z * D50[2]]

def xyz50_to_lab(v):
    f = [cbrt(v[i] / D50[i]) if v[i] / D50[i] > E else (K * v[i] / D50[i] + 16) / 116 for i in range(3)]
    return [116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])]

def to_xyz(base, c):
    if base == 0: return mul(SRGB_TO_XYZ, [srgb_dec(x) for x in c])
    if base == 1: return mul(SRGB_TO_XYZ, c)
    if base == 2: return mul(P3_TO_XYZ, [srgb_dec(x) for x in c])
    if base == 3: return mul(P3_TO_XYZ, c)
    if base == 4: return mul(A98_TO_XYZ, [a98_dec(x) for x in c])
    if base == 5: return mul(D50_D65, mul(PRO_TO_XYZ, [pro_dec(x) for x in c]))
    if base == 6: return mul(R2020_TO_XYZ, [r_dec(x) for x in c])
    if base == 7: return mul(D50_D65, c)
    if base == 8: return list(c)
    if base == 9: return mul(D50_D65, lab_to_xyz50(*c))
    if base == 11: return mul(LMS_XYZ, [math.pow(x, 3) for x in mul(OK_LMS, c)])

def from_xyz(base, x):
    if base == 0: return [srgb_enc(v) for v in mul(XYZ_TO_SRGB, x)]
    if base == 1: return mul(XYZ_TO_SRGB, x)
    if base == 2: return [srgb_enc(v) for v in mul(XYZ_TO_P3, x)]
    if base == 3: return mul(XYZ_TO_P3, x)
    if base == 4: return [a98_enc(v) for v in mul(XYZ_TO_A98, x)]
    if base == 5: return [pro_enc(v) for v in mul(XYZ_TO_PRO, mul(D65_D50, x))]
    if base == 6: return [r_enc(v) for v in mul(XYZ_TO_R2020, x)]
    if base == 7: return mul(D65_D50, x)
    if base == 8: return list(x)
    if base == 9: return xyz50_to_lab(mul(D65_D50, x))
    if base == 11: return mul(LMS_OK, [cbrt(v) for v in mul(XYZ_LMS, x)])

def base_of(s): return {10: 9, 12: 11, 13: 0, 14: 0}.get(s, s)

def hsl_to_rgb(h, s, l):
    h = pmod(h, 360)
    out = []
    for n in (0, 8, 4):
        k = math.fmod(n + h / 30, 12)
        out.append(l - s * min(l, 1 - l) * max(-1, min(k - 3, 9 - k, 1)))
    return out

def hue_of(r, g, b):
    mx, mn = max(r, g, b), min(r, g, b); d = mx - mn
    if d <= 1e-9: return 0.0
    if mx == r: return pmod(60 * (g - b) / d, 360)
    if mx == g: return 60 * ((b - r) / d + 2)
    return 60 * ((r - g) / d + 4)

def unfold(space, c):
    if space in (10, 12):
        h = c[2] * math.pi / 180
        return [c[0], c[1] * math.cos(h), c[1] * math.sin(h)]
    if space == 13: return hsl_to_rgb(*c)
    if space == 14:
        w, b = c[1], c[2]
        if 1 - w - b <= 1e-5 + 1e-9: return [w / (w + b)] * 3
        return [v * (1 - w - b) + w for v in hsl_to_rgb(c[0], 1, 0.5)]
    return list(c)

def polar(target, c):
    if target in (10, 12):
        return [c[0], math.hypot(c[1], c[2]), pmod(math.atan2(c[2], c[1]) * 180 / math.pi, 360)]
    if target == 13:
        r, g, b = c; mx, mn = max(c), min(c); l = (mx + mn) / 2; m = min(l, 1 - l)
        if mx - mn <= 1e-9 or abs(m) <= 1e-9: return [hue_of(r, g, b), 0.0, l]
        s = (mx - l) / m; h = hue_of(r, g, b)
        if s < 0: s = -s; h = pmod(h + 180, 360)
        return [h, s, l]
    if target == 14:
        return [hue_of(*c), min(c), 1 - max(c)]
    return list(c)

def convert(space, c, target):
    c = unfold(space, c)
    if base_of(space) != base_of(target):
        c = from_xyz(base_of(target), to_xyz(base_of(space), c))
    return polar(target, c)

SAMPLES = [
    (0, [1.0, 0.0, 0.0]), (0, [0.2, 0.6, 0.9]), (0, [0.5, 0.5, 0.5]), (1, [0.1, 0.7, 0.3]),
    (2, [1.0, 1.0, 1.0]), (2, [0.9, 0.2, 0.1]), (3, [0.3, 0.2, 0.8]), (4, [0.6, 0.4, 0.2]),
    (5, [0.25, 0.75, 0.5]), (6, [0.8, 0.1, 0.6]), (7, [0.4, 0.3, 0.2]), (8, [0.2, 0.3, 0.5]),
    (9, [53.2, 80.1, 67.2]), (9, [20.0, -30.0, 40.0]), (10, [60.0, 40.0, 120.0]), (11, [0.7, 0.1, -0.1]),
    (12, [0.628, 0.2577, 29.23]), (12, [0.45, 0.2, 264.0]), (13, [210.0, 0.6, 0.4]), (14, [40.0, 0.2, 0.3]),
    (0, [-0.1, 1.2, 0.5]),
]

print("// Generated by color_reference.py: {source space, channels, target space, expected channels}.")
print("struct ColorReferenceRow { uint8_t from; double in[3]; uint8_t to; double out[3]; };")
print("const ColorReferenceRow kColorReference[] = {")
for s, c in SAMPLES:
    for t in range(15):
        if t == s: continue
        o = convert(s, c, t)
        print("    {%d, {%r, %r, %r}, %d, {%r, %r, %r}}," % (s, c[0], c[1], c[2], t, o[0], o[1], o[2]))
print("};")
