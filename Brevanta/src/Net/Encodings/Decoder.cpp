#include "Net/Encodings/Decoder.h"

#include <iconv.h>
#include <unicode/ucnv.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Encodings {
namespace {

#include "Net/Encodings/IndexCorrections.inc"

// Encoding ids: positions in the standard's table of encodings.
enum : std::uint8_t {
    kIbm866 = 2, kIso8859_2, kIso8859_3, kIso8859_4, kIso8859_5, kIso8859_6, kIso8859_7, kIso8859_8,
    kIso8859_8I, kIso8859_10, kIso8859_13, kIso8859_14, kIso8859_15, kIso8859_16, kKoi8R, kKoi8U, kMacintosh,
    kWindows874, kWindows1250, kWindows1251, kWindows1252_, kWindows1253, kWindows1254, kWindows1255,
    kWindows1256, kWindows1257, kWindows1258, kXMacCyrillic, kGbk, kGb18030, kBig5, kEucJp, kIso2022Jp,
    kShiftJis, kEucKr,
};
static_assert(kWindows1252_ == kWindows1252 && kEucKr + 1 == kReplacement);

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decoded code points into UTF-8, counting the errors.
struct Sink {
    std::string& out;
    std::uint64_t errors = 0;

    void Put(char32_t c) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    void Error() {
        ++errors;
        Put(kReplacementCharacter);
    }
};

bool IsAscii(unsigned b) noexcept { return b < 0x80; }
bool InRange(unsigned b, unsigned lo, unsigned hi) noexcept { return b >= lo && b <= hi; }

// ---- the byte tables ----

// One ICU converter asked for one byte sequence at a time: the single code point it gives,
// or 0 where it has no mapping (or gives more than one code point).
class IcuLookup {
public:
    explicit IcuLookup(const char* name) {
        UErrorCode e = U_ZERO_ERROR;
        converter_ = ucnv_open(name, &e);
        if (U_FAILURE(e)) {
            converter_ = nullptr;
            return;
        }
        ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    }
    ~IcuLookup() {
        if (converter_) ucnv_close(converter_);
    }
    IcuLookup(const IcuLookup&) = delete;
    IcuLookup& operator=(const IcuLookup&) = delete;

    char32_t Decode(std::initializer_list<unsigned char> bytes) {
        if (!converter_) return 0;
        ucnv_reset(converter_);
        const char* source = reinterpret_cast<const char*>(bytes.begin());
        UChar units[4];
        UChar* target = units;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_toUnicode(converter_, &target, units + 4, &source, reinterpret_cast<const char*>(bytes.end()), nullptr,
                       true, &e);
        if (U_FAILURE(e)) return 0;
        const std::ptrdiff_t n = target - units;
        if (n == 1 && !InRange(units[0], 0xD800, 0xDFFF)) return units[0];
        if (n == 2 && InRange(units[0], 0xD800, 0xDBFF) && InRange(units[1], 0xDC00, 0xDFFF))
            return 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
        return 0;
    }

private:
    UConverter* converter_ = nullptr;
};

template <std::size_t N>
void Correct(std::vector<char32_t>& index, const IndexCorrection (&fixes)[N]) {
    for (const IndexCorrection& f : fixes)
        if (f.pointer < index.size()) index[f.pointer] = f.codePoint;
}

// The ICU converter (canonical names, so an alias table change cannot swap them) whose
// table matches the standard's index for bytes 0x80 to 0xFF, with the corrections where
// none matches whole.
struct SingleByteSource {
    std::uint8_t id;
    const char* converter;
};
constexpr SingleByteSource kSingleByteSources[] = {
    {kIbm866, "ibm-866_P100-1995"},       {kIso8859_2, "ibm-912_P100-1995"},    {kIso8859_3, "ibm-913_P100-2000"},
    {kIso8859_4, "ibm-914_P100-1995"},    {kIso8859_5, "ibm-915_P100-1995"},    {kIso8859_6, "ibm-1089_P100-1995"},
    {kIso8859_7, "ibm-9005_X110-2007"},   {kIso8859_8, "ibm-5012_P100-1999"},   {kIso8859_8I, "ibm-5012_P100-1999"},
    {kIso8859_10, "iso-8859_10-1998"},    {kIso8859_13, "ibm-921_P100-1995"},   {kIso8859_14, "iso-8859_14-1998"},
    {kIso8859_15, "ibm-923_P100-1998"},   {kKoi8R, "ibm-878_P100-1996"},        {kKoi8U, "ibm-1168_P100-2002"},
    {kMacintosh, "macos-0_2-10.2"},       {kWindows874, "ibm-1162_P100-1999"},  {kWindows1250, "ibm-5346_P100-1998"},
    {kWindows1251, "ibm-5347_P100-1998"}, {kWindows1252, "ibm-5348_P100-1997"}, {kWindows1253, "ibm-5349_P100-1998"},
    {kWindows1254, "ibm-5350_P100-1998"}, {kWindows1255, "ibm-9447_P100-2002"}, {kWindows1256, "ibm-9448_X100-2005"},
    {kWindows1257, "ibm-9449_P100-2002"}, {kWindows1258, "ibm-5354_P100-1998"}, {kXMacCyrillic, "macos-7_3-10.2"},
};

// ISO-8859-16 through iconv: its one code point for a byte, or 0.
char32_t IconvByte(iconv_t cd, unsigned char byte) {
    char in[1] = {char(byte)};
    unsigned char out[8];
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    std::size_t il = 1, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == std::size_t(-1) || sizeof out - ol != 4) return 0;
    return char32_t(out[0]) | char32_t(out[1]) << 8 | char32_t(out[2]) << 16 | char32_t(out[3]) << 24;
}

