#include "AvifTrees.h"

#include <cstring>

namespace QvAvifTrees {

void BE(Bytes& b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes Box(const char* type, const Bytes& payload) {
    Bytes b;
    BE(b, payload.size() + 8, 4);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Full(uint8_t version, uint32_t flags) {
    Bytes b;
    BE(b, uint64_t(version) << 24 | (flags & 0xFFFFFF), 4);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Ispe(uint32_t w, uint32_t h) {
    Bytes p = Full(0, 0);
    BE(p, w, 4);
    BE(p, h, 4);
    return Box("ispe", p);
}

Bytes Av1c(uint8_t depth, uint8_t chroma) {
    const bool high = depth > 8, twelve = depth == 12;
    const uint8_t profile = twelve ? 2 : chroma == 3 ? 1 : chroma == 2 ? 2 : 0;
    const uint8_t mono = chroma == 0, sx = chroma == 0 || chroma == 1 || chroma == 2, sy = chroma == 0 || chroma == 1 || chroma == 4;
    return Box("av1C", {0x81, uint8_t(profile << 5), uint8_t(high << 6 | twelve << 5 | mono << 4 | sx << 3 | sy << 2), 0});
}

Bytes Nclx(uint8_t primaries, uint8_t transfer, uint8_t matrix, bool full) {
    Bytes p = {'n', 'c', 'l', 'x'};
    BE(p, primaries, 2);
    BE(p, transfer, 2);
    BE(p, matrix, 2);
    p.push_back(full ? 0x80 : 0);
    return Box("colr", p);
}

Bytes AuxAlpha() {
    Bytes p = Full(0, 0);
    const char urn[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
    p.insert(p.end(), urn, urn + sizeof urn);
    return Box("auxC", p);
}

Bytes Irot(uint8_t angle) { return Box("irot", {angle}); }
Bytes Imir(uint8_t axis) { return Box("imir", {axis}); }

Bytes Clap(uint32_t wN, uint32_t wD, uint32_t hN, uint32_t hD, int32_t xN, uint32_t xD, int32_t yN, uint32_t yD) {
    Bytes p;
    for (uint32_t v : {wN, wD, hN, hD, uint32_t(xN), xD, uint32_t(yN), yD}) BE(p, v, 4);
    return Box("clap", p);
}

Tree SingleItem(uint32_t w, uint32_t h) {
    Tree t;
    t.items = {{1, "av01"}};
    t.properties = {Ispe(w, h), Av1c()};
    t.assocs = {{1, {{false, 1}, {true, 2}}}};
    t.locs = {{1, 0, {{0, 16}}}};
    t.mdat.assign(16, 0x12);
    return t;
}

Bytes GridDescription(uint32_t rows, uint32_t cols, uint32_t w, uint32_t h) {
    Bytes g = {0, 0, uint8_t(rows - 1), uint8_t(cols - 1)};
    BE(g, w, 2);
    BE(g, h, 2);
    return g;
}

Tree Grid(uint32_t rows, uint32_t cols, uint32_t tw, uint32_t th, uint32_t outW, uint32_t outH) {
    Tree t;
    if (!outW) outW = tw * cols;
    if (!outH) outH = th * rows;
    t.items = {{1, "grid"}};
    t.properties = {Ispe(outW, outH), Ispe(tw, th), Av1c()};
    t.assocs = {{1, {{false, 1}}}};
    t.idat = GridDescription(rows, cols, outW, outH);
    t.locs = {{1, 1, {{0, t.idat.size()}}}};
    Ref dimg{"dimg", 1, {}};
    for (uint32_t i = 0; i < rows * cols; ++i) {
        const uint32_t id = 2 + i;
        t.items.push_back({id, "av01"});
        t.assocs.push_back({id, {{false, 2}, {true, 3}}});
        t.locs.push_back({id, 0, {{uint64_t(i) * 4, 4}}});
        dimg.to.push_back(id);
    }
    t.refs = {dimg};
    t.mdat.assign(size_t(rows) * cols * 4, 0x34);
    return t;
}

namespace {

Bytes Meta(const Tree& t, uint64_t mdatPayload) {
    Bytes hdlr = Full(0, 0);
    BE(hdlr, 0, 4);
    hdlr.insert(hdlr.end(), t.handler.begin(), t.handler.end());
    hdlr.resize(hdlr.size() + 13, 0);
    Bytes pitm = Full(0, 0);
    BE(pitm, t.primary, 2);
    Bytes iinf = Full(0, 0);
    BE(iinf, t.items.size(), 2);
    for (const Item& it : t.items) {
        Bytes e = Full(t.infeVersion, 0);
        BE(e, it.id, t.infeVersion == 3 ? 4 : 2);
        BE(e, 0, 2);
        e.insert(e.end(), it.type.begin(), it.type.end());
        iinf = Cat({iinf, Box("infe", e)});
    }
    const uint8_t v = t.ilocVersion;
    Bytes iloc = Full(v, 0);
    const int w = t.wideIloc ? 8 : 4;
    iloc.push_back(uint8_t(w << 4 | w));  // offset and length sizes
    iloc.push_back(uint8_t(w << 4));      // base offset size, no index
    BE(iloc, t.locs.size(), v == 2 ? 4 : 2);
    for (const Loc& l : t.locs) {
        BE(iloc, l.id, v == 2 ? 4 : 2);
        if (v >= 1) BE(iloc, l.method, 2);
        BE(iloc, 0, 2);
        BE(iloc, l.rawBase ? l.base : l.method == 0 ? mdatPayload : 0, w);
        BE(iloc, l.extents.size(), 2);
        for (auto [off, len] : l.extents) {
            BE(iloc, off, w);
            BE(iloc, len, w);
        }
    }
    Bytes ipco;
    for (const Bytes& p : t.properties) ipco = Cat({ipco, p});
    Bytes ipma = Full(0, t.wideAssoc ? 1 : 0);
    BE(ipma, t.assocs.size(), 4);
    for (const Assoc& a : t.assocs) {
        BE(ipma, a.item, 2);
        ipma.push_back(uint8_t(a.props.size()));
        for (auto [ess, idx] : a.props) {
            if (t.wideAssoc) BE(ipma, (ess ? 0x8000u : 0u) | idx, 2);
            else ipma.push_back(uint8_t((ess ? 0x80 : 0) | (idx & 0x7F)));
        }
    }
    Bytes iref = Full(0, 0);
    for (const Ref& r : t.refs) {
        Bytes p;
        BE(p, r.from, 2);
        BE(p, r.to.size(), 2);
        for (uint32_t to : r.to) BE(p, to, 2);
        iref = Cat({iref, Box(r.type.c_str(), p)});
    }
    Bytes body = Full(0, 0);
    body = Cat({body, Box("hdlr", hdlr)});
    if (t.withPitm) body = Cat({body, Box("pitm", pitm)});
    body = Cat({body, Box("iinf", iinf), Box("iloc", iloc),
                Box("iprp", Cat({Box("ipco", ipco), Box("ipma", ipma)}))});
    if (!t.refs.empty()) body = Cat({body, Box("iref", iref)});
    if (!t.idat.empty()) body = Cat({body, Box("idat", t.idat)});
    return Box("meta", body);
}

}  // namespace

Bytes Build(const Tree& t) {
    Bytes ftypPayload(t.major.begin(), t.major.end());
    BE(ftypPayload, 0, 4);
    for (const std::string& c : t.compatible) ftypPayload.insert(ftypPayload.end(), c.begin(), c.end());
    Bytes ftyp = Box("ftyp", ftypPayload);
    // Offsets do not change the meta size, so the second pass has the real mdat position.
    const uint64_t metaSize = Meta(t, 0).size();
    const uint64_t mdatPayload = ftyp.size() + metaSize + 8;
    return Cat({ftyp, Meta(t, mdatPayload), Box("mdat", t.mdat)});
}

}  // namespace QvAvifTrees
