"""DKIM signing by the real osprine: every message its client sends to a
real upstream server (aiosmtpd) is verified by dkimpy against the public key
that dnsmasq serves on loopback: a BBS user's 8-bit message after the 7-bit
conversion, a return notice and a file-request answer, with an RSA key made
by "osprinectl dkim keygen" (its printed record is what dnsmasq serves) and
an Ed25519 key made by openssl. Mail from outside the signing domain and
keys that do not load leave unsigned, and say so."""
import os
import re
import smtplib
import stat
import subprocess
import tempfile
import unittest

import dkim
import dns.resolver

import dns_harness
from osprine_harness import BIN, Server, free_port, make_bbs, remove, set_settings, wait_for
from test_intake import put_list, read, write_handle_index
from test_outbound import Upstream

DOMAIN = "bbs.example"
SIGNED = "From:To:Cc:Subject:Date:Message-ID:MIME-Version:Content-Type:Content-Transfer-Encoding:From"


def ctl(root, *args, env=None):
    return subprocess.run([os.path.join(BIN, "osprinectl"), "-d", root, *args], capture_output=True, timeout=60,
                          env=dict(os.environ, **(env or {})))


class Dnsmasq(dns_harness.Dnsmasq):
    """dnsmasq answering for the test zones only, and dkimpy's look-ups through it."""

    def __init__(self, *records, zones=(DOMAIN,)):
        super().__init__([*("--local=/%s/" % z for z in zones), *records])
        self.resolver = dns.resolver.Resolver(configure=False)
        self.resolver.nameservers, self.resolver.port = ["127.0.0.1"], self.port

    def txt(self, name, timeout=5):
        """dkimpy's DNS lookup, asking this server."""
        name = name.decode() if isinstance(name, bytes) else name
        answer = self.resolver.resolve(name, "TXT", lifetime=timeout)
        return b"".join(answer[0].strings)


def txt_record(name, strings):
    """dnsmasq's option for a TXT record of several strings (none holds a comma)."""
    return "--txt-record=%s,%s" % (name, ",".join(strings))


def ed25519_key(directory):
    """An Ed25519 key made by openssl; its PEM file and the p= of its record."""
    path = os.path.join(directory, "ed.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", path], check=True, capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-in", path, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    import base64
    return path, base64.b64encode(der[-32:]).decode()


def queue_file(queue, name, text):
    with open(os.path.join(queue, name), "wb") as f:
        f.write(text)


def signature_tags(content):
    field = re.search(rb"^DKIM-Signature:(.*?)\r\n(?=\S)", content, re.S | re.M).group(1)
    return dict((k.strip().decode(), re.sub(rb"\s", b"", v).decode())
                for k, v in (t.split(b"=", 1) for t in field.split(b";") if t.strip()))


def changed(content, old, new):
    """The message with one byte changed."""
    at = content.index(old)
    return content[:at] + new + content[at + len(old):]


class DkimTestCase(unittest.TestCase):
    def setUp(self):
        self.root, self.port = make_bbs(system_id=DOMAIN)
        self.addCleanup(remove, self.root)
        self.queue = os.path.join(self.root, "OUTBOUND")
        put_list(self.root, "relaydb", "")
        self.keys = tempfile.mkdtemp(prefix="osprine-dkim-")
        self.addCleanup(remove, self.keys)

    def start(self, upstream):
        set_settings(self.root, SmtpClient=1, ClientHost="127.0.0.1", ClientPort=upstream.port, AllowFreq=1,
                     MaxFreqSize=1000)
        self.server = Server(self.root)
        self.addCleanup(self.server.stop)
        self.assertTrue(self.server.wait_listening())

    def flush(self, connections):
        """Has the server deliver now; waits until that connection has ended."""
        self.assertEqual(ctl(self.root, "queue", "flush").returncode, 0)
        self.assertTrue(wait_for(lambda: self.server.log().count("     0  Connection Terminated\r\n") == connections,
                                 timeout=60), self.server.log()[-3000:])


