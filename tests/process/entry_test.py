import datetime
import os
import re
import signal
import subprocess
import unittest

from agent_process import Sandbox, WINDOWS, command, native_path, text, wait_for
from timing import scaled

LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


class EntryTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.cfg_dir = self.box.path("cfg")
        os.makedirs(self.cfg_dir)
        self.cfg = os.path.join(self.cfg_dir, "config.json")

    def test_version_line_even_with_broken_config(self):
        with open(self.cfg, "w") as f:
            f.write("{broken")
        r = self.box.run("-version", "-config", native_path(self.cfg))
        self.assertEqual(r.returncode, 0)
        arch = "windows/amd64" if WINDOWS else "linux/" + {"x86_64": "amd64", "aarch64": "arm64"}.get(
            os.uname().machine, os.uname().machine)
        # Byte for byte: no CR even from the Windows build.
        self.assertEqual(r.stdout, f"Kestrovia Local Print Agent v1.0.3 ({arch})\n".encode())
        self.assertFalse(os.path.exists(os.path.join(self.cfg_dir, "agent.log")))

    def test_malformed_config_exits_1_without_log_file(self):
        with open(self.cfg, "w") as f:
            f.write('{"store_url": ')
        r = self.box.run("-headless", "-config", native_path(self.cfg))
        self.assertEqual(r.returncode, 1)
        err = text(r.stderr)
        self.assertRegex(err, LOG_PREFIX.pattern + "Failed to load config: .+")
        self.assertFalse(os.path.exists(os.path.join(self.cfg_dir, "agent.log")))

    def test_log_time_is_local_time_of_the_system_zone(self):
        # A zone far from UTC, named the way POSIX shells (also MSYS and Cygwin on Windows)
        # name it; log lines carry the wall-clock time there.
        with open(self.cfg, "w") as f:
            f.write("{broken")
        env = dict(self.box.env, TZ="Asia/Tokyo")
        before = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=9)))
        r = subprocess.run(command("-headless", "-config", native_path(self.cfg)), env=env,
                           capture_output=True, timeout=scaled(60))
        after = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=9)))
        self.assertEqual(r.returncode, 1)
        m = re.search(r"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) Failed to load config", text(r.stderr))
        self.assertIsNotNone(m, text(r.stderr))
        stamp = datetime.datetime.strptime(m.group(1), "%Y/%m/%d %H:%M:%S").replace(
            tzinfo=before.tzinfo)
        self.assertLessEqual(before.replace(microsecond=0), stamp)
        self.assertLessEqual(stamp, after)

    def test_flag_errors_and_help(self):
        r = self.box.run("-no-such-flag")
        self.assertEqual(r.returncode, 2)
        err = text(r.stderr)
        self.assertIn("flag provided but not defined: -no-such-flag", err)
        self.assertIn("-addr string", err)
        h = self.box.run("-h")
        self.assertEqual(h.returncode, 0)
        self.assertIn("Print version and exit", text(h.stderr))

    @unittest.skipIf(WINDOWS, "signals are a POSIX matter; the Windows build maps console events")
    def test_headless_logs_to_stderr_and_file_and_stops_on_interrupt(self):
        p = self.box.start("-headless", "-minimized", "-config", self.cfg,
                           "-addr", "127.0.0.1:0")
        log_path = os.path.join(self.cfg_dir, "agent.log")
        self.assertTrue(wait_for(lambda: os.path.exists(log_path)), "agent.log not created")
        # The log file is owner-only.
        self.assertEqual(os.stat(log_path).st_mode & 0o777, 0o600)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=scaled(20))
        self.assertEqual(p.returncode, 0)
        want = "Received interrupt, shutting down Kestrovia Local Agent..."
        err_lines = [l for l in text(err).splitlines() if want in l]
        self.assertEqual(len(err_lines), 1, text(err))
        self.assertRegex(err_lines[0], LOG_PREFIX.pattern + re.escape(want) + "$")
        with open(log_path) as f:
            file_lines = f.read().splitlines()
        self.assertIn(err_lines[0], file_lines)

    @unittest.skipIf(WINDOWS, "signals are a POSIX matter")
    def test_log_file_still_written_when_stderr_fails(self):
        # A headless agent started with no usable standard error (a scheduler, a service
        # wrapper) must still keep its log file.
        with open("/dev/full", "wb") as full:
            p = subprocess.Popen(command("-headless", "-config", self.cfg, "-addr", "127.0.0.1:0"),
                                 env=self.box.env, stdout=subprocess.DEVNULL, stderr=full)
        log_path = os.path.join(self.cfg_dir, "agent.log")
        self.assertTrue(wait_for(lambda: os.path.exists(log_path)), "agent.log not created")
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=scaled(20)), 0)
        with open(log_path) as f:
            self.assertIn("Received terminated, shutting down Kestrovia Local Agent...", f.read())

    @unittest.skipIf(WINDOWS, "signals are a POSIX matter")
    def test_children_would_not_inherit_blocked_stop_signals(self):
        # Programs the agent starts (the browser of the app window) inherit the signal mask
        # of the thread that starts them; none may have interrupt or termination blocked.
        p = self.box.start("-headless", "-config", self.cfg, "-addr", "127.0.0.1:0")
        self.addCleanup(p.kill)
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.cfg_dir, "agent.log"))))
        stop_bits = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
        tasks = os.listdir(f"/proc/{p.pid}/task")
        self.assertGreater(len(tasks), 1)
        for tid in tasks:
            with open(f"/proc/{p.pid}/task/{tid}/status") as f:
                blocked = next(int(l.split()[1], 16) for l in f if l.startswith("SigBlk:"))
            self.assertEqual(blocked & stop_bits, 0, f"thread {tid} blocks SIGINT/SIGTERM")
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=scaled(20))
        self.assertEqual(p.returncode, 0)
        self.assertIn("Received interrupt, shutting down", text(err))

    @unittest.skipIf(WINDOWS, "signals are a POSIX matter")
    def test_terminate_is_named_terminated(self):
        p = self.box.start("-headless", "-config", self.cfg, "-addr", "127.0.0.1:0")
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.cfg_dir, "agent.log"))))
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=scaled(20))
        self.assertEqual(p.returncode, 0)
        self.assertIn("Received terminated, shutting down Kestrovia Local Agent...", text(err))


if __name__ == "__main__":
    unittest.main()
