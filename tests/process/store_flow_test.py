"""The built agent, headless, against the substitute store: jobs flow from poll to ack."""
import base64
import json
import os
import socket
import subprocess
import threading
import unittest
import urllib.request

from agent_process import Sandbox, kill, native_path, text, wait_for
from requirement import needs
from timing import scaled

STORE_SIM = os.environ.get("KV_STORE_SIM", "")
TOKEN = "flow-test-token-7f3a9c"
STATUS_QUERY = bytes([0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x04])  # DLE EOT 1, 2, 4


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_json(url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method="GET" if body is None else "POST")
    if body is not None:
        req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=scaled(10)) as r:
        return json.loads(r.read())


class Store:
    """A store_sim process on a loopback port; restartable on the same port."""

    def __init__(self, box, port=0, interval=2):
        self.box, self.port, self.interval = box, port, interval
        self.proc = None
        self.start()

    def start(self):
        port_file = self.box.path("store.port")
        if os.path.exists(port_file):
            os.remove(port_file)
        args = [STORE_SIM, "--host", "127.0.0.1", "--port", str(self.port), "--token", TOKEN,
                "--interval", str(self.interval), "--printer-name", "Flow Test Printer",
                "--port-file", port_file]
        err_path = self.box.path("store.err")
        with open(err_path, "wb") as err:
            self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
        if not wait_for(lambda: os.path.exists(port_file), timeout=10):
            with open(err_path, "rb") as err:
                raise AssertionError("store_sim did not start: " + text(err.read()))
        with open(port_file) as f:
            self.port = int(f.read())
        self.url = f"http://127.0.0.1:{self.port}"

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=scaled(10))

    def add_jobs(self, jobs):
        return http_json(self.url + "/admin/jobs", jobs)

    def fail(self, **fault):
        return http_json(self.url + "/admin/fail", fault)

    def acks(self):
        return http_json(self.url + "/admin/acks")

    def pending(self):
        return http_json(self.url + "/admin/jobs")


class Agent:
    def __init__(self, box, cfg):
        self.box = box
        self.cfg_path = box.path("cfg", "config.json")
        os.makedirs(os.path.dirname(self.cfg_path), exist_ok=True)
        with open(self.cfg_path, "w") as f:
            json.dump(cfg, f)
        self.ui_port = free_port()
        self.log_path = box.path("cfg", "agent.log")
        self.proc = box.start("-headless", "-config", native_path(self.cfg_path),
                              "-addr", f"127.0.0.1:{self.ui_port}", output="agent.out")
        if not wait_for(self.ui_up, timeout=20):
            raise AssertionError("the agent's web UI did not come up: " + self.log())

    def ui_up(self):
        try:
            with socket.create_connection(("127.0.0.1", self.ui_port), timeout=1):
                return True
        except OSError:
            return False

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def status(self):
        return http_json(f"http://127.0.0.1:{self.ui_port}/api/status")["status"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=scaled(20))
            except subprocess.TimeoutExpired:
                kill(self.proc)


def job(n, payload=None):
    j = {"job_token": f"flow-{n}", "order_number": str(5000 + n), "locale": "en",
         "codepage": "cp858", "preview_lines": [f"Order {5000 + n}", "Thank you"]}
    if payload is not None:
        j["escpos_base64"] = base64.b64encode(payload).decode()
    return j


