#pragma once
// nginx on 127.0.0.1 for the client tests: plain HTTP/1.1, HTTP/1.1 over TLS 1.3 and
// HTTP/2 over TLS 1.3, one document root in a scratch folder, run by the shared fixture.
#include <memory>
#include <string>

#include "Support/LoopbackPeers.h"

namespace NginxPeer {

struct NginxServer {
    QvTest::ScratchDir dir{"brevanta-nginx"};
    uint16_t port = 0, tlsPort = 0, h2Port = 0;  // tlsPort speaks HTTP/1.1 only
    bool running = false;
    bool missing = false;  // nginx is not installed
    std::string failure;

    void Write(const std::string& name, const std::string& bytes) const { dir.Write("root/" + name, bytes); }

    // certificate and key are PEM files; empty for plain HTTP only.
    NginxServer(const std::string& certificate, const std::string& key) {
        dir.MakeDir("root");
        const std::string root = dir / "root";
        std::string servers = "  keepalive_requests 1000;\n  gzip on;\n  gzip_types *;\n  gzip_min_length 1;\n"
                              "  types { text/plain txt; application/octet-stream bin; }\n"
                              "  server {\n    listen 127.0.0.1:@PORT0@;\n    root " + root + ";\n"
                              "    location /moved { return 301 /small.txt; }\n" +
                              std::string(certificate.empty() ? "" : "    location /to-tls { return 302 http://127.0.0.1:@PORT1@/small.txt; }\n") +
                              "  }\n";
        // Debian's nginx offers TLS 1.2 at most unless told otherwise.
        const std::string tls = "    ssl_protocols TLSv1.3;\n    ssl_certificate " + certificate +
                                ";\n    ssl_certificate_key " + key + ";\n    root " + root + ";\n";
        size_t ports = 1;
        if (!certificate.empty()) {
            servers += "  server {\n    listen 127.0.0.1:@PORT1@ ssl;\n" + tls + "  }\n"
                       "  server {\n    listen 127.0.0.1:@PORT2@ ssl http2;\n" + tls +
                       "    location /moved { return 301 /small.txt; }\n  }\n";
            ports = 3;
        }
        process_ = std::make_unique<QvTest::PeerProcess>(QvTest::NginxSpec(dir.path, servers, ports));
        running = process_->Ready();
        failure = process_->Failure();
        missing = process_->Missing();
        port = process_->Port(0);
        tlsPort = process_->Port(1);
        h2Port = process_->Port(2);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string TlsUrl(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(tlsPort) + path;
    }
    std::string H2Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(h2Port) + path; }

private:
    std::unique_ptr<QvTest::PeerProcess> process_;
};

}  // namespace NginxPeer
