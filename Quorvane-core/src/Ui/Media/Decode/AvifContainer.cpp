/*
 * Turns the box structure of an AVIF file into a flat AvifContainer: byte ranges of colour and
 * alpha tiles, grid shape, crop, orientation and header info, with no pixel decoding.
 * ReadAvifContainer checks the brands in ftyp, walks the top-level boxes and lets ReadMeta fill
 * the fixed tables of one Reader. Run resolves those tables only after the walk, because boxes
 * inside meta refer to each other by item id or property index and may come in any order. Extents
 * stay as declared until FileExtent turns them into checked file ranges. Failures travel as
 * DecodeResult, and the container may be partly filled when one is returned.
 */
#include "Ui/Media/Decode/AvifContainer.h"

#include <cstring>

namespace Oskeldar::Quorvane::Ui {
namespace {

using S = DecodeStatus;
DecodeResult Fail(S s) { return DecodeResult::Fail(s); }
DecodeResult Ok() { return DecodeResult::Ok(); }
// Leaves the enclosing function on failure, so it fits only where a DecodeResult is returned. The
// do/while makes it one statement, which lets Run use it as an else body without braces.
#define QV_AVIF_TRY(expr)                   \
    do {                                    \
        DecodeResult r_ = (expr);           \
        if (!r_.ok) return r_;              \
    } while (0)

// Types that an essential association may name without making the item unsupported. Some, such as
// pixi and pasp, are accepted but change nothing in Props.
constexpr uint32_t kKnownTypes[] = {
    AvifFourCc("ispe"), AvifFourCc("av1C"), AvifFourCc("colr"), AvifFourCc("pixi"), AvifFourCc("auxC"),
    AvifFourCc("irot"), AvifFourCc("imir"), AvifFourCc("clap"), AvifFourCc("a1op"), AvifFourCc("lsel"),
    AvifFourCc("a1lx"), AvifFourCc("pasp"), AvifFourCc("clli"), AvifFourCc("mdcv")};
// Associations with these types have to carry the essential bit; ResolveItemProperties reports
// Corrupt otherwise.
constexpr uint32_t kTransformativeTypes[] = {AvifFourCc("irot"), AvifFourCc("imir"), AvifFourCc("clap"),
                                             AvifFourCc("a1op"), AvifFourCc("lsel")};
// Four rows by rotation, three columns by mirror: none, imir axis 0, imir axis 1.
constexpr uint8_t kOrientation[12] = {1, 2, 4, 8, 7, 5, 3, 4, 2, 6, 5, 7};
constexpr char kAlphaUrn[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";  // 44 bytes with its zero

template <size_t N>
bool InList(const uint32_t (&list)[N], uint32_t v) {
    for (uint32_t x : list)
        if (x == v) return true;
    return false;
}

// Big-endian reads over one box payload; every read checks the bytes left.
struct Cursor {
    const uint8_t* p;
    uint64_t size, at = 0;
    // Compares with the bytes left instead of adding n to at, so a huge n cannot wrap. The
    // subtraction holds because at never passes size.
    bool Has(uint64_t n) const { return n <= size - at; }
    // Reads big-endian, so bytes 01 02 give 1 << 8 | 2 = 258. On failure neither v nor the
    // position changes. A width of 0 succeeds with v = 0, which ReadIloc relies on for fields the
    // box leaves out.
    bool U(uint32_t bytes, uint64_t& v) {
        if (bytes > 8 || !Has(bytes)) return false;
        v = 0;
        for (uint32_t i = 0; i < bytes; ++i) v = v << 8 | p[at++];
        return true;
    }
    bool U8(uint32_t& v) { uint64_t x; if (!U(1, x)) return false; v = uint32_t(x); return true; }
    bool U16(uint32_t& v) { uint64_t x; if (!U(2, x)) return false; v = uint32_t(x); return true; }
    bool U32(uint32_t& v) { uint64_t x; if (!U(4, x)) return false; v = uint32_t(x); return true; }
};

// What the associations of one item add up to. The defaults remain for whatever no property sets,
// so the has flags tell a declared value from a default.
struct Props {
    bool hasIspe = false;
    uint32_t width = 0, height = 0;
    bool hasAv1c = false;
    uint8_t depth = 8;
    bool mono = false;
    uint8_t sx = 1, sy = 1;
    bool hasNclx = false;
    uint8_t primaries = 1, transfer = 13, matrix = 0, fullRange = 1;
    bool alpha = false;
    // Mirror is the imir axis plus 1, so that axis 0 differs from no mirror at all.
    uint8_t rotation = 0, mirror = 0;
    bool hasClap = false;
    // Raw words in box order: width, height, horizontal offset, vertical offset, each as numerator
    // then denominator.
    uint32_t clap[8] = {};
    bool hasOp = false;
    uint8_t op = 0;
    // Stays 0xFFFF until an lsel is applied; Run refuses alpha items with any other value.
    uint16_t layer = 0xFFFF;
};

// One parsed property box; `type` alone for those not parsed.
struct Property {
    uint32_t type = 0;
    uint32_t a = 0, b = 0;           // ispe size, irot angle, imir axis, a1op, lsel
    uint8_t depth = 8, mono = 0, sx = 0, sy = 0;
    uint8_t nclx = 0, primaries = 0, transfer = 0, matrix = 0, fullRange = 0;
    uint8_t alpha = 0;
    uint32_t clap[8] = {};
};

struct Item {
    uint32_t id = 0, type = 0;
};
// One iloc entry, owning extents first to first + count - 1 of the Reader. Method 0 counts offsets
// from the start of the file, method 1 from the start of the idat payload.
struct Located {
    uint32_t id = 0, method = 0, first = 0, count = 0;
};
// The index is one-based into the properties in ipco order; 0 stands for no property.
struct Association {
    uint32_t item = 0;
    uint16_t index = 0;
    bool essential = false;
};
// Both ends are item ids. A reference box with several targets becomes one entry per target, in
// file order.
struct Reference {
    uint32_t type = 0, from = 0, to = 0;
};

// Working state for one file. The tables have fixed sizes, so the counts a file declares cannot
// make it allocate; each append tests its limit first and reports UnsupportedFeature when the
// table is full. Only the entries below the matching count hold data.
struct Reader {
    Reader(SourceSpan f, AvifContainer& o) : file(f), out(o) {}
    SourceSpan file;
    AvifContainer& out;
    bool haveMeta = false, havePrimary = false, haveIdat = false;
    uint32_t primary = 0;
    // File position and length of the idat payload. The length is 0 until an idat is seen, so a
    // method 1 extent then fails in FileExtent.
    uint64_t idatOffset = 0, idatLength = 0;
    uint32_t itemCount = 0, locatedCount = 0, extentCount = 0, propertyCount = 0, associationCount = 0,
             referenceCount = 0;
    Item items[kAvifMaxItems];
    Located located[kAvifMaxLocated];
    AvifExtent extents[kAvifMaxExtents];  // base + extent offset, as declared
    Property properties[kAvifMaxProperties];
    Association associations[kAvifMaxAssociations];
    Reference references[kAvifMaxReferences];

    // The first entry wins when an id is repeated, whereas FindLocated takes the last.
    const Item* FindItem(uint32_t id) const {
        for (uint32_t i = 0; i < itemCount; ++i)
            if (items[i].id == id) return &items[i];
        return nullptr;
    }
    // Runs to the end of the table on purpose, so that a later entry for the same id replaces an
    // earlier one.
    const Located* FindLocated(uint32_t id) const {
        const Located* last = nullptr;
        for (uint32_t i = 0; i < locatedCount; ++i)
            if (located[i].id == id) last = &located[i];
        return last;
    }

    DecodeResult ReadMeta(SourceSpan meta, uint64_t metaFileOffset);
    DecodeResult ReadIinf(SourceSpan box);
    DecodeResult ReadIloc(SourceSpan box);
    DecodeResult ReadIprp(SourceSpan box);
    DecodeResult ReadProperty(uint32_t type, SourceSpan box);
    DecodeResult ReadIpma(SourceSpan box);
    DecodeResult ReadIref(SourceSpan box);
    DecodeResult ResolveItemProperties(uint32_t id, Props& p) const;
    DecodeResult ItemExtents(uint32_t id, AvifExtentRef& ref);
    // Extent e of a located item as a checked file range.
    DecodeResult FileExtent(const Located& l, uint32_t e, AvifExtent& x) const {
        x = extents[l.first + e];
        // A declared length of 0 is refused, not read as the rest of the file. This also catches
        // an iloc whose length fields are zero bytes wide.
        if (x.Length == 0) return Fail(S::Corrupt);
        if (l.method == 1) {
            // The offset is tested first so that the subtraction below cannot wrap. In an idat of
            // 100 bytes, offset 90 with length 20 is Truncated because only 10 bytes remain.
            if (x.Offset > idatLength) return Fail(S::Corrupt);
            if (x.Length > idatLength - x.Offset) return Fail(S::Truncated);
            x.Offset += idatOffset;
        } else if (l.method != 0) {
            return Fail(S::UnsupportedFeature);
        }
        // By now the offset counts from the start of the file for both methods, so one test covers
        // both.
        if (x.Offset > file.size || x.Length > file.size - x.Offset) return Fail(S::Truncated);
        return Ok();
    }
    DecodeResult GridDescription(uint32_t id, uint32_t& rows, uint32_t& cols, uint32_t& w, uint32_t& h) const;
    DecodeResult GridTiles(uint32_t gridId, uint32_t* tiles, uint32_t expected) const;
    DecodeResult AlphaCandidate(uint32_t id, bool& found, uint32_t& alphaId) const;
    bool HasReference(uint32_t type, uint32_t from, uint32_t to) const {
        for (uint32_t i = 0; i < referenceCount; ++i)
            if (references[i].type == type && references[i].from == from && references[i].to == to) return true;
        return false;
    }
    DecodeResult Run();
};

// The header must have been read from this same span, since its payload offset counts from the
// start of s.
SourceSpan Sub(SourceSpan s, const AvifBoxHeader& h) { return {s.data + h.PayloadOffset, h.PayloadLength}; }

// Splits the word that opens a full box: version in the top byte, flags in the low 24 bits.
// 0x01000002 gives version 1 and flags 2.
bool FullBox(Cursor& c, uint32_t& version, uint32_t& flags) {
    uint32_t v;
    if (!c.U32(v)) return false;
    version = v >> 24;
    flags = v & 0xFFFFFF;
    return true;
}

// Collects the child boxes without relating them to each other. The file offset of the meta
// payload is needed only to turn the place of idat into a file position.
DecodeResult Reader::ReadMeta(SourceSpan meta, uint64_t metaFileOffset) {
    if (meta.size < 4) return Fail(S::Truncated);
    // The meta box starts with a version and flags word, and its children follow after those 4
    // bytes.
    SourceSpan body{meta.data + 4, meta.size - 4};
    uint64_t bodyFileOffset = metaFileOffset + 4;
    for (uint64_t pos = 0; pos < body.size;) {
        AvifBoxHeader h;
        QV_AVIF_TRY(ReadBoxHeader(body, pos, h));
        SourceSpan box = Sub(body, h);
        // ReadBoxHeader has made sure that the payload ends inside body and that a header takes at
        // least 8 bytes, so the walk moves forward and stays in range.
        pos = h.PayloadOffset + h.PayloadLength;
        if (h.Type == AvifFourCc("hdlr")) {
            // The handler type lies in payload bytes 8 to 11, so at least 12 bytes must exist
            // before the comparison.
            if (box.size <= 11) return Fail(S::Corrupt);
            if (std::memcmp(box.data + 8, "pict", 4) != 0) return Fail(S::UnsupportedFeature);
        } else if (h.Type == AvifFourCc("pitm")) {
            Cursor c{box.data, box.size};
            uint32_t version, flags, id;
            // Item ids are 16 bits wide in version 0 and 32 bits in later ones; iinf counts, ipma
            // and iref follow the same pattern.
            if (!FullBox(c, version, flags) || !(version == 0 ? c.U16(id) : c.U32(id))) return Fail(S::Truncated);
            primary = id;
            havePrimary = true;
        } else if (h.Type == AvifFourCc("idat")) {
            haveIdat = true;
            // The payload offset counts from body, not from the file. With the meta payload at 40,
            // body starts at 44, and an idat payload at 16 within it lies at file position 60.
            idatOffset = bodyFileOffset + h.PayloadOffset;
            idatLength = h.PayloadLength;
        } else if (h.Type == AvifFourCc("iinf")) {
            QV_AVIF_TRY(ReadIinf(box));
        } else if (h.Type == AvifFourCc("iloc")) {
            QV_AVIF_TRY(ReadIloc(box));
        } else if (h.Type == AvifFourCc("iprp")) {
            QV_AVIF_TRY(ReadIprp(box));
        } else if (h.Type == AvifFourCc("iref")) {
            QV_AVIF_TRY(ReadIref(box));
        }
    }
    // Set only after every child was read; ReadAvifContainer then skips any further meta box.
    haveMeta = true;
    return Ok();
}

DecodeResult Reader::ReadIinf(SourceSpan box) {
    Cursor c{box.data, box.size};
    uint32_t version, flags, count;
    if (!FullBox(c, version, flags) || !(version == 0 ? c.U16(count) : c.U32(count))) return Fail(S::Truncated);
    // The entries start right after the count, whose width depends on the version, hence the
    // cursor position instead of a constant.
    SourceSpan rest{box.data + c.at, box.size - c.at};
    uint64_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        AvifBoxHeader h;
        QV_AVIF_TRY(ReadBoxHeader(rest, pos, h));
        pos = h.PayloadOffset + h.PayloadLength;
        if (h.Type != AvifFourCc("infe")) return Fail(S::Corrupt);
        Cursor e{rest.data + h.PayloadOffset, h.PayloadLength};
        uint32_t ev, ef, id, protection, type;
        if (!FullBox(e, ev, ef)) return Fail(S::Truncated);
        // Entries before version 2 carry no four-character item type, and Run needs that to tell a
        // grid from a coded image.
        if (ev < 2) return Fail(S::UnsupportedFeature);
        if (!(ev == 2 ? e.U16(id) : e.U32(id)) || !e.U16(protection) || !e.U32(type)) return Fail(S::Truncated);
        if (itemCount == kAvifMaxItems) return Fail(S::UnsupportedFeature);
        items[itemCount++] = {id, type};
    }
    return Ok();
}

// Reads entries whose field widths are declared by the box itself. Ranges are not compared with
// the file or idat here, since idat may come after iloc.
DecodeResult Reader::ReadIloc(SourceSpan box) {
    Cursor c{box.data, box.size};
    uint32_t version, flags, sizes, sizes2, count = 0;
    if (!FullBox(c, version, flags)) return Fail(S::Truncated);
    if (version > 2) return Fail(S::UnsupportedFeature);
    if (!c.U8(sizes) || !c.U8(sizes2)) return Fail(S::Truncated);
    // Each nibble is a width in bytes. Sizes of 0x44 and 0x00 mean 4-byte offsets and lengths,
    // with no base and no index field.
    const uint32_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = sizes2 >> 4;
    const uint32_t indexSize = version >= 1 ? sizes2 & 15 : 0;
    // The cursor would refuse such widths too, but the caller would report that as Truncated; here
    // it counts as Corrupt.
    if (offsetSize > 8 || lengthSize > 8 || baseSize > 8 || indexSize > 8) return Fail(S::Corrupt);
    if (!(version < 2 ? c.U16(count) : c.U32(count))) return Fail(S::Truncated);
    for (uint32_t i = 0; i < count; ++i) {
        Located l;
        uint32_t dataRef, n;
        uint64_t base;
        if (!(version < 2 ? c.U16(l.id) : c.U32(l.id))) return Fail(S::Truncated);
        // Version 0 has no method field, so its entries keep method 0 and count from the start of
        // the file.
        if (version >= 1) {
            uint32_t m;
            if (!c.U16(m)) return Fail(S::Truncated);
            l.method = m & 15;
        }
        if (!c.U16(dataRef) || !c.U(baseSize, base) || !c.U16(n)) return Fail(S::Truncated);
        if (n == 0) return Fail(S::Corrupt);
        // Room for all n extents is checked at once, so the loop below can append without a test
        // of its own.
        if (locatedCount == kAvifMaxLocated || n > kAvifMaxExtents - extentCount) return Fail(S::UnsupportedFeature);
        l.first = extentCount;
        l.count = n;
        for (uint32_t e = 0; e < n; ++e) {
            uint64_t index, offset, length;
            if (!c.U(indexSize, index) || !c.U(offsetSize, offset) || !c.U(lengthSize, length))
                return Fail(S::Truncated);
            // Keeps the sum within 64 bits; a wrapped sum could look like a valid low offset to
            // FileExtent.
            if (offset > UINT64_MAX - base) return Fail(S::Corrupt);
            extents[extentCount++] = {base + offset, length};
        }
        located[locatedCount++] = l;
    }
    return Ok();
}

DecodeResult Reader::ReadIprp(SourceSpan box) {
    for (uint64_t pos = 0; pos < box.size;) {
        AvifBoxHeader h;
        QV_AVIF_TRY(ReadBoxHeader(box, pos, h));
        SourceSpan child = Sub(box, h);
        pos = h.PayloadOffset + h.PayloadLength;
        if (h.Type == AvifFourCc("ipco")) {
            for (uint64_t q = 0; q < child.size;) {
                AvifBoxHeader ph;
                QV_AVIF_TRY(ReadBoxHeader(child, q, ph));
                q = ph.PayloadOffset + ph.PayloadLength;
                // Must come before the call, because ReadProperty writes to the slot at
                // propertyCount straight away.
                if (propertyCount == kAvifMaxProperties) return Fail(S::UnsupportedFeature);
                QV_AVIF_TRY(ReadProperty(ph.Type, Sub(child, ph)));
            }
        } else if (h.Type == AvifFourCc("ipma")) {
            QV_AVIF_TRY(ReadIpma(child));
        }
    }
    return Ok();
}

// Parses one property in place in the next free slot. The count goes up only at the end, so a box
// that fails is not counted.
DecodeResult Reader::ReadProperty(uint32_t type, SourceSpan box) {
    Property& p = properties[propertyCount];
    p = Property{};
    p.type = type;
    const uint8_t* d = box.data;
    const uint64_t n = box.size;
    // Has no bounds check of its own; each branch tests n before calling it.
    auto be32 = [&](uint64_t at) {
        return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
    };
    if (type == AvifFourCc("ispe")) {
        if (n < 12) return Fail(S::Corrupt);
        p.a = be32(4);
        p.b = be32(8);
    } else if (type == AvifFourCc("av1C")) {
        // The marker bit must be set and the version must be 1, so the first byte has to be 0x81.
        if (n < 4 || (d[0] & 0x80) == 0 || (d[0] & 0x7F) != 1) return Fail(S::Corrupt);
        const uint8_t profile = d[1] >> 5, flags = d[2];
        const bool high = flags & 0x40, twelve = flags & 0x20;
        // 12 bits need both profile 2 and the twelve flag; any other high depth counts as 10. A
        // flags byte of 0x4C with profile 0 gives depth 10, not mono, sx 1 and sy 1.
        p.depth = !high ? 8 : (profile == 2 && twelve) ? 12 : 10;
        p.mono = (flags >> 4) & 1;
        p.sx = (flags >> 3) & 1;
        p.sy = (flags >> 2) & 1;
    } else if (type == AvifFourCc("colr")) {
        if (n < 4) return Fail(S::Corrupt);
        // Other colour kinds, such as an ICC profile, leave nclx at 0, and ResolveItemProperties
        // then takes nothing from them.
        if (std::memcmp(d, "nclx", 4) == 0) {
            if (n < 11) return Fail(S::Corrupt);
            p.nclx = 1;
            p.primaries = d[5];
            p.transfer = d[7];
            p.matrix = d[9];
            p.fullRange = d[10] >> 7;
        }
    } else if (type == AvifFourCc("auxC")) {
        if (n < 4) return Fail(S::Truncated);
        // The comparison includes the closing zero, so a longer name that merely starts with the
        // URN does not match. Bytes after the zero are allowed.
        p.alpha = n - 4 >= sizeof kAlphaUrn && std::memcmp(d + 4, kAlphaUrn, sizeof kAlphaUrn) == 0;
    } else if (type == AvifFourCc("irot") || type == AvifFourCc("imir") || type == AvifFourCc("a1op")) {
        if (n < 1) return Fail(S::Truncated);
        p.a = type == AvifFourCc("irot") ? d[0] & 3 : type == AvifFourCc("imir") ? d[0] & 1 : d[0];
        if (type == AvifFourCc("a1op") && p.a > 31) return Fail(S::Corrupt);
    } else if (type == AvifFourCc("lsel")) {
        if (n < 2) return Fail(S::Truncated);
        p.a = uint32_t(d[0]) << 8 | d[1];
    } else if (type == AvifFourCc("clap")) {
        if (n < 32) return Fail(S::Corrupt);
        for (int i = 0; i < 8; ++i) p.clap[i] = be32(uint64_t(i) * 4);
    }
    // Types that are not parsed take a slot as well: associations name properties by position, and
    // leaving one out would shift the index of all that follow.
    ++propertyCount;
    return Ok();
}

// Flattens the per-item lists into one table in file order. Indexes are not checked here, because
// ipco may come later than ipma.
DecodeResult Reader::ReadIpma(SourceSpan box) {
    Cursor c{box.data, box.size};
    uint32_t version, flags, entries;
    if (!FullBox(c, version, flags) || !c.U32(entries)) return Fail(S::Truncated);
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t id, count;
        if (!(version == 0 ? c.U16(id) : c.U32(id)) || !c.U8(count)) return Fail(S::Truncated);
        for (uint32_t a = 0; a < count; ++a) {
            uint32_t v;
            Association as{id, 0, false};
            // Flag bit 0 widens the index from 7 to 15 bits; the top bit means essential in both
            // forms. The single byte 0x83 reads as essential, property 3.
            if (flags & 1) {
                if (!c.U16(v)) return Fail(S::Truncated);
                as.essential = v >> 15;
                as.index = uint16_t(v & 0x7FFF);
            } else {
                if (!c.U8(v)) return Fail(S::Truncated);
                as.essential = v >> 7;
                as.index = uint16_t(v & 0x7F);
            }
            if (associationCount == kAvifMaxAssociations) return Fail(S::UnsupportedFeature);
            associations[associationCount++] = as;
        }
    }
    return Ok();
}

DecodeResult Reader::ReadIref(SourceSpan box) {
    Cursor c{box.data, box.size};
    uint32_t version, flags;
    if (!FullBox(c, version, flags)) return Fail(S::Truncated);
    // The size is at least 4 here, since FullBox has just read that many bytes.
    SourceSpan rest{box.data + 4, box.size - 4};
    for (uint64_t pos = 0; pos < rest.size;) {
        AvifBoxHeader h;
        QV_AVIF_TRY(ReadBoxHeader(rest, pos, h));
        pos = h.PayloadOffset + h.PayloadLength;
        Cursor r{rest.data + h.PayloadOffset, h.PayloadLength};
        uint32_t from, count;
        // The child box has no version of its own, so the version of iref sets the id width. The
        // type of the child is the kind of reference.
        if (!(version == 0 ? r.U16(from) : r.U32(from)) || !r.U16(count)) return Fail(S::Truncated);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t to = 0;
            if (!(version == 0 ? r.U16(to) : r.U32(to))) return Fail(S::Truncated);
            if (referenceCount == kAvifMaxReferences) return Fail(S::UnsupportedFeature);
            references[referenceCount++] = {h.Type, from, to};
        }
    }
    return Ok();
}

