#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Core/Error.h"
#include "Core/Status.h"

namespace {
using namespace Oskeldar::Brevanta::Core;

struct NamedCode {
    int code;
    const char* name;
};

// Every code with its number, written out independently of the library's table.
constexpr NamedCode kCodes[] = {
    {0, "NoError"},
    {1, "Truncated"},
    {2, "TrailingBytes"},
    {3, "BufferTooSmall"},
    {4, "NonMinimalVarint"},
    {5, "VarintOutOfRange"},
    {6, "TimeOutOfRange"},
    {7, "ZeroIdInsideValue"},
    {8, "DuplicateField"},
    {9, "TimeDeltaBeforeDate"},
    {10, "IndexOutOfTable"},
    {11, "UnassignedBitSet"},
    {12, "HeaderBlockTooLarge"},
    {13, "FieldValueTooLarge"},
    {14, "TooManyNamedFields"},
    {15, "AtomTableFull"},
    {16, "LengthOverBudget"},
    {17, "CountOverBudget"},
    {18, "ArenaFull"},
    {19, "NotInTable"},
    {20, "SchemaCannotRepresent"},
    {21, "InvalidFieldName"},
    {22, "ConnectionSpecificField"},
    {23, "InvalidStatusCode"},
    {24, "InvalidMethod"},
    {25, "InvalidGenericType"},
    {26, "InvalidStructure"},
    {27, "InvalidDecimal"},
    {28, "InvalidUtf8"},
    {29, "StructuredFieldSyntax"},
    {30, "IntegerOutOfRange"},
    {31, "DecimalOutOfRange"},
    {32, "InvalidString"},
    {33, "InvalidToken"},
    {34, "InvalidKey"},
    {35, "InvalidByteSequence"},
    {36, "InvalidBoolean"},
    {37, "InvalidDate"},
    {38, "InvalidDisplayString"},
    {39, "InvalidHttpDate"},
    {40, "HttpDateOutOfRange"},
    {41, "InvalidBase64Character"},
    {42, "InvalidBase64Padding"},
    {43, "InvalidBase64Length"},
    {44, "NonZeroBase64PadBits"},
    {45, "InvalidAddress"},
    {46, "UnsupportedAddressFamily"},
    {47, "AddressInUse"},
    {48, "NameNotResolved"},
    {49, "ConnectionRefused"},
    {50, "ConnectionReset"},
    {51, "ConnectionClosed"},
    {52, "NetworkUnreachable"},
    {53, "TimedOut"},
    {54, "SocketFailed"},
    {55, "InvalidContentLength"},
    {56, "ConflictingContentLength"},
    {57, "InvalidTransferEncoding"},
    {58, "InvalidChunk"},
    {59, "ResponseIncomplete"},
    {60, "TooManyRedirects"},
    {61, "InvalidRedirect"},
    {62, "UnsupportedScheme"},
    {63, "ContentCodingUnsupported"},
    {64, "ContentCorrupt"},
    {65, "ContentWindowTooLarge"},
    {66, "DecodedContentOverBudget"},
    {67, "ContentRatioOverBudget"},
    {68, "StableOutputMoved"},
    {69, "TlsWrongMode"},
    {70, "TlsNotEstablished"},
    {71, "TlsClosed"},
    {72, "TlsKeysNotReady"},
    {73, "TlsHandshakeFailed"},
    {74, "TlsAlertReceived"},
    {75, "TlsBadRecord"},
    {76, "TlsCertificateUntrusted"},
    {77, "TlsCertificateExpired"},
    {78, "TlsCertificateNameMismatch"},
    {79, "TlsCertificateRevoked"},
    {80, "TlsCertificateInvalid"},
    {81, "TlsEchRejected"},
    {82, "TlsTicketInvalid"},
    {83, "TlsLibraryFailure"},
    {84, "AeadKeyLength"},
    {85, "AeadNonceLength"},
    {86, "AeadAuthenticationFailed"},
    {87, "HpackInvalidIndex"},
    {88, "HpackInvalidInteger"},
    {89, "HpackInvalidHuffman"},
    {90, "HpackInvalidTableSize"},
    {91, "HpackHeaderListTooLarge"},
    {92, "Http2ProtocolError"},
    {93, "Http2FrameSizeError"},
    {94, "Http2FlowControlError"},
    {95, "Http2MalformedMessage"},
    {96, "Http2StreamReset"},
    {97, "Http2GoAway"},
    {98, "Http2EnhanceYourCalm"},
    {99, "QuicTransportError"},
    {100, "QuicVersionUnsupported"},
    {101, "QuicStreamClosed"},
    {102, "QuicCryptoFailed"},
    {103, "Http3FrameError"},
    {104, "Http3FrameUnexpected"},
    {105, "Http3StreamCreationError"},
    {106, "Http3ClosedCriticalStream"},
    {107, "Http3MessageError"},
    {108, "Http3ExcessiveLoad"},
    {109, "Http3GoAway"},
    {110, "Http3SettingsError"},
    {111, "QpackDecompressionFailed"},
    {112, "QpackInvalidIndex"},
    {113, "QpackEncoderStreamError"},
    {114, "QpackDecoderStreamError"},
    {115, "DnsBadPointer"},
    {116, "DnsBadLabel"},
    {117, "DnsBadRecord"},
    {118, "DnsResponseMismatch"},
    {119, "DnsServerFailure"},
    {120, "DnsDohFailed"},
    {121, "CookieSyntax"},
    {122, "CookieDomainMismatch"},
    {123, "CookieNotSecure"},
    {124, "CookiePrefixMismatch"},
    {125, "CookieSameSiteBlocked"},
    {126, "CookieHttpOnly"},
    {127, "NotStorable"},
    {128, "CacheEntryCorrupt"},
    {129, "FileFailed"},
    {130, "CorsOriginNotAllowed"},
    {131, "CorsCredentialsNotAllowed"},
    {132, "CorsMethodNotAllowed"},
    {133, "CorsHeaderNotAllowed"},
    {134, "CorsPreflightFailed"},
    {135, "CorsModeNotSameOrigin"},
    {136, "CspViolation"},
    {137, "MixedContentBlocked"},
    {138, "IntegrityMismatch"},
    {139, "InvalidIntegrityMetadata"},
    {140, "Woff2Signature"},
    {141, "Woff2Header"},
    {142, "Woff2Directory"},
    {143, "Woff2Collection"},
    {144, "Woff2Glyf"},
    {145, "Woff2Hmtx"},
    {146, "NotImplemented"}
};

TEST(ErrorName, EveryCodeHasItsListedName) {
    ASSERT_EQ(std::size(kCodes), 147u);
    ASSERT_EQ(ErrorCount, 147u);
    for (const NamedCode& row : kCodes) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ErrorName(static_cast<std::uint8_t>(row.code)), std::string_view(row.name));
    }
}

