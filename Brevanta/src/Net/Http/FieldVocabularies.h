#pragma once
// Fixed word lists of typed field values. A codec stores a word as its number and writes
// the word back from the number. Each list has a lookup by name and one by number; the
// lists are constant and may be read from any thread.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Http {

// Content codings, numbered from 1; a set of codings is a 13-bit set, coding n at bit n-1.
inline constexpr uint8_t kContentCodingCount = 13;
inline constexpr uint64_t kContentCodingMask = 8191;
enum : uint8_t { kCodingBrotli = 2, kCodingDeflate = 6, kCodingGzip = 8, kCodingIdentity = 9, kCodingZstd = 13 };
Core::Result<uint8_t> ContentCodingByName(std::string_view name);
Core::Result<std::string_view> ContentCodingName(uint8_t number);

// Cache-Control directives, numbered by bit.
inline constexpr uint8_t kCacheDirectiveCount = 16;
inline constexpr uint64_t kCacheDirectivesWithValue = 0xE00E;
inline constexpr uint64_t kCacheDirectivesStaleAndFresh = 0xC00C;
Core::Result<uint8_t> CacheDirectiveByName(std::string_view name);
Core::Result<std::string_view> CacheDirectiveName(uint8_t bit);

// Registered media types, numbered from 1. Parameters must be removed by the caller.
extern const uint16_t kMediaTypeCount;
Core::Result<uint16_t> MediaTypeByName(std::string_view name);
Core::Result<std::string_view> MediaTypeName(uint16_t number);
// The sixteen JavaScript media types (no parameters).
bool IsJavaScriptMediaType(std::string_view name);
// Whether the built-in sorted index of the media types is a strict ascending order.
bool MediaTypeIndexIsOrdered();

// Character encodings of the Encoding standard, numbered from 1 (1 UTF-8 ... 40
// x-user-defined); labels are trimmed of ASCII whitespace and matched in any case.
Core::Result<uint8_t> CharacterEncodingByLabel(std::string_view label);
Core::Result<std::string_view> CharacterEncodingName(uint8_t number);

// Fetch destinations (RequestDestination), numbered from 0; 0 is the empty destination.
enum class RequestDestination : uint8_t {
    Empty = 0, Audio, AudioWorklet, Document, Embed, Font, Frame, IFrame, Image, Json, Manifest,
    Object, PaintWorklet, Report, Script, ServiceWorker, SharedWorker, Style, Text, Track, Video,
    WebIdentity, Worker, Xslt, Model,
};
inline constexpr uint8_t kDestinationCount = 25;
Core::Result<uint8_t> DestinationByName(std::string_view name);
Core::Result<std::string_view> DestinationName(uint8_t number);
// The Accept value a request of a destination carries.
Core::Result<std::string_view> AcceptForDestination(uint8_t destination);

inline constexpr uint8_t kFetchModeCount = 6;
Core::Result<uint8_t> FetchModeByName(std::string_view name);
Core::Result<std::string_view> FetchModeName(uint8_t number);

inline constexpr uint8_t kFetchSiteCount = 4;
Core::Result<uint8_t> FetchSiteByName(std::string_view name);
Core::Result<std::string_view> FetchSiteName(uint8_t number);

// Cross-Origin-Opener-Policy values, numbered from 1.
inline constexpr uint8_t kOpenerPolicyCount = 4;
Core::Result<uint8_t> OpenerPolicyByName(std::string_view name);
Core::Result<std::string_view> OpenerPolicyName(uint8_t number);

// X-Frame-Options, numbered from 1, written in capitals.
inline constexpr uint8_t kFrameOptionCount = 2;
Core::Result<uint8_t> FrameOptionByName(std::string_view name);
Core::Result<std::string_view> FrameOptionName(uint8_t number);

// Referrer policies, numbered from 0; 0 is the empty policy.
inline constexpr uint8_t kReferrerPolicyCount = 9;
Core::Result<uint8_t> ReferrerPolicyByName(std::string_view name);
Core::Result<std::string_view> ReferrerPolicyName(uint8_t number);

// Permissions-Policy features, numbered from 1.
inline constexpr uint8_t kPermissionsFeatureCount = 78;
Core::Result<uint8_t> PermissionsFeatureByName(std::string_view name);
Core::Result<std::string_view> PermissionsFeatureName(uint8_t number);

}  // namespace Oskeldar::Brevanta::Http