// Applies the associations of one item in file order, so a later property of the same type
// replaces an earlier one, except ispe, where the first stays. An item without associations
// succeeds with plain defaults, which is why callers test hasIspe and hasAv1c themselves.
DecodeResult Reader::ResolveItemProperties(uint32_t id, Props& p) const {
    p = Props{};
    // Held back until the loop ends, so that a Corrupt association further on takes precedence.
    // AlphaCandidate treats the two outcomes differently.
    bool unsupported = false;
    for (uint32_t i = 0; i < associationCount; ++i) {
        const Association& a = associations[i];
        if (a.item != id) continue;
        if (a.index == 0) {
            if (a.essential) return Fail(S::Corrupt);
            continue;
        }
        // The check also keeps the one-based lookup below within the filled part of the table.
        if (a.index > propertyCount) return Fail(S::Corrupt);
        const Property& q = properties[a.index - 1];
        if (a.essential) {
            // a1lx is only a hint about layer sizes, and the AVIF rules forbid marking it
            // essential.
            if (q.type == AvifFourCc("a1lx")) return Fail(S::Corrupt);
            if (!InList(kKnownTypes, q.type)) {
                unsupported = true;
                continue;
            }
        } else if (InList(kTransformativeTypes, q.type)) {
            return Fail(S::Corrupt);
        }
        if (q.type == AvifFourCc("a1op")) {
            p.hasOp = true;
            p.op = uint8_t(q.a);
        } else if (q.type == AvifFourCc("auxC")) {
            p.alpha = q.alpha;
        } else if (q.type == AvifFourCc("av1C")) {
            p.hasAv1c = true;
            p.depth = q.depth;
            p.mono = q.mono;
            p.sx = q.sx;
            p.sy = q.sy;
        } else if (q.type == AvifFourCc("clap")) {
            p.hasClap = true;
            std::memcpy(p.clap, q.clap, sizeof p.clap);
        } else if (q.type == AvifFourCc("colr")) {
            if (q.nclx) {
                p.hasNclx = true;
                p.primaries = q.primaries;
                p.transfer = q.transfer;
                p.matrix = q.matrix;
                p.fullRange = q.fullRange;
            }
        } else if (q.type == AvifFourCc("imir")) {
            p.mirror = uint8_t(q.a + 1);
        } else if (q.type == AvifFourCc("irot")) {
            p.rotation = uint8_t(q.a);
        } else if (q.type == AvifFourCc("ispe")) {
            if (!p.hasIspe) {
                p.hasIspe = true;
                p.width = q.a;
                p.height = q.b;
            }
        } else if (q.type == AvifFourCc("lsel")) {
            p.layer = uint16_t(q.a);
        }
    }
    if (unsupported) return Fail(S::UnsupportedFeature);
    return Ok();
}