std::vector<char32_t> BuildSingleByte(std::uint8_t id) {
    std::vector<char32_t> index(128, 0);
    if (id == kIso8859_16) {
        const iconv_t cd = iconv_open("UTF-32LE", "ISO-8859-16");
        if (cd == iconv_t(-1)) return index;
        for (unsigned b = 0x80; b <= 0xFF; ++b) index[b - 0x80] = IconvByte(cd, static_cast<unsigned char>(b));
        iconv_close(cd);
        return index;
    }
    for (const SingleByteSource& s : kSingleByteSources) {
        if (s.id != id) continue;
        IcuLookup icu(s.converter);
        for (unsigned b = 0x80; b <= 0xFF; ++b) index[b - 0x80] = icu.Decode({static_cast<unsigned char>(b)});
    }
    if (id == kKoi8U) Correct(index, kKoi8uCorrections);
    if (id == kWindows1253) Correct(index, kWindows1253Corrections);
    if (id == kWindows1255) Correct(index, kWindows1255Corrections);
    return index;
}

const std::vector<char32_t>& SingleByteIndex(std::uint8_t id) {
    static std::array<std::once_flag, kEncodingCount + 1> once;
    static std::array<std::vector<char32_t>, kEncodingCount + 1> tables;
    std::call_once(once[id], [id] { tables[id] = BuildSingleByte(id); });
    return tables[id];
}

// A two-byte index read through an ICU converter: each pointer from `first` on asked as
// the lead and trail bytes `bytesOf` gives it.
template <class BytesOf>
std::vector<char32_t> ReadIndex(const char* converter, unsigned size, unsigned first, BytesOf bytesOf) {
    std::vector<char32_t> v(size, 0);
    IcuLookup icu(converter);
    for (unsigned p = first; p < size; ++p) {
        const std::pair<unsigned, unsigned> b = bytesOf(p);
        v[p] = icu.Decode({static_cast<unsigned char>(b.first), static_cast<unsigned char>(b.second)});
    }
    return v;
}

// The trail byte of a column whose trail bytes skip from 0x7E to `after`.
unsigned Trail(unsigned column, unsigned after) noexcept { return column < 0x3F ? 0x40 + column : after - 0x3F + column; }

// Index jis0208 at pointer (lead - 0xA1) * 94 + trail - 0xA1, read through ICU's EUC-JP;
// index jis0212 through the same converter after 0x8F.
const std::vector<char32_t>& Jis0208() {
    static const std::vector<char32_t> index =
        ReadIndex("euc-jp-2007", 94 * 94, 0, [](unsigned p) { return std::pair{0xA1 + p / 94, 0xA1 + p % 94}; });
    return index;
}
const std::vector<char32_t>& Jis0212() {
    static const std::vector<char32_t> index = [] {
        std::vector<char32_t> v(94 * 94);
        IcuLookup icu("euc-jp-2007");
        for (unsigned p = 0; p < v.size(); ++p)
            v[p] = icu.Decode(
                {0x8F, static_cast<unsigned char>(0xA1 + p / 94), static_cast<unsigned char>(0xA1 + p % 94)});
        Correct(v, kJis0212Corrections);
        return v;
    }();
    return index;
}

