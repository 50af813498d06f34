/*
 * Runs client requests from a test by turning the loop by hand. Start passes the address of an
 * Outcome as the request's user value, and the callbacks cast it back and write down what they are
 * given. Progress is made in Turn, which flushes the client, polls the pump and hands over its
 * events; Run repeats that until a condition holds or a deadline passes. An Outcome must therefore
 * keep its address until its request is complete.
 */
#pragma once
// A client on a real pump and the system resolver, with requests whose outcomes are
// recorded for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Net/Http/Client/HttpClient.h"
#include "Net/Transport/SocketPump.h"
#include "Net/Transport/SystemResolver.h"
#include "Support/WaitFor.h"

namespace ClientTest {

using namespace Oskeldar::Brevanta;
using Http::FieldLine;
using Http::HttpClient;
using Http::HttpClientSettings;
using Http::RequestHandle;

struct Outcome {
    bool done = false;
    // The result of the request as a whole; the HTTP status number is in `code`. A 404 answer can
    // come with an Ok status here.
    Core::Status status;
    // Counts the calls, so that a test can tell a second final head from a first.
    int heads = 0;
    uint16_t code = 0;
    uint8_t minor = 0;
    uint8_t keepAlive = 0;
    uint8_t framing = 0;
    uint64_t contentLength = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    std::string trailers;
    int redirects = 0;
    // Set by the test and not by the callbacks, like stopAfterData. The provider returns a span
    // over this vector, so it must not change while a request may still read it.
    std::vector<FieldLine> provided;
    bool stopAfterData = false;

    // The first field of that name wins, compared byte for byte. An absent field and an empty
    // value both give "".
    std::string Field(const std::string& name) const {
        for (const auto& f : fields)
            if (f.first == name) return f.second;
        return "";
    }
};

inline Http::HttpRequestCallbacks Callbacks() {
    // The lambdas capture nothing: the user value alone says which Outcome a call belongs to.
    Http::HttpRequestCallbacks c;
    c.on_head = [](uint64_t u, RequestHandle, const Http::ResponseHead& h) {
        Outcome* o = reinterpret_cast<Outcome*>(u);
        ++o->heads;
        o->code = h.status;
        o->minor = h.minor;
        o->keepAlive = h.keepAlive;
        o->framing = h.framing;
        o->contentLength = h.contentLength;
        // Copied into strings of their own, so that a test can read them long after the callback
        // has returned.
        for (const FieldLine& f : h.fields) o->fields.emplace_back(std::string(f.name), std::string(f.value));
    };
    c.on_data = [](uint64_t u, RequestHandle, std::span<const uint8_t> d) {
        Outcome* o = reinterpret_cast<Outcome*>(u);
        // Appended before the stop is decided, so the body includes the piece that was answered
        // with a failure.
        o->body.append(reinterpret_cast<const char*>(d.data()), d.size());
        return o->stopAfterData ? Core::Status::Fail(Core::Error::DecodedContentOverBudget) : Core::Status::Ok();
    };
    c.on_trailers = [](uint64_t u, RequestHandle, std::span<const FieldLine> t) {
        Outcome* o = reinterpret_cast<Outcome*>(u);
        for (const FieldLine& f : t) o->trailers += std::string(f.name) + "=" + std::string(f.value) + ";";
    };
    c.on_complete = [](uint64_t u, RequestHandle, Core::Status s) {
        Outcome* o = reinterpret_cast<Outcome*>(u);
        o->done = true;
        o->status = s;
    };
    c.on_redirect = [](uint64_t u, RequestHandle, std::string_view, const Fetch::HttpUrlParts&,
                       const Http::ResponseHead&) { ++reinterpret_cast<Outcome*>(u)->redirects; };
    c.fields_provider = [](uint64_t u, RequestHandle, std::string_view, const Fetch::HttpUrlParts&) {
        const Outcome* o = reinterpret_cast<const Outcome*>(u);
        return std::span<const FieldLine>(o->provided);
    };
    return c;
}

inline HttpClientSettings SmallSettings() {
    HttpClientSettings s;
    s.max_requests = 32;
    s.max_connections = 8;
    s.response_buffer_size = 16384;
    s.max_response_fields = 64;
    // Ten seconds, in microseconds.
    s.exchange_timeout_us = 10'000'000;
    return s;
}

// The client holds plain pointers to the pump and the resolver. It is declared after both and so
// is destroyed before them.
struct Harness {
    std::unique_ptr<Net::SocketPump> pump;
    Net::SystemResolver resolver;
    std::unique_ptr<HttpClient> client;
    // A deque keeps its elements in place when it grows at the end. A vector would move them while
    // requests still hold their addresses.
    std::deque<Outcome> outcomes;