// Appends the checked ranges of one item to out.Extents and makes ref name that run. The extent
// count carries on from call to call, so Run sets it to 0 before the first.
DecodeResult Reader::ItemExtents(uint32_t id, AvifExtentRef& ref) {
    const Located* l = FindLocated(id);
    if (!l) return Fail(S::Corrupt);
    if (l->count > kAvifMaxExtents - out.ExtentCount) return Fail(S::UnsupportedFeature);
    ref.First = out.ExtentCount;
    ref.Count = l->count;
    for (uint32_t e = 0; e < l->count; ++e) {
        AvifExtent x;
        QV_AVIF_TRY(FileExtent(*l, e, x));
        out.Extents[out.ExtentCount++] = x;
    }
    return Ok();
}

// Reads the small payload of a grid item, which may be split over several extents. 12 bytes hold
// the longest form: 4 leading bytes and two 32-bit sizes.
DecodeResult Reader::GridDescription(uint32_t id, uint32_t& rows, uint32_t& cols, uint32_t& w, uint32_t& h) const {
    const Located* l = FindLocated(id);
    if (!l) return Fail(S::Corrupt);
    uint8_t buf[12];
    uint32_t have = 0;
    for (uint32_t e = 0; e < l->count && have < sizeof buf; ++e) {
        AvifExtent x;
        QV_AVIF_TRY(FileExtent(*l, e, x));
        uint64_t take = x.Length < sizeof buf - have ? x.Length : sizeof buf - have;
        std::memcpy(buf + have, file.data + x.Offset, size_t(take));
        have += uint32_t(take);
    }
    // The cursor covers only the bytes gathered, so a short payload ends as Truncated instead of
    // reading the unset rest of the buffer.
    Cursor c{buf, have};
    uint32_t version, flags, r, k;
    if (!c.U8(version) || !c.U8(flags)) return Fail(S::Truncated);
    if (version != 0) return Fail(S::UnsupportedFeature);
    if (!c.U8(r) || !c.U8(k)) return Fail(S::Truncated);
    if (!((flags & 1) ? c.U32(w) && c.U32(h) : c.U16(w) && c.U16(h))) return Fail(S::Truncated);
    // Both counts are stored less one, so the byte 0 means one row and 255 means 256.
    rows = r + 1;
    cols = k + 1;
    return Ok();
}

