"""ZRVUpdate run as a program without a display, against a real HTTP update
service on loopback (Python's http.server)."""
import datetime
import hashlib
import http.server
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("OSPRINE_BIN", os.path.join(HERE, "..", "..", "build", "bin"))
UPDATER = os.path.join(BIN, "ZRVUpdate")
LIST = "/products/zrvupdate/update.php?type=%s&version=1.5.060711"


class Service(http.server.ThreadingHTTPServer):
    """Answers: path -> (status, body, delay seconds); records each request."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.answers = {}
        self.requests = []
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.server_address[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append((self.path, self.headers.get("If-Modified-Since")))
        status, body, delay = self.server.answers.get(self.path, (404, b"", 0))
        time.sleep(delay)
        try:
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


class UpdaterTest(unittest.TestCase):
    def setUp(self):
        self.service = Service()
        self.addCleanup(self.service.server_close)
        self.addCleanup(self.service.shutdown)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.bbs = tmp.name
        write_file(os.path.join(self.bbs, "SYSPATHS.CFG"), self.bbs.encode().ljust(400, b" "))
        write_file(os.path.join(self.bbs, "OSPRINE.EXE"), b"MZ")
        record = bytearray(b" " * 96)
        record[0:6] = b"990101"
        record[36:51] = b"1.4.060711".ljust(15)
        write_file(os.path.join(self.bbs, "ZRVDATA.DAT"), bytes(record))

    def start(self, *args, url=None, window=False, unset=()):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", *unset)}
        if window:  # the window front, drawn by the offscreen platform
            env["DISPLAY"] = ":99"
            env["QT_QPA_PLATFORM"] = "offscreen"
        env["ZRVUPDATE_URL"] = self.service.base if url is None else url
        env["ZRVUPDATE_FTP"] = "ftp://user:secret@127.0.0.1/"
        return subprocess.Popen([UPDATER, *args], cwd=self.bbs, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_updater(self, *args, url=None, window=False):
        proc = self.start(*args, url=url, window=window)
        out, _ = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0)
        return out

    def record(self):
        return read_file(os.path.join(self.bbs, "ZRVDATA.DAT"))

    def test_lists_newer_versions_as_tab_separated_rows(self):
        self.service.answers[LIST % "unofficial"] = (200, (
            b"1,osprine,history.txt,notes.txt,60712,osprine15.zip,1001,0123abcd,OSPRINE,Mail server;"
            b"1,osprine,history.txt,notes.txt,60711,osprine14.zip,1,0123abcd,OSPRINE,Same;"
            b"1,zrchat,h,n,70000,chat.zip,5,ff,ZRCHAT,Not installed;"
            b"0,osprine,h,n,70000,off.zip,5,ff,OSPRINE,Disabled\r\n"), 0)
        out = self.run_updater("/type=2")
        self.assertEqual(out, b"OSPRINE\t.60712\tMail server\tosprine15.zip\t0.98KB\t0123abcd\n"
                              b"Updates available!\n"
                              b"Choose an update and click 'Download' to retrieve the file.\n")
        self.assertEqual(self.service.requests, [(LIST % "unofficial", "Sat, 1 Jan 2000 00:00:00 GMT")])
        today = datetime.date.today().strftime("%y%m%d").encode()
        self.assertEqual(self.record(), today + b"1.5.060711".ljust(15) + b" " * 15 +
                         b"1.4.060711".ljust(15) + b" " * 45)

    def test_quiet_check_with_nothing_newer_says_nothing(self):
        self.service.answers[LIST % "official"] = (200, b"1,osprine,h,n,60711,o.zip,1,m,OSPRINE,Same", 0)
        self.assertEqual(self.run_updater("/QUIET"), b"")
        self.assertEqual(self.record()[:21], b"990101" + b"1.5.060711".ljust(15))
        self.assertEqual(self.run_updater(),
                         b"No available updates.\nYou are running the most current versions available.\n")

    def test_update_type_from_the_bbs_configuration(self):
        cfg = bytearray(b"\0" * 148)
        cfg[132:134] = (1).to_bytes(2, "little", signed=True)
        write_file(os.path.join(self.bbs, "ZARVEL.CFG"), bytes(cfg))
        self.service.answers[LIST % "build"] = (200, b"1,osprine,h,n,60800,b.zip,1000000,m,OSPRINE,Build", 0)
        self.assertEqual(self.run_updater().splitlines()[0], b"OSPRINE\t.60800\tBuild\tb.zip\t976.56KB\tm")

    def failed_check(self, url=None):
        proc = self.start(url=url)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(out, b"An error occurred.\nZRV Updater could not retrieve update information.\n")
        return err.decode()

    def test_failing_service_gives_the_error_notice_the_reason_and_a_log_line(self):
        self.service.answers[LIST % "official"] = (500, b"1,osprine,h,n,60800,b.zip,1,m,OSPRINE,x", 0)
        self.assertEqual(self.failed_check(), "ZRVUpdate: the update check failed: HTTP status 500\n")
        with socket.socket() as closed:   # a port nothing listens on
            closed.bind(("127.0.0.1", 0))
            down = "http://127.0.0.1:%d" % closed.getsockname()[1]
        self.assertEqual(self.failed_check(url=down), "ZRVUpdate: the update check failed: Connection refused\n")
        self.service.answers[LIST % "official"] = (200, b"garbage;more garbage", 0)
        self.assertEqual(self.failed_check(),
                         "ZRVUpdate: the update check failed: malformed answer (2 invalid entries)\n")
        os.remove(os.path.join(self.bbs, "ZRVERROR.LOG"))
        self.assertEqual(self.failed_check(url=" "), "ZRVUpdate: the update check failed: No valid URL specified\n")
        log = read_file(os.path.join(self.bbs, "ZRVERROR.LOG"))
        self.assertRegex(log, re.compile(
            rb"\A(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
            rb"ZRVUpdate v1\.5\.060711  modZRVUpdate GetUpdateInfo - No valid URL specified\r\n\Z"))

    def test_a_linux_installation_knows_its_server_from_the_version_record(self):
        # No NAME.EXE here: osprine lives in /usr/bin and wrote its version at its start.
        os.remove(os.path.join(self.bbs, "OSPRINE.EXE"))
        self.service.answers[LIST % "official"] = (200, b"1,osprine,h,n,60712,o.zip,1,m,OSPRINE,New;"
                                                        b"1,zrchat,h,n,70000,c.zip,5,ff,ZRCHAT,Not installed", 0)
        self.assertEqual(self.run_updater().splitlines()[0], b"OSPRINE\t.60712\tNew\to.zip\t1 bytes\tm")

    def test_help_and_a_display_that_is_gone(self):
        usage = subprocess.run([UPDATER, "--help"], cwd=self.bbs, capture_output=True, timeout=30)
        self.assertEqual(usage.returncode, 0)
        self.assertTrue(usage.stdout.startswith(b"Usage: ZRVUpdate [/TYPE=1|2|3] [/QUIET]\n"))
        self.assertEqual(self.service.requests, [])
        display = next(n for n in range(99, 200) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=":%d" % display, ZRVUPDATE_URL=self.service.base)
        self.service.answers[LIST % "official"] = (200, b"1,osprine,h,n,60711,o.zip,1,m,OSPRINE,Same", 0)
        stale = subprocess.run([UPDATER], cwd=self.bbs, env=env, capture_output=True, timeout=60)
        self.assertEqual((stale.returncode, stale.stderr),
                         (0, b"ZRVUpdate: cannot open display :%d; running in the console\n" % display))
        self.assertEqual(stale.stdout, b"No available updates.\nYou are running the most current versions available.\n")

    def test_outside_a_bbs_directory_ends_silently(self):
        os.remove(os.path.join(self.bbs, "SYSPATHS.CFG"))
        self.assertEqual(self.run_updater(), b"")
        self.assertEqual(self.service.requests, [])

    def test_second_start_in_the_same_directory_gives_way(self):
        self.service.answers[LIST % "official"] = (200, b"1,osprine,h,n,60712,o.zip,1,m,OSPRINE,New", 2)
        first = self.start()
        deadline = time.monotonic() + 10
        while not self.service.requests and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(self.service.requests), 1)
        self.assertEqual(self.run_updater(), b"")
        out, _ = first.communicate(timeout=30)
        self.assertEqual(first.returncode, 0)
        self.assertTrue(out.startswith(b"OSPRINE\t.60712\tNew\to.zip\t1 bytes\tm\n"))
        self.assertEqual(len(self.service.requests), 1)

    @unittest.skipUnless(os.geteuid() == 0, "a second local user needs root to be staged")
    def test_another_users_socket_under_the_name_does_not_stop_a_check(self):
        from test_shared_machine import end, squat, unused_uid
        # Without a runtime directory of its own the socket goes to the shared
        # temporary directory, where another user has taken the name.
        name = os.path.join(tempfile.gettempdir(),
                            "ZRVUpdate-" + hashlib.sha1(os.path.realpath(self.bbs).encode()).hexdigest()[:16])
        squatter = squat(name, unused_uid())
        self.addCleanup(os.unlink, name)
        self.addCleanup(end, squatter)
        self.service.answers[LIST % "official"] = (200, b"1,osprine,h,n,60712,o.zip,1,m,OSPRINE,New", 0)
        proc = self.start(unset=("XDG_RUNTIME_DIR",))
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertTrue(out.startswith(b"OSPRINE\t.60712\tNew\to.zip\t1 bytes\tm\n"), out)
        self.assertEqual(err, b"ZRVUpdate: %s is held by another user; running without the single-copy guard\n"
                         % name.encode())

    def test_window_quiet_check_with_nothing_newer_ends_by_itself(self):
        self.service.answers[LIST % "official"] = (200, b"1,osprine,h,n,60711,o.zip,1,m,OSPRINE,Same", 0)
        self.assertEqual(self.run_updater("/Quiet", window=True), b"")
        self.assertEqual(len(self.service.requests), 1)
        self.assertEqual(self.record()[:21], b"990101" + b"1.5.060711".ljust(15))

    def test_window_stays_open_and_a_second_start_gives_way(self):
        self.service.answers[LIST % "official"] = (200, b"1,osprine,h,n,60712,o.zip,1,m,OSPRINE,New", 0)
        first = self.start(window=True)
        self.addCleanup(first.communicate)
        self.addCleanup(first.kill)
        deadline = time.monotonic() + 10
        while not self.service.requests and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(self.service.requests), 1)
        second = self.start(window=True)
        second.communicate(timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(first.poll())  # the window stays until the user closes it
        self.assertEqual(len(self.service.requests), 1)
        deadline = time.monotonic() + 10
        while self.record()[:6] == b"990101" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.record()[:6], datetime.date.today().strftime("%y%m%d").encode())


if __name__ == "__main__":
    unittest.main()
