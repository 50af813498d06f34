#pragma once
// Small URL and status rules of redirects: which statuses redirect, which rewrite the
// method to GET, and the https form of an http URL.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Host/AsciiText.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Http {

// 301, 302, 303, 307, 308.
bool IsRedirectStatus(uint16_t status);
// 301 or 302 with the method exactly "POST"; 303 with any method but "GET" and "HEAD".
bool RedirectRewritesToGet(uint16_t status, std::string_view method);
// "https://" host, ":port" unless 80 or 443, then the target. LengthOverBudget when the
// buffer is too small (its length is put back).
Core::Status UpgradeToHttps(const Fetch::HttpUrlParts& url, Fetch::OutBuffer& out);
// Same scheme, host bytes and port.
bool SameOrigin(const Fetch::HttpUrlParts& a, const Fetch::HttpUrlParts& b);
using Quorvane::EqualsIgnoreAsciiCase;

}  // namespace Oskeldar::Brevanta::Http
