"""The driver output's pages read back by independent tools.

gdi_pages draws the test document and a fallback document (real GDI into a memory device
context under Wine, cairo into a PDF on Linux) and prints the test document through the
printer's driver to a PDF queue of the tests' own cupsd. zbarimg must find the order's Code 128 symbol and the
QR web address in what came out; pdftoppm rasterises PDFs first.

CJK text is checked where a face without CJK glyphs would draw it (barcode captions,
fixed-pitch receipt lines, bold and regular text of an English document) with U+4E00, a
single horizontal stroke: drawn, it is a flat band of ink; a missing-glyph box is about as
tall as it is wide. The drawn pages are kept in <build>/test-artifacts for a look.
"""
import glob
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import uuid

from agent_process import EMULATOR, WINDOWS, native_path, wait_for
from requirement import needs
from timing import scaled

PAGES = os.environ["KV_GDI_PAGES"]
PDF_QUEUE = "kv-pdf"  # made by scripts/test-services
# Its capture backend stores each job's PDF, as the device receives it, under the job's title.
PDF_DIR = os.path.join(os.environ.get("KV_CUPS_CAPTURE_DIR", "/nonexistent"), PDF_QUEUE)
WANT = {"CODE-128:KV-1024", "QR-Code:https://kestrovia.com/"}
ARTIFACTS = os.path.join(os.environ.get("KV_BINARY_DIR", ""), "test-artifacts")
ONE = "\u4e00"  # 一
PROBE = ONE * 4


def probe_document(locale, paper="4x6in"):
    """Every place a CJK character may be drawn: regular and bold text, a two-column row, and a
    barcode caption (fixed pitch), each holding only the probe."""
    ops = [{"op": "text", "text": PROBE},
           {"op": "spacer", "lines": 1},
           {"op": "text", "text": PROBE, "bold": True},
           {"op": "spacer", "lines": 1},
           {"op": "columns", "left": PROBE, "right": PROBE},
           {"op": "barcode", "value": "CN3001", "caption": PROBE, "align": "center"}]
    return {"version": 1, "paper_size": paper, "locale": locale,
            "copies": [{"copy_index": 1, "ops": ops}]}


def assert_probe_bands(test, png, count):
    """count bands of text holding the probe (the barcode's bars left out), each a flat stroke
    of ink: no missing-glyph boxes."""
    bands = [b for b in ink_bands(png) if b[1] - b[0] < 60]  # the bars are 13 mm tall
    test.assertEqual(len(bands), count, bands)
    for top, bottom, left, right in bands:
        height, width = bottom - top, right - left
        test.assertGreater(width, 20, bands)
        test.assertLess(height * 6, width, f"boxes, not strokes: {bands}")


# A receipt laid out with blanks for 42 columns, ideographs two columns wide as printers print
# them: every price ends in column 42.
RECEIPT = ["\u5bab\u4fdd\u9e21\u4e01 x1" + " " * 26 + "38.00",
           "Coffee beans 2 x" + " " * 21 + "24.00",
           "Tea 1 x" + " " * 31 + "3.50",
           "  Gift wrap" + " " * 26 + "20.00",
           "\u5408\u8ba1 " + ONE * 3 + " " * 26 + "65.50"]
assert all(len(line) + sum(1 for c in line if c > "\u2e80") == 42 for line in RECEIPT)

def pages(*args, timeout=120):
    cmd = ([EMULATOR] if EMULATOR else []) + [PAGES, *args]
    return subprocess.run(cmd, capture_output=True, timeout=scaled(timeout))


def decoded(pngs):
    out = subprocess.run(["zbarimg", "-q", *pngs], capture_output=True, text=True)
    return set(out.stdout.split())


def rasterise(pdf, dpi, prefix):
    subprocess.run(["pdftoppm", "-r", str(dpi), "-png", pdf, prefix], check=True)
    return sorted(glob.glob(prefix + "*.png"))


def grey(png):
    """The picture as (width, height, rows of 0..255 grey levels)."""
    out = subprocess.run(["convert", png, "-colorspace", "Gray", "-depth", "8", "pgm:-"],
                         capture_output=True, check=True).stdout
    magic, w, h, maxval, rest = out.split(maxsplit=4)
    assert magic == b"P5" and maxval == b"255"
    w, h = int(w), int(h)
    return w, h, [rest[y * w:(y + 1) * w] for y in range(h)]


def ink_bands(png):
    """Runs of rows holding ink, top to bottom, each as (top, bottom, left, right) of its ink
    (bottom and right exclusive)."""
    _, _, rows = grey(png)
    bands, top = [], None
    for y, row in enumerate(rows + [b""]):
        if any(v < 128 for v in row):
            if top is None:
                top = y
        elif top is not None:
            xs = [x for r in rows[top:y] for x, v in enumerate(r) if v < 128]
            bands.append((top, y, min(xs), max(xs) + 1))
            top = None
    return bands