TEST(ErrorName, EnumeratorsMatchTheirNumbers) {
    EXPECT_EQ(static_cast<int>(Error::NoError), 0);
    EXPECT_EQ(static_cast<int>(Error::Truncated), 1);
    EXPECT_EQ(static_cast<int>(Error::ArenaFull), 18);
    EXPECT_EQ(static_cast<int>(Error::InvalidStructure), 26);
    EXPECT_EQ(static_cast<int>(Error::UnsupportedScheme), 62);
    EXPECT_EQ(static_cast<int>(Error::NotStorable), 127);
    EXPECT_EQ(static_cast<int>(Error::Woff2Hmtx), 145);
    EXPECT_EQ(static_cast<int>(Error::NotImplemented), 146);
    EXPECT_EQ(ErrorName(Error::LengthOverBudget).size(), 16u);
    static_assert(sizeof(Error) == 1);
}

TEST(ErrorName, ValuesThatAreNoCodesGiveTheEmptyName) {
    for (int v = 147; v <= 255; ++v) {
        std::string_view n = ErrorName(static_cast<std::uint8_t>(v));
        EXPECT_TRUE(n.empty()) << v;
        EXPECT_EQ(n.data(), nullptr) << v;
    }
}

TEST(ErrorName, NamesAreDistinct) {
    std::set<std::string_view> seen;
    for (unsigned v = 0; v < ErrorCount; ++v) EXPECT_TRUE(seen.insert(ErrorName(static_cast<std::uint8_t>(v))).second) << v;
}

TEST(ErrorText, ContextThenName) {
    EXPECT_EQ(ErrorText("cookie jar: ", Error::ArenaFull), "cookie jar: ArenaFull");
    EXPECT_EQ(ErrorText("cookie jar: ", Error::CountOverBudget), "cookie jar: CountOverBudget");
    EXPECT_EQ(ErrorText("WOFF2: ", static_cast<Error>(200)), "WOFF2: ");
}

}  // namespace