// Collects the dimg targets of a grid in file order, which is the row by row order of the tiles.
// The count must match exactly and no item may serve twice. The caller provides room for the
// expected number.
DecodeResult Reader::GridTiles(uint32_t gridId, uint32_t* tiles, uint32_t expected) const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < referenceCount; ++i) {
        const Reference& r = references[i];
        if (r.type != AvifFourCc("dimg") || r.from != gridId) continue;
        if (n == expected) return Fail(S::Corrupt);
        for (uint32_t j = 0; j < n; ++j)
            if (tiles[j] == r.to) return Fail(S::Corrupt);
        tiles[n++] = r.to;
    }
    if (n != expected) return Fail(S::Corrupt);
    return Ok();
}

// Finds the first alpha auxiliary of an image. The auxl reference runs from the auxiliary to the
// image, so the image is matched as the target. Success with found false means there is none, and
// alphaId is then left unset.
DecodeResult Reader::AlphaCandidate(uint32_t id, bool& found, uint32_t& alphaId) const {
    found = false;
    for (uint32_t i = 0; i < referenceCount; ++i) {
        const Reference& r = references[i];
        if (r.type != AvifFourCc("auxl") || r.to != id) continue;
        Props p;
        DecodeResult res = ResolveItemProperties(r.from, p);
        if (!res.ok) {
            // An auxiliary that needs an unsupported property is passed over and the search goes
            // on; other failures end the read.
            if (res.code == S::UnsupportedFeature) continue;
            return res;
        }
        if (!p.alpha) continue;
        found = true;
        alphaId = r.from;
        return Ok();
    }
    return Ok();
}

