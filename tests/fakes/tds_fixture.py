"""Test CA, certificates and the fake TDS server on 127.0.0.1:1433 for SQL tests.

The caller must already run in a network namespace of its own (port 1433 is then free
and nothing leaves the machine).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(folder):
    """ca.pem (test CA), server.pem/key signed by it for "localhost", self.pem/key self-signed for "selfsigned.test"."""
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Corvane Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=localhost", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=folder)
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days", "2",
             "-subj", "/CN=selfsigned.test", "-addext", "subjectAltName=DNS:selfsigned.test", cwd=folder)


class FakeTds:
    """The fake server with one of the certificates ("server" or "self")."""

    def __init__(self, folder, cert="server", users=("corvane:s3gr3t0!",), host="127.0.0.1", mute=False):
        self.folder = folder
        self.log_path = os.path.join(folder, "tds-%s-%s.log" % (cert, host))
        open(self.log_path, "w").close()
        self.login_release = self.log_path + ".release"
        cmd = ["/usr/bin/python3", os.path.join(HERE, "fake_tds_server.py"),
               "--cert", os.path.join(folder, cert + ".pem"), "--key", os.path.join(folder, cert + ".key"),
               "--log", self.log_path, "--host", host, "--hold-login", self.login_release]
        for u in users:
            cmd += ["--user", u]
        if mute:
            cmd.append("--mute")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            raise RuntimeError("fake TDS server did not start")

    def entries(self, kind=None):
        import json
        with open(self.log_path, encoding="utf-8") as f:
            out = [json.loads(l) for l in f if l.strip()]
        return [e for e in out if kind is None or e["kind"] == kind]

    def release_login(self):
        """Lets the held login of the user lento go on."""
        open(self.login_release, "w").close()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


