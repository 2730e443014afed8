"""The built agent under faults: a stop while a job prints, kill -9 at random moments with the
printed-jobs journal, a torn or unusable journal. Store: tools/store_sim; printer: a loopback
listener of the test."""
import base64
import fcntl
import os
import random
import signal
import socket
import stat
import sys
import termios
import threading
import time
import unittest
import urllib.request

import store_flow_test as flow
from agent_process import WINDOWS, Sandbox, kill, text, wait_for
from timing import scaled, seed

STATUS_QUERY = flow.STATUS_QUERY


class Printer:
    """A LAN printer on loopback that never answers the status query. Reads `rate` bytes per
    second (None: as fast as it can) and records each connection's bytes and when it ended."""

    def __init__(self, rate=None):
        self.rate = rate
        self.sock = socket.socket()
        if rate:
            # A small window makes the sender wait for the slow reader.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.prints = []  # (bytes, time the connection ended)
        self.conn = None  # the connection in progress
        self.receiving = 0  # bytes of the connection in progress
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            data = b""
            with self.lock:
                self.conn = conn
            with conn:
                try:
                    while True:
                        chunk = conn.recv(2048 if self.rate else 65536)
                        if not chunk:
                            break
                        data += chunk
                        with self.lock:
                            self.receiving = len(data)
                        if self.rate:
                            time.sleep(len(chunk) / self.rate)
                except OSError:
                    pass  # a reset: the agent died mid-job
            if data.startswith(STATUS_QUERY):
                data = data[len(STATUS_QUERY):]
            with self.lock:
                self.prints.append((data, time.monotonic()))
                self.receiving = 0

    def received(self):
        with self.lock:
            return list(self.prints)

    def held(self):
        """Bytes of the connection in progress read so far plus those its system holds unread
        (Linux)."""
        with self.lock:
            conn, got = self.conn, self.receiving
        if not got or conn is None:
            return got
        try:
            unread = fcntl.ioctl(conn.fileno(), termios.FIONREAD, b"\0\0\0\0")
            return got + int.from_bytes(unread, sys.byteorder)
        except OSError:
            return got

    def close(self):
        self.sock.close()


def payload(token, size):
    head = f"\x1b@{token}\n".encode()
    return head + bytes((i * 7) & 0xFF for i in range(size - len(head)))


def lan_job(n, size):
    j = flow.job(n, payload(f"flow-{n}", size))
    return j


def quit_via_api(agent):
    req = urllib.request.Request(f"http://127.0.0.1:{agent.ui_port}/api/quit", data=b"",
                                 method="POST")
    with urllib.request.urlopen(req, timeout=scaled(10)) as r:
        r.read()