// The code picks the row in the layout table of Run: 0 mono, 1 for 4:2:0, 2 for 4:2:2, 3 for
// 4:4:4. Vertical subsampling without horizontal has no row and is Corrupt.
DecodeResult ChromaCode(const Props& p, uint8_t& code) {
    if (p.mono) code = 0;
    else if (p.sx) code = p.sy ? 1 : 2;
    else if (p.sy) return Fail(S::Corrupt);
    else code = 3;
    return Ok();
}

// Needs the complete tables. It settles the tiles first, then size, crop and colour, then alpha,
// since alpha is checked against the colour tiles; the native layout comes last because it depends
// on all of them.
DecodeResult Reader::Run() {
    if (!haveMeta || !havePrimary || locatedCount == 0) return Fail(S::Corrupt);
    const Item* primaryItem = FindItem(primary);
    if (!primaryItem) return Fail(S::Corrupt);
    Props pp;
    QV_AVIF_TRY(ResolveItemProperties(primary, pp));
    if (!pp.hasIspe) return Fail(S::Corrupt);
    out.ImageWidth = pp.width;
    out.ImageHeight = pp.height;
    uint32_t tiles[kAvifMaxTiles];
    const bool isGrid = primaryItem->type == AvifFourCc("grid");
    if (isGrid) {
        uint32_t rows, cols, w, h;
        QV_AVIF_TRY(GridDescription(primary, rows, cols, w, h));
        // Must precede GridTiles, as the tile array holds no more than kAvifMaxTiles ids.
        if (uint64_t(rows) * cols > kAvifMaxTiles) return Fail(S::UnsupportedFeature);
        QV_AVIF_TRY(GridTiles(primary, tiles, rows * cols));
        if (w != pp.width || h != pp.height) return Fail(S::Corrupt);
        out.Rows = rows;
        out.Columns = cols;
    } else if (primaryItem->type == AvifFourCc("av01")) {
        tiles[0] = primary;
        out.Rows = out.Columns = 1;
    } else {
        return Fail(S::UnsupportedFeature);
    }
    out.TileCount = out.Rows * out.Columns;
    // The first tile sets the measure: the others must agree in size, depth, chroma, operating
    // point and layer, because the container keeps one value of each for the whole image.
    Props first;
    for (uint32_t t = 0; t < out.TileCount; ++t) {
        const Item* it = FindItem(tiles[t]);
        if (!it) return Fail(S::Corrupt);
        if (it->type != AvifFourCc("av01")) return Fail(S::UnsupportedFeature);
        Props tp;
        if (tiles[t] == primary) tp = pp;
        else QV_AVIF_TRY(ResolveItemProperties(tiles[t], tp));
        if (!tp.hasIspe || !tp.hasAv1c) return Fail(S::Corrupt);
        if (t == 0) {
            first = tp;
        } else if (tp.width != first.width || tp.height != first.height || tp.depth != first.depth ||
                   tp.mono != first.mono || tp.sx != first.sx || tp.sy != first.sy || tp.op != first.op ||
                   tp.layer != first.layer) {
            return Fail(S::Corrupt);
        }
    }
    out.TileWidth = first.width;
    out.TileHeight = first.height;
    uint32_t largest = out.ImageWidth;
    for (uint32_t v : {out.ImageHeight, out.TileWidth, out.TileHeight}) largest = v > largest ? v : largest;
    if (largest > 16384) return Fail(S::DimensionsOverBudget);
    QV_AVIF_TRY(ChromaCode(first, out.Chroma));
    // The tiles must reach the image edge, and one fewer must not. For a width of 1000 and tiles
    // of 512, two columns pass as 1024 >= 1000 and 512 < 1000; three fail because two already
    // cover it.
    auto covers = [](uint32_t n, uint32_t tile, uint32_t image) {
        return uint64_t(n) * tile >= image && uint64_t(n - 1) * tile < image;
    };
    if (out.TileWidth == 0 || out.TileHeight == 0 || out.ImageWidth == 0 || out.ImageHeight == 0 ||
        !covers(out.Columns, out.TileWidth, out.ImageWidth) || !covers(out.Rows, out.TileHeight, out.ImageHeight))
        return Fail(S::Corrupt);
    // With horizontal subsampling two columns share a chroma sample, so an odd tile width would
    // put a tile border inside one. The row test does the same for 4:2:0.
    if (out.Columns > 1 && (out.Chroma == 1 || out.Chroma == 2) && out.TileWidth % 2) return Fail(S::UnsupportedFeature);
    if (out.Rows > 1 && out.Chroma == 1 && out.TileHeight % 2) return Fail(S::UnsupportedFeature);

    out.CropX = out.CropY = 0;
    out.CropWidth = out.ImageWidth;
    out.CropHeight = out.ImageHeight;
    if (pp.hasClap) {
        const uint32_t wN = pp.clap[0], wD = pp.clap[1], hN = pp.clap[2], hD = pp.clap[3];
        // Offsets may be negative, so the raw words are reread as signed before widening.
        const int64_t xN = int32_t(pp.clap[4]), yN = int32_t(pp.clap[6]);
        const int64_t xD = pp.clap[5], yD = pp.clap[7];
        if (!wD || !hD || !xD || !yD || wN % wD || hN % hD) return Fail(S::Corrupt);
        const uint32_t cw = wN / wD, ch = hN / hD;
        if (!cw || !ch || cw > out.ImageWidth || ch > out.ImageHeight) return Fail(S::Corrupt);
        // The offset in clap runs from image centre to crop centre, so the left edge is (image -
        // crop) / 2 + xN / xD, put over 2 * xD to stay in integers. Image 100, crop 60 and offset
        // -10/1 give nx = 40 - 20 = 20, dx = 2 and a left edge of 10.
        const int64_t nx = xD * int64_t(out.ImageWidth - cw) + 2 * xN, dx = 2 * xD;
        const int64_t ny = yD * int64_t(out.ImageHeight - ch) + 2 * yN, dy = 2 * yD;
        // Only crops that start on a whole pixel are taken.
        if (nx % dx || ny % dy) return Fail(S::Corrupt);
        const int64_t cx = nx / dx, cy = ny / dy;
        if (cx < 0 || cy < 0 || cx + cw > out.ImageWidth || cy + ch > out.ImageHeight) return Fail(S::Corrupt);
        // An odd start would cut through a shared chroma sample, in columns for 4:2:0 and 4:2:2,
        // in rows for 4:2:0 alone.
        if ((cx % 2 && (out.Chroma == 1 || out.Chroma == 2)) || (cy % 2 && out.Chroma == 1))
            return Fail(S::UnsupportedFeature);
        out.CropX = uint32_t(cx);
        out.CropY = uint32_t(cy);
        out.CropWidth = cw;
        out.CropHeight = ch;
    }
    out.Rotation = pp.rotation;
    out.Mirror = pp.mirror;
    ImageHeaderInfo& info = out.Info;
    info = ImageHeaderInfo{};
    // Colour declared on the primary goes before that of the first tile; for a single image both
    // are the same item.
    const Props& colour = pp.hasNclx ? pp : first;
    if (colour.hasNclx) {
        info.ColourPrimaries = colour.primaries;
        info.TransferCharacteristics = colour.transfer;
        info.MatrixCoefficients = colour.matrix;
        info.FullRange = colour.fullRange;
    } else {
        // These differ from the defaults in Props by the matrix, 6 instead of 0, so the colour
        // fields of Props count only with hasNclx.
        info.ColourPrimaries = 1;
        info.TransferCharacteristics = 13;
        info.MatrixCoefficients = 6;
        info.FullRange = 1;
    }
    info.BitDepth = first.depth;
    out.OperatingPoint = first.op;
    out.Layer = first.layer;
    out.ExtentCount = 0;
    for (uint32_t t = 0; t < out.TileCount; ++t) QV_AVIF_TRY(ItemExtents(tiles[t], out.Colour[t]));

    // Alpha: one auxiliary for the whole primary, or one per grid tile.
    uint32_t alphaTiles[kAvifMaxTiles];
    bool hasAlpha = false, found = false;
    uint32_t alphaId = 0;
    QV_AVIF_TRY(AlphaCandidate(primary, found, alphaId));
    if (found) {
        // The prem reference runs from the image to its alpha item, the opposite direction to
        // auxl.
        info.AlphaPremultiplied = HasReference(AvifFourCc("prem"), primary, alphaId);
        if (!isGrid) {
            alphaTiles[0] = alphaId;
        } else {
            const Item* a = FindItem(alphaId);
            if (!a) return Fail(S::Corrupt);
            // The alpha of a grid has to be a grid of the same shape and size, so that alpha tile
            // t lies over colour tile t.
            if (a->type != AvifFourCc("grid")) return Fail(S::UnsupportedFeature);
            uint32_t rows, cols, w, h;
            QV_AVIF_TRY(GridDescription(alphaId, rows, cols, w, h));
            if (rows != out.Rows || cols != out.Columns || w != out.ImageWidth || h != out.ImageHeight)
                return Fail(S::UnsupportedFeature);
            QV_AVIF_TRY(GridTiles(alphaId, alphaTiles, out.TileCount));
        }
        hasAlpha = true;
    } else if (isGrid) {
        // Counts the tiles with their own alpha; it has to be all or none, since a mix is reported
        // as Corrupt.
        uint32_t with = 0;
        for (uint32_t t = 0; t < out.TileCount; ++t) {
            bool f = false;
            QV_AVIF_TRY(AlphaCandidate(tiles[t], f, alphaTiles[t]));
            with += f;
        }
        if (with != 0 && with != out.TileCount) return Fail(S::Corrupt);
        if (with) {
            hasAlpha = true;
            info.AlphaPremultiplied = HasReference(AvifFourCc("prem"), tiles[0], alphaTiles[0]);
        }
    }
    out.AlphaChroma = 0;
    if (hasAlpha) {
        for (uint32_t t = 0; t < out.TileCount; ++t) {
            const Item* a = FindItem(alphaTiles[t]);
            if (!a) return Fail(S::Corrupt);
            if (a->type != AvifFourCc("av01")) return Fail(S::UnsupportedFeature);
            Props ap;
            QV_AVIF_TRY(ResolveItemProperties(alphaTiles[t], ap));
            if (!ap.hasAv1c) return Fail(S::Corrupt);
            // An alpha item may lack ispe, but a declared size must equal the tile size. Its depth
            // must match the colour, because one native layout describes both.
            if ((ap.hasIspe && (ap.width != out.TileWidth || ap.height != out.TileHeight)) || ap.hasOp ||
                ap.layer != 0xFFFF || ap.depth != first.depth)
                return Fail(S::UnsupportedFeature);
            uint8_t code;
            QV_AVIF_TRY(ChromaCode(ap, code));
            if (t == 0) out.AlphaChroma = code;
            else if (code != out.AlphaChroma) return Fail(S::UnsupportedFeature);
            QV_AVIF_TRY(ItemExtents(alphaTiles[t], out.Alpha[t]));
        }
    }
    // The size after cropping but before rotation: a quarter turn does not swap the two here, it
    // shows only in Orientation.
    info.Width = out.CropWidth;
    info.Height = out.CropHeight;
    info.HasAlpha = hasAlpha;
    // Rows follow ChromaCode; columns add 1 for more than 8 bits and 2 for alpha. 10-bit 4:2:0
    // with alpha is row 1, column 3: yuva420p16.
    static const char* kLayouts[4][4] = {{"mono8", "mono16", "monoa8", "monoa16"},
                                         {"yuv420p8", "yuv420p16", "yuva420p8", "yuva420p16"},
                                         {"yuv422p8", "yuv422p16", "yuva422p8", "yuva422p16"},
                                         {"yuv444p8", "yuv444p16", "yuva444p8", "yuva444p16"}};
    uint8_t layout = 0;
    QV_AVIF_TRY(TargetLayoutByName(kLayouts[out.Chroma][(info.BitDepth == 8 ? 0 : 1) + (hasAlpha ? 2 : 0)], layout));
    info.NativeLayout = layout;
    // Rotation 1 with imir axis 0 gives index 1 * 3 + 1 = 4 and so orientation 7.
    info.Orientation = kOrientation[(out.Rotation & 3) * 3 + (out.Mirror > 2 ? 0 : out.Mirror)];
    return ValidateHeaderInfo(info);
}

}  // namespace

