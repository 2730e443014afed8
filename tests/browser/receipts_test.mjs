// Receipts made by an independent ESC/POS encoder (@point-of-sale/receipt-printer-encoder)
// read back by the agent's reader to the texts, barcode and QR values they were made from,
// and their pictures read by independent barcode readers (zbarimg, ZXingReader).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import ReceiptPrinterEncoder from "@point-of-sale/receipt-printer-encoder";

const TOOL = process.env.KV_ESCPOS_PICTURE;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kv-receipts-"));
if (!process.env.KV_KEEP_PICTURES) process.on("exit", () => fs.rmSync(dir, { recursive: true, force: true }));

// The reader's document and the picture of bytes.
function read(name, bytes, paperMM = 80, codePage = "") {
  const file = path.join(dir, name + ".bin");
  const png = path.join(dir, name + ".png");
  fs.writeFileSync(file, bytes);
  const out = JSON.parse(execFileSync(TOOL, [file, String(paperMM), codePage, png]).toString());
  return { ...out, ops: out.document.copies[0].ops, png };
}

const texts = (r) => r.ops.filter((o) => o.op === "text").map((o) => o.text.trim());
const decode = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { stdio: ["ignore", "pipe", "ignore"] }).toString().trim();
  } catch {
    return "";
  }
};
const zbar = (png, sym) => decode("zbarimg", ["-q", "--raw", "-Sdisable", `-S${sym}.enable`, png]);
const zxing = (png, format) => decode("ZXingReader", ["-noscale", "-format", format, png])
  .split("\n").find((l) => l.startsWith("Text:"))?.replace(/^Text:\s*"?|"$/g, "") ?? "";

// A 64 x 32 logo: a black frame around a checkerboard.
function logo() {
  const w = 64, h = 32, data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const frame = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
      const v = frame || ((x >> 3) + (y >> 3)) % 2 ? 0 : 255;
      data.set([v, v, v, 255], (y * w + x) * 4);
    }
  return { width: w, height: h, data };
}

test("a Western receipt: styles, code table, table rows, Code 128, QR, cut", () => {
  const url = "https://shop.example/order/1042?key=wc_order_Zq8t";
  const bytes = new ReceiptPrinterEncoder({ language: "esc-pos", columns: 48 })
    .initialize().codepage("cp858")
    .align("center").bold(true).size(2, 2).line("Café Zoë").size(1, 1).bold(false)
    .align("left").underline(true).line("Order #1042").underline(false)
    .table([{ width: 36 }, { width: 12, align: "right" }],
      [["2 x Flat white", "7,00 €"], ["1 x Croissant", "2,50 €"]])
    .rule()
    .barcode("ORDER-1042", "code128", 80)
    .qrcode(url)
    .cut().encode();
  const r = read("western", bytes);
  assert.deepEqual(r.notes, []);
  const t = texts(r);
  for (const want of ["Café Zoë", "Order #1042"]) assert.ok(t.includes(want), want);
  assert.ok(t.some((l) => /^2 x Flat white +7,00 €$/.test(l)), t.join("|"));
  assert.ok(t.some((l) => /^1 x Croissant +2,50 €$/.test(l)));
  assert.ok(t.includes("─".repeat(48)));  // the rule, in table 0's box drawing
  const title = r.ops.find((o) => o.text?.trim() === "Café Zoë");
  assert.equal(title.scale, "2x2");
  assert.equal(title.bold, true);
  assert.equal(r.ops.find((o) => o.text === "Order #1042").underline, true);
  assert.equal(r.ops.find((o) => o.op === "barcode").value, "ORDER-1042");
  assert.equal(r.ops.find((o) => o.op === "qr").value, url);
  // The cut comes after the QR code, as a dashed rule.
  const cut = r.ops.findLastIndex((o) => o.op === "divider");
  assert.ok(cut > r.ops.findIndex((o) => o.op === "qr"));

  assert.equal(r.width, 639);
  assert.equal(zbar(r.png, "code128"), "ORDER-1042");
  assert.equal(zxing(r.png, "QRCode"), url);
});

for (const imageMode of ["raster", "column"]) {
  test(`a logo sent as ${imageMode === "raster" ? "a raster image (GS v 0)" : "bit image bands (ESC *)"}`, () => {
    const bytes = new ReceiptPrinterEncoder({ language: "esc-pos", imageMode })
      .initialize().align("center").image(logo(), 64, 32, "threshold")
      .align("left").line("Thank you").cut().encode();
    const r = read("logo-" + imageMode, bytes);
    assert.deepEqual(r.notes, []);
    const images = r.ops.filter((o) => o.op === "image");
    assert.equal(images.length, 1);
    assert.equal(images[0].align, "center");
    assert.deepEqual(texts(r), ["Thank you"]);
  });
}

test("a 58 mm receipt in 32 columns", () => {
  const bytes = new ReceiptPrinterEncoder({ language: "esc-pos", columns: 32 })
    .initialize().line("Narrow roll").line("x".repeat(32)).barcode("58-MM", "code128", 60).cut().encode();
  const r = read("narrow", bytes, 58);
  assert.equal(r.width, 464);
  assert.deepEqual(texts(r), ["Narrow roll", "x".repeat(32)]);
  assert.equal(r.document.chars_per_line, 32);
  assert.equal(zbar(r.png, "code128"), "58-MM");
});

test("QR codes of every length and level come out whole", () => {
  // A 153-byte tracking link (once cut to 106 bytes) and a long one, at the levels sent.
  const link = "https://track.example-carrier.com/parcel/status?id=JJD0099887766554433&postcode=80331" +
    "&lang=de&ref=order-10452&utm_source=receipt&utm_medium=print&k=Zq8t-x4";
  const long = (link + "&").repeat(6).slice(0, 900);
  for (const [name, value, errorlevel] of [["link-m", link, "m"], ["link-h", link, "h"], ["long-l", long, "l"]]) {
    const bytes = new ReceiptPrinterEncoder({ language: "esc-pos" })
      .initialize().qrcode(value, { model: 2, size: 4, errorlevel }).cut().encode();
    const r = read("qr-" + name, bytes);
    assert.deepEqual(r.notes, [], name);
    const qr = r.ops.find((o) => o.op === "qr");
    assert.equal(qr.value, value, name);
    assert.equal(qr.level, errorlevel.toUpperCase(), name);
    assert.equal(zbar(r.png, "qrcode"), value, name);
    assert.equal(zxing(r.png, "QRCode"), value, name);
  }
});

test("Latin-1 bytes in QR data: the tool answers, the code keeps its bytes", () => {
  // GS ( k: store "Caf\xE9 5" (not UTF-8), then print it.
  const data = Buffer.from([0x43, 0x61, 0x66, 0xe9, 0x20, 0x35]);
  const store = Buffer.concat([Buffer.from([0x1d, 0x28, 0x6b, data.length + 3, 0, 0x31, 0x50, 0x30]), data]);
  const print = Buffer.from([0x1d, 0x28, 0x6b, 3, 0, 0x31, 0x51, 0x30]);
  const r = read("qr-latin1", Buffer.concat([Buffer.from([0x1b, 0x40]), store, print]));
  assert.equal(r.ops.find((o) => o.op === "qr").value, "Caf\uFFFD 5");
  // zbar reports the symbol's bytes as they are: the picture holds the Latin-1 byte.
  const raw = execFileSync("zbarimg", ["-q", "--raw", "-Sbinary", "-Sdisable", "-Sqrcode.enable", r.png]);
  assert.deepEqual([...raw].slice(0, data.length), [...data]);
});