class SigningTest(DkimTestCase):
    def test_every_message_sent_verifies_and_mail_from_outside_the_domain_is_not_signed(self):
        # An RSA key by keygen: its record is printed for the zone file.
        made = ctl(self.root, "dkim", "keygen", "--selector", "rsa1")
        self.assertEqual(made.returncode, 0, made.stderr)
        key_file = os.path.join(self.root, "DKIM-rsa1.KEY")
        self.assertEqual(stat.S_IMODE(os.stat(key_file).st_mode), 0o600)
        record = re.fullmatch(rb'rsa1\._domainkey\.bbs\.example IN TXT ((?:"[^"]*" ?)+)\n', made.stdout)
        self.assertIsNotNone(record, made.stdout)
        strings = re.findall(rb'"([^"]*)"', record.group(1))
        self.assertEqual([len(s) for s in strings[:-1]], [255] * (len(strings) - 1))
        self.assertRegex(b"".join(strings), rb"^v=DKIM1; k=rsa; p=[A-Za-z0-9+/]+=*$")
        self.assertEqual(ctl(self.root, "config", "dkimdomain", "dkimselector", "dkimkey").stdout.decode(),
                         "dkimdomain = bbs.example\ndkimselector = rsa1\ndkimkey = %s\n" % key_file)
        ed_file, ed_public = ed25519_key(self.keys)

        dns_server = Dnsmasq(txt_record("rsa1._domainkey." + DOMAIN, [s.decode() for s in strings]),
                             txt_record("ed1._domainkey." + DOMAIN, ["v=DKIM1; k=ed25519; p=" + ed_public]))
        self.addCleanup(dns_server.stop)

        # A user's message with 8-bit text, one the upstream refuses (its
        # return notice follows), one from outside the signing domain.
        queue_file(self.queue, "V1.D",
                   b"From: The Sysop <sysop@bbs.example>\r\nTo: far@remote.example\r\nCc: near@remote.example\r\n"
                   b"Subject: Gr\xfc\xdfe\r\n  aus der Mailbox\r\nDate: Tue, 11 Jul 2006 19:35:37 -0500\r\n"
                   b"Message-ID: <v1@bbs.example>\r\nMIME-Version: 1.0\r\n"
                   b"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n"
                   b"X-Mailer: the BBS\r\n\r\n"
                   b"Sch\xf6ne Gr\xfc\xdfe   von hier\t \r\n.a dotted line\r\n\r\n\r\n")
        queue_file(self.queue, "V2.D", b"From: member@Lists.BBS.example\r\nTo: nobody@remote.example\r\n"
                                       b"Subject: Lost\r\n\r\nLost words\r\n")
        queue_file(self.queue, "V3.D", b"From: writer@elsewhere.example\r\nTo: far@remote.example\r\n"
                                       b"Subject: Not ours\r\n\r\nHello\r\n")
        upstream = Upstream({"RCPT": [None, "550 5.1.1 <nobody@remote.example>: no such user"]})
        self.addCleanup(upstream.close)
        with open(os.path.join(self.root, "FILES", "EXACT.BIN"), "wb") as f:
            f.write(bytes(range(256)))
        write_handle_index(self.root)
        self.start(upstream)
        self.assertIn("     0  DKIM signing on: rsa-sha256 (2048 bits), d=bbs.example, s=rsa1.\r\n", self.server.log())
        with smtplib.SMTP("127.0.0.1", self.port, timeout=30) as s:
            s.sendmail("req@far.example", ["SYSOP**F@bbs.example"],
                       b"From: req@far.example\r\nTo: SYSOP**F@bbs.example\r\nSubject: exact.bin\r\n\r\nPlease.\r\n")
        self.assertTrue(wait_for(lambda: len(os.listdir(self.queue)) == 4))

        self.flush(1)   # V1 delivered, V2 refused and returned
        self.flush(2)   # the notice, V3 and the file-request answer
        # Then the Ed25519 key, taken at a reload.
        self.assertEqual(ctl(self.root, "config", "dkimselector=ed1", "dkimkey=" + ed_file).returncode, 0)
        self.assertEqual(ctl(self.root, "reload").returncode, 0)
        queue_file(self.queue, "V7.D", b"From: sysop@news.bbs.example\r\nTo: far@remote.example\r\n"
                                       b"Subject: Signed by Ed25519\r\n\r\nShort.\r\n")
        self.flush(3)

        sent = {m["rcpt_tos"][0] + " " + m["mail_from"]: m["content"] for m in upstream.messages()}
        self.assertEqual(sorted(sent), ["far@remote.example sysop@bbs.example", "far@remote.example sysop@news.bbs.example",
                                        "far@remote.example writer@elsewhere.example", "member@lists.bbs.example <>",
                                        "req@far.example OSPRINE@bbs.example"])
        user = sent["far@remote.example sysop@bbs.example"]
        notice = sent["member@lists.bbs.example <>"]
        answer = sent["req@far.example OSPRINE@bbs.example"]
        ed = sent["far@remote.example sysop@news.bbs.example"]
        verify = lambda m: dkim.verify(m, dnsfunc=dns_server.txt)

        # What was signed is what was sent: the 7-bit text, the trace line.
        self.assertTrue(user.startswith(b"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=bbs.example; "
                                        b"s=rsa1;\r\n\tt="), user[:200])
        self.assertIn(b"\r\nReceived: ", user)
        self.assertIn(b"Subject: Gr|_e\r\n  aus der Mailbox\r\n", user)
        self.assertTrue(all(b < 0x80 for b in user))
        tags = signature_tags(user)
        self.assertEqual(tags["h"], SIGNED)
        self.assertEqual(tags["a"], "rsa-sha256")
        self.assertTrue(verify(user))
        self.assertFalse(verify(changed(user, b"von hier", b"von Hier")))
        self.assertFalse(verify(changed(user, b"aus der", b"aus dem")))
        # Blanks and empty lines at the end may change in transit.
        self.assertTrue(verify(changed(user, b"von hier", b"von  hier").rstrip(b"\r\n") + b"\r\n"))

        self.assertIn(b"Subject: Undeliverable Message\r\n", notice)
        self.assertEqual(signature_tags(notice)["h"].split(":")[0], "From")
        self.assertTrue(verify(notice))
        self.assertIn(b"Subject: File Request - EXACT.BIN\r\n", answer)
        self.assertTrue(verify(answer))
        self.assertEqual(signature_tags(ed)["a"], "ed25519-sha256")
        self.assertEqual(signature_tags(ed)["s"], "ed1")
        self.assertTrue(verify(ed))
        self.assertFalse(verify(changed(ed, b"Short.", b"Short!")))

        self.assertNotIn(b"DKIM-Signature", sent["far@remote.example writer@elsewhere.example"])
        self.assertEqual(self.server.log().count(
            "     0  Not signed: the From address <writer@elsewhere.example> is outside bbs.example "
            "(the signature would not align).\r\n"), 1)
        self.assertIn("     0  DKIM signing on: ed25519-sha256, d=bbs.example, s=ed1.\r\n",
                      self.server.log())


