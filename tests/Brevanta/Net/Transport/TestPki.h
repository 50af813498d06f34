#pragma once
// A test PKI made with the openssl command at test time, once per test program: a root,
// an intermediate that expires first (20 days), a leaf for "test.example", 127.0.0.1, ::1
// and the far side of tests/Support/DelayedLink.h (60 days), a leaf that names
// test.example only in its common name (no subjectAltName), and a self-signed leaf. EC P-256 keys keep it quick.
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace TestPki {

inline int Run(std::vector<std::string> argv, const std::string& dir) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int null = open("/dev/null", 1);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::vector<uint8_t> PemToDer(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::vector<uint8_t> out;
    if (!x) return out;
    int n = i2d_X509(x, nullptr);
    out.resize(size_t(n));
    uint8_t* p = out.data();
    i2d_X509(x, &p);
    X509_free(x);
    return out;
}

struct Pki {
    std::string dir;
    std::vector<uint8_t> root, inter, leaf, cnOnly, self;
    int64_t interNotAfter = 0, leafNotAfter = 0;
    bool ok = false;

    std::string Path(const char* name) const { return dir + "/" + name; }

    Pki() {
        char tmpl[] = "/tmp/brevanta-pki-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        const std::string ec = "ec_paramgen_curve:P-256";
        WriteFile(Path("ca.ext"), "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n");
        WriteFile(Path("leaf.ext"),
                  "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=DNS:test.example,IP:127.0.0.1,IP:::1,IP:10.233.0.2\n");
        int rc = 0;
        rc |= Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "root.key", "-out",
                   "root.pem", "-days", "3650", "-subj", "/CN=Brevanta Test Root", "-addext",
                   "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                  dir);
        rc |= Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "inter.key", "-out", "inter.csr",
                   "-subj", "/CN=Brevanta Test Intermediate"},
                  dir);
        rc |= Run({"openssl", "x509", "-req", "-in", "inter.csr", "-CA", "root.pem", "-CAkey", "root.key",
                   "-CAcreateserial", "-out", "inter.pem", "-days", "20", "-extfile", "ca.ext"},
                  dir);
        rc |= Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
                   "-subj", "/CN=test.example"},
                  dir);
        rc |= Run({"openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "inter.pem", "-CAkey", "inter.key",
                   "-CAcreateserial", "-out", "leaf.pem", "-days", "60", "-extfile", "leaf.ext"},
                  dir);
        WriteFile(Path("cn-only.ext"),
                  "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        rc |= Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "cn-only.key", "-out",
                   "cn-only.csr", "-subj", "/CN=test.example"},
                  dir);
        rc |= Run({"openssl", "x509", "-req", "-in", "cn-only.csr", "-CA", "inter.pem", "-CAkey", "inter.key",
                   "-CAcreateserial", "-out", "cn-only.pem", "-days", "60", "-extfile", "cn-only.ext"},
                  dir);
        rc |= Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "self.key", "-out",
                   "self.pem", "-days", "30", "-subj", "/CN=test.example", "-addext",
                   "subjectAltName=DNS:test.example,IP:127.0.0.1"},
                  dir);
        if (rc != 0) return;
        WriteFile(Path("chain.pem"), ReadFile(Path("leaf.pem")) + ReadFile(Path("inter.pem")));
        root = PemToDer(ReadFile(Path("root.pem")));
        inter = PemToDer(ReadFile(Path("inter.pem")));
        leaf = PemToDer(ReadFile(Path("leaf.pem")));
        cnOnly = PemToDer(ReadFile(Path("cn-only.pem")));
        WriteFile(Path("cn-only-chain.pem"), ReadFile(Path("cn-only.pem")) + ReadFile(Path("inter.pem")));
        self = PemToDer(ReadFile(Path("self.pem")));
        interNotAfter = NotAfter(inter);
        leafNotAfter = NotAfter(leaf);
        ok = !root.empty() && !inter.empty() && !leaf.empty() && !cnOnly.empty() && !self.empty();
    }
    ~Pki() {
        if (!dir.empty()) Run({"rm", "-rf", dir}, "/");
    }

    static int64_t NotAfter(const std::vector<uint8_t>& der) {
        const uint8_t* p = der.data();
        X509* x = d2i_X509(nullptr, &p, long(der.size()));
        if (!x) return 0;
        ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
        int days = 0, secs = 0;
        ASN1_TIME_diff(&days, &secs, epoch, X509_get0_notAfter(x));
        ASN1_TIME_free(epoch);
        X509_free(x);
        return int64_t(days) * 86400 + secs;
    }
};

inline const Pki& Get() {
    static Pki pki;
    return pki;
}

}  // namespace TestPki
