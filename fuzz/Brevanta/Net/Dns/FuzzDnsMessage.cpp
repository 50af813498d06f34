// DNS replies from the network: the parse must answer a code or a table whose offsets
// all lie inside the message, and following answers and choosing an HTTPS record over a
// parsed reply must stay inside it too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Net/Dns/DnsMessage.h"

using namespace Oskeldar::Brevanta::Dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> m(data, size);
    static DnsParse parse;
    if (!DnsMessage::ParseResponse(m, parse)) return 0;
    for (uint32_t i = 0; i < parse.answerCount; ++i)
        if (uint32_t(parse.answers[i].rdataOffset) + parse.answers[i].rdataLength > size) std::abort();
    DnsName name;
    if (parse.questionPresent && DnsName::Read(m, parse.questionOffset, true, &name)) {
        DnsMessage::MatchesQuestion(m, parse, parse.id, parse.questionType, name);
        auto follow = DnsMessage::FollowAnswers(m, parse, name, parse.questionType);
        if (follow) {
            HttpsChoice c = DnsMessage::ChooseHttpsRecord(m, parse, *follow, name, 443);
            if (c.ech.size() > kMaxEchLength || c.hintCount > 8) std::abort();
            if (!c.ech.empty() && (c.ech.data() < data || c.ech.data() + c.ech.size() > data + size)) std::abort();
        }
    }
    return 0;
}
