"""The built agent, headless, against a real WordPress on loopback (see wp_stack.py): the ways
shops' sites are really set up, what the store records, and what the agent says.

Both agents run every case: the Linux one over libcurl, the Windows one under Wine over
WinHTTP.
"""
import base64
import json
import os
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "process"))

from agent_process import Sandbox, wait_for  # noqa: E402
from store_flow_test import Agent, http_json  # noqa: E402

import wp_stack  # noqa: E402

TOKEN = "wp-test-token-5d1c8e27"
CACHE = os.environ.get("KV_WP_CACHE") or os.path.join(
    os.environ.get("KV_BINARY_DIR", "/tmp"), "wordpress-stack")
STACK = None
STARTED_AT = 0.0


def setUpModule():
    global STACK, STARTED_AT
    missing = wp_stack.missing_programs()
    if missing:
        why = ("the WordPress stack needs Debian's " + " ".join(wp_stack.PACKAGES) +
               " (scripts/install-deps); missing: " + ", ".join(missing))
        if os.environ.get("CI") == "true":
            raise RuntimeError(why)
        raise unittest.SkipTest(why)
    STARTED_AT = time.monotonic()
    STACK = wp_stack.Stack(CACHE)
    STACK.start()
    note = (f"first run: set-up {STACK.setup_seconds:.1f}s, " if STACK.setup_seconds else "") + \
        f"stack up in {STACK.start_seconds:.1f}s"
    print(f"\n[wordpress] {note}", file=sys.stderr)


def tearDownModule():
    if STACK:
        STACK.stop()
        print(f"[wordpress] stack ran {time.monotonic() - STARTED_AT:.1f}s", file=sys.stderr)


def job(n, **fields):
    j = {"job_token": f"wp-{n}", "order_id": n, "order_number": str(n), "locale": "en",
         "codepage": "cp858", "preview_lines": [f"Order {n}", "Thank you"]}
    j.update(fields)
    return j


