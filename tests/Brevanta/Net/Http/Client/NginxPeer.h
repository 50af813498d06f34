#pragma once
// nginx on 127.0.0.1 as a real peer: its own configuration, port and document root in a
// temporary folder, started by the test in the foreground and stopped by it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace NginxPeer {

inline uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool CanConnect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

struct Server {
    std::string dir;
    uint16_t port = 0, tlsPort = 0, h2Port = 0;  // tlsPort speaks HTTP/1.1 only
    pid_t pid = -1;
    bool running = false;

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream f(dir + "/root/" + name, std::ios::binary);
        f << bytes;
    }

    // certificate and key are PEM files; empty for plain HTTP only.
    Server(const std::string& certificate, const std::string& key) {
        if (access("/usr/sbin/nginx", X_OK) != 0) return;
        char tmpl[] = "/tmp/brevanta-nginx-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        chmod(dir.c_str(), 0755);
        mkdir((dir + "/root").c_str(), 0755);
        mkdir((dir + "/logs").c_str(), 0755);
        port = FreePort();
        tlsPort = FreePort();
        h2Port = FreePort();
        std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n"
                           "error_log " + dir + "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                           "  access_log off;\n  client_body_temp_path " + dir + "/tmp-body;\n"
                           "  proxy_temp_path " + dir + "/tmp-proxy;\n  fastcgi_temp_path " + dir + "/tmp-fcgi;\n"
                           "  uwsgi_temp_path " + dir + "/tmp-uwsgi;\n  scgi_temp_path " + dir + "/tmp-scgi;\n"
                           "  keepalive_requests 1000;\n  gzip on;\n  gzip_types *;\n  gzip_min_length 1;\n"
                           "  types { text/plain txt; application/octet-stream bin; }\n"
                           "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + dir + "/root;\n"
                           "    location /moved { return 301 /small.txt; }\n"
                           "    location /to-tls { return 302 http://127.0.0.1:" + std::to_string(tlsPort) +
                           "/small.txt; }\n  }\n";
        if (!certificate.empty())
            conf += "  server {\n    listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;\n    ssl_certificate " +
                    certificate + ";\n    ssl_certificate_key " + key + ";\n    root " + dir + "/root;\n  }\n"
                    "  server {\n    listen 127.0.0.1:" + std::to_string(h2Port) + " ssl http2;\n    ssl_certificate " +
                    certificate + ";\n    ssl_certificate_key " + key + ";\n    root " + dir + "/root;\n"
                    "    location /moved { return 301 /small.txt; }\n"
                    "  }\n";
        conf += "}\n";
        std::ofstream(dir + "/nginx.conf") << conf;
        pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 300 && !running; ++i) {
            if (CanConnect(port)) running = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                break;
            }
        }
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
        }
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string TlsUrl(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(tlsPort) + path;
    }
    std::string H2Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(h2Port) + path; }
};

}  // namespace NginxPeer
