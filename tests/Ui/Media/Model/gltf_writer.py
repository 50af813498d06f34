#!/usr/bin/env python3
"""Writes random glTF 2.0 models for the UI model tests, by hand (JSON, GLB chunks and
base64 data URIs, PNG images through zlib), and beside each one what the model import,
pose, camera and draw items must give, computed here from the rules alone.

    gltf_writer.py DIR COUNT [SEED]

writes DIR/model_N.glb or DIR/model_N.gltf and DIR/model_N.expected for N < COUNT."""
import base64
import json
import math
import random
import struct
import sys
import zlib


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def png(w, h, rgb):
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


class Writer:
    def __init__(self):
        self.bin = bytearray()
        self.views, self.accessors = [], []

    def view(self, data):
        while len(self.bin) % 4:
            self.bin.append(0)
        self.views.append({'buffer': 0, 'byteOffset': len(self.bin), 'byteLength': len(data)})
        self.bin += data
        return len(self.views) - 1

    def floats(self, values, kind):
        v = self.view(struct.pack('<%df' % len(values), *values))
        n = {'SCALAR': 1, 'VEC2': 2, 'VEC3': 3, 'VEC4': 4}[kind]
        self.accessors.append({'bufferView': v, 'componentType': 5126, 'count': len(values) // n, 'type': kind})
        return len(self.accessors) - 1

    def indices(self, values, wide):
        data = struct.pack('<%d%s' % (len(values), 'I' if wide else 'H'), *values)
        v = self.view(data)
        self.accessors.append({'bufferView': v, 'componentType': 5125 if wide else 5123, 'count': len(values),
                               'type': 'SCALAR'})
        return len(self.accessors) - 1


def rand_quat(rng):
    q = [rng.uniform(-1, 1) for _ in range(4)]
    n = math.sqrt(sum(c * c for c in q)) or 1
    return [f32(c / n) for c in q]


def local_matrix(t, q, s):
    x, y, z, w = q
    r = [[1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * z * w, 2 * x * z - 2 * y * w],
         [2 * x * y - 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * x * w],
         [2 * x * z + 2 * y * w, 2 * y * z - 2 * x * w, 1 - 2 * x * x - 2 * y * y]]
    m = []
    for i in range(3):
        m += [r[i][0] * s[i], r[i][1] * s[i], r[i][2] * s[i], 0.0]
    return m + [t[0], t[1], t[2], 1.0]


def mul(a, b):
    return [sum(a[i * 4 + k] * b[k * 4 + j] for k in range(4)) for i in range(4) for j in range(4)]


def hermite(b0, b1, m, dt, u):
    u2, u3 = u * u, u * u * u
    h00, h10, h01, h11 = 2 * u3 - 3 * u2 + 1, u3 - 2 * u2 + u, -2 * u3 + 3 * u2, u3 - u2
    return [h00 * b0[m + c] + h10 * dt * b0[2 * m + c] + h01 * b1[m + c] + h11 * dt * b1[c] for c in range(m)]


def sample(ch, times, values, t):
    m = 4 if ch['path'] == 1 else 3
    g = 3 * m if ch['interp'] == 2 else m
    kt = times[ch['first_key']:ch['first_key'] + ch['keys']]
    kv = values[ch['first_value']:ch['first_value'] + ch['keys'] * g]
    if kt[0] < t < kt[-1]:
        j = next(i for i, x in enumerate(kt) if x > t)
        dt = kt[j] - kt[j - 1]
        u = (t - kt[j - 1]) / dt if dt > 0 else 0.0
        b0, b1 = kv[(j - 1) * g:j * g], kv[j * g:(j + 1) * g]
        if ch['interp'] == 0:
            out = b0[:m]
        elif ch['interp'] == 2:
            out = hermite(b0, b1, m, dt, u)
        elif m == 4:
            d = sum(b0[c] * b1[c] for c in range(4))
            s = -1.0 if d < 0 else 1.0
            a, b = 1 - u, u
            if s * d < 0.9995:
                th = math.acos(s * d)
                a, b = math.sin((1 - u) * th) / math.sin(th), math.sin(u * th) / math.sin(th)
            out = [a * b0[c] + s * b * b1[c] for c in range(4)]
        else:
            out = [b0[c] + (b1[c] - b0[c]) * u for c in range(m)]
    else:
        block = kv[0:g] if t <= kt[0] else kv[(ch['keys'] - 1) * g:ch['keys'] * g]
        out = block[m:2 * m] if ch['interp'] == 2 else block[:m]
    if m == 4:
        n = math.sqrt(sum(c * c for c in out))
        out = [c / n for c in out] if n > 1e-12 else [0.0, 0.0, 0.0, 1.0]
    return out


def pose(model, clip, t):
    trs = [[list(n['t']), list(n['r']), list(n['s'])] for n in model['nodes']]
    animated = [False] * len(trs)
    if 0 <= clip < len(model['clips']):
        first, count = model['clips'][clip]
        for ch in model['channels'][first:first + count]:
            trs[ch['node']][ch['path']] = sample(ch, model['times'], model['values'], t)
            animated[ch['node']] = True
    world = []
    for i, n in enumerate(model['nodes']):
        local = n['matrix'] if n['matrix'] is not None and not animated[i] else local_matrix(*trs[i])
        world.append(mul(local, world[n['parent']]) if 0 <= n['parent'] < i else local)
    return world


def bounds(model, world):
    lo, hi = [3e38] * 3, [-3e38] * 3
    for j, n in enumerate(model['nodes']):
        if not n['in_scene'] or n['mesh'] < 0:
            continue
        m = world[j]
        for p in model['meshes'][n['mesh']]:
            box = model['prims'][p]['box']
            for corner in range(8):
                x = box[1][0] if corner & 1 else box[0][0]
                y = box[1][1] if corner & 2 else box[0][1]
                z = box[1][2] if corner & 4 else box[0][2]
                for c in range(3):
                    r = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c]
                    lo[c], hi[c] = min(lo[c], r), max(hi[c], r)
    return lo, hi


def clamp_orbit(yaw, pitch, zoom):
    y = math.fmod(yaw + 3.1415927, 6.2831855)
    if y < 0:
        y += 6.2831855
    return y - 3.1415927, min(max(pitch, -1.4835298), 1.4835298), min(max(zoom, 0.5), 2.5)


def camera(lo, hi, aspect, yaw, pitch, zoom):
    yaw, pitch, zoom = clamp_orbit(yaw, pitch, zoom)
    valid = all(lo[c] <= hi[c] for c in range(3))
    target = [(lo[c] + hi[c]) / 2 for c in range(3)] if valid else [0.0] * 3
    half = [(hi[c] - lo[c]) / 2 for c in range(3)] if valid else [0.5] * 3
    radius = math.sqrt(sum(h * h for h in half))
    if not radius > 0.000001:
        radius = 1.0
    a = aspect if aspect > 0.001 else 1.0
    k = math.tan(0.2617994)
    h = min(0.2617994, math.atan(a * k))
    dist = radius / math.sin(h) / zoom
    sy, cy, sp, cp = math.sin(yaw), math.cos(yaw), math.sin(pitch), math.cos(pitch)
    f = [sy * cp, sp, cy * cp]
    r = [cy, 0.0, -sy]
    up = [-sy * sp, cp, -cy * sp]
    eye = [target[c] + dist * f[c] for c in range(3)]
    near, far = max(0.01 * radius, dist - radius), dist + radius
    dot = lambda x, y: sum(x[c] * y[c] for c in range(3))
    view = [r[0], up[0], f[0], 0, r[1], up[1], f[1], 0, r[2], up[2], f[2], 0, -dot(r, eye), -dot(up, eye), -dot(f, eye), 1]
    return view, eye, dist, near, far


def det3(m):
    return (m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
            m[2] * (m[4] * m[9] - m[5] * m[8]))


def draw_items(model, world, view):
    items = []
    for j, n in enumerate(model['nodes']):
        if not n['in_scene'] or n['mesh'] < 0 or not model['meshes'][n['mesh']]:
            continue
        m = world[j]
        d = det3(m)
        if d == 0:
            continue
        for p in model['meshes'][n['mesh']]:
            prim = model['prims'][p]
            c = [(prim['box'][0][a] + prim['box'][1][a]) / 2 for a in range(3)]
            w = [c[0] * m[a] + c[1] * m[4 + a] + c[2] * m[8 + a] + m[12 + a] for a in range(3)]
            z = w[0] * view[2] + w[1] * view[6] + w[2] * view[10] + view[14]
            blend = model['alpha'][prim['material']] == 2
            items.append((blend, prim['material'], -z, j, prim['first_index'], 1 if d < 0 else 0))
    opaque = sorted([i for i in items if not i[0]], key=lambda i: i[1])
    blended = sorted([i for i in items if i[0]], key=lambda i: -i[2])
    return opaque + blended, len(opaque)


def make_model(rng, textured):
    w = Writer()
    gl = {'asset': {'version': '2.0'}}
    images = []
    if textured:
        for k in range(rng.randint(1, 3)):
            data = png(rng.randint(1, 9), rng.randint(1, 9), [rng.randint(0, 255) for _ in range(3)])
            if rng.random() < 0.5:
                images.append({'bufferView': w.view(data), 'mimeType': 'image/png'})
            else:
                images.append({'uri': 'data:image/png;base64,' + base64.b64encode(data).decode()})
    material_count = rng.randint(1, 4)
    materials, alpha = [], []
    slots = ['base', 'mr', 'normal', 'occlusion', 'emissive']
    tex_use = []
    for _ in range(material_count):
        mode = rng.choice(['OPAQUE', 'MASK', 'BLEND'])
        mat = {'alphaMode': mode, 'pbrMetallicRoughness': {'metallicFactor': f32(rng.random())}}
        used = [-1] * 5
        for s in range(5):
            if images and rng.random() < 0.6:
                used[s] = rng.randrange(len(images))
        if used[0] >= 0:
            mat['pbrMetallicRoughness']['baseColorTexture'] = {'index': used[0]}
        if used[1] >= 0:
            mat['pbrMetallicRoughness']['metallicRoughnessTexture'] = {'index': used[1]}
        if used[2] >= 0:
            mat['normalTexture'] = {'index': used[2]}
        if used[3] >= 0:
            mat['occlusionTexture'] = {'index': used[3]}
        if used[4] >= 0:
            mat['emissiveTexture'] = {'index': used[4]}
        tex_use.append(used)
        materials.append(mat)
        alpha.append({'OPAQUE': 0, 'MASK': 1, 'BLEND': 2}[mode])
    alpha.append(0)  # the default material
    textures = set()
    for used in tex_use:
        for s, img in enumerate(used):
            if img >= 0:
                textures.add((img, s in (0, 4)))

    verts, prims, meshes = [], [], []
    any_color = False
    for _ in range(rng.randint(1, 4)):
        prim_json, prim_ids = [], []
        for _ in range(rng.randint(1, 3)):
            n = rng.randint(3, 24)
            pos = [f32(rng.uniform(-3, 3)) for _ in range(n * 3)]
            nrm = [f32(rng.uniform(-1.5, 1.5)) for _ in range(n * 3)]
            uv = [f32(rng.uniform(-1, 2)) for _ in range(n * 2)]
            col = [f32(rng.uniform(-0.2, 1.2)) for _ in range(n * 4)] if rng.random() < 0.4 else None
            idx = [rng.randrange(n) for _ in range(3 * rng.randint(1, 10))]
            attrs = {'POSITION': w.floats(pos, 'VEC3'), 'NORMAL': w.floats(nrm, 'VEC3'), 'TEXCOORD_0': w.floats(uv, 'VEC2')}
            if col:
                attrs['COLOR_0'] = w.floats(col, 'VEC4')
                any_color = True
            mat = rng.randint(-1, material_count)
            p = {'attributes': attrs, 'indices': w.indices(idx, rng.random() < 0.5)}
            if mat >= 0:
                p['material'] = mat
            prim_json.append(p)
            first_vertex = len(verts)
            first_index = sum(len(q['idx']) for q in prims)
            for v in range(n):
                verts.append((pos[v * 3:v * 3 + 3], nrm[v * 3:v * 3 + 3], uv[v * 2:v * 2 + 2],
                              col[v * 4:v * 4 + 4] if col else None))
            box = ([min(pos[v * 3 + c] for v in range(n)) for c in range(3)],
                   [max(pos[v * 3 + c] for v in range(n)) for c in range(3)])
            prim_ids.append(len(prims))
            prims.append({'idx': idx, 'first_index': first_index, 'first_vertex': first_vertex, 'count': n,
                          'material': mat if 0 <= mat < material_count else material_count, 'box': box})
        mesh = {'primitives': prim_json}
        if rng.random() < 0.3:
            mesh['weights'] = [0.5]
        meshes.append(mesh)
        meshes[-1]['_ids'] = prim_ids

    # Nodes in parents-first order: depth never falls, each parent one level up.
    node_count = rng.randint(1, 8)
    nodes, depth = [], []
    for i in range(node_count):
        if i == 0 or rng.random() < 0.3:
            parent = -1 if i == 0 or depth[i - 1] == 0 else -2
        else:
            parent = -2
        if parent == -2:
            d = depth[i - 1]
            ups = [k for k in range(i) if depth[k] == d - 1]
            same = [k for k in range(i) if depth[k] == d]
            parent = rng.choice(ups) if ups and rng.random() < 0.5 else rng.choice(same)
        depth.append(0 if parent < 0 else depth[parent] + 1)
        t = [f32(rng.uniform(-2, 2)) for _ in range(3)]
        r = rand_quat(rng)
        s = [f32(rng.uniform(0.3, 2) * (-1 if rng.random() < 0.1 else 1)) for _ in range(3)]
        mesh = rng.randrange(len(meshes)) if rng.random() < 0.8 else -1
        nodes.append({'parent': parent, 'mesh': mesh, 't': t, 'r': r, 's': s, 'matrix': None, 'skin': False})
        if rng.random() < 0.2:
            nodes[-1]['matrix'] = [f32(x) for x in local_matrix(t, r, s)]
        if mesh >= 0 and rng.random() < 0.15:
            nodes[-1]['skin'] = True
    # A flat node only as a leaf: under a flat parent the sign of a child's determinant is
    # rounding noise.
    for i, n in enumerate(nodes):
        if rng.random() < 0.08 and not any(c['parent'] == i for c in nodes):
            n['s'][rng.randrange(3)] = 0.0
            if n['matrix'] is not None:
                n['matrix'] = [f32(x) for x in local_matrix(n['t'], n['r'], n['s'])]
    if all(n['mesh'] < 0 for n in nodes):
        nodes[0]['mesh'] = 0
    roots = [i for i, n in enumerate(nodes) if n['parent'] < 0]
    shown = [r for r in roots if r == 0 or rng.random() < 0.8]
    for i, n in enumerate(nodes):
        n['in_scene'] = (i in shown) if n['parent'] < 0 else nodes[n['parent']]['in_scene']

    # Animations over nodes without a matrix of their own.
    channels, times, values, clips, anims = [], [], [], [], []
    targets = [i for i, n in enumerate(nodes) if n['matrix'] is None]
    for _ in range(rng.randint(0, 2) if targets else 0):
        samplers, chans = [], []
        first = len(channels)
        for _ in range(rng.randint(1, 4)):
            node = rng.choice(targets)
            path = rng.randrange(3)
            interp = rng.randrange(3)
            keys = rng.randint(1, 5)
            start = rng.uniform(0, 0.5)
            kt = sorted(f32(start + rng.uniform(0, 2)) for _ in range(keys))
            kt[0] = f32(start)
            kt.sort()
            m = 4 if path == 1 else 3
            elements = keys * 3 if interp == 2 else keys
            if path == 1:
                kv = []
                for _ in range(elements):
                    kv += rand_quat(rng)
            else:
                kv = [f32(rng.uniform(-2, 2) if path == 0 else rng.uniform(0.3, 2)) for _ in range(elements * m)]
            samplers.append({'input': w.floats(kt, 'SCALAR'), 'output': w.floats(kv, 'VEC4' if m == 4 else 'VEC3'),
                             'interpolation': ['STEP', 'LINEAR', 'CUBICSPLINE'][interp]})
            chans.append({'sampler': len(samplers) - 1,
                          'target': {'node': node, 'path': ['translation', 'rotation', 'scale'][path]}})
            channels.append({'node': node, 'path': path, 'interp': interp, 'first_key': len(times), 'keys': keys,
                             'first_value': len(values)})
            times += kt
            values += kv
        clips.append((first, len(channels) - first, max(times[c['first_key'] + c['keys'] - 1] for c in channels[first:])))
        anims.append({'samplers': samplers, 'channels': chans})

    gl_nodes = []
    for i, n in enumerate(nodes):
        g = {}
        kids = [k for k, c in enumerate(nodes) if c['parent'] == i]
        if kids:
            g['children'] = kids
        if n['mesh'] >= 0:
            g['mesh'] = n['mesh']
        if n['skin']:
            g['skin'] = 0
        if n['matrix'] is not None:
            g['matrix'] = n['matrix']
        else:
            g['translation'], g['rotation'], g['scale'] = n['t'], n['r'], n['s']
        gl_nodes.append(g)
    for mesh in meshes:
        del mesh['_ids']
    gl.update({'meshes': meshes, 'nodes': gl_nodes, 'scenes': [{'nodes': shown}], 'scene': 0})
    if materials:
        gl['materials'] = materials
    if images:
        gl['images'] = images
        gl['textures'] = [{'source': k} for k in range(len(images))]
    if any(n['skin'] for n in nodes):
        gl['skins'] = [{'joints': [0]}]
    if anims:
        gl['animations'] = anims
    model = {'nodes': nodes, 'meshes': [], 'prims': prims, 'alpha': alpha, 'channels': channels, 'times': times,
             'values': values, 'clips': [(c[0], c[1]) for c in clips], 'durations': [c[2] for c in clips]}
    at = 0
    for mesh in meshes:
        count = len(mesh['primitives'])
        model['meshes'].append(list(range(at, at + count)))
        at += count
    expected = {'verts': verts, 'any_color': any_color, 'textures': len(textures),
                'skinned': sum(1 for n in nodes if n['skin']), 'morph': sum(1 for m in meshes if 'weights' in m)}
    return w, gl, model, expected


def pack_normal(n):
    v = f32(min(max(n, -1.0), 1.0) * 32767.0)
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def pack_color(v):
    c = f32(f32(min(max(v, 0.0), 1.0) * 255.0) + 0.5)
    return int(c)


def fmt(values):
    return ' '.join(repr(float(v)) for v in values)


def write_case(path, rng, index):
    w, gl, model, ex = make_model(rng, index % 3 != 2)
    glb = index % 2 == 0
    gl['bufferViews'], gl['accessors'] = w.views, w.accessors
    buf = {'byteLength': len(w.bin)}
    if not glb:
        buf['uri'] = 'data:application/octet-stream;base64,' + base64.b64encode(bytes(w.bin)).decode()
    gl['buffers'] = [buf]
    text = json.dumps(gl, separators=(',', ':'))
    if glb:
        js = text.encode()
        js += b' ' * (-len(js) % 4)
        bin_ = bytes(w.bin) + b'\0' * (-len(w.bin) % 4)
        out = struct.pack('<III', 0x46546C67, 2, 12 + 8 + len(js) + 8 + len(bin_)) + struct.pack('<II', len(js), 0x4E4F534A) + js
        out += struct.pack('<II', len(bin_), 0x004E4942) + bin_
        name = '%s/model_%d.glb' % (path, index)
    else:
        out = text.encode()
        name = '%s/model_%d.gltf' % (path, index)
    with open(name, 'wb') as f:
        f.write(out)

    lines = ['file ' + name.split('/')[-1]]
    lines.append('counts %d %d %d' % (ex['textures'], ex['skinned'], ex['morph']))
    lines.append('vertices %d' % len(ex['verts']))
    for pos, nrm, uv, col in ex['verts']:
        color = [pack_color(c) for c in col] if col else [255] * 4
        lines.append('%s %s %s %s' % (fmt(pos), ' '.join(str(pack_normal(c)) for c in nrm), fmt(uv),
                                      ' '.join(map(str, color))))
    lines.append('prims %d' % len(model['prims']))
    for p in model['prims']:
        lines.append('%d %d %d %d %d %s %s' % (p['first_index'], len(p['idx']), p['first_vertex'], p['count'],
                                               p['material'], fmt(p['box'][0]), fmt(p['box'][1])))
    world0 = pose(model, 0 if model['clips'] else -1, 0.0)
    lo, hi = bounds(model, world0)
    lines.append('bounds ' + fmt(lo + hi))
    frames = []
    for k in range(10):
        clip = rng.randrange(-1, len(model['clips'])) if model['clips'] else -1
        duration = model['durations'][clip] if clip >= 0 else 1.0
        t = f32(rng.uniform(-0.3, duration + 0.3))
        aspect, yaw, pitch, zoom = f32(rng.uniform(0.2, 3)), f32(rng.uniform(-5, 5)), f32(rng.uniform(-2, 2)), f32(rng.uniform(0.2, 3))
        frames.append((clip, t, aspect, yaw, pitch, zoom))
    lines.append('frames %d' % len(frames))
    for clip, t, aspect, yaw, pitch, zoom in frames:
        world = pose(model, clip, t)
        view, eye, dist, near, far = camera(lo, hi, aspect, yaw, pitch, zoom)
        items, opaque = draw_items(model, world, view)
        lines.append('frame %d %s' % (clip, fmt([t, aspect, yaw, pitch, zoom])))
        for m in world:
            lines.append(fmt(m))
        lines.append('camera ' + fmt(view + eye + [dist, near, far]))
        lines.append('items %d %d %s' % (len(items), opaque, ' '.join('%d:%d:%d' % (i[3], i[4], i[5]) for i in items)))
    with open('%s/model_%d.expected' % (path, index), 'w') as f:
        f.write('\n'.join(lines) + '\n')


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 115)
    for i in range(count):
        write_case(path, rng, i)


if __name__ == '__main__':
    main()