class WordPressTest(unittest.TestCase):
    def start_agent(self, site, **overrides):
        box = Sandbox()  # one per agent: its own configuration and log
        self.addCleanup(box.close)
        cfg = {"store_url": STACK.url(site), "auth_token": TOKEN, "device_uid": "wp-test-pc",
               "output_mode": "preview_only", "poll_interval_sec": 2}
        cfg.update(overrides)
        agent = Agent(box, cfg)
        self.addCleanup(self.check_token_never_logged, agent)
        self.addCleanup(agent.stop)
        return agent

    def check_token_never_logged(self, agent):
        self.assertNotIn(TOKEN, agent.log())

    def prints(self, site, jobs):
        """The jobs are printed once each and acknowledged once each as printed."""
        STACK.reset(site, TOKEN, jobs)
        agent = self.start_agent(site)
        # The plugin records an ack and then takes the job off its queue: wait for both.
        def acked():
            s = STACK.state(site)
            return len(s["acks"]) == len(jobs) and not s["pending"]
        self.assertTrue(wait_for(acked, 30), agent.log())
        state = STACK.state(site)
        self.assertEqual(state["pending"], [])
        self.assertEqual([a["job_token"] for a in state["acks"]], [j["job_token"] for j in jobs])
        for a in state["acks"]:
            self.assertEqual((a["success"], a["error"]), (True, ""), a)
        printed = [f"[INFO] Printed Order #{j['order_number']} (EN, CP858, " for j in jobs]
        self.assertTrue(wait_for(lambda: all(p in agent.log() for p in printed), 10), agent.log())
        log = agent.log()
        for j in jobs:
            self.assertEqual(log.count(f"doc=Kestrovia Order #{j['order_number']} "), 1, log)
        st = agent.status()
        self.assertEqual(st["state"], "connected")
        self.assertEqual(st["printer_name"], "WordPress Test Printer")
        self.assertEqual(st["last_error"], "")
        return agent

    def says(self, site, start, *mentions, jobs=None):
        """The agent's status shows this error, and the jobs stay at the store."""
        jobs = jobs or [job(8001)]
        STACK.reset(site, TOKEN, jobs)
        agent = self.start_agent(site)
        self.assertTrue(wait_for(lambda: agent.status()["last_error"] != "", 30), agent.log())
        st = agent.status()
        self.assertTrue(st["last_error"].startswith(start), st["last_error"])
        for m in mentions:
            self.assertIn(m, st["last_error"])
        state = STACK.state(site)
        self.assertEqual(state["acks"], [])
        self.assertEqual(state["pending"], [j["job_token"] for j in jobs])
        self.assertNotIn("[INFO] Printed Order", agent.log())
        return st

    def wp_json_requests(self, site):
        port = str(STACK.ports[site])
        with open(STACK.path("apache-access.log")) as f:
            return [l for l in f if l.startswith(port + " ") and "/wp-json/" in l]

    # --- the main path ---------------------------------------------------------------------
    def test_pretty_permalinks_with_mod_php(self):
        self.prints("modphp", [job(n) for n in range(1001, 1008)])  # a full batch, then two
        self.assertEqual(STACK.state("modphp")["deliveries"],
                         {f"wp-{n}": 1 for n in range(1001, 1008)})

    def test_token_refused_by_the_print_plugin_keeps_its_text(self):
        STACK.reset("modphp", "a-rotated-token", [job(1101)])
        agent = self.start_agent("modphp")
        self.assertTrue(wait_for(lambda: agent.status()["last_error"] != "", 30), agent.log())
        self.assertTrue(agent.status()["last_error"].startswith(
            'poll HTTP 401: {"code":"kestrovia_unauthorized"'), agent.status())

    # --- the Authorization header on its way to PHP --------------------------------------
    def test_header_lost_without_the_rule(self):
        for site in ["fpm_stock", "modphp_stock"]:
            with self.subTest(site=site):
                self.says(site, "the store did not receive the printer token (poll answered 401 "
                          "rest_forbidden): ", '"CGIPassAuth On"',
                          "[E=HTTP_AUTHORIZATION:%{HTTP:Authorization}]", "Site Health",
                          '"Authorization header"')

    def test_header_fixes_let_it_through(self):
        for site in ["fpm_cgipassauth", "fpm_rule", "modphp"]:
            with self.subTest(site=site):
                self.prints(site, [job(1201), job(1202)])

    def test_rest_api_limited_to_logged_in_users(self):
        self.says("logged_in_only", "the store's REST API refused the request before the print "
                  "plugin saw it (poll answered 401 rest_not_logged_in: ", "logged-in users")

    def test_password_protected_staging_site(self):
        self.says("password_protected", "the store's REST API refused the request before the "
                  "print plugin saw it (poll answered 401 with a password prompt, "
                  '"Basic realm=\\"Staging\\""): the site is password-protected')

    # --- plain permalinks ------------------------------------------------------------------
    def test_plain_permalinks(self):
        for site in ["plain_norules", "plain_rules"]:
            with self.subTest(site=site):
                agent = self.prints(site, [job(1301), job(1302)])
                # Learnt once, kept for the run: later polls go straight to ?rest_route=.
                polls = STACK.state(site)["polls"]
                self.assertTrue(wait_for(lambda: STACK.state(site)["polls"] >= polls + 2, 20))
                self.assertEqual(len(self.wp_json_requests(site)), 1, agent.log())

    # --- what PHP prints and how it types values ------------------------------------------
    def test_php_warning_before_the_json(self):
        # display_errors on and a broken line in wp-config.php: every answer, the acks' too,
        # starts with the warning. The JSON after it is read, and the log says so once.
        agent = self.prints("warning", [job(1501), job(1502)])
        note = "the store's answer had text around it (a PHP notice?): \"<br />\\n<b>Warning</b>:"
        self.assertEqual(agent.log().count(note), 1, agent.log())

    def test_php_typed_values_and_an_unreadable_job(self):
        jobs = [
            job(7001, order_id="7001", paper_width_mm="80", copies="1", print_ir={},
                locale=False),
            job(7002, paper_width_mm="wide"),
            job(7003, margin_mm="3", preview_lines=[]),
        ]
        STACK.reset("modphp", TOKEN, jobs, interval="2")
        agent = self.start_agent("modphp")
        self.assertTrue(wait_for(lambda: len(STACK.state("modphp")["acks"]) == 3, 30),
                        agent.log())
        acks = {a["job_token"]: a for a in STACK.state("modphp")["acks"]}
        self.assertEqual((acks["wp-7001"]["success"], acks["wp-7003"]["success"]), (True, True))
        want = ('order 7002: the store sent the field paper_width_mm as the text "wide" (not a '
                "whole number) — update the print plugin")
        self.assertEqual((acks["wp-7002"]["success"], acks["wp-7002"]["error"]), (False, want))
        self.assertTrue(wait_for(lambda: "doc=Kestrovia Order #7003 " in agent.log(), 10))
        log = agent.log()
        self.assertIn("[INFO] Printed Order #7001 (, CP858, ", log)  # false: no locale
        self.assertEqual(log.count("doc=Kestrovia Order #7001 "), 1)
        self.assertNotIn("doc=Kestrovia Order #7002 ", log)
        st = agent.status()
        self.assertEqual(st["state"], "connected")
        entry = [e for e in st["recent_activity"] if e.get("order_number") == "7002"]
        self.assertEqual([(e["level"], e["message"]) for e in entry],
                         [("error", "Job not printed: " + want)])
        self.assertEqual(STACK.state("modphp")["pending"], [])

    def test_cache_comment_after_the_json(self):
        agent = self.prints("cache_comment", [job(1601)])
        self.assertIn("the store's answer had text around it (a PHP notice?): ", agent.log())

    def test_forced_gzip(self):
        # The set-up packs whether asked or not (urllib asks for no packing).
        req = urllib.request.Request(STACK.url("force_gzip") + "/wp-json/kestrovia-pro/v1/device/"
                                     "agent/poll", data=b"{}", method="POST")
        req.add_header("Authorization", "Bearer " + TOKEN)
        req.add_header("Accept-Encoding", "identity")
        STACK.reset("force_gzip", TOKEN, [])
        with urllib.request.urlopen(req, timeout=20) as r:
            self.assertEqual(r.headers.get("Content-Encoding"), "gzip")
        self.prints("force_gzip", [job(1701), job(1702)])

    def test_php_typed_values_as_php_means_them(self):
        jobs = [job(8003, order_number=8003, margin_mm=2.5,
                    preview_lines={"0": "Order 8003", "2": 12.5},
                    print_ir={"copies": [{"ops": [{"op": "text", "text": "Hi", "bold": 1},
                                                  {"op": "text", "text": "x", "bold": "1"}]}]})]
        STACK.reset("modphp", TOKEN, jobs)
        agent = self.start_agent("modphp")
        self.assertTrue(wait_for(lambda: len(STACK.state("modphp")["acks"]) == 1, 30),
                        agent.log())
        ack = STACK.state("modphp")["acks"][0]
        self.assertEqual((ack["success"], ack["error"]), (True, ""), agent.log())
        self.assertTrue(wait_for(lambda: "doc=Kestrovia Order #8003 " in agent.log(), 10))

    def test_slow_host(self):
        # 17 s per poll: the first poll runs out at 15 s after the store handed the job out,
        # the next one waits longer and the job prints. Takes about 35 s, once.
        STACK.reset("slow_host", TOKEN, [job(1901)])
        agent = self.start_agent("slow_host")
        self.assertTrue(wait_for(lambda: "did not begin its answer within 15s" in
                                 agent.status()["last_error"], 40), agent.log())
        self.assertTrue(agent.status()["last_error"].startswith(
            "poll request failed: the store did not begin its answer within 15s; the next poll "
            "waits up to 1m0s: "), agent.status())
        self.assertTrue(wait_for(lambda: len(STACK.state("slow_host")["acks"]) == 1, 90),
                        agent.log())
        self.assertEqual(STACK.state("slow_host")["acks"][0]["success"], True)
        self.assertTrue(wait_for(lambda: agent.status()["state"] == "connected", 10))
        st = agent.status()
        self.assertGreaterEqual(st["slow_answer_sec"], 16, st)
        self.assertIn("[WARN] The store answers slowly (", agent.log())
        self.assertEqual(agent.log().count("doc=Kestrovia Order #1901 "), 1, agent.log())

    # --- what stands before the print plugin -----------------------------------------------
    def test_members_only_site(self):
        st = self.says("members_only", "the store's site asks for a login before the print "
                       "plugin: let /wp-json/kestrovia-pro/ through (members-only / maintenance "
                       "/ coming-soon plugin)", "wp-login.php")
        self.assertNotIn("pair again", st["last_error"])

    def test_missing_token_code_from_the_plugin(self):
        self.says("fpm_missing_token", "the store did not receive the printer token (poll "
                  "answered 401 kestrovia_missing_token): ", '"CGIPassAuth On"')

    def test_firewall_403(self):
        self.says("firewall", "a security plugin or the host's firewall blocked the agent: allow "
                  "/wp-json/kestrovia-pro/ for this PC (poll answered 403, the page "
                  '"403 Forbidden")')

    def test_ack_answered_with_a_page(self):
        STACK.reset("html_ack", TOKEN, [job(1801)])
        agent = self.start_agent("html_ack")
        self.assertTrue(wait_for(lambda: STACK.state("html_ack")["deliveries"].get("wp-1801", 0)
                                 >= 2, 30), agent.log())
        self.assertTrue(wait_for(lambda: "[WARN] Deduped job re-ACK failed: " in agent.log(), 10),
                        agent.log())
        log = agent.log()
        self.assertEqual(log.count("doc=Kestrovia Order #1801 "), 1, log)
        self.assertIn('[WARN] Printed locally, but ACK failed (protected by dedupe): ack HTTP 200 '
                      'without the print plugin\'s answer: the page "Kestrovia Test Shop – Just '
                      'another site"', log)
        self.assertNotIn("Deduplicated already-printed job and confirmed ACK", log)
        self.assertEqual(STACK.state("html_ack")["acks"], [])

    # --- pairing before choosing a printer ----------------------------------------------
    def test_pairing_before_choosing_a_printer(self):
        STACK.reset("modphp", TOKEN, [job(1401), job(1402)])
        agent = self.start_agent("modphp", store_url="", auth_token="", output_mode="lan_9100")
        ui = f"http://127.0.0.1:{agent.ui_port}"
        code = "KVPAIR:" + base64.b64encode(json.dumps(
            {"v": 1, "url": STACK.url("modphp"), "token": TOKEN, "name": "Till"}).encode()).decode()
        http_json(ui + "/api/pair", {"pairing_code": code})
        self.assertTrue(wait_for(lambda: agent.status()["last_error"] != "", 20), agent.log())
        st = agent.status()
        self.assertEqual(st["state"], "unconfigured")
        self.assertEqual(st["last_error"], "choose a printer: LAN printer IP/host is not configured")
        time.sleep(3)  # a poll would have come by now
        state = STACK.state("modphp")
        self.assertEqual((state["polls"], state["acks"]), (0, []))
        self.assertEqual(state["pending"], ["wp-1401", "wp-1402"])

        # Step 2: the printer is chosen, and the waiting jobs print.
        cfg = http_json(ui + "/api/status")["config"]
        http_json(ui + "/api/config", {
            "store_url": cfg["store_url"], "auth_token": "", "output_mode": "preview_only",
            "lan_host": "", "lan_port": 9100, "windows_printer_name": "",
            "poll_interval_sec": 2, "autostart": False, "ui_lang": "en"})
        self.assertTrue(wait_for(lambda: len(STACK.state("modphp")["acks"]) == 2, 30),
                        agent.log())
        self.assertTrue(all(a["success"] for a in STACK.state("modphp")["acks"]))
        self.assertTrue(wait_for(lambda: agent.status()["state"] == "connected", 10))


if __name__ == "__main__":
    unittest.main()