// On success the payload lies wholly inside bytes, which the box walks build on. A box of size 24
// at position 100 gives payload offset 108 and length 16.
DecodeResult ReadBoxHeader(SourceSpan bytes, uint64_t position, AvifBoxHeader& out) {
    if (position > bytes.size || bytes.size - position < 8) return Fail(S::Truncated);
    const uint8_t* d = bytes.data + position;
    uint64_t size = uint64_t(d[0]) << 24 | uint64_t(d[1]) << 16 | uint64_t(d[2]) << 8 | d[3];
    out.Type = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
    uint64_t header = 8;
    const uint64_t left = bytes.size - position;
    // A size of 1 means the real size follows as 64 bits after the type, making the header 16
    // bytes long.
    if (size == 1) {
        if (left < 16) return Fail(S::Truncated);
        size = 0;
        for (int i = 8; i < 16; ++i) size = size << 8 | d[i];
        // The size counts its own header, so a smaller value would make the payload length wrap.
        if (size < 16) return Fail(S::Corrupt);
        header = 16;
    } else if (size == 0) {
        // Size 0 runs to the end of the span passed in, which for a nested box is its parent, not
        // the file.
        size = left;
    } else if (size < 8) {
        return Fail(S::Corrupt);
    }
    if (size > left) return Fail(S::Truncated);
    out.PayloadOffset = position + header;
    out.PayloadLength = size - header;
    return Ok();
}

