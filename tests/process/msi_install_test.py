"""The Windows installer under Wine's msiexec, in a Wine prefix of its own with an Xvfb display:
silent install, upgrade to the next version over a running, configured agent, uninstall, and
an interactive install that starts the agent.

The steps depend on each other (an upgrade needs an install) and run in order in one prefix.
Wine's msiexec is not Windows Installer: it writes the uninstall entry under HKLM even for a
per-user product, leaves out DisplayIcon (the icon is checked where the installer caches it and
as the package's ARPPRODUCTICON) and InstallLocation, never shows a files-in-use prompt, and
runs the old product's uninstall during an upgrade without UPGRADINGPRODUCTCODE (so the Run
value survives the upgrade here through the package's restore step, on Windows untouched).
"""
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request

from agent_process import AGENT, WINDOWS, free_port, listening, text, wait_for
from timing import scaled

MSI = os.environ.get("KV_MSI", "")
MSI_NEXT = os.environ.get("KV_MSI_NEXT", "")
AGENT_NEXT = os.environ.get("KV_AGENT_NEXT", "")  # the program MSI_NEXT carries
ICON = os.environ.get("KV_APP_ICON", "")
BINARY_DIR = os.environ.get("KV_BINARY_DIR", "")

UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "KestroviaLocalAgent"


def msi_property(msi, name):
    out = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True,
                         check=True).stdout.decode()
    for line in out.splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    return None


def version_of(msi):
    return msi_property(msi, "ProductVersion")


def file_version(exe):
    """The FileVersion text of an executable's version record."""
    record = subprocess.run(["wrestool", "-x", "-R", "-t", "16", exe], check=True,
                            capture_output=True).stdout.decode("utf-16-le", "replace")
    return re.search("FileVersion\0+([0-9.]+)\0", record).group(1)


