#!/usr/bin/env python3
"""The idle agent's cost to the machine, before and after a burst of page connections.

Starts the headless agent (the Linux program, or with --wine the Windows program under Wine)
with a fresh configuration on a loopback port, waits for it to settle, then reports over a
window: wake-ups per second across all its threads (voluntary and involuntary context
switches from /proc/<pid>/task/*/status), CPU use in per cent of one core, threads, RSS, PSS
and private memory, and its open connections to cupsd. With --burst N it first opens N
connections to /api/status at once, then measures the window that starts --settle seconds
after the burst. Under Wine the wineserver's wake-ups and CPU are reported as well.
With --configured the agent is paired with the substitute store (tools/store_sim of the Linux
build, --store-sim) polling every --interval seconds (5) and prints to the preview output; the
polls the store saw in the window are reported, and with --threads each thread's wake-ups.

With --desktop the agent runs in desktop mode, started minimized (the tray, under Wine), on an
Xvfb display of its own.

Usage: bench/idle_bench.py [--wine] [--desktop] [--configured] [--interval S] [--threads]
                           [--burst N] [--settle S] [--window S] [build dir]
Loopback only.
"""
import argparse
import collections
import concurrent.futures
import glob
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def switches(pid):
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def thread_switches(pid):
    """Context switches of each thread, by thread id: (name, count)."""
    out = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        tid = status.split("/")[4]
        try:
            name, total = "?", 0
            with open(status) as f:
                for line in f:
                    if line.startswith("Name:"):
                        name = line.split(None, 1)[1].strip()
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
            out[tid] = (name, total)
        except OSError:
            pass
    return out


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def memory(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Threads", "VmRSS"):
                out[key] = value.strip()
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Pss", "Private_Clean", "Private_Dirty", "Anonymous"):
                    out[key] = value.strip()
    except OSError:
        pass
    return out


def cups_connections(pid):
    """The agent's Unix-socket connections whose other end is a cupsd socket."""
    try:
        ss = subprocess.run(["ss", "-xpn"], capture_output=True, text=True).stdout
    except FileNotFoundError:
        return "?"
    rows = [line.split() for line in ss.splitlines()[1:]]
    # u_str ESTAB 0 0 <local path> <local inode> <peer path> <peer inode> users:(...)
    path_of = {r[5]: r[4] for r in rows if len(r) >= 8}
    return sum(1 for r in rows
               if len(r) >= 9 and f"pid={pid}," in r[8] and "cups" in path_of.get(r[7], ""))


def burst(port, n, timeout):
    """n requests to /api/status at once; each one's status, or what became of it instead."""
    url = f"http://127.0.0.1:{port}/api/status"
    start = threading.Barrier(n)

    def one(_):
        start.wait()
        try:
            with urllib.request.urlopen(url, timeout=timeout) as r:
                r.read()
                return r.status
        except socket.timeout:
            return "timeout"
        except urllib.error.HTTPError as e:
            return e.code
        except (OSError, http.client.HTTPException) as e:
            return type(e).__name__

    with concurrent.futures.ThreadPoolExecutor(n) as pool:
        t0 = time.monotonic()
        codes = list(pool.map(one, range(n)))
        return codes, time.monotonic() - t0


def measure(pids, window):
    before = {p: (switches(p), cpu_ticks(p)) for p in pids}
    time.sleep(window)
    out = {}
    for p in pids:
        s0, c0 = before[p]
        out[p] = ((switches(p) - s0) / window, 100.0 * (cpu_ticks(p) - c0) / TICKS / window)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?")
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("--burst", type=int, default=0)
    ap.add_argument("--settle", type=float, default=30)
    ap.add_argument("--window", type=float, default=60)
    ap.add_argument("--timeout", type=float, default=30, help="per burst request, seconds")
    ap.add_argument("--configured", action="store_true", help="paired with the substitute store")
    ap.add_argument("--interval", type=int, default=5, help="the store's poll interval, seconds")
    ap.add_argument("--store-sim", default="build/linux/tools/store_sim/store_sim")
    ap.add_argument("--threads", action="store_true", help="wake-ups of each thread")
    ap.add_argument("--desktop", action="store_true",
                    help="desktop mode, started minimized (the tray under Wine), not headless")
    a = ap.parse_args()
    build = os.path.abspath(a.build or ("build/windows" if a.wine else "build/linux"))
    tmp = tempfile.mkdtemp(prefix="kv-idle-")
    port = free_port()
    env = dict(os.environ, XDG_CONFIG_HOME=tmp, XDG_DATA_HOME=tmp, XDG_CACHE_HOME=tmp)
    args = ["-minimized" if a.desktop else "-headless", "-addr", f"127.0.0.1:{port}", "-config", os.path.join(tmp, "config.json")]
    store = None
    if a.configured:
        token = "idle-bench-" + os.urandom(8).hex()
        port_file = os.path.join(tmp, "store.port")
        store = subprocess.Popen([os.path.abspath(a.store_sim), "--host", "127.0.0.1", "--token",
                                  token, "--interval", str(a.interval), "--port-file", port_file],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.05)
        store_url = "http://127.0.0.1:" + open(port_file).read().strip()
        with open(os.path.join(tmp, "config.json"), "w") as f:
            json.dump({"store_url": store_url, "auth_token": token, "output_mode": "preview_only",
                       "poll_interval_sec": a.interval}, f)

    def polls():
        with urllib.request.urlopen(store_url + "/admin/polls", timeout=5) as r:
            return len(json.load(r))
    xvfb = None
    if a.desktop:
        # The tray and the app window need a display: an Xvfb of our own.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        env["DISPLAY"] = ":" + xvfb.stdout.readline().decode().strip()
        env.pop("WAYLAND_DISPLAY", None)
        env["BROWSER"] = "kv-no-browser"
    if a.wine:
        env.setdefault("WINEPREFIX", os.path.join(build, "wineprefix"))
        env.setdefault("WINEDEBUG", "-all")
        cmd = ["wine", os.path.join(build, "src/app/kestrovia-agent.exe")] + args
    else:
        cmd = [os.path.join(build, "src/app/kestrovia-agent")] + args
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status", timeout=1).read()
                break
            except OSError:
                time.sleep(0.1)
        else:
            sys.exit("the agent did not answer")
        pid = proc.pid
        pids = [pid]
        if a.wine:
            # The Windows process (not the wine launcher): the one carrying our own address.
            found = subprocess.run(["pgrep", "-f", f"kestrovia-agent.exe.*127.0.0.1:{port}"],
                                   capture_output=True, text=True).stdout.split()
            pid = int(found[0]) if found else pid
            # The wineserver of this prefix runs in a directory named after the prefix's
            # device and inode.
            st = os.stat(env["WINEPREFIX"])
            tag = f"server-{st.st_dev:x}-{st.st_ino:x}"
            server = [p for p in subprocess.run(["pgrep", "-f", "wineserver"], capture_output=True,
                                                text=True).stdout.split()
                      if os.path.realpath(f"/proc/{p}/cwd").endswith(tag)]
            pids = [pid] + [int(p) for p in server[:1]]
        time.sleep(5)
        print("idle:", memory(pid), "cupsd connections:", cups_connections(pid))
        if a.burst:
            codes, took = burst(port, a.burst, a.timeout)
            others = collections.Counter(c for c in codes if c != 200)
            print(f"burst of {a.burst}: {codes.count(200)} answered 200"
                  + "".join(f", {k} {v}" for k, v in sorted(others.items(), key=str))
                  + (f" (no answer within {a.timeout:.0f} s)" if "timeout" in others else "")
                  + f", all done in {took:.2f} s;", memory(pid), "cupsd connections:",
                  cups_connections(pid))
            time.sleep(a.settle)
            print(f"{a.settle:.0f} s after the burst:", memory(pid), "cupsd connections:",
                  cups_connections(pid))
        if a.configured:
            time.sleep(a.interval)  # the first polls and their log lines are over
            polls0 = polls()
        threads0 = thread_switches(pid)
        for p, (wakeups, cpu) in measure(pids, a.window).items():
            name = "agent" if p == pid else "wineserver"
            print(f"{name}: {wakeups:.1f} wake-ups/s, {cpu:.3f} % of a core over {a.window:.0f} s")
        if a.configured:
            n = polls() - polls0
            print(f"polls in the window: {n} ({n / a.window:.2f}/s)")
        if a.threads:
            threads1 = thread_switches(pid)
            for tid, (name, count) in sorted(threads1.items(), key=lambda kv: int(kv[0])):
                before = threads0.get(tid, (name, 0))[1]
                print(f"  thread {tid} {name}: {(count - before) / a.window:.2f} wake-ups/s")
    finally:
        if store:
            store.terminate()
            store.wait(10)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        if xvfb:
            xvfb.terminate()
            xvfb.wait(10)


if __name__ == "__main__":
    main()
