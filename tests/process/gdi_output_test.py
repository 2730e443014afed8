"""The driver output's pages read back by independent tools.

gdi_pages draws the test document and a fallback document (real GDI into a memory device
context under Wine, cairo into a PDF on Linux) and prints the test document through the
printer's driver to a PDF queue of the tests' own cupsd. zbarimg must find the order's Code 128 symbol and the
QR web address in what came out; pdftoppm rasterises PDFs first.
"""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import uuid

from agent_process import EMULATOR, WINDOWS, native_path, wait_for
from requirement import needs

PAGES = os.environ["KV_GDI_PAGES"]
PDF_QUEUE = "kv-pdf"  # made by scripts/test-services
# Its capture backend stores each job's PDF, as the device receives it, under the job's title.
PDF_DIR = os.path.join(os.environ.get("KV_CUPS_CAPTURE_DIR", "/nonexistent"), PDF_QUEUE)
WANT = {"CODE-128:KV-1024", "QR-Code:https://kestrovia.com/"}


def pages(*args, timeout=120):
    cmd = ([EMULATOR] if EMULATOR else []) + [PAGES, *args]
    return subprocess.run(cmd, capture_output=True, timeout=timeout)


def decoded(pngs):
    out = subprocess.run(["zbarimg", "-q", *pngs], capture_output=True, text=True)
    return set(out.stdout.split())


def rasterise(pdf, dpi, prefix):
    subprocess.run(["pdftoppm", "-r", str(dpi), "-png", pdf, prefix], check=True)
    return sorted(glob.glob(prefix + "*.png"))


def mean_level(png):
    """Mean grey level, 0 (black) to 1 (white)."""
    out = subprocess.run(["convert", png, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True)
    return float(out.stdout)


class DrawnPages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kv-gdi-pages-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def render(self, dpi):
        prefix = os.path.join(self.dir, f"d{dpi}")
        r = pages("render", native_path(prefix), str(dpi))
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        if WINDOWS:
            return (sorted(glob.glob(prefix + "-test-p*.png")),
                    sorted(glob.glob(prefix + "-fallback-p*.png")))
        return (rasterise(prefix + "-test.pdf", dpi, prefix + "-test-r"),
                rasterise(prefix + "-fallback.pdf", dpi, prefix + "-fallback-r"))

    def test_codes_decode_at_203_and_300_dpi(self):
        for dpi in (203, 300):
            with self.subTest(dpi=dpi):
                test_pages, fallback_pages = self.render(dpi)
                self.assertEqual(len(test_pages), 1)
                self.assertEqual(decoded(test_pages), WANT)
                # The text-only fallback page has ink on it but no symbols.
                self.assertEqual(len(fallback_pages), 1)
                level = mean_level(fallback_pages[0])
                self.assertLess(level, 0.9999)  # a blank page is exactly 1
                self.assertGreater(level, 0.5)
                self.assertEqual(decoded(fallback_pages), set())


@needs(shutil.which("lpstat") and subprocess.run(
    ["lpstat", "-v", PDF_QUEUE], capture_output=True).returncode == 0,
    f"no {PDF_QUEUE} queue (scripts/test-services start makes it)")
class PrintedThroughCups(unittest.TestCase):
    def test_pdf_received_by_cups_decodes(self):
        title = "kv-gdi-" + uuid.uuid4().hex[:10]
        r = pages("print", PDF_QUEUE, title)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        pdf = os.path.join(PDF_DIR, title)  # moved into place once complete
        self.assertTrue(wait_for(lambda: os.path.exists(pdf), timeout=60),
                        f"no job titled {title} in {PDF_DIR}")
        self.addCleanup(os.remove, pdf)
        work = tempfile.mkdtemp(prefix="kv-gdi-cups-")
        self.addCleanup(shutil.rmtree, work, True)
        self.assertEqual(decoded(rasterise(pdf, 300, os.path.join(work, "p"))), WANT)

    def test_unknown_printer_fails_with_the_printer_named(self):
        r = pages("print", "kv-no-such-queue", "x")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('CreateDCW("kv-no-such-queue") failed: ', r.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
