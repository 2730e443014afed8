"""Desktop mode of the Windows build under Wine and Xvfb: the tray window and its icon, clicks
and the menu as the shell delivers them, quitting, the single-instance hand-over, and the
executable's icon, version record and manifest.

Runs in a Wine prefix of its own (kept in the build tree between runs) whose Wine server is
started with this test's X display, so the notification area belongs to that display. The
agent's app window is served by a stand-in browser installed where Edge is looked for, and the
default-browser fallback is pointed at a command that does not exist: no real browser starts.
"""
import glob
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from agent_process import AGENT, WINDOWS, Sandbox, listening, text, wait_for
from timing import scaled

PROBE = os.environ.get("KV_TRAY_PROBE", "")
FAKE_BROWSER = os.environ.get("KV_FAKE_BROWSER", "")
ICOGEN = os.environ.get("KV_ICOGEN", "")
BINARY_DIR = os.environ.get("KV_BINARY_DIR", "")
ARTIFACTS = os.path.join(BINARY_DIR, "test-artifacts")

WM_CONTEXTMENU = 0x007B
WM_LBUTTONUP = 0x0202
WM_RBUTTONUP = 0x0205
TRAY_CALLBACK = 1025
TOOLTIP = "Kestrovia Agent \u2014 UNCONFIGURED (0 printed)"
MENU = ["menu item 1001 ok=1 Open Kestrovia Agent (UI)",
        "menu item 1002 ok=1 Print Hardware Test Page", "menu item 1003 ok=1 Poll Store Now",
        "menu separator ok=1", "menu item 1099 ok=1 Quit Kestrovia Agent"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Wine:
    """A private prefix, its Wine server and an Xvfb display."""

    def __init__(self):
        self.prefix = os.path.join(BINARY_DIR, "desktop-test-wineprefix")
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.display = ":" + self.xvfb.stdout.readline().decode().strip()
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY=self.display,
                        WINEDLLOVERRIDES="mscoree,mshtml=", BROWSER="kv-no-browser")
        self.env.pop("WAYLAND_DISPLAY", None)
        # The server first, detached from our pipes: services started by the first Wine
        # process would otherwise hold any captured output open.
        for cmd in (["wineserver", "-p"], ["wineboot", "-i"], ["wine", "cmd", "/c", "exit"]):
            subprocess.run(cmd, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=scaled(180))
        # Anything that reaches the default-browser fallback finds no browser to start.
        self.wine("wine", "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers",
                  "/d", "kv-no-browser", "/f")
        users = [d for d in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*"))
                 if os.path.basename(d) != "Public"]
        self.user_dir = users[0]
        self.edge_dir = os.path.join(self.user_dir, "AppData", "Local", "Microsoft", "Edge",
                                     "Application")
        self.config_dir = os.path.join(self.user_dir, "AppData", "Roaming", "KestroviaAgent")

    def wine(self, *cmd, timeout=120):
        return subprocess.run(list(cmd), env=self.env, capture_output=True, timeout=scaled(timeout))

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=scaled(60))
        self.xvfb.terminate()
        self.xvfb.wait(scaled(10))


