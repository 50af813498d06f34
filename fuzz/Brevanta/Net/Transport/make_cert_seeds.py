#!/usr/bin/env python3
# Writes the seed corpus of fuzz_cert_verify into seeds/fuzz_cert_verify/: a test PKI made
# with the openssl command (an EC root, intermediate and leaf for test.example, 127.0.0.1
# and ::1; an RSA leaf; a self-signed leaf; a leaf named only in its common name), framed
# as the target reads it, with verification times inside and outside the validity.
import os, struct, subprocess, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "seeds", "fuzz_cert_verify")
work = tempfile.mkdtemp(prefix="cert-seeds-")

def run(*args):
    subprocess.run(args, cwd=work, check=True, capture_output=True)

def write(name, text):
    with open(os.path.join(work, name), "w") as f:
        f.write(text)

def der(name):
    return subprocess.run(["openssl", "x509", "-in", name, "-outform", "DER"], cwd=work, check=True,
                          capture_output=True).stdout

ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
write("ca.ext", "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n")
write("leaf.ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
      "subjectAltName=DNS:test.example,DNS:*.wild.example,IP:127.0.0.1,IP:::1\n")
write("cn.ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
run("openssl", "req", "-x509", *ec, "-keyout", "root.key", "-out", "root.pem", "-days", "3650", "-subj",
    "/CN=Seed Root", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
run("openssl", "req", *ec, "-keyout", "inter.key", "-out", "inter.csr", "-subj", "/CN=Seed Intermediate")
run("openssl", "x509", "-req", "-in", "inter.csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
    "-out", "inter.pem", "-days", "20", "-extfile", "ca.ext")
run("openssl", "req", *ec, "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=test.example")
run("openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "inter.pem", "-CAkey", "inter.key", "-CAcreateserial",
    "-out", "leaf.pem", "-days", "60", "-extfile", "leaf.ext")
run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "rsa.key", "-out", "rsa.csr", "-subj", "/CN=test.example")
run("openssl", "x509", "-req", "-in", "rsa.csr", "-CA", "inter.pem", "-CAkey", "inter.key", "-CAcreateserial",
    "-out", "rsa.pem", "-days", "60", "-extfile", "leaf.ext")
run("openssl", "req", *ec, "-keyout", "cn.key", "-out", "cn.csr", "-subj", "/CN=test.example")
run("openssl", "x509", "-req", "-in", "cn.csr", "-CA", "inter.pem", "-CAkey", "inter.key", "-CAcreateserial",
    "-out", "cn.pem", "-days", "60", "-extfile", "cn.ext")
run("openssl", "req", "-x509", *ec, "-keyout", "self.key", "-out", "self.pem", "-days", "30", "-subj",
    "/CN=test.example", "-addext", "subjectAltName=DNS:test.example")
root, inter, leaf, rsa, cn, self = (der(n + ".pem") for n in ("root", "inter", "leaf", "rsa", "cn", "self"))
now = int(time.time()) + 3600
day = 86400

def seed(name, verifier, anchors, chain, host, when, ocsp=b"", capacity=2):
    flags = verifier | len(anchors) << 1 | capacity << 4
    body = bytes([flags]) + when.to_bytes(5, "big")
    for r in [host.encode(), ocsp] + anchors + chain:
        body += struct.pack(">H", len(r)) + r
    with open(os.path.join(out, name), "wb") as f:
        f.write(body)

os.makedirs(out, exist_ok=True)
seed("valid-x509", 1, [root], [leaf, inter], "test.example", now)
seed("valid-system", 0, [root], [leaf, inter], "test.example", now, capacity=1)
seed("wildcard", 1, [root], [leaf, inter], "a.wild.example", now)
seed("ipv4", 1, [root], [leaf, inter], "127.0.0.1", now)
seed("ipv6", 0, [root], [leaf, inter], "::1", now)
seed("rsa-leaf", 1, [root], [rsa, inter], "test.example", now, capacity=7)
seed("wrong-name", 1, [root], [leaf, inter], "other.example", now)
seed("common-name-only", 0, [root], [cn, inter], "test.example", now)
seed("expired", 1, [root], [leaf, inter], "test.example", now + 30 * day)
seed("not-yet-valid", 0, [root], [leaf, inter], "test.example", now - 2 * day)
seed("self-signed-anchor", 1, [self], [self], "test.example", now)
seed("missing-intermediate", 1, [root], [leaf], "test.example", now, capacity=0)
seed("intermediate-anchor", 1, [root, inter], [leaf], "test.example", now)
seed("stapled-ocsp", 1, [root], [leaf, inter], "test.example", now, ocsp=bytes([0x30, 0x03, 0x0a, 0x01, 0x00]))
subprocess.run(["rm", "-rf", work], check=True)
