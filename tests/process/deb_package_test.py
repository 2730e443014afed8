"""The Debian package of the Linux agent: lintian, its declared dependencies against the
libraries the binary links, install and removal with dpkg in a throw-away root (never the
machine's own), and the systemd user unit (systemd-analyze verify, and its command line run as
a headless agent)."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from agent_process import WINDOWS, free_port, listening, wait_for
from timing import scaled

DEB = os.environ.get("KV_DEB", "")
UNIT = "usr/lib/systemd/user/kestrovia-agent.service"
FILES = {"usr/bin/kestrovia-agent", UNIT, "usr/share/doc/kestrovia-agent/copyright",
         "usr/share/doc/kestrovia-agent/changelog.gz",
         "usr/share/man/man1/kestrovia-agent.1.gz"}


def field(name):
    return subprocess.run(["dpkg-deb", "-f", DEB, name], capture_output=True, text=True,
                          check=True).stdout.strip()


@unittest.skipUnless(DEB and not WINDOWS, "the Debian package of the Linux build")
class DebianPackage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kv-deb-")
        self.root = os.path.join(self.tmp, "root")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def dpkg(self, *args):
        # The root's database starts as a copy of this machine's, so Depends is checked against
        # the libraries really installed here; nothing outside the root is written.
        if os.geteuid() != 0:
            self.skipTest("dpkg unpacks files owned by root only as root (the CI machine is)")
        return subprocess.run(["dpkg", "--root=" + self.root, "--log=/dev/null", *args],
                              capture_output=True, text=True, timeout=scaled(120))

    def make_root(self):
        admin = os.path.join(self.root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        shutil.copy("/var/lib/dpkg/status", os.path.join(admin, "status"))
        open(os.path.join(admin, "available"), "w").close()

    def test_lintian_finds_no_errors(self):
        r = subprocess.run(["lintian", "--fail-on", "error", "--no-tag-display-limit", DEB],
                           capture_output=True, text=True, timeout=scaled(600))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^E: ", r.stdout)

    def test_contents_are_the_agent_its_unit_and_docs_only(self):
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", DEB], capture_output=True,
                                 check=True).stdout
        names = subprocess.run(["tar", "-t"], input=listing, capture_output=True,
                               check=True).stdout.decode().split()
        files = {n.lstrip("./") for n in names if not n.endswith("/")}
        self.assertEqual(files, FILES)

    def test_dependencies_cover_every_linked_library(self):
        """Each library the agent links directly belongs to a package named in Depends."""
        depends = {d.split()[0] for d in field("Depends").split(", ")}
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["dpkg-deb", "-x", DEB, d], check=True)
            binary = os.path.join(d, "usr", "bin", "kestrovia-agent")
            needed = [l.split()[1] for l in subprocess.run(
                ["objdump", "-p", binary], capture_output=True, text=True,
                check=True).stdout.splitlines() if l.strip().startswith("NEEDED")]
            resolved = {}
            for line in subprocess.run(["ldd", binary], capture_output=True, text=True,
                                       check=True).stdout.splitlines():
                parts = line.split()
                if len(parts) >= 3 and parts[1] == "=>":
                    resolved[parts[0]] = parts[2]
        self.assertTrue(needed)
        for soname in needed:
            self.assertIn(soname, resolved, "%s is not found on this machine" % soname)
            path = os.path.realpath(resolved[soname])
            # Merged /usr: dpkg knows a library under the path its package ships it at.
            candidates = [path, path.replace("/usr/lib/", "/lib/", 1)]
            owners = [subprocess.run(["dpkg", "-S", c], capture_output=True, text=True)
                      for c in candidates]
            owner = next((o.stdout.split(":")[0] for o in owners if o.returncode == 0), None)
            self.assertIsNotNone(owner, path)
            self.assertIn(owner, depends, soname)

    def test_install_run_and_remove_in_a_throwaway_root(self):
        self.make_root()
        r = self.dpkg("-i", DEB)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for f in FILES:
            self.assertTrue(os.path.isfile(os.path.join(self.root, f)), f)
        agent = os.path.join(self.root, "usr", "bin", "kestrovia-agent")
        version = subprocess.run([agent, "-version"], capture_output=True, text=True,
                                 timeout=scaled(30))
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^Kestrovia Local Print Agent v%s \(linux/" %
                         field("Version").replace(".", r"\."))

        self.verify_unit()
        self.run_unit_command()

        r = self.dpkg("-r", "kestrovia-agent")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for f in FILES:
            self.assertFalse(os.path.exists(os.path.join(self.root, f)), f)
        status = subprocess.run(["dpkg-query", "--admindir=" + os.path.join(
            self.root, "var", "lib", "dpkg"), "-W", "-f", "${db:Status-Abbrev}",
            "kestrovia-agent"], capture_output=True, text=True)
        self.assertNotEqual(status.stdout.strip(), "ii")

    def verify_unit(self):
        # systemd-analyze checks that ExecStart's program exists and that the documentation
        # it names opens; point both at the throw-away root (--root does not serve --user).
        unit_dir = os.path.join(self.tmp, "units")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(unit_dir)
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(self.root, UNIT)) as f:
            unit = f.read().replace("/usr/bin/kestrovia-agent",
                                    os.path.join(self.root, "usr", "bin", "kestrovia-agent"))
        path = os.path.join(unit_dir, "kestrovia-agent.service")
        with open(path, "w") as f:
            f.write(unit)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime,
                   MANPATH=os.path.join(self.root, "usr", "share", "man"))
        r = subprocess.run(["systemd-analyze", "--user", "verify", path], capture_output=True,
                           text=True, env=env, timeout=scaled(60))
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def run_unit_command(self):
        """The unit's ExecStart, as systemd would run it, is a headless agent that serves its
        page and stops cleanly on SIGTERM (so Restart=on-failure leaves a stop alone)."""
        with open(os.path.join(self.root, UNIT)) as f:
            props = dict(l.strip().split("=", 1) for l in f if "=" in l)
        self.assertEqual(props["Restart"], "on-failure")
        argv = props["ExecStart"].split()
        argv[0] = os.path.join(self.root, argv[0].lstrip("/"))
        port = free_port()
        home = os.path.join(self.tmp, "home")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        # A later -addr wins: the test's own port instead of the shared default.
        p = subprocess.Popen(argv + ["-addr", "127.0.0.1:%d" % port], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: listening(port), 30), "the agent did not start")
            self.assertTrue(os.path.isfile(os.path.join(home, "config", "KestroviaAgent",
                                                        "agent.log")))
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(scaled(30)), 0)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(scaled(10))


if __name__ == "__main__":
    unittest.main()