class BrokenKeyTest(DkimTestCase):
    def test_keys_that_do_not_load_are_reported_and_mail_goes_out_unsigned(self):
        key_file = os.path.join(self.keys, "rsa.pem")
        subprocess.run(["openssl", "genrsa", "-traditional", "-out", key_file, "2048"], check=True,
                       capture_output=True)
        self.assertEqual(ctl(self.root, "config", "dkimdomain=BBS.example", "dkimselector=s1",
                             "dkimkey=" + key_file).returncode, 0)
        os.remove(key_file)
        upstream = Upstream({})
        self.addCleanup(upstream.close)
        queue_file(self.queue, "V1.D", b"From: sysop@bbs.example\r\nTo: far@remote.example\r\n\r\nOne\r\n")
        self.start(upstream)
        missing = ("DKIM signing off: cannot read %s: No such file or directory; mail goes out unsigned."
                   % key_file)
        self.assertIn("     0  %s\r\n" % missing, self.server.log())
        self.flush(1)

        # A file of garbage, then a key too short, taken at reloads.
        with open(key_file, "wb") as f:
            f.write(b"-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n")
        self.assertEqual(ctl(self.root, "reload").returncode, 0)
        garbage = "DKIM signing off: %s holds no private key in PEM form; mail goes out unsigned." % key_file
        self.assertTrue(wait_for(lambda: garbage in self.server.log()))
        queue_file(self.queue, "V2.D", b"From: sysop@bbs.example\r\nTo: far@remote.example\r\n\r\nTwo\r\n")
        self.flush(2)
        subprocess.run(["openssl", "genrsa", "-out", key_file, "1024"], check=True, capture_output=True)
        self.assertEqual(ctl(self.root, "reload").returncode, 0)
        short = ("DKIM signing off: %s holds an RSA key of 1024 bits (2048 or more are needed); "
                 "mail goes out unsigned." % key_file)
        self.assertTrue(wait_for(lambda: short in self.server.log()))

        messages = upstream.messages()
        self.assertEqual(len(messages), 2)
        for m in messages:
            self.assertNotIn(b"DKIM-Signature", m["content"])
        log = self.server.log()
        self.assertIn("     0  %s\r\n" % garbage, log)
        errors = read(os.path.join(self.root, "ZRVERROR.LOG")).decode("latin-1")
        self.assertEqual((errors.count(missing), errors.count(garbage), errors.count(short)), (1, 1, 1))