# The store is always the Linux store_sim program; the agent is the build's own (the Windows
# agent runs under Wine and reaches it through WinHTTP on loopback).
@needs(STORE_SIM, "KV_STORE_SIM names no store_sim program")
class StoreFlowTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(STORE_SIM, os.X_OK), f"store_sim not built: {STORE_SIM}")
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.store = Store(self.box)
        self.addCleanup(self.store.kill)

    def start_agent(self, **overrides):
        cfg = {"store_url": self.store.url, "auth_token": TOKEN, "device_uid": "agent-flow-test",
               "output_mode": "preview_only", "poll_interval_sec": 2}
        cfg.update(overrides)
        agent = Agent(self.box, cfg)
        self.addCleanup(self.check_token_never_logged, agent)
        self.addCleanup(agent.stop)
        return agent

    def check_token_never_logged(self, agent):
        out = agent.log()
        self.assertNotIn(TOKEN, out)
        if getattr(self, "wrong_token", None):
            self.assertNotIn(self.wrong_token, out)

    def applied(self):
        return [a for a in self.store.acks() if a.get("applied")]

    def test_jobs_flow_to_the_preview_output_and_are_acked(self):
        jobs = [job(i) for i in range(1, 8)]  # a full batch of 5, then 2
        self.store.add_jobs(jobs)
        agent = self.start_agent()
        self.assertTrue(wait_for(lambda: len(self.applied()) == 7, timeout=30), agent.log())
        # The activity entry of a job follows its ack.
        printed = [f"[INFO] Printed Order #{j['order_number']} (EN, CP858, " for j in jobs]
        self.assertTrue(wait_for(lambda: all(p in agent.log() for p in printed), timeout=10),
                        agent.log())
        self.assertEqual(self.store.pending(), [])
        acks = self.store.acks()
        self.assertEqual([a["job_token"] for a in acks], [j["job_token"] for j in jobs])
        for a in acks:
            self.assertIs(a["success"], True)
            self.assertEqual(a["error"], "")
        log = agent.log()
        for j in jobs:
            self.assertEqual(log.count(f"doc=Kestrovia Order #{j['order_number']} "), 1)
        self.assertIn("-> Preview Only (No Hardware)", log)
        st = agent.status()
        self.assertEqual(st["state"], "connected")
        self.assertEqual(st["printer_name"], "Flow Test Printer")
        self.assertEqual(st["total_printed"], 7)
        self.assertEqual(st["target_output"], "Preview Only (No Hardware)")
        self.assertEqual(len(st["recent_activity"]), 7)
        self.assertEqual(st["recent_activity"][0]["job_token"], "flow-7")

    def test_jobs_reach_a_lan_printer_byte_for_byte(self):
        sink = socket.socket()
        sink.bind(("127.0.0.1", 0))
        sink.listen(8)
        self.addCleanup(sink.close)
        received = []

        def serve():
            while True:
                try:
                    conn, _ = sink.accept()
                except OSError:
                    return
                with conn:
                    data = b""
                    while chunk := conn.recv(65536):
                        data += chunk
                    received.append(data)

        threading.Thread(target=serve, daemon=True).start()
        payloads = [bytes([0x1B, 0x40]) + f"job {i}\n".encode() + bytes(range(256)) for i in (1, 2, 3)]
        self.store.add_jobs([job(i, p) for i, p in zip((1, 2, 3), payloads)])
        agent = self.start_agent(output_mode="lan_9100", lan_host="127.0.0.1",
                                 lan_port=sink.getsockname()[1])
        self.assertTrue(wait_for(lambda: len(self.applied()) == 3, timeout=30), agent.log())
        self.assertTrue(wait_for(lambda: len(received) == 3, timeout=10))
        # The first job is preceded by the status query (this sink never answers it, so the
        # agent does not ask again).
        self.assertTrue(received[0].startswith(STATUS_QUERY))
        received[0] = received[0][len(STATUS_QUERY):]
        self.assertEqual(sorted(received), sorted(payloads))
        self.assertIn(f"(EN, CP858, {len(payloads[0])} bytes) -> ", agent.log())

    def test_lost_acks_are_repeated_without_a_second_print(self):
        # First: the store answers success but forgets the ack. Second: the ack fails outright.
        self.store.fail(endpoint="ack", lose=True, times=1)
        self.store.fail(endpoint="ack", status=500, body="<html>down</html>", times=1)
        self.store.add_jobs([job(1), job(2)])
        agent = self.start_agent()
        self.assertTrue(wait_for(lambda: len(self.applied()) == 2, timeout=40), agent.log())
        # The store records an ack before the agent logs its outcome: wait for the log too.
        dedupe = "[INFO] Deduplicated already-printed job and confirmed ACK"
        self.assertTrue(wait_for(lambda: agent.log().count(dedupe) >= 2, timeout=10), agent.log())
        log = agent.log()
        for n in (1, 2):
            self.assertEqual(log.count(f"doc=Kestrovia Order #{5000 + n} "), 1, log)
        # The store's error page is named by its text; the page itself is not logged.
        self.assertIn("[WARN] Printed locally, but ACK failed (protected by dedupe): ack HTTP 500: "
                      'the page "down"', log)
        self.assertEqual(log.count(dedupe), 2)
        tokens = [a["job_token"] for a in self.store.acks()]
        self.assertEqual(tokens.count("flow-1"), 2)
        self.assertEqual(tokens.count("flow-2"), 2)
        self.assertEqual(agent.status()["total_printed"], 2)

    def test_wrong_token_reconnects_with_http_401(self):
        self.wrong_token = "not-the-store-token-41b2"
        self.store.add_jobs([job(1)])
        agent = self.start_agent(auth_token=self.wrong_token)
        self.assertTrue(wait_for(lambda: "[ERROR] Poll error #1 (retry in 2s): poll HTTP 401: "
                                 in agent.log(), timeout=20), agent.log())
        self.assertTrue(wait_for(lambda: agent.status()["consecutive_errors"] >= 1, timeout=10))
        st = agent.status()
        self.assertEqual(st["state"], "reconnecting")
        self.assertIn("HTTP 401", st["last_error"])
        self.assertIn("kestrovia_unauthorized", st["last_error"])
        self.assertEqual(self.store.acks(), [])
        self.assertNotIn("doc=Kestrovia Order", agent.log())

    def test_store_outage_gives_one_connection_restored_entry(self):
        agent = self.start_agent()
        self.assertTrue(wait_for(lambda: agent.status()["state"] == "connected", timeout=20))
        self.store.kill()
        self.assertTrue(wait_for(lambda: "[POLLER] error #2 " in agent.log(), timeout=30),
                        agent.log())
        self.store.start()  # same port
        restored = "[INFO] Connection restored to store (Flow Test Printer)"
        self.assertTrue(wait_for(lambda: restored in agent.log(), timeout=60), agent.log())
        # Later successful polls add no further entry.
        polls_after = len(http_json(self.store.url + "/admin/polls"))
        self.assertTrue(wait_for(lambda: len(http_json(self.store.url + "/admin/polls"))
                                 >= polls_after + 2, timeout=20))
        self.assertEqual(agent.log().count(restored), 1)
        st = agent.status()
        self.assertEqual(st["state"], "connected")
        self.assertEqual(st["consecutive_errors"], 0)
        self.assertEqual(st["last_error"], "")
        self.assertEqual(sum(e["message"].startswith("Connection restored to store (")
                             for e in st["recent_activity"]), 1)


if __name__ == "__main__":
    unittest.main()