@unittest.skipIf(not flow.STORE_SIM, "KV_STORE_SIM names no store_sim program")
class FaultsTest(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.store = flow.Store(self.box)
        self.addCleanup(self.store.kill)

    def config(self, printer, **overrides):
        cfg = {"store_url": self.store.url, "auth_token": flow.TOKEN, "device_uid": "faults-test",
               "output_mode": "lan_9100", "lan_host": "127.0.0.1", "lan_port": printer.port,
               "poll_interval_sec": 2}
        cfg.update(overrides)
        return cfg

    def start_agent(self, cfg):
        agent = flow.Agent(self.box, cfg)
        self.addCleanup(agent.stop)
        return agent

    def applied(self):
        return [a for a in self.store.acks() if a.get("applied")]

    def stop_gracefully(self, agent):
        # Under Wine a POSIX signal is no console event: the web UI's quit pulls the same trigger.
        if WINDOWS:
            quit_via_api(agent)
        else:
            agent.proc.send_signal(signal.SIGTERM)

    def test_stop_during_a_slow_write_finishes_the_job_and_acks_it(self):
        printer = Printer(rate=60_000)  # 150 KB take about 2.5 s
        self.addCleanup(printer.close)
        big = lan_job(1, 150_000)
        self.store.add_jobs([big, flow.job(2)])
        agent = self.start_agent(self.config(printer))
        self.assertTrue(wait_for(lambda: printer.receiving > 20_000, timeout=30), agent.log())
        began = time.monotonic()
        self.stop_gracefully(agent)
        agent.proc.communicate(timeout=scaled(20))
        took = time.monotonic() - began
        self.assertEqual(agent.proc.returncode, 0)
        self.assertLess(took, scaled(12), "the whole stop stays bounded")
        # The job is done once the printer's system has every byte; the printer notes the copy
        # when it has read them all.
        wait_for(lambda: printer.received(), timeout=30)
        prints = printer.received()
        self.assertEqual(len(prints), 1, "no second job was started after the stop")
        self.assertEqual(prints[0][0], base64.b64decode(big["escpos_base64"]), "the whole job, once")
        acks = self.store.acks()
        self.assertEqual([(a["job_token"], a["success"]) for a in acks], [("flow-1", True)])
        self.assertEqual([j["job_token"] for j in self.store.pending()], ["flow-2"])

    @unittest.skipIf(WINDOWS, "signals are a POSIX matter")
    def test_sigterm_while_idle_exits_at_once(self):
        printer = Printer()
        self.addCleanup(printer.close)
        agent = self.start_agent(self.config(printer))
        self.assertTrue(wait_for(lambda: agent.status()["state"] == "connected", timeout=20))
        began = time.monotonic()
        agent.proc.send_signal(signal.SIGTERM)
        agent.proc.communicate(timeout=scaled(20))
        self.assertEqual(agent.proc.returncode, 0)
        self.assertLess(time.monotonic() - began, scaled(3), "an idle agent has no job to wait for")

    def test_kill_at_random_moments_never_prints_a_finished_job_twice(self):
        rng = random.Random(seed(self.id()))
        printer = Printer()
        self.addCleanup(printer.close)
        jobs = [lan_job(n, 6000) for n in range(1, 9)]
        want = {j["job_token"]: base64.b64decode(j["escpos_base64"]) for j in jobs}
        # Acks take a second and the first ones are forgotten by the store: a kill often lands
        # after a print, before its ack counted, and the job is handed out again after restart.
        self.store.fail(endpoint="ack", delay_ms=1000, lose=True, times=12)
        self.store.add_jobs(jobs)
        cfg = self.config(printer)
        kills = []
        for _ in range(12):
            agent = flow.Agent(self.box, cfg)
            time.sleep(rng.uniform(0.2, 2.5))
            kills.append(time.monotonic())
            kill(agent.proc)
            if not self.store.pending():
                break
        agent = self.start_agent(cfg)
        self.assertTrue(wait_for(lambda: not self.store.pending(), timeout=90), agent.log())
        agent.stop()

        full = {}
        for data, ended in printer.received():
            for token, body in want.items():
                if data == body:
                    full.setdefault(token, []).append(ended)
        # A job two runs were killed in the middle of is acknowledged failed, not started again.
        stopped_twice = {a["job_token"] for a in self.store.acks() if not a["success"]
                         and "the agent stopped twice" in a["error"]}
        self.assertEqual(sorted(set(full) | stopped_twice), sorted(want),
                         "every job printed in full at least once")
        for token, ends in full.items():
            for first in ends[:-1]:
                # A second full print is only excusable when the kill came within moments of
                # the printer taking the first, before the agent could note it. The printer's
                # thread may note the end a moment after the kill began.
                near = any(abs(k - first) < scaled(0.05) for k in kills)
                self.assertTrue(near, f"{token} printed in full {len(ends)} times: {agent.log()}")
        self.assertIn("Deduplicated already-printed job and confirmed ACK", agent.log())

    def full_copies(self, printer, jobs):
        """Per job token: how many connections carried the whole job, and how many a part."""
        want = {j["job_token"]: base64.b64decode(j["escpos_base64"]) for j in jobs}
        full = {t: 0 for t in want}
        cut = {t: 0 for t in want}
        for data, _ in printer.received():
            for token, body in want.items():
                if data == body:
                    full[token] += 1
                elif data and body.startswith(data):
                    cut[token] += 1
        return full, cut

    # Wine's server keeps a killed program's sockets and closes them in order, so the printer
    # still receives what the agent had handed over: the reset is the Linux kernel's.
    @unittest.skipIf(WINDOWS, "under Wine a killed program's connection is closed, not reset")
    def test_kill_during_slow_prints_never_prints_a_job_twice_in_full(self):
        # The connection of a killed agent resets, so the printer drops what it had not taken:
        # the interrupted ticket is cut, and the restart prints it once more, in full.
        test_seed = seed(self.id())
        rng = random.Random(test_seed)
        printer = Printer(rate=20_000)  # 20 KB/s: an 8 KB job takes 0.4 s
        self.addCleanup(printer.close)
        jobs = [lan_job(n, 8_000) for n in range(1, 9)]
        self.store.add_jobs(jobs)
        cfg = self.config(printer)
        size = len(base64.b64decode(jobs[0]["escpos_base64"]))
        # Kills that came when the printer's system already held a whole job whose last bytes
        # it had not acknowledged yet (a delayed acknowledgement): the agent cannot know that
        # job has printed, and its restart prints it again. Nothing else excuses a second copy.
        unacknowledged_whole = 0
        for _ in range(8):
            agent = flow.Agent(self.box, cfg)
            # A kill once the drain is under way, within a job or between two.
            if wait_for(lambda: printer.receiving > 0 or not self.store.pending(), timeout=30):
                time.sleep(rng.uniform(0.0, 1.5))
            held = printer.held()
            kill(agent.proc)
            if max(held, printer.held()) >= size:
                unacknowledged_whole += 1
            if not self.store.pending():
                break
        printer.rate = None
        agent = self.start_agent(cfg)
        self.assertTrue(wait_for(lambda: not self.store.pending(), timeout=90), agent.log())
        agent.stop()

        failed = {a["job_token"]: a["error"] for a in self.store.acks() if not a["success"]}
        # The printer notes a copy when its connection ends, which may come after the ack.
        wait_for(lambda: all(n or t in failed
                             for t, n in self.full_copies(printer, jobs)[0].items()), timeout=30)
        full, cut = self.full_copies(printer, jobs)
        seconds = 0
        for token in full:
            if token in failed:
                # Stopped twice: not started a third time.
                self.assertIn("the agent stopped twice while printing this order", failed[token])
                self.assertLessEqual(full[token], 1, f"{token} (seed {test_seed})")
                seconds += full[token]
            else:
                self.assertGreaterEqual(full[token], 1, f"{token}: seed {test_seed}\n{agent.log()}")
                seconds += full[token] - 1
        self.assertLessEqual(seconds, unacknowledged_whole,
                             f"second full copies (seed {test_seed}): {full}\n{agent.log()}")
        # A job cut and then printed in full was reprinted after a restart, which says so.
        if any(cut[t] and full[t] and t not in failed for t in full):
            self.assertIn("that ticket is cut short", agent.log())

    def test_crash_loop_stops_after_the_second_unfinished_start(self):
        printer = Printer(rate=5_000)  # far slower than any run of the agent lasts
        self.addCleanup(printer.close)
        big = lan_job(1, 400_000)
        self.store.add_jobs([big])
        cfg = self.config(printer)
        for run in range(2):
            agent = flow.Agent(self.box, cfg)
            self.assertTrue(wait_for(lambda: printer.receiving > 1000, timeout=30), agent.log())
            kill(agent.proc)
            self.assertTrue(wait_for(lambda n=run + 1: len(printer.received()) == n, timeout=30),
                            "the killed agent's connection ended")
        agent = self.start_agent(cfg)
        self.assertTrue(wait_for(lambda: self.store.acks(), timeout=30), agent.log())
        ack = self.store.acks()[0]
        self.assertEqual((ack["job_token"], ack["success"]), ("flow-1", False))
        self.assertEqual(ack["error"], "the agent stopped twice while printing this order; "
                                       "check the printer and reprint it from the store")
        self.assertEqual(len(printer.received()), 2, "no third start")
        full, cut = self.full_copies(printer, [big])
        self.assertEqual((full["flow-1"], cut["flow-1"]), (0, 2))

    def test_stop_that_gives_up_resets_and_the_restart_prints_once(self):
        printer = Printer(rate=20_000)  # 400 KB take 20 s, past the stop's 8 s
        self.addCleanup(printer.close)
        big = lan_job(1, 400_000)
        self.store.add_jobs([big])
        cfg = self.config(printer)
        agent = self.start_agent(cfg)
        self.assertTrue(wait_for(lambda: printer.receiving > 20_000, timeout=30), agent.log())
        self.stop_gracefully(agent)
        agent.proc.communicate(timeout=scaled(30))
        self.assertIn("The job in hand did not finish in time", agent.log())
        self.assertTrue(wait_for(lambda: len(printer.received()) == 1, timeout=30))
        full, cut = self.full_copies(printer, [big])
        self.assertEqual((full["flow-1"], cut["flow-1"]), (0, 1), "the given-up copy is cut")
        with open(self.box.path("cfg", "printed.log"), "rb") as f:
            self.assertIn(b"C flow-1", f.read().split(b"\n"))
        self.assertEqual(self.store.acks(), [])

        printer.rate = None
        agent = self.start_agent(cfg)
        self.assertTrue(wait_for(lambda: self.store.acks(), timeout=60), agent.log())
        self.assertEqual([(a["job_token"], a["success"]) for a in self.store.acks()],
                         [("flow-1", True)])
        full, cut = self.full_copies(printer, [big])
        self.assertEqual((full["flow-1"], cut["flow-1"]), (1, 1))
        self.assertIn("the agent's stop gave up on it before and reset the printer connection",
                      agent.log())

    def test_second_agent_on_one_folder_exits_and_names_the_first(self):
        printer = Printer()
        self.addCleanup(printer.close)
        self.store.add_jobs([lan_job(n, 500) for n in range(1, 11)])
        first = self.start_agent(self.config(printer))
        second = self.box.start("-headless", "-config", flow.native_path(first.cfg_path),
                                "-addr", f"127.0.0.1:{flow.free_port()}")
        out, err = second.communicate(timeout=scaled(30))
        self.assertEqual(second.returncode, 1, text(out + err))
        self.assertIn(f"another agent is already running with this configuration "
                      f"(PID {first.proc.pid if not WINDOWS else ''}", text(out + err))
        self.assertTrue(wait_for(lambda: not self.store.pending(), timeout=60), first.log())
        wait_for(lambda: len(printer.received()) >= 10, timeout=30)
        prints = [d for d, _ in printer.received()]
        self.assertEqual(len(prints), 10, "each job printed once, by the first agent")

    def test_agent_whose_page_address_is_taken_exits_without_polling(self):
        printer = Printer()
        self.addCleanup(printer.close)
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        port = taken.getsockname()[1]
        self.store.add_jobs([lan_job(1, 500)])
        cfg_path = self.box.path("cfg", "config.json")
        os.makedirs(os.path.dirname(cfg_path), exist_ok=True)
        with open(cfg_path, "w") as f:
            import json
            json.dump(self.config(printer), f)
        agent = self.box.start("-headless", "-config", flow.native_path(cfg_path),
                               "-addr", f"127.0.0.1:{port}")
        out, err = agent.communicate(timeout=30)
        self.assertEqual(agent.returncode, 1, text(out + err))
        self.assertIn(f"another program (another agent?) uses 127.0.0.1:{port}", text(out + err))
        self.assertEqual([j["job_token"] for j in self.store.pending()], ["flow-1"],
                         "nothing was polled")

    def test_printer_faults_are_acked_as_failed(self):
        # Native peers, so the agent's own socket layer (Winsock under Wine) meets real resets.
        # close-after-100: a job beyond both sides' buffers, so that the printer's TCP has not
        # acknowledged most of it when it goes (a printer whose TCP has every byte has printed).
        cases = [("reset", 300,
                  "printer reset the connection before taking the whole job (300 bytes)"),
                 ("close-after-100", 4 << 20,
                  "printer reset the connection before taking the whole job (4194304 bytes)")]
        for mode, size, message in cases:
            with self.subTest(mode):
                if WINDOWS and mode != "reset":
                    # Wine's sockets report a reset after the end of the stream as a plain
                    # close; a real Windows reports it. Nothing to check here under Wine.
                    continue
                lst = socket.socket()
                if mode != "reset":
                    lst.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
                lst.bind(("127.0.0.1", 0))
                lst.listen(4)
                self.addCleanup(lst.close)

                def serve(lst=lst, mode=mode):
                    while True:
                        try:
                            conn, _ = lst.accept()
                        except OSError:
                            return
                        if mode == "reset":
                            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                            bytes([1, 0, 0, 0, 0, 0, 0, 0]))
                        else:
                            got = b""
                            while len(got) < len(STATUS_QUERY) + 100:
                                chunk = conn.recv(len(STATUS_QUERY) + 100 - len(got))
                                if not chunk:
                                    break
                                got += chunk
                            time.sleep(0.2)  # the rest of the job has arrived, unread
                        conn.close()

                threading.Thread(target=serve, daemon=True).start()
                token = f"fault-{mode}"
                j = lan_job(1, size)
                j["job_token"] = token
                self.store.add_jobs([j])
                cfg = self.config(printer=type("P", (), {"port": lst.getsockname()[1]}))
                agent = flow.Agent(self.box, cfg)
                try:
                    self.assertTrue(wait_for(lambda: any(a["job_token"] == token
                                                         for a in self.store.acks()), timeout=30),
                                    agent.log())
                    ack = [a for a in self.store.acks() if a["job_token"] == token][0]
                    self.assertIs(ack["success"], False, agent.log())
                    accepted = [message]
                    if WINDOWS:  # Wine reports the reset at once as a close, sometimes
                        accepted.append(message.replace("reset", "closed"))
                    if mode == "reset" and ack["error"].startswith("connect "):
                        # The reset can beat the end of the connect: then the connect fails.
                        err = ack["error"].lower()
                        self.assertTrue("reset" in err or "forcibly closed" in err, err)
                    else:
                        self.assertIn(ack["error"], accepted)
                finally:
                    agent.stop()

    def test_torn_journal_line_is_ignored(self):
        printer = Printer()
        self.addCleanup(printer.close)
        cfg_dir = self.box.path("cfg")
        os.makedirs(cfg_dir, exist_ok=True)
        journal = os.path.join(cfg_dir, "printed.log")
        with open(journal, "wb") as f:
            f.write(b"S flow-1\nP flow-1\nP flow-")  # the agent died writing flow-2's line
        self.store.add_jobs([lan_job(1, 500), lan_job(2, 500)])
        agent = self.start_agent(self.config(printer))
        self.assertTrue(wait_for(lambda: len(self.applied()) == 2, timeout=30), agent.log())
        self.assertTrue(wait_for(lambda: "Deduplicated already-printed job" in agent.log(),
                                 timeout=10), agent.log())
        wait_for(lambda: printer.received(), timeout=30)
        prints = [d for d, _ in printer.received()]
        self.assertEqual(len(prints), 1, "flow-1 is in the journal: acked again, not reprinted")
        self.assertTrue(prints[0].startswith(b"\x1b@flow-2\n"))
        self.assertNotIn("Printed-jobs journal", agent.log())
        agent.stop()
        with open(journal, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertIn(b"P flow-2", lines)
        self.assertEqual(lines[-1], b"", "every line is whole again")
        if not WINDOWS:
            self.assertEqual(stat.S_IMODE(os.stat(journal).st_mode), 0o600)

    def test_unusable_journal_is_reported_once_and_printing_goes_on(self):
        printer = Printer()
        self.addCleanup(printer.close)
        cfg_dir = self.box.path("cfg")
        os.makedirs(cfg_dir, exist_ok=True)
        read_only = not WINDOWS and os.geteuid() != 0
        if read_only:
            cfg = self.config(printer)
            with open(os.path.join(cfg_dir, "config.json"), "w") as f:
                import json
                json.dump(cfg, f)
            os.chmod(cfg_dir, 0o500)
            self.addCleanup(os.chmod, cfg_dir, 0o700)
        else:
            # Root ignores a read-only directory: a directory where the file belongs serves.
            os.makedirs(os.path.join(cfg_dir, "printed.log"))
        self.store.add_jobs([lan_job(1, 500), lan_job(2, 500)])
        agent = self.start_agent(self.config(printer))
        self.assertTrue(wait_for(lambda: len(self.applied()) == 2, timeout=30), agent.log())
        wait_for(lambda: len(printer.received()) >= 2, timeout=30)
        self.assertEqual(len(printer.received()), 2)
        notes = [e for e in agent.status()["recent_activity"]
                 if e["message"].startswith("Printed-jobs journal ")]
        self.assertEqual(len(notes), 1, agent.status()["recent_activity"])
        self.assertEqual(notes[0]["level"], "warn")


if __name__ == "__main__":
    unittest.main()
