import json
import os
import random
import subprocess
import time
import unittest

from agent_process import EMULATOR, Sandbox, native_path
from timing import scaled, seed

CHURN = os.environ["KV_CONFIG_CHURN"]


class KillDuringSaveTest(unittest.TestCase):
    def test_file_is_always_whole_after_a_kill(self):
        box = Sandbox()
        self.addCleanup(box.close)
        path = box.path("cfg", "config.json")
        rng = random.Random(seed(self.id(), default=7))
        cmd = ([EMULATOR] if EMULATOR else []) + [CHURN, native_path(path)]
        for round_ in range(12):
            p = subprocess.Popen(cmd, env=box.env, stdout=subprocess.PIPE)
            self.assertEqual(p.stdout.readline().strip(), b"saving")
            time.sleep(rng.uniform(0.0, 0.15))
            p.kill()
            p.wait(timeout=scaled(20))
            with open(path, "rb") as f:
                data = f.read()
            cfg = json.loads(data)  # raises on a torn file
            self.assertEqual(cfg["store_url"], "https://shop.test", round_)
            self.assertNotIn(b"churn-token", data)


if __name__ == "__main__":
    unittest.main()
