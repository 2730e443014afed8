"""Starting the built agent as a process, natively or under Wine, with a private home."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from timing import scaled

AGENT = os.environ["KV_AGENT"]
EMULATOR = os.environ.get("KV_EMULATOR", "")
WINDOWS = os.environ.get("KV_TARGET_OS") == "win"


def command(*args):
    cmd = [EMULATOR] if EMULATOR else []
    return cmd + [AGENT, *args]


def native_path(path):
    """A Linux path as the program under test sees it (Wine maps / to Z:)."""
    if WINDOWS:
        return "Z:" + path.replace("/", "\\")
    return path


class Sandbox:
    """A temporary home so that no test touches the real user's files."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kv-proc-")
        self.env = dict(os.environ)
        for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache")):
            path = os.path.join(self.dir, sub)
            os.makedirs(path, exist_ok=True)
            if not WINDOWS or var != "HOME":
                self.env[var] = path

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def run(self, *args, timeout=60):
        return subprocess.run(command(*args), env=self.env, capture_output=True,
                              timeout=scaled(timeout))

    def start(self, *args, output=None):
        """The agent as the leader of a process group of its own (kill() ends the group).
        output: a file name in the sandbox for its stdout and stderr instead of pipes. A pipe
        reads to its end only once every process that inherited it has gone, and under Wine
        the server and any Windows program the agent started hold it too."""
        if output is None:
            return subprocess.Popen(command(*args), env=self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, start_new_session=True)
        with open(self.path(output), "ab") as out:
            return subprocess.Popen(command(*args), env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT,
                                    start_new_session=True)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def kill(proc, timeout=20):
    """Kills a process that Sandbox.start began, with every process of its group, and waits
    until it has gone (timeout, scaled, only guards against a hang). Under Wine the killed
    process is the Windows program itself: the loader runs it in the process it started as."""
    if proc.returncode is None:  # not reaped yet: its id still names its group
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait(timeout=scaled(timeout))


def text(b):
    """Process output as text, without Windows line ends."""
    return b.decode("utf-8", "replace").replace("\r\n", "\n")


def wait_for(predicate, timeout=20.0, interval=0.05):
    """Polls until predicate holds; timeout (scaled) only guards against a hang."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def free_port():
    """A loopback port nobody listens on at the moment."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something accepts connections on the loopback port."""
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0
