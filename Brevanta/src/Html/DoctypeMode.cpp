/*
 * Chooses a document mode from the fields of a DOCTYPE and gives each mode a printable name. The
 * decision is a chain of tests in which the first match returns, so their order carries meaning:
 * the quirks tests on the public and system identifiers come before the limited-quirks ones.
 * Constant tables of whole identifiers and of prefixes feed the chain, and no state is kept
 * between calls.
 */
#include "Html/DoctypeMode.h"

#include "Host/AsciiText.h"

namespace Oskeldar::Brevanta::Html {
namespace {

using Quorvane::EqualsIgnoreAsciiCase;
using Quorvane::StartsWithIgnoreAsciiCase;

// The identifier lists of the HTML Living Standard, "The initial insertion mode"
// (13.2.6.4.1), compared ASCII case-insensitively as it requires.
constexpr std::string_view kQuirksPublicIds[] = {
    "-//W3O//DTD W3 HTML Strict 3.0//EN//",
    "-/W3C/DTD HTML 4.0 Transitional/EN",
    "HTML",
};

// Each entry ends in "//", so the language part behind it does not matter: "-//W3C//DTD HTML
// 3.2//EN" matches the "HTML 3.2//" entry, while "HTML 3.2 Final//EN" needs the entry of its own.
constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//Silmaril//dtd html Pro v0r11 19970101//",
    "-//AS//DTD HTML 3.0 asWedit + extensions//",
    "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
    "-//IETF//DTD HTML 2.0 Level 1//",
    "-//IETF//DTD HTML 2.0 Level 2//",
    "-//IETF//DTD HTML 2.0 Strict Level 1//",
    "-//IETF//DTD HTML 2.0 Strict Level 2//",
    "-//IETF//DTD HTML 2.0 Strict//",
    "-//IETF//DTD HTML 2.0//",
    "-//IETF//DTD HTML 2.1E//",
    "-//IETF//DTD HTML 3.0//",
    "-//IETF//DTD HTML 3.2 Final//",
    "-//IETF//DTD HTML 3.2//",
    "-//IETF//DTD HTML 3//",
    "-//IETF//DTD HTML Level 0//",
    "-//IETF//DTD HTML Level 1//",
    "-//IETF//DTD HTML Level 2//",
    "-//IETF//DTD HTML Level 3//",
    "-//IETF//DTD HTML Strict Level 0//",
    "-//IETF//DTD HTML Strict Level 1//",
    "-//IETF//DTD HTML Strict Level 2//",
    "-//IETF//DTD HTML Strict Level 3//",
    "-//IETF//DTD HTML Strict//",
    "-//IETF//DTD HTML//",
    "-//Metrius//DTD Metrius Presentational//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
    "-//Netscape Comm. Corp.//DTD HTML//",
    "-//Netscape Comm. Corp.//DTD Strict HTML//",
    "-//O'Reilly and Associates//DTD HTML 2.0//",
    "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
    "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
    "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
    "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//",
    "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
    "-//Spyglass//DTD HTML 2.0 Extended//",
    "-//Sun Microsystems Corp.//DTD HotJava HTML//",
    "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
    "-//W3C//DTD HTML 3 1995-03-24//",
    "-//W3C//DTD HTML 3.2 Draft//",
    "-//W3C//DTD HTML 3.2 Final//",
    "-//W3C//DTD HTML 3.2//",
    "-//W3C//DTD HTML 3.2S Draft//",
    "-//W3C//DTD HTML 4.0 Frameset//",
    "-//W3C//DTD HTML 4.0 Transitional//",
    "-//W3C//DTD HTML Experimental 19960712//",
    "-//W3C//DTD HTML Experimental 970421//",
    "-//W3C//DTD W3 HTML//",
    "-//W3O//DTD W3 HTML 3.0//",
    "-//WebTechs//DTD Mozilla HTML 2.0//",
    "-//WebTechs//DTD Mozilla HTML//",
};

// Compared as a whole, not as a prefix, and tested even when there is no public identifier.
constexpr std::string_view kQuirksSystemId = "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd";

// Quirks without a system identifier, limited-quirks with one.
constexpr std::string_view kHtml401Prefixes[] = {
    "-//W3C//DTD HTML 4.01 Frameset//",
    "-//W3C//DTD HTML 4.01 Transitional//",
};

// These give limited-quirks with or without a system identifier, unless that identifier is
// kQuirksSystemId, which is tested earlier.
constexpr std::string_view kLimitedQuirksPublicPrefixes[] = {
    "-//W3C//DTD XHTML 1.0 Frameset//",
    "-//W3C//DTD XHTML 1.0 Transitional//",
};

// Taking the table by reference lets N be deduced, so entries can be added without a separate
// count to keep in step.
template <std::size_t N>
bool StartsWithAny(std::string_view id, const std::string_view (&prefixes)[N]) noexcept {
    for (std::string_view p : prefixes)
        if (StartsWithIgnoreAsciiCase(id, p)) return true;
    return false;
}

}  // namespace

DocumentMode DoctypeDocumentMode(const DoctypeFields& d) noexcept {
    // The name test is case-sensitive and relies on the lower-casing noted in DoctypeFields;
    // "HTML" would end here as quirks.
    if (d.forceQuirks || !d.hasName || d.name != "html") return DocumentMode::Quirks;
    // A missing identifier matches no entry; an empty one is compared like any other.
    const std::string_view pub = d.hasPublicId ? d.publicId : std::string_view();
    if (d.hasPublicId) {
        for (std::string_view id : kQuirksPublicIds)
            if (EqualsIgnoreAsciiCase(pub, id)) return DocumentMode::Quirks;
        if (StartsWithAny(pub, kQuirksPublicPrefixes)) return DocumentMode::Quirks;
    }
    // Must stay ahead of the limited-quirks tests: an XHTML 1.0 Transitional public identifier
    // together with this system identifier is quirks.
    if (d.hasSystemId && EqualsIgnoreAsciiCase(d.systemId, kQuirksSystemId)) return DocumentMode::Quirks;
    if (d.hasPublicId) {
        // "-//W3C//DTD HTML 4.01 Transitional//EN" alone returns quirks here; with a system
        // identifier, even an empty one, it falls through to the last test of this block and
        // returns limited-quirks.
        if (!d.hasSystemId && StartsWithAny(pub, kHtml401Prefixes)) return DocumentMode::Quirks;
        if (StartsWithAny(pub, kLimitedQuirksPublicPrefixes)) return DocumentMode::LimitedQuirks;
        if (d.hasSystemId && StartsWithAny(pub, kHtml401Prefixes)) return DocumentMode::LimitedQuirks;
    }
    // A plain "html" DOCTYPE without identifiers ends here.
    return DocumentMode::NoQuirks;
}

const char* DocumentModeName(DocumentMode mode) noexcept {
    // The default branch covers NoQuirks and any value outside the enumeration, so the result is
    // never null.
    switch (mode) {
        case DocumentMode::LimitedQuirks: return "limited-quirks";
        case DocumentMode::Quirks: return "quirks";
        default: return "no-quirks";
    }
}

}  // namespace Oskeldar::Brevanta::Html