@unittest.skipUnless(WINDOWS, "the Windows build under Wine")
class DesktopMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.w = Wine()

    @classmethod
    def tearDownClass(cls):
        cls.w.close()

    def setUp(self):
        shutil.rmtree(self.w.edge_dir, ignore_errors=True)
        os.makedirs(self.w.edge_dir)
        shutil.copy(FAKE_BROWSER, os.path.join(self.w.edge_dir, "msedge.exe"))
        shutil.rmtree(self.w.config_dir, ignore_errors=True)
        self.tmp = tempfile.mkdtemp(prefix="kv-desktop-")
        self.trace = os.path.join(self.tmp, "tray-trace.txt")
        self.port = free_port()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(scaled(10))
        if self.w.wine("wine", PROBE, "windows", "Kestrovia Local Print Agent").stdout.strip() != b"0":
            # A stand-in browser left open by a failed test would satisfy the next one's search.
            subprocess.run(["wineserver", "-k"], env=self.w.env, timeout=scaled(60))
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, *args):
        env = dict(self.w.env, KV_TRAY_TRACE="Z:" + self.trace.replace("/", "\\"))
        # Output goes to files, not pipes: a browser the agent starts may inherit them.
        n = len(self.procs)
        out = open(os.path.join(self.tmp, "out%d.txt" % n), "wb")
        err = open(os.path.join(self.tmp, "err%d.txt" % n), "wb")
        p = subprocess.Popen(["wine", AGENT, "-addr", "127.0.0.1:%d" % self.port, *args],
                             env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        out.close()
        err.close()
        p.stderr_path = err.name
        self.procs.append(p)
        return p

    def trace_lines(self):
        try:
            with open(self.trace, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_trace(self, prefix, count=1, timeout=20):
        ok = wait_for(lambda: len([l for l in self.trace_lines() if l.startswith(prefix)])
                      >= count, timeout)
        self.assertTrue(ok, "no %r in trace: %r" % (prefix, self.trace_lines()))

    def probe(self, *args):
        return self.w.wine("wine", PROBE, *args, timeout=60)

    def launches(self):
        try:
            with open(os.path.join(self.w.edge_dir, "launches.txt"), encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def agent_log(self):
        try:
            with open(os.path.join(self.w.config_dir, "agent.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def menu_items(self):
        """The entries of the last menu, as the tray appended them."""
        lines = self.trace_lines()
        last = len(lines) - 1 - lines[::-1].index("menu shown")
        return [l for l in lines[:last] if l.startswith("menu item") or
                l.startswith("menu separator")][-5:]

    def post_click(self, *mouse_messages):
        """Posts the clicks from one probe process: moments apart, however slow Wine starts."""
        args = [a for m in mouse_messages for a in (str(TRAY_CALLBACK), str(m))]
        r = self.probe("post", *args)
        self.assertEqual(r.returncode, 0, text(r.stderr))

    def test_tray_icon_clicks_menu_and_quit(self):
        p = self.start("-minimized")
        self.wait_trace("add ")
        add = [l for l in self.trace_lines() if l.startswith("add ")][0]
        self.assertIn("ok=1", add)
        self.assertIn("cb=976", add)
        self.assertIn("icon drawn=1", self.trace_lines())
        self.assertEqual(self.probe("find").returncode, 0)
        # The first refresh after the poller has looked at the (empty) configuration.
        self.assertTrue(wait_for(lambda: any(l.startswith("modify ok=1") and
                                             l.endswith("tip=" + TOOLTIP)
                                             for l in self.trace_lines()), 15),
                        self.trace_lines())
        self.assertEqual(self.launches(), [], "-minimized opens no window at start")

        # A double click: two button-ups well within 600 ms open the window once.
        self.post_click(WM_LBUTTONUP, WM_LBUTTONUP)
        self.wait_trace("callback OnOpen")
        self.assertTrue(wait_for(lambda: len(self.launches()) == 1))
        time.sleep(0.3)
        self.assertEqual(len([l for l in self.trace_lines() if l == "callback OnOpen"]), 1)
        launch = self.launches()[0]
        for arg in ("--app=http://127.0.0.1:%d" % self.port, "--window-size=1020,780",
                    "--no-first-run", "--no-default-browser-check",
                    "--disable-features=Translate,TranslateUI,msEdgeTranslate",
                    "--user-data-dir="):
            self.assertIn(arg, launch)
        self.assertIn(r"KestroviaAgent\AppWindowProfile", launch)
        self.assertTrue(wait_for(lambda: self.probe("windows", "Kestrovia Local Print Agent")
                                 .stdout.strip() == b"1"))

        # Right button: the menu with its five entries; a screenshot of it for people.
        self.post_click(WM_RBUTTONUP)
        self.wait_trace("menu shown")
        self.assertEqual(self.probe("menu").returncode, 0, "no popup menu window")
        self.assertEqual(self.menu_items(), MENU)
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "tray-menu.png")
        subprocess.run(["import", "-window", "root", shot], env=self.w.env, check=True,
                       timeout=scaled(30))
        self.assertGreater(os.path.getsize(shot), 0)

        # Quit from the menu: OnQuit runs to its end, the app window is asked to close, the
        # icon goes, the process ends with status 0.
        self.assertEqual(self.probe("pick-last").returncode, 0)
        self.assertEqual(p.wait(scaled(20)), 0)
        lines = self.trace_lines()
        self.assertIn("menu chose 1099", lines)
        self.assertLess(lines.index("callback OnQuit"),
                        lines.index([l for l in lines if l.startswith("delete ")][0]))
        self.assertTrue(any(l.startswith("delete ok=1") for l in lines), lines)
        self.assertIn("User requested Quit from system tray.", self.agent_log())
        self.assertTrue(wait_for(lambda: "closed" in self.launches()), self.launches())

    def test_context_menu_key_shows_menu_and_dismissing_it_does_nothing(self):
        p = self.start("-minimized")
        self.wait_trace("add ")
        self.post_click(WM_CONTEXTMENU)
        self.wait_trace("menu shown")
        self.assertEqual(self.probe("menu").returncode, 0, "no popup menu window")
        self.assertEqual(self.menu_items(), MENU)
        self.assertEqual(self.probe("dismiss").returncode, 0)
        self.wait_trace("menu chose 0")
        time.sleep(0.5)
        self.assertIsNone(p.poll())
        self.assertFalse(any(l.startswith("callback") for l in self.trace_lines()))
        # Menu "Open" is not subject to the click debounce: a click, then the entry at once.
        self.post_click(WM_LBUTTONUP, WM_RBUTTONUP)
        self.wait_trace("menu shown", count=2)
        self.assertEqual(self.probe("pick-first").returncode, 0)
        self.wait_trace("callback OnOpen", count=2)
        self.quit(p)

    def ask_quit(self):
        req = urllib.request.Request("http://127.0.0.1:%d/api/quit" % self.port, data=b"",
                                     method="POST")
        urllib.request.urlopen(req, timeout=scaled(10)).read()

    def quit(self, p):
        self.ask_quit()
        return p.wait(scaled(20))

    def test_quit_route_removes_icon_and_ends_at_once(self):
        p = self.start("-minimized")
        self.wait_trace("add ")
        # Just after a refresh the next tick is about 4 s away; the close must not wait for it.
        self.wait_trace("modify ", timeout=15)
        asked = time.monotonic()
        self.ask_quit()
        self.wait_trace("delete ")
        # The icon went under the 4 s to the next tick (Wine's process teardown, which can take
        # seconds when many Wine programs run at once, comes after it).
        self.assertLess(time.monotonic() - asked, 3.8)
        self.assertEqual(p.wait(scaled(20)), 0)
        self.assertTrue(any(l.startswith("delete ok=1") for l in self.trace_lines()))
        self.assertEqual(len([l for l in self.trace_lines() if l.startswith("modify ")]), 1)

    def status(self, port=None):
        """The agent's /api/status, or None while it does not answer."""
        url = "http://127.0.0.1:%d/api/status" % (port or self.port)
        try:
            with urllib.request.urlopen(url, timeout=scaled(10)) as r:
                return json.loads(r.read())
        except OSError:
            return None

    def test_page_offers_quit_only_without_a_tray_and_the_menu_fits_a_page_printer(self):
        # The tray is there: the page leaves Quit to it. A driver printer gets a test page.
        os.makedirs(self.w.config_dir, exist_ok=True)
        with open(os.path.join(self.w.config_dir, "config.json"), "w") as f:
            json.dump({"output_mode": "windows_gdi", "windows_printer_name": "Office Laser"}, f)
        p = self.start("-minimized")
        self.wait_trace("add ")
        self.assertTrue(wait_for(lambda: self.status() is not None, 20))
        st = self.status()
        self.assertEqual((st["platform"], st["has_tray"]), ("windows", True))
        self.post_click(WM_RBUTTONUP)
        self.wait_trace("menu shown")
        self.assertEqual(self.menu_items()[1], "menu item 1002 ok=1 Print Test Page")
        self.assertEqual(self.probe("dismiss").returncode, 0)
        self.wait_trace("menu chose 0")

        # -headless: no tray, so the page must offer Quit. With a configuration folder of its
        # own: one agent per folder.
        port = free_port()
        self.port, desktop_port = port, self.port
        other = os.path.join(self.tmp, "headless", "config.json")
        os.makedirs(os.path.dirname(other), exist_ok=True)
        headless = self.start("-headless", "-config", "Z:" + other.replace("/", "\\"))
        self.assertTrue(wait_for(lambda: self.status(port) is not None, 20))
        self.assertEqual(self.status(port)["has_tray"], False)
        self.assertEqual(self.quit(headless), 0)
        self.port = desktop_port
        self.assertEqual(self.quit(p), 0)

    def test_second_instance_hands_over_and_unguarded_modes_run_beside(self):
        first = self.start()
        self.wait_trace("add ")
        self.assertTrue(wait_for(lambda: len(self.launches()) == 1))
        self.assertTrue(wait_for(lambda: self.probe("windows", "Kestrovia Local Print Agent")
                                 .stdout.strip() == b"1"))
        self.assertTrue(wait_for(lambda: "Kestrovia" in self.agent_log()))
        log_before = self.agent_log()

        second = self.start()
        self.assertEqual(second.wait(scaled(30)), 0)
        with open(second.stderr_path, "rb") as f:
            self.assertEqual(text(f.read()), "")
        self.assertEqual(self.agent_log(), log_before)
        # It focused the running instance's window instead of starting another browser.
        self.assertEqual(len(self.launches()), 1)

        cfg = os.path.join(self.tmp, "other.json")
        for args in (["-headless"], ["-minimized", "-config", "Z:" + cfg.replace("/", "\\")]):
            self.port_first = self.port
            self.port = free_port()
            beside = self.start(*args)
            # Serving its own page: past the point where a second instance hands over.
            wait_for(lambda: listening(self.port) or beside.poll() is not None)
            self.assertIsNone(beside.poll(), "%s ended with %s" % (args, beside.returncode))
            self.assertTrue(listening(self.port), args)
            beside.kill()
            beside.wait(scaled(10))
            self.port = self.port_first
        self.assertIsNone(first.poll())
        # Stopping the first closes its app window.
        self.assertEqual(self.quit(first), 0)
        self.assertTrue(wait_for(lambda: "closed" in self.launches()), self.launches())


@unittest.skipIf(WINDOWS, "the Linux build")
class LinuxDesktopMode(unittest.TestCase):
    """Without a tray: a lock file keeps one instance, the browser is whatever KV_APP_BROWSER
    names (here a recorder), and the process runs until it is told to stop."""

    def setUp(self):
        self.box = Sandbox()
        self.box.env["XDG_RUNTIME_DIR"] = self.box.path("runtime")
        os.makedirs(self.box.path("runtime"))
        self.box.env["DISPLAY"] = ":kv-test"
        self.record = self.box.path("launches.txt")
        recorder = self.box.path("browser")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.record)
        os.chmod(recorder, 0o755)
        self.box.env["KV_APP_BROWSER"] = recorder
        self.log = os.path.join(self.box.env["XDG_CONFIG_HOME"], "KestroviaAgent", "agent.log")

    def tearDown(self):
        self.box.close()

    def read(self, path):
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_one_instance_per_user_and_the_app_window_at_start(self):
        port = free_port()
        first = self.box.start("-addr", "127.0.0.1:%d" % port)
        try:
            self.assertTrue(wait_for(lambda: "--app=http://127.0.0.1:%d" % port
                                     in self.read(self.record)), self.read(self.record))
            self.assertIn("--user-data-dir=" + os.path.join(self.box.env["XDG_CACHE_HOME"],
                                                            "KestroviaAgent", "AppWindowProfile"),
                          self.read(self.record))
            self.assertTrue(wait_for(lambda: self.read(self.log) != ""))
            log_before = self.read(self.log)
            second = self.box.run("-minimized", timeout=30)
            self.assertEqual(second.returncode, 0, text(second.stderr))
            self.assertEqual(text(second.stderr), "")
            self.assertEqual(self.read(self.log), log_before)
            # The hand-over shows the window at the second start's address.
            self.assertTrue(wait_for(lambda: self.read(self.record).count("--app=") == 2))

            beside_port = free_port()
            beside = self.box.start("-headless", "-addr", "127.0.0.1:%d" % beside_port)
            wait_for(lambda: listening(beside_port) or beside.poll() is not None)
            self.assertIsNone(beside.poll())
            self.assertTrue(listening(beside_port))
            beside.terminate()
            beside.communicate(timeout=scaled(20))
        finally:
            first.send_signal(2)
            _, err = first.communicate(timeout=scaled(20))
        self.assertEqual(first.returncode, 0, text(err))


@unittest.skipUnless(WINDOWS, "the Windows build")
class ExecutableResources(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kv-res-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def rgba(self, png):
        return subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True,
                              capture_output=True).stdout

    def test_icon_sizes_match_the_drawing(self):
        ico = os.path.join(self.tmp, "agent.ico")
        subprocess.run(["wrestool", "-x", "-t", "14", "-o", ico, AGENT], check=True)
        listing = text(subprocess.run(["icotool", "-l", ico], check=True,
                                      capture_output=True).stdout)
        sizes = [int(l.split("--width=")[1].split()[0]) for l in listing.splitlines()]
        self.assertEqual(sizes, [16, 32, 48, 64, 256])
        out = os.path.join(self.tmp, "x")
        os.makedirs(out)
        subprocess.run(["icotool", "-x", "-o", out, ico], check=True)
        for size in sizes:
            extracted = glob.glob(os.path.join(out, "*_%dx%dx32.png" % (size, size)))
            self.assertEqual(len(extracted), 1, os.listdir(out))
            ref = os.path.join(self.tmp, "ref%d.png" % size)
            subprocess.run([ICOGEN, "png", str(size), ref], check=True)
            self.assertEqual(self.rgba(extracted[0]), self.rgba(ref), "size %d" % size)

    def test_version_record_and_manifest(self):
        version = subprocess.run(["wrestool", "-x", "-R", "-t", "16", AGENT], check=True,
                                 capture_output=True).stdout
        fixed = version.find(b"\xbd\x04\xef\xfe")
        self.assertGreater(fixed, 0)
        words = [int.from_bytes(version[fixed + 8 + 2 * i:fixed + 10 + 2 * i], "little")
                 for i in range(4)]
        self.assertEqual([words[1], words[0], words[3], words[2]], [1, 0, 3, 0])
        strings = version.decode("utf-16-le", "replace")
        self.assertRegex(strings, "FileDescription\0+Kestrovia Local Print Agent\0")
        self.assertRegex(strings, "FileVersion\0+1\\.0\\.3\\.0\0")

        manifest = text(subprocess.run(["wrestool", "-x", "-R", "-t", "24", AGENT], check=True,
                                       capture_output=True).stdout)
        self.assertIn('requestedExecutionLevel level="asInvoker"', manifest)
        self.assertIn("PerMonitorV2", manifest)


if __name__ == "__main__":
    unittest.main()