// Shift_JIS's view of index jis0208 (pointers 0 to 11279, with IBM's and NEC's rows), read
// through ICU's Windows-compatible Shift_JIS, whose table matches the standard's.
const std::vector<char32_t>& ShiftJisIndex() {
    static const std::vector<char32_t> index = ReadIndex("ibm-943_P15A-2003", 60 * 188, 0, [](unsigned p) {
        const unsigned lead = p / 188;
        return std::pair{lead < 0x1F ? 0x81 + lead : 0xC1 + lead, Trail(p % 188, 0x80)};
    });
    return index;
}

// Index gb18030's two-byte part (pointer (lead - 0x81) * 190 + trail - offset).
const std::vector<char32_t>& Gb18030Index() {
    static const std::vector<char32_t> index = [] {
        std::vector<char32_t> v =
            ReadIndex("gb18030", 126 * 190, 0, [](unsigned p) { return std::pair{0x81 + p / 190, Trail(p % 190, 0x80)}; });
        Correct(v, kGb18030Corrections);
        return v;
    }();
    return index;
}

// Index Big5 (pointer (lead - 0x81) * 157 + trail - offset) through ICU's Big5-HKSCS:2008.
const std::vector<char32_t>& Big5Index() {
    static const std::vector<char32_t> index = [] {
        std::vector<char32_t> v = ReadIndex("ibm-1375_P100-2008", 126 * 157, 942,
                                            [](unsigned p) { return std::pair{0x81 + p / 157, Trail(p % 157, 0xA1)}; });
        Correct(v, kBig5Corrections);
        return v;
    }();
    return index;
}

// Index EUC-KR (pointer (lead - 0x81) * 190 + trail - 0x41) through ICU's Windows code page
// 949; its user-defined rows (0xC9 and 0xFE), private use in ICU, have no entry in the standard.
const std::vector<char32_t>& EucKrIndex() {
    static const std::vector<char32_t> index = [] {
        std::vector<char32_t> v = ReadIndex("windows-949-2000", 126 * 190, 0,
                                            [](unsigned p) { return std::pair{0x81 + p / 190, 0x41 + p % 190}; });
        for (char32_t& c : v)
            if (InRange(c, 0xE000, 0xF8FF)) c = 0;
        return v;
    }();
    return index;
}

char32_t At(const std::vector<char32_t>& index, unsigned pointer) noexcept {
    return pointer < index.size() ? index[pointer] : 0;
}

// ---- the decoders, each as the standard writes it ----

using Bytes = std::span<const unsigned char>;

// The end of a character after its lead byte: its code point, or (0) an error after
// which an ASCII byte that ended it is read again. True when the caller steps back.
bool PutOrError(Sink& s, char32_t c, unsigned last) {
    if (c) {
        s.Put(c);
        return false;
    }
    s.Error();
    return IsAscii(last);
}

// Shift_JIS's, Big5's and EUC-KR's shape: ASCII, a byte `single` decodes alone (0 for an
// error), or a lead byte and one more, whose code point `pair`(lead, byte, sink) gives (it
// may put code points before it).
template <class IsLead, class Single, class Pair>
void DecodeLeadAndTrail(Bytes in, Sink& s, IsLead isLead, Single single, Pair pair) {
    unsigned lead = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned b = in[i];
        if (lead != 0) {
            const unsigned l = lead;
            lead = 0;
            if (PutOrError(s, pair(l, b, s), b)) --i;
            continue;
        }
        if (IsAscii(b)) s.out.push_back(char(b));
        else if (isLead(b)) lead = b;
        else if (const char32_t c = single(b)) s.Put(c);
        else s.Error();
    }
    if (lead != 0) s.Error();
}
bool From0x81To0xFE(unsigned b) { return InRange(b, 0x81, 0xFE); }
char32_t NoSingleByte(unsigned) { return 0; }