class DnsCheckTest(DkimTestCase):
    def test_the_self_check_says_what_receivers_find(self):
        made = ctl(self.root, "dkim", "keygen", "--selector", "rsa1")
        self.assertEqual(made.returncode, 0, made.stderr)
        record = [s.decode() for s in re.findall(rb'"([^"]*)"', made.stdout)]
        other = ctl(self.root, "dkim", "keygen", "--ed25519", "--selector", "other")
        other_record = re.fullmatch(rb'other\._domainkey\.bbs\.example IN TXT "(v=DKIM1; k=ed25519; p=[^"]{44})"\n',
                                    other.stdout)
        self.assertIsNotNone(other_record, other.stdout)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, "DKIM-other.KEY")).st_mode), 0o600)
        # Back to the RSA key; the Ed25519 key's record stands for one that is not ours.
        self.assertEqual(ctl(self.root, "config", "dkimselector=rsa1",
                             "dkimkey=" + os.path.join(self.root, "DKIM-rsa1.KEY")).returncode, 0)
        set_settings(self.root, ClientHost="127.0.0.1")
        zones = ("bbs.example", "nodmarc.example", "badkey.example", "isp.example")
        dns_server = Dnsmasq(
            "--mx-host=bbs.example,mx.bbs.example,10", "--mx-host=nodmarc.example,mx.nodmarc.example,10",
            "--txt-record=bbs.example,v=spf1 ip4:127.0.0.1 -all",
            "--txt-record=nodmarc.example,v=spf1 ip4:127.0.0.0/8 ~all",
            "--txt-record=badkey.example,v=spf1 include:_spf.isp.example -all",
            "--txt-record=_spf.isp.example,v=spf1 ip4:192.0.2.25 -all",
            txt_record("rsa1._domainkey.bbs.example", record), txt_record("rsa1._domainkey.nodmarc.example", record),
            "--txt-record=rsa1._domainkey.badkey.example," + other_record.group(1).decode(),
            "--txt-record=_dmarc.bbs.example,v=DMARC1; p=reject",
            "--txt-record=_dmarc.badkey.example,v=DMARC1; p=none", zones=zones)
        self.addCleanup(dns_server.stop)
        env = {"OSPRINE_NAMESERVERS": "127.0.0.1:%d" % dns_server.port}

        def check(domain):
            self.assertEqual(ctl(self.root, "config", "net9.systemid=" + domain, "dkimdomain=" + domain).returncode, 0)
            done = ctl(self.root, "dnscheck", env=env)
            return done.returncode, done.stdout.decode().splitlines()

        spf = '"v=spf1 ip4:127.0.0.1 -all" lets the smart host send (127.0.0.1 pass)'
        self.assertEqual(check("bbs.example"), (0, [
            "MX bbs.example: pass: mx.bbs.example",
            "SPF bbs.example: pass: " + spf,
            "DKIM rsa1._domainkey.bbs.example: pass: the published rsa key is dkimkey's",
            'DMARC _dmarc.bbs.example: pass: "v=DMARC1; p=reject"']))
        self.assertEqual(check("nodmarc.example"), (1, [
            "MX nodmarc.example: pass: mx.nodmarc.example",
            'SPF nodmarc.example: pass: "v=spf1 ip4:127.0.0.0/8 ~all" lets the smart host send (127.0.0.1 pass)',
            "DKIM rsa1._domainkey.nodmarc.example: pass: the published rsa key is dkimkey's",
            "DMARC _dmarc.nodmarc.example: missing: no DMARC record"]))
        self.assertEqual(check("badkey.example"), (1, [
            "MX badkey.example: missing: no MX record",
            'SPF badkey.example: fail: "v=spf1 include:_spf.isp.example -all" does not let the smart host send '
            "(127.0.0.1 fail)",
            "DKIM rsa1._domainkey.badkey.example: fail: the published key is not dkimkey's: \"%s\""
            % other_record.group(1).decode(),
            'DMARC _dmarc.badkey.example: pass: "v=DMARC1; p=none"']))


if __name__ == "__main__":
    unittest.main()