def api(port, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data,
                                 method="GET" if body is None else "POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=scaled(10)) as r:
        return json.loads(r.read())


@unittest.skipUnless(WINDOWS and MSI and MSI_NEXT, "the Windows installers under Wine")
class WindowsInstaller(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The test passes its own address to msiexec, but the old package's uninstall inside an
        # upgrade uses the package's default one: never let it reach someone else's agent.
        default_port = int(msi_property(MSI, "KV_AGENT_ADDR").rsplit(":", 1)[1])
        if listening(default_port):
            raise unittest.SkipTest("something listens on the agent's default port %d" %
                                    default_port)
        cls.prefix = os.path.join(BINARY_DIR, "msi-test-wineprefix")
        shutil.rmtree(cls.prefix, ignore_errors=True)  # no installer state from an earlier run
        cls.tmp = tempfile.mkdtemp(prefix="kv-msi-")
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp"], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
        display = ":" + cls.xvfb.stdout.readline().decode().strip()
        cls.env = dict(os.environ, WINEPREFIX=cls.prefix, WINEDEBUG="-all", DISPLAY=display,
                       WINEDLLOVERRIDES="mscoree,mshtml=")
        cls.env.pop("WAYLAND_DISPLAY", None)
        for cmd in (["wineserver", "-p"], ["wineboot", "-i"], ["wine", "cmd", "/c", "exit"]):
            subprocess.run(cmd, env=cls.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=scaled(180))
        # The app window an interactive install opens finds no browser to start.
        cls.wine("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d",
                 "kv-no-browser", "/f")
        user = [d for d in glob.glob(os.path.join(cls.prefix, "drive_c", "users", "*"))
                if os.path.basename(d) != "Public"][0]
        cls.user = os.path.basename(user)
        cls.install_dir = os.path.join(user, "AppData", "Local", "Programs", "Kestrovia Agent")
        cls.exe = os.path.join(cls.install_dir, "kestrovia-agent.exe")
        cls.exe_win = "C:\\users\\%s\\AppData\\Local\\Programs\\Kestrovia Agent\\" \
                      "kestrovia-agent.exe" % cls.user
        cls.shortcut = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows",
                                    "Start Menu", "Programs", "Kestrovia Agent.lnk")
        cls.config = os.path.join(user, "AppData", "Roaming", "KestroviaAgent", "config.json")
        cls.port = free_port()
        cls.procs = []

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, timeout=scaled(60))
        for p in cls.procs:
            if p.poll() is None:
                p.kill()
                p.wait(scaled(10))
        cls.xvfb.terminate()
        cls.xvfb.wait(scaled(10))
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def wine(cls, *args, timeout=180):
        return subprocess.run(["wine", *args], env=cls.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=scaled(timeout))

    def msiexec(self, *args):
        # Output to a file: an agent the installer starts inherits it, and a pipe would stay
        # open until that agent ends.
        log = os.path.join(self.tmp, "msiexec.txt")
        with open(log, "wb") as out:
            addr = "KV_AGENT_ADDR=127.0.0.1:%d" % self.port
            rc = subprocess.run(["wine", "msiexec", *args, addr], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                timeout=scaled(180)).returncode
        with open(log, "rb") as f:
            self.assertEqual(rc, 0, text(f.read()))

    def reg_values(self, key):
        """The values directly under key as {name: data}; None when the key is missing."""
        r = self.wine("reg", "query", key)
        if r.returncode != 0:
            return None
        values, current = {}, None
        for line in text(r.stdout).splitlines():
            if not line.strip():
                continue
            if not line.startswith(" "):
                current = line.strip()
                continue
            if current.lower() == ("HKEY_LOCAL_MACHINE" + key[4:]).lower() or \
                    current.lower() == ("HKEY_CURRENT_USER" + key[4:]).lower():
                parts = line.strip().split(None, 2)
                values[parts[0]] = parts[2] if len(parts) > 2 else ""
        return values

    def product_entries(self):
        """Uninstall entries named Kestrovia Agent, as {product code: values}."""
        r = self.wine("reg", "query", UNINSTALL)
        entries = {}
        for line in text(r.stdout).splitlines():
            if line.startswith("HKEY_") and line.strip().endswith("}"):
                code = line.strip().rsplit("\\", 1)[1]
                values = self.reg_values(UNINSTALL + "\\" + code)
                if values and values.get("DisplayName") == "Kestrovia Agent":
                    entries[code] = values
        return entries

    def start_agent(self, *args):
        n = len(self.procs)
        out = open(os.path.join(self.tmp, "agent%d.out" % n), "wb")
        p = subprocess.Popen(["wine", self.exe_win, "-addr", "127.0.0.1:%d" % self.port, *args],
                             env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT)
        out.close()
        self.procs.append(p)
        return p

    def installed_version(self):
        r = self.wine(self.exe_win, "-version")
        self.assertEqual(r.returncode, 0)
        return text(r.stdout).strip()

    def test_1_silent_install(self):
        self.assertLess(os.path.getsize(MSI), 4 * 1024 * 1024)
        version = version_of(MSI)
        self.msiexec("/i", MSI, "/qn")
        self.assertTrue(os.path.isfile(self.exe))
        self.assertEqual(self.installed_version(),
                         "Kestrovia Local Print Agent v%s (windows/amd64)" % version)
        # The shortcut starts the installed program and shows the package's icon, which the
        # installer keeps in its per-product folder.
        code = msi_property(MSI, "ProductCode")
        with open(self.shortcut, "rb") as f:
            lnk = f.read()
        self.assertIn(self.exe_win.encode(), lnk)
        self.assertIn(("\\Installer\\%s\\KestroviaAgent.ico" % code).encode("utf-16-le"), lnk)
        cached = glob.glob(os.path.join(self.prefix, "drive_c", "users", self.user, "AppData",
                                        "Roaming", "Microsoft", "Installer", code, "*.ico"))
        self.assertEqual(len(cached), 1, cached)
        with open(cached[0], "rb") as a, open(ICON, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(msi_property(MSI, "ARPPRODUCTICON"), os.path.basename(cached[0]))

        entries = self.product_entries()
        self.assertEqual(list(entries), [code])
        entry = entries[code]
        self.assertEqual(entry["Publisher"], "Kestrovia")
        self.assertEqual(entry["DisplayVersion"], version)
        self.assertIn("/X" + code, entry["UninstallString"])
        # A silent install starts nothing: no agent listens, none created its configuration.
        time.sleep(3)
        self.assertFalse(listening(self.port))
        self.assertFalse(os.path.exists(os.path.dirname(self.config)))

    def test_2_upgrade_keeps_configuration_and_restarts_the_agent(self):
        old = self.start_agent("-minimized")
        self.assertTrue(wait_for(lambda: listening(self.port), 60), "the agent did not start")
        saved = api(self.port, "/api/config", {
            "store_url": "http://127.0.0.1:9/", "auth_token": "kv-upgrade-secret",
            "output_mode": "preview_only", "autostart": True, "poll_interval_sec": 60})
        self.assertTrue(saved["config"]["has_token"], saved)
        run_before = self.reg_values(RUN_KEY).get(RUN_VALUE)
        self.assertEqual(run_before, '"%s" -minimized' % self.exe_win)
        with open(self.config, "rb") as f:
            config_before = f.read()
        self.assertNotIn(b"kv-upgrade-secret", config_before)

        self.msiexec("/i", MSI_NEXT, "/qn")
        # The installer asked the running agent to quit; it ended in order.
        self.assertEqual(old.wait(scaled(30)), 0)
        # The newer program replaced the old one: its version record and its -version line.
        self.assertEqual(file_version(self.exe), version_of(MSI_NEXT) + ".0")
        self.assertEqual(self.installed_version(),
                         text(self.wine(AGENT_NEXT, "-version").stdout).strip())
        entries = self.product_entries()
        self.assertEqual([e["DisplayVersion"] for e in entries.values()], [version_of(MSI_NEXT)])
        self.assertEqual(os.listdir(self.install_dir), ["kestrovia-agent.exe"])
        with open(self.config, "rb") as f:
            self.assertEqual(f.read(), config_before)
        self.assertEqual(self.reg_values(RUN_KEY).get(RUN_VALUE), run_before)
        # ... and started the new program again, which still reads the protected token.
        self.assertTrue(wait_for(lambda: listening(self.port), 60), "the agent was not restarted")
        status = api(self.port, "/api/status")
        self.assertTrue(status["config"]["has_token"], status)
        self.assertEqual(status["config"]["store_url"], saved["config"]["store_url"])

    def test_3_uninstall_stops_the_agent_and_keeps_the_configuration(self):
        self.assertTrue(listening(self.port), "the upgraded agent is not running")
        code = list(self.product_entries())[0]
        self.msiexec("/x", code, "/qn")
        self.assertTrue(wait_for(lambda: not listening(self.port), 30), "the agent still runs")
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertFalse(os.path.exists(self.shortcut))
        self.assertNotIn(RUN_VALUE, self.reg_values(RUN_KEY) or {})
        self.assertEqual(self.product_entries(), {})
        self.assertIsNone(self.reg_values(r"HKCU\Software\Kestrovia\Kestrovia Agent"))
        self.assertTrue(os.path.isfile(self.config))

    def test_4_interactive_install_starts_the_agent(self):
        self.msiexec("/i", MSI)
        self.assertTrue(wait_for(lambda: listening(self.port), 60),
                        "an interactive install did not start the agent")
        self.assertTrue(api(self.port, "/api/status")["config"]["has_token"])
        self.msiexec("/x", MSI, "/qn")
        self.assertTrue(wait_for(lambda: not listening(self.port), 30))
        self.assertFalse(os.path.exists(self.install_dir))

    def test_5_package_starts_the_agent_at_its_default_address(self):
        # The setup actions and the started agent use KV_AGENT_ADDR: it must be the agent's own
        # default, which -h lists.
        r = self.wine(AGENT, "-h")
        usage = text(r.stdout + r.stderr)
        self.assertIn('(default "%s")' % msi_property(MSI, "KV_AGENT_ADDR"), usage)


if __name__ == "__main__":
    unittest.main()