// Accepts the file when the major brand or any compatible brand is listed. Bytes 4 to 7 hold the
// minor version and are skipped; a tail shorter than 4 bytes is ignored.
bool AvifBrandsAccepted(const uint8_t* ftyp, uint64_t length) {
    static const char* kBrands[] = {"avif", "avis", "mif1", "miaf", "msf1"};
    auto listed = [&](const uint8_t* b) {
        for (const char* brand : kBrands)
            if (std::memcmp(b, brand, 4) == 0) return true;
        return false;
    };
    if (length < 4) return false;
    if (listed(ftyp)) return true;
    for (uint64_t at = 8; at + 4 <= length; at += 4)
        if (listed(ftyp + at)) return true;
    return false;
}

// Reports NotThisFormat until ftyp has been accepted, and more specific failures after that. The
// ftyp box must come first in the file.
DecodeResult ReadAvifContainer(SourceSpan bytes, AvifContainer& out) {
    out.Info = ImageHeaderInfo{};
    out.TileCount = out.ExtentCount = 0;
    AvifBoxHeader h;
    if (!bytes.data || !ReadBoxHeader(bytes, 0, h).ok || h.Type != AvifFourCc("ftyp") || h.PayloadLength <= 7 ||
        !AvifBrandsAccepted(bytes.data + h.PayloadOffset, h.PayloadLength))
        return Fail(S::NotThisFormat);
    Reader r(bytes, out);  // fixed tables on the stack: about 45 KiB
    DecodeResult result = Ok();
    // Other top-level boxes, such as mdat, are stepped over, but their headers must be sound: a
    // broken one fails the read even after a good meta.
    for (uint64_t pos = h.PayloadOffset + h.PayloadLength; pos < bytes.size && result.ok;) {
        AvifBoxHeader b;
        result = ReadBoxHeader(bytes, pos, b);
        if (!result.ok) break;
        pos = b.PayloadOffset + b.PayloadLength;
        // The span starts at the beginning of the file, so the payload offset already is the file
        // position ReadMeta needs.
        if (b.Type == AvifFourCc("meta") && !r.haveMeta) result = r.ReadMeta(Sub(bytes, b), b.PayloadOffset);
    }
    if (result.ok) result = r.Run();
    return result;
}

}  // namespace Oskeldar::Quorvane::Ui