void DecodeUtf8(Bytes in, Sink& s) {
    char32_t cp = 0;
    unsigned needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned b = in[i];
        if (needed == 0) {
            if (IsAscii(b)) {
                s.out.push_back(char(b));
            } else if (InRange(b, 0xC2, 0xDF)) {
                needed = 1;
                cp = b & 0x1F;
            } else if (InRange(b, 0xE0, 0xEF)) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                cp = b & 0xF;
            } else if (InRange(b, 0xF0, 0xF4)) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                cp = b & 0x7;
            } else {
                s.Error();
            }
            continue;
        }
        if (!InRange(b, lower, upper)) {
            cp = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            --i;  // the byte starts again
            s.Error();
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        cp = cp << 6 | (b & 0x3F);
        if (++seen != needed) continue;
        s.Put(cp);
        cp = 0;
        needed = seen = 0;
    }
    if (needed != 0) s.Error();
}

void DecodeSingleByte(std::uint8_t id, Bytes in, Sink& s) {
    const std::vector<char32_t>& index = SingleByteIndex(id);
    for (const unsigned char b : in) {
        if (IsAscii(b)) {
            s.out.push_back(char(b));
        } else if (const char32_t c = index[b - 0x80]) {
            s.Put(c);
        } else {
            s.Error();
        }
    }
}

void DecodeXUserDefined(Bytes in, Sink& s) {
    for (const unsigned char b : in) s.Put(IsAscii(b) ? b : 0xF780 + b - 0x80);
}

// GBK decodes as gb18030: the two differ only when encoding.
void DecodeGb18030(Bytes in, Sink& s) {
    const std::vector<char32_t>& index = Gb18030Index();
    std::unique_ptr<IcuLookup> ranges;  // four-byte sequences, through ICU's ranges
    unsigned first = 0, second = 0, third = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned b = in[i];
        if (third != 0) {
            if (!InRange(b, 0x30, 0x39)) {
                i -= 3;  // second, third and this byte start again
                first = second = third = 0;
                s.Error();
                continue;
            }
            const unsigned pointer = (((first - 0x81) * 10 + second - 0x30) * 126 + third - 0x81) * 10 + b - 0x30;
            char32_t c = 0;
            if (pointer == 7457) {
                c = 0xE7C7;
            } else if (pointer <= 39419 || InRange(pointer, 189000, 1237575)) {
                if (!ranges) ranges = std::make_unique<IcuLookup>("gb18030");
                c = ranges->Decode({static_cast<unsigned char>(first), static_cast<unsigned char>(second),
                                    static_cast<unsigned char>(third), static_cast<unsigned char>(b)});
            }
            first = second = third = 0;
            if (c) s.Put(c);
            else s.Error();
            continue;
        }
        if (second != 0) {
            if (InRange(b, 0x81, 0xFE)) {
                third = b;
                continue;
            }
            i -= 2;  // second and this byte start again
            first = second = 0;
            s.Error();
            continue;
        }
        if (first != 0) {
            if (InRange(b, 0x30, 0x39)) {
                second = b;
                continue;
            }
            const unsigned lead = first;
            first = 0;
            char32_t c = 0;
            if (InRange(b, 0x40, 0x7E) || InRange(b, 0x80, 0xFE))
                c = At(index, (lead - 0x81) * 190 + b - (b < 0x7F ? 0x40 : 0x41));
            if (PutOrError(s, c, b)) --i;
            continue;
        }
        if (IsAscii(b)) s.out.push_back(char(b));
        else if (b == 0x80) s.Put(0x20AC);
        else if (InRange(b, 0x81, 0xFE)) first = b;
        else s.Error();
    }
    if (first != 0 || second != 0 || third != 0) s.Error();
}

void DecodeBig5(Bytes in, Sink& s) {
    const std::vector<char32_t>& index = Big5Index();
    DecodeLeadAndTrail(in, s, From0x81To0xFE, NoSingleByte, [&index](unsigned lead, unsigned b, Sink& out) -> char32_t {
        if (!InRange(b, 0x40, 0x7E) && !InRange(b, 0xA1, 0xFE)) return 0;
        const unsigned pointer = (lead - 0x81) * 157 + b - (b < 0x7F ? 0x40 : 0x62);
        // The four pointers that decode to a letter and a combining mark.
        const char32_t letter = pointer == 1133 || pointer == 1135 ? 0xCA : pointer == 1164 || pointer == 1166 ? 0xEA : 0;
        if (!letter) return At(index, pointer);
        out.Put(letter);
        return pointer == 1133 || pointer == 1164 ? 0x304 : 0x30C;
    });
}