def keep(png, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    shutil.copy(png, os.path.join(ARTIFACTS, name))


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

    def pages_of(self, args, prefix):
        r = pages(*args)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        if WINDOWS:
            return sorted(glob.glob(prefix + "-p*.png"))
        return rasterise(prefix + ".pdf", 203, prefix + "-r")

    def render_doc(self, doc, name):
        path = os.path.join(self.dir, name + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)
        prefix = os.path.join(self.dir, name)
        return self.pages_of(["render-doc", native_path(path), native_path(prefix), "203"], prefix)

    def render_lines(self, lines, paper, locale, name):
        path = os.path.join(self.dir, name + ".txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        prefix = os.path.join(self.dir, name)
        return self.pages_of(["render-lines", native_path(path), paper, locale,
                              native_path(prefix), "203"], prefix)

    def test_cjk_draws_real_glyphs_wherever_it_appears(self):
        for locale in ("en", "zh-CN"):
            with self.subTest(locale=locale):
                pngs = self.render_doc(probe_document(locale), "probe-" + locale)
                self.assertEqual(len(pngs), 1)
                keep(pngs[0], f"gdi-cjk-probe-{locale}.png")
                # Regular, bold, the row (both columns on one band) and the caption.
                self.assertEqual(decoded(pngs), {"CODE-128:CN3001"})
                assert_probe_bands(self, pngs[0], 4)
        pngs = self.render_lines([PROBE, "", "Total " + PROBE], "4x6in", "en", "probe-lines")
        keep(pngs[0], "gdi-cjk-probe-fallback.png")
        assert_probe_bands(self, pngs[0], 2)

    def test_a_chinese_order_and_a_mixed_document(self):
        chinese = {"version": 1, "paper_size": "4x6in", "locale": "zh-CN", "copies": [{"ops": [
            {"op": "text", "text": "\u8ba2\u5355 CN3001", "align": "center", "scale": "2x2"},
            {"op": "columns", "left": "\u5bab\u4fdd\u9e21\u4e01 x1", "right": "\u00a538.00"},
            {"op": "text", "text": "\u6536\u8d27\u4eba\uff1a\u738b\u5c0f\u660e"},
            {"op": "barcode", "value": "CN3001", "caption": "\u8ba2\u5355\u53f7 CN3001",
             "align": "center"}]}]}
        mixed = {"version": 1, "paper_size": "4x6in", "locale": "en", "copies": [{"ops": [
            {"op": "text", "text": "Order for \u738b\u5c0f\u660e (Beijing)", "bold": True},
            {"op": "columns", "left": "Kung Pao \u5bab\u4fdd\u9e21\u4e01", "right": "EUR 9.50"},
            {"op": "barcode", "value": "CN3002", "caption": "Order \u8ba2\u5355 CN3002",
             "align": "center"}]}]}
        for doc, name, code in ((chinese, "chinese-order", "CN3001"),
                                (mixed, "mixed-order", "CN3002")):
            with self.subTest(name):
                pngs = self.render_doc(doc, name)
                self.assertEqual(len(pngs), 1)
                keep(pngs[0], f"gdi-{name}.png")
                self.assertEqual(decoded(pngs), {"CODE-128:" + code})

    def test_fallback_receipt_prices_share_one_right_edge(self):
        pngs = self.render_lines(RECEIPT, "4x6in", "zh", "receipt")
        self.assertEqual(len(pngs), 1)
        keep(pngs[0], "gdi-fallback-receipt.png")
        bands = ink_bands(pngs[0])
        self.assertEqual(len(bands), len(RECEIPT), bands)
        edges = sorted(b[3] for b in bands)  # every line ends in a "0"
        median = edges[len(edges) // 2]
        for e in edges:
            self.assertLessEqual(abs(e - median), 1, edges)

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
        pdf = self.received(title)
        work = tempfile.mkdtemp(prefix="kv-gdi-cups-")
        self.addCleanup(shutil.rmtree, work, True)
        self.assertEqual(decoded(rasterise(pdf, 300, os.path.join(work, "p"))), WANT)

    def received(self, title):
        """The PDF the queue's capture backend stored for the job titled title (moved into
        place once complete)."""
        pdf = os.path.join(PDF_DIR, title)
        self.assertTrue(wait_for(lambda: os.path.exists(pdf), timeout=60),
                        f"no job titled {title} in {PDF_DIR}")
        self.addCleanup(os.remove, pdf)
        return pdf

    def test_cjk_through_the_printer_driver(self):
        """The real printing path, on Windows the driver's own device context: a Chinese
        document, and an English one with CJK in its barcode caption (text that Latin faces
        show only through the system's font links is left to them)."""
        work = tempfile.mkdtemp(prefix="kv-gdi-cups-")
        self.addCleanup(shutil.rmtree, work, True)
        caption_only = probe_document("en", "a4")
        caption_only["copies"][0]["ops"] = caption_only["copies"][0]["ops"][-1:]
        # A4, so that the page is not a framed label on the queue's office paper.
        for name, doc, bands in (("zh", probe_document("zh-CN", "a4"), 4),
                                 ("en-caption", caption_only, 1)):
            with self.subTest(name):
                title = "kv-gdi-cjk-" + uuid.uuid4().hex[:10]
                path = os.path.join(work, name + ".json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(doc, f, ensure_ascii=False)
                r = pages("print", PDF_QUEUE, title, native_path(path))
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                png = rasterise(self.received(title), 300, os.path.join(work, name))[0]
                keep(png, f"gdi-cjk-probe-printed-{name}.png")
                self.assertEqual(decoded([png]), {"CODE-128:CN3001"})
                assert_probe_bands(self, png, bands)

    def test_unknown_printer_fails_with_the_printer_named(self):
        r = pages("print", "kv-no-such-queue", "x")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('CreateDCW("kv-no-such-queue") failed: ', r.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
