// Request fields of a fetch (Fetch standard "fetch metadata" and the Accept defaults of
// its destinations, RFC 9218 for Priority). Accept-Encoding and Accept-Language are
// rewritten by their codecs when the block is decoded, so the wire text may differ in
// order and spacing from what is composed here.
#include "Net/Http/RequestFields.h"

#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/CompactValues.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/ShortNames.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using namespace ShortNames;

namespace {

// The mode index that turns on sec-fetch-user and upgrade-insecure-requests; it has to agree with
// the table behind FetchModeName.
constexpr uint8_t kModeNavigate = 3;

// ";q=0.9" for 900, ";q=0.05" for 50, ";q=0" for 0, nothing for 1000.
Status WriteWeight(TextWriter& w, uint16_t weight) {
    if (weight == 1000) return Status::Ok();
    // Past this test the weight has at most three digits, so each character computed below stays
    // within '0' to '9'.
    if (weight > 1000) return Status::Fail(Error::DecimalOutOfRange);
    if (weight == 0) return AppendText(w, ";q=0");
    char digits[3] = {char('0' + weight / 100), char('0' + weight / 10 % 10), char('0' + weight % 10)};
    // Weight 50 gives the digits "050" and is cut to "05". Zero has returned already, so one digit
    // is non-zero and the trimming stops before n reaches 0.
    size_t n = 3;
    while (digits[n - 1] == '0') --n;
    Status s = AppendText(w, ";q=0.");
    if (s) s = AppendText(w, sv(digits, n));
    return s;
}

}  // namespace

Result<ComposedFields> ComposeRequestFields(const RequestFieldInputs& in, TextWriter& values) {
    // The priority value writes urgency as a single character counted up from '0', so the range 0
    // to 7 is enforced before anything else.
    if (in.urgency >= 8) return Fail(Error::IntegerOutOfRange);
    // The table lookups all come before the first write, so an unknown index returns without
    // anything to rewind.
    auto accept = AcceptForDestination(in.destination);
    auto destination = DestinationName(in.destination);
    if (!accept || !destination) return Fail(Error::IndexOutOfTable);
    auto mode = FetchModeName(in.mode);
    if (!mode) return Fail(Error::IndexOutOfTable);
    auto site = FetchSiteName(in.site);
    if (!site) return Fail(Error::IndexOutOfTable);

    const uint64_t before = values.used;
    ComposedFields out;
    Status s = Status::Ok();
    // Each value is written into the buffer by `write`, then the line points at it.
    auto line = [&](sv name, auto write) {
        // The status is shared by all the lines: once one write fails, later calls do nothing and
        // the first error is the one reported.
        if (!s) return;
        const uint64_t start = values.used;
        s = write();
        // The line views the caller's buffer and copies nothing, so that text must stay in place
        // while the lines are in use. A user-activated navigation with every optional input fills
        // ten lines, exactly kMaxComposedFields, and count is not tested here; another field needs
        // a larger array.
        if (s) out.lines[out.count++] = FieldLine{name, values.Text().substr(start)};
    };
    line("accept", [&] { return AppendText(values, *accept); });
    if (!in.codings.empty())
        line("accept-encoding", [&] {
            Status t = Status::Ok();
            for (size_t i = 0; t && i < in.codings.size(); ++i) {
                if (i != 0) t = AppendText(values, ", ");
                if (t) t = AppendText(values, in.codings[i]);
            }
            return t;
        });
    if (!in.languages.empty())
        line("accept-language", [&] {
            Status t = Status::Ok();
            for (size_t i = 0; t && i < in.languages.size(); ++i) {
                if (i != 0) t = AppendText(values, ", ");
                if (t) t = AppendText(values, in.languages[i].tag);
                if (t) t = WriteWeight(values, in.languages[i].weight);
            }
            return t;
        });
    if (!in.userAgent.empty()) line("user-agent", [&] { return AppendText(values, in.userAgent); });
    // Destination 0 is sent as "empty" whatever its table entry says, though its lookup must still
    // have succeeded.
    line("sec-fetch-dest", [&] { return AppendText(values, in.destination == 0 ? sv("empty") : *destination); });
    line("sec-fetch-mode", [&] { return AppendText(values, *mode); });
    line("sec-fetch-site", [&] { return AppendText(values, *site); });
    if (in.mode == kModeNavigate && in.userActivated) line("sec-fetch-user", [&] { return AppendText(values, "?1"); });
    // Urgency 3 is the default and is left out. Urgency 5 with incremental gives "u=5, i", urgency
    // 3 with incremental gives just "i", and urgency 3 alone sends no field.
    if (in.urgency != 3 || in.incremental)
        line("priority", [&] {
            Status t = Status::Ok();
            if (in.urgency != 3) {
                const char u[3] = {'u', '=', char('0' + in.urgency)};
                t = AppendText(values, sv(u, 3));
            }
            if (t && in.incremental) t = AppendText(values, in.urgency != 3 ? ", i" : "i");
            return t;
        });
    if (in.mode == kModeNavigate) line("upgrade-insecure-requests", [&] { return AppendText(values, "1"); });
    // Rewinding to the starting length drops the text of lines that had succeeded as well as the
    // partial text of the failed one.
    if (!s) {
        values.used = before;
        return Fail(s.code);
    }
    return out;
}

Status ComposeRequestBlock(const RequestFieldInputs& in, TextWriter& values, SfValueStore& scratch, TextWriter& block) {
    const uint64_t before = values.used;
    auto fields = ComposeRequestFields(in, values);
    if (!fields) return Status::Fail(fields.error());
    const Status s = EncodeRequestBlock(in.method, in.authority, in.defaultAuthority, in.target, fields->Lines(), {},
                                        scratch, block);
    // The composed values were complete by now, so a failure to encode the block has to rewind
    // them here.
    if (!s) values.used = before;
    return s;
}

}  // namespace Oskeldar::Brevanta::Http