    explicit Harness(HttpClientSettings s = SmallSettings(), Net::StreamSource* streams = nullptr,
                     uint32_t chunkSize = 16384, uint64_t (*clock)() = Net::SteadyClockMicros) {
        Net::PumpConfig p;
        p.maxSockets = 64;
        p.chunkSize = chunkSize;
        p.chunkCount = 1024;
        p.maxTimers = 128;
        p.maxEvents = 512;
        p.clock = clock;
        auto made = Net::SocketPump::Create(p);
        EXPECT_TRUE(made.has_value());
        pump = std::move(*made);
        s.stream_source = streams;
        auto c = HttpClient::Create(s, pump.get(), &resolver, nullptr);
        EXPECT_TRUE(c.has_value());
        if (c) client = std::move(*c);
    }

    Core::Result<RequestHandle> Start(Outcome& o, const std::string& url, std::string_view method = "GET",
                                      std::span<const FieldLine> extra = {}, const std::string* body = nullptr) {
        Http::HttpRequestSpec spec;
        spec.url = url;
        spec.method = method;
        spec.extra = extra;
        if (body) {
            // Only a pointer and a length are passed on here, so the caller's string should stay
            // unchanged until the request is complete.
            spec.body = reinterpret_cast<const uint8_t*>(body->data());
            spec.bodyLength = body->size();
        }
        spec.user = reinterpret_cast<uint64_t>(&o);
        spec.callbacks = Callbacks();
        return client->Open(spec);
    }

    Outcome& Get(const std::string& url, std::string_view method = "GET", std::span<const FieldLine> extra = {},
                 const std::string* body = nullptr) {
        outcomes.emplace_back();
        Outcome& o = outcomes.back();
        auto h = Start(o, url, method, extra, body);
        EXPECT_TRUE(h.has_value()) << url;
        if (!h) {
            // No request exists that could complete, so the outcome is finished by hand; otherwise
            // RunAll would wait for it until the deadline.
            o.done = true;
            o.status = Core::Status::Fail(h.error());
        }
        return o;
    }

    void Turn(uint32_t waitMs = 5) {
        // Flushed before the wait, so that newly opened requests are not held up by it, and again
        // after the events, for what they set off.
        client->Flush();
        if (pump->Poll(waitMs)) client->OnPumpEvents(pump->Events());
        client->Flush();
    }

    // Loopback peers answer when they get a core: a wide deadline, for a loaded machine.
    static constexpr int kRunDeadlineMs = int(std::chrono::milliseconds(QvTest::kBackgroundDeadline).count());
    template <class Done>
    bool Run(Done done, int ms = kRunDeadlineMs) {
        // Measured on the real clock even if the pump was given another one, so a test with a
        // stopped clock still ends.
        const uint64_t end = Net::SteadyClockMicros() + uint64_t(ms) * 1000;
        // The condition comes before the deadline: if it holds already, no turn is made.
        while (!done()) {
            if (Net::SteadyClockMicros() > end) return false;
            Turn();
        }
        return true;
    }
    bool RunAll(int ms = kRunDeadlineMs) {
        return Run([&] {
            // Looks only at outcomes made by Get. One that the test passed to Start itself has to
            // be awaited with Run.
            for (const Outcome& o : outcomes)
                if (!o.done) return false;
            return true;
        }, ms);
    }
};

}  // namespace ClientTest