void DecodeEucJp(Bytes in, Sink& s) {
    bool jis0212 = false;
    unsigned lead = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned b = in[i];
        if (lead == 0x8E && InRange(b, 0xA1, 0xDF)) {
            lead = 0;
            s.Put(0xFF61 - 0xA1 + b);
            continue;
        }
        if (lead == 0x8F && InRange(b, 0xA1, 0xFE)) {
            jis0212 = true;
            lead = b;
            continue;
        }
        if (lead != 0) {
            const unsigned l = lead;
            lead = 0;
            char32_t c = 0;
            if (InRange(l, 0xA1, 0xFE) && InRange(b, 0xA1, 0xFE))
                c = At(jis0212 ? Jis0212() : Jis0208(), (l - 0xA1) * 94 + b - 0xA1);
            jis0212 = false;
            if (PutOrError(s, c, b)) --i;
            continue;
        }
        if (IsAscii(b)) s.out.push_back(char(b));
        else if (b == 0x8E || b == 0x8F || InRange(b, 0xA1, 0xFE)) lead = b;
        else s.Error();
    }
    if (lead != 0) s.Error();
}

void DecodeIso2022Jp(Bytes in, Sink& s) {
    enum State : std::uint8_t { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
    State state = Ascii, outputState = Ascii;
    unsigned lead = 0;
    bool output = false;
    const std::vector<char32_t>& jis0208 = Jis0208();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const unsigned b = in[i];
        switch (state) {
            case Ascii:
            case Roman:
            case Katakana:
            case LeadByte:
                if (b == 0x1B) {
                    state = EscapeStart;
                    continue;
                }
                output = false;
                if (state == Ascii && IsAscii(b) && b != 0x0E && b != 0x0F) s.out.push_back(char(b));
                else if (state == Roman && b == 0x5C) s.Put(0xA5);
                else if (state == Roman && b == 0x7E) s.Put(0x203E);
                else if (state == Roman && IsAscii(b) && b != 0x0E && b != 0x0F) s.out.push_back(char(b));
                else if (state == Katakana && InRange(b, 0x21, 0x5F)) s.Put(0xFF61 - 0x21 + b);
                else if (state == LeadByte && InRange(b, 0x21, 0x7E)) lead = b, state = TrailByte;
                else s.Error();
                continue;
            case TrailByte:
                if (b == 0x1B) {
                    state = EscapeStart;
                    s.Error();
                    continue;
                }
                state = LeadByte;
                if (InRange(b, 0x21, 0x7E)) {
                    if (const char32_t c = At(jis0208, (lead - 0x21) * 94 + b - 0x21)) {
                        s.Put(c);
                        continue;
                    }
                }
                s.Error();
                continue;
            case EscapeStart:
                if (b == 0x24 || b == 0x28) {
                    lead = b;
                    state = Escape;
                    continue;
                }
                --i;  // the byte starts again
                output = false;
                state = outputState;
                s.Error();
                continue;
            case Escape: {
                const unsigned l = lead;
                lead = 0;
                bool known = true;
                State next = Ascii;
                if (l == 0x28 && b == 0x42) next = Ascii;
                else if (l == 0x28 && b == 0x4A) next = Roman;
                else if (l == 0x28 && b == 0x49) next = Katakana;
                else if (l == 0x24 && (b == 0x40 || b == 0x42)) next = LeadByte;
                else known = false;
                if (known) {
                    state = outputState = next;
                    const bool wasOutput = output;
                    output = true;
                    if (wasOutput) s.Error();  // two escapes with nothing between them
                    continue;
                }
                i -= 2;  // the escape's two bytes after ESC start again
                output = false;
                state = outputState;
                s.Error();
                continue;
            }
        }
    }
    // Ending inside a character or an escape is an error; an escape's second byte then
    // counts in the state before the escape.
    if (state == TrailByte || state == EscapeStart) s.Error();
    if (state == Escape) {
        s.Error();
        if (outputState == Ascii || outputState == Roman) s.out.push_back(char(lead));
        else if (outputState == Katakana) s.Put(0xFF61 - 0x21 + lead);
        else s.Error();  // a lead byte with no trail
    }
}

