// The particle record and the helpers that module snippets call. Self-contained (the
// kernel builder expands includes one level deep). The random generator and the value
// noise have a C++ twin under tests/Particles that must compute the same numbers: change
// both together.
#ifndef QV_PARTICLE_HLSLI
#define QV_PARTICLE_HLSLI

struct QvParticle
{
    float3 pos;
    float3 vel;
    float life;    // seconds
    float age;     // seconds
    float2 size;   // width, height
    uint colour;   // RGBA8, R in the low byte
    uint rot;      // 16-bit BAM angle in the low bits (65536 is a full turn)
    uint flags;
};

#define QV_PARTICLE_ALIVE 1u

// The effect's 512-byte parameter block.
cbuffer QvParticleParams
{
    float4 qv_param[32];
};

// The output step of PCG (RXS-M-XS) over a 32-bit LCG advance of the state.
uint QvRandU32(inout uint rs)
{
    rs = rs * 747796405u + 2891336453u;
    uint word = ((rs >> ((rs >> 28u) + 4u)) ^ rs) * 277803737u;
    return (word >> 22u) ^ word;
}

// Stateless form of the same hash, for lattice points.
uint QvHash32(uint v)
{
    uint s = v * 747796405u + 2891336453u;
    uint word = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    return (word >> 22u) ^ word;
}

// 24 bits of the draw, so every value is exact in a float: [0, 1).
float QvRand01(inout uint rs)
{
    return float(QvRandU32(rs) >> 8u) * (1.0 / 16777216.0);
}

float QvRandRange(inout uint rs, float lo, float hi)
{
    return lo + (hi - lo) * QvRand01(rs);
}

// Sine and cosine of an angle given in turns, from polynomials of the quarter turn (only
// multiplies and adds, so the C++ twin computes the same numbers as any GPU): x = sin, y = cos.
float2 QvSinCosTurns(float turns)
{
    float q = floor(turns * 4.0 + 0.5);
    float x = (turns * 4.0 - q) * 1.5707963267948966;  // within [-pi/4, pi/4]
    float x2 = x * x;
    float s = x * (1.0 + x2 * (-1.6666667e-1 + x2 * (8.3333333e-3 + x2 * (-1.9841270e-4 + x2 * 2.7557319e-6))));
    float c = 1.0 + x2 * (-0.5 + x2 * (4.1666667e-2 + x2 * (-1.3888889e-3 + x2 * (2.4801587e-5 + x2 * -2.7557319e-7))));
    uint k = uint(int(q) & 3);
    float2 r = k == 0u ? float2(s, c) : (k == 1u ? float2(c, -s) : (k == 2u ? float2(-s, -c) : float2(-c, s)));
    return r;
}

float3 QvRandUnitSphere(inout uint rs)
{
    float z = QvRand01(rs) * 2.0 - 1.0;
    float2 sc = QvSinCosTurns(QvRand01(rs));
    float r = sqrt(max(0.0, 1.0 - z * z));
    return float3(r * sc.y, r * sc.x, z);
}

// Uniform over the spherical cap of half angle `angle` around `dir`; +Y for a zero dir.
float3 QvConeDir(inout uint rs, float3 dir, float angle)
{
    float len = length(dir);
    float3 d = len > 0.0 ? dir / len : float3(0.0, 1.0, 0.0);
    float cosT = 1.0 - QvRand01(rs) * (1.0 - QvSinCosTurns(angle * 0.15915494309189535).y);
    float sinT = sqrt(max(0.0, 1.0 - cosT * cosT));
    float2 phi = QvSinCosTurns(QvRand01(rs));
    float3 up = abs(d.y) < 0.999 ? float3(0.0, 1.0, 0.0) : float3(1.0, 0.0, 0.0);
    float3 t = normalize(cross(up, d));
    float3 b = cross(d, t);
    return d * cosT + (t * (sinT * phi.y) + b * (sinT * phi.x));
}

uint QvRandBam(inout uint rs)
{
    return QvRandU32(rs) >> 16u;
}

uint QvPackRgba(float4 c)
{
    uint4 b = uint4(saturate(c) * 255.0 + 0.5);
    return b.x | (b.y << 8u) | (b.z << 16u) | (b.w << 24u);
}

float4 QvUnpackRgba(uint c)
{
    return float4(c & 0xFFu, (c >> 8u) & 0xFFu, (c >> 16u) & 0xFFu, c >> 24u) * (1.0 / 255.0);
}

// Age over life; a particle without a lifetime counts as at its end.
float QvNormAge(QvParticle p)
{
    return p.life > 0.0 ? p.age / p.life : 1.0;
}

// Lattice value in [-1, 1) of one channel at an integer point.
float QvLatticeValue(int3 c, uint channel)
{
    uint h = QvHash32(uint(c.x) + QvHash32(uint(c.y) + QvHash32(uint(c.z) + channel * 0x9E3779B9u)));
    return float(h >> 8u) * (2.0 / 16777216.0) - 1.0;
}

float QvValueNoise1(float3 x, uint channel)
{
    float3 i = floor(x);
    float3 f = x - i;
    float3 w = f * f * (3.0 - 2.0 * f);
    int3 c = int3(i);
    float v000 = QvLatticeValue(c, channel);
    float v100 = QvLatticeValue(c + int3(1, 0, 0), channel);
    float v010 = QvLatticeValue(c + int3(0, 1, 0), channel);
    float v110 = QvLatticeValue(c + int3(1, 1, 0), channel);
    float v001 = QvLatticeValue(c + int3(0, 0, 1), channel);
    float v101 = QvLatticeValue(c + int3(1, 0, 1), channel);
    float v011 = QvLatticeValue(c + int3(0, 1, 1), channel);
    float v111 = QvLatticeValue(c + int3(1, 1, 1), channel);
    float x00 = v000 + (v100 - v000) * w.x;
    float x10 = v010 + (v110 - v010) * w.x;
    float x01 = v001 + (v101 - v001) * w.x;
    float x11 = v011 + (v111 - v011) * w.x;
    float y0 = x00 + (x10 - x00) * w.y;
    float y1 = x01 + (x11 - x01) * w.y;
    return y0 + (y1 - y0) * w.z;
}

// Hashed-lattice value noise with smoothstep blending, three independent channels.
float3 QvValueNoise3(float3 x)
{
    return float3(QvValueNoise1(x, 0u), QvValueNoise1(x, 1u), QvValueNoise1(x, 2u));
}

#endif