void DecodeShiftJis(Bytes in, Sink& s) {
    const std::vector<char32_t>& index = ShiftJisIndex();
    DecodeLeadAndTrail(
        in, s, [](unsigned b) { return InRange(b, 0x81, 0x9F) || InRange(b, 0xE0, 0xFC); },
        [](unsigned b) -> char32_t { return b == 0x80 ? 0x80 : InRange(b, 0xA1, 0xDF) ? 0xFF61 - 0xA1 + b : 0; },
        [&index](unsigned lead, unsigned b, Sink&) -> char32_t {
            if (!InRange(b, 0x40, 0x7E) && !InRange(b, 0x80, 0xFC)) return 0;
            const unsigned pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + b - (b < 0x7F ? 0x40 : 0x41);
            // The user-defined rows, private use by formula.
            return InRange(pointer, 8836, 10715) ? 0xE000 - 8836 + pointer : At(index, pointer);
        });
}

void DecodeEucKr(Bytes in, Sink& s) {
    const std::vector<char32_t>& index = EucKrIndex();
    DecodeLeadAndTrail(in, s, From0x81To0xFE, NoSingleByte, [&index](unsigned lead, unsigned b, Sink&) -> char32_t {
        return InRange(b, 0x41, 0xFE) ? At(index, (lead - 0x81) * 190 + b - 0x41) : 0;
    });
}

void DecodeUtf16(Bytes in, bool bigEndian, Sink& s) {
    char32_t leadSurrogate = 0;
    std::size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        const char32_t unit = bigEndian ? char32_t(in[i]) << 8 | in[i + 1] : char32_t(in[i + 1]) << 8 | in[i];
        if (leadSurrogate != 0) {
            const char32_t l = leadSurrogate;
            leadSurrogate = 0;
            if (InRange(unit, 0xDC00, 0xDFFF)) {
                s.Put(0x10000 + ((l - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            i -= 2;  // the unit starts again
            s.Error();
            continue;
        }
        if (InRange(unit, 0xD800, 0xDBFF)) leadSurrogate = unit;
        else if (InRange(unit, 0xDC00, 0xDFFF)) s.Error();
        else s.Put(unit);
    }
    if (leadSurrogate != 0 || i < in.size()) s.Error();
}

}  // namespace

ByteOrderMark SniffByteOrderMark(std::span<const unsigned char> b) noexcept {
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return {kUtf8, 3};
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return {kUtf16Be, 2};
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return {kUtf16Le, 2};
    return {};
}

std::uint64_t DecodeToUtf8(std::uint8_t id, std::span<const unsigned char> bytes, std::string& out) {
    Sink s{out};
    out.reserve(out.size() + bytes.size() + bytes.size() / 2);
    switch (id) {
        case kGbk:
        case kGb18030: DecodeGb18030(bytes, s); break;
        case kBig5: DecodeBig5(bytes, s); break;
        case kEucJp: DecodeEucJp(bytes, s); break;
        case kIso2022Jp: DecodeIso2022Jp(bytes, s); break;
        case kShiftJis: DecodeShiftJis(bytes, s); break;
        case kEucKr: DecodeEucKr(bytes, s); break;
        case kReplacement:
            if (!bytes.empty()) s.Error();  // the whole stream is one error
            break;
        case kUtf16Be: DecodeUtf16(bytes, true, s); break;
        case kUtf16Le: DecodeUtf16(bytes, false, s); break;
        case kXUserDefined: DecodeXUserDefined(bytes, s); break;
        default:
            if (id >= kIbm866 && id <= kXMacCyrillic) DecodeSingleByte(id, bytes, s);
            else DecodeUtf8(bytes, s);
            break;
    }
    return s.errors;
}

std::uint8_t DecodeWithByteOrderMark(std::uint8_t fallback, std::span<const unsigned char> bytes, std::string& out) {
    const ByteOrderMark bom = SniffByteOrderMark(bytes);
    const std::uint8_t id = bom.encoding ? bom.encoding : fallback;
    DecodeToUtf8(id, bytes.subspan(bom.length), out);
    return id;
}

}  // namespace Oskeldar::Brevanta::Encodings
