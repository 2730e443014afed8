// The configuration page in real headless Chromium against the built agent.
// A tiny loopback store refuses the token with 401 (its message carries markup); the
// preview output lets test prints succeed without hardware.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const AGENT = process.env.KV_AGENT;
const ARTIFACTS = path.join(process.env.KV_BINARY_DIR || os.tmpdir(), "browser-artifacts");
const TITLE = "Kestrovia Local Print Agent";
const MARKUP = "<img src=x onerror=window.__injected=1><b>bold</b>";  // no quotes: the store's JSON would escape them

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitFor(fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await fn()) return;
    } catch {}
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Polls a function in the page from here. Playwright's own waitForFunction evaluates it as a
// string inside the page once it has to poll, which the page's content policy forbids.
async function until(page, fn, ms = 20000) {
  await waitFor(() => page.evaluate(fn), ms);
}

let store, agent, agentLog = "", context, base, home;

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  // The store: every poll is refused as a revoked token would be.
  store = http.createServer((req, res) => {
    req.resume();
    res.writeHead(401, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ code: "kestrovia_unauthorized", message: "Revoked token " + MARKUP }));
  });
  await new Promise((r) => store.listen(0, "127.0.0.1", r));

  home = fs.mkdtempSync(path.join(os.tmpdir(), "kv-browser-"));
  const port = await freePort();
  const closedPort = await freePort();
  base = `http://127.0.0.1:${port}`;
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    // No print server: the agent finds no system printers.
    CUPS_SERVER: `127.0.0.1:${closedPort}`,
  };
  agent = spawn(AGENT, ["-headless", "-addr", `127.0.0.1:${port}`, "-config", path.join(home, "config.json")],
    { env, stdio: ["ignore", "pipe", "pipe"] });
  agent.stdout.on("data", (d) => (agentLog += d));
  agent.stderr.on("data", (d) => (agentLog += d));
  await waitFor(async () => (await fetch(base + "/api/status")).ok);

  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  context = await chromium.launchPersistentContext(path.join(home, "profile"), {
    executablePath: execFileSync("sh", ["-c", "command -v chromium"]).toString().trim(),
    headless: true,
    args,
    chromiumSandbox: process.getuid && process.getuid() !== 0,
    viewport: { width: 1020, height: 780 },
    locale: "en-US",
  });
});

after(async () => {
  if (context) await context.close();
  if (agent) agent.kill("SIGTERM");
  if (store) store.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

async function openPage() {
  const page = await context.newPage();
  page.on("pageerror", (e) => assert.fail("page error: " + e.message));
  // The page's own content policy must allow everything the page does.
  page.on("console", (m) => {
    if (m.text().includes("Content Security Policy")) assert.fail("policy violation: " + m.text());
  });
  await page.goto(base + "/");
  // Filled once the first status has arrived: the device UID is shown.
  await until(page, () => document.getElementById("deviceUid").value !== "");
  return page;
}

function pairingCode(url, token, name) {
  return "KVPAIR:" + Buffer.from(JSON.stringify({ v: 1, url, token, name })).toString("base64");
}

test("without printers or a saved name the drop-down says so", async () => {
  const page = await openPage();
  await page.click('[data-mode="windows_raw"]');
  assert.ok(await page.isVisible("#winSection"));
  assert.ok(!(await page.isVisible("#lanSection")));
  const options = await page.$$eval("#printerSelect option", (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [["", "(No local Windows printers detected)"]]);
  await page.close();
});

test("pair, choose preview, save, test print, then the 401 hint and escaped activity", async () => {
  const page = await openPage();
  await page.click("#pairBtn");
  assert.equal(await page.textContent("#notice"), "Please paste a KVPAIR:... code first.");

  await page.fill("#pairingCode", pairingCode(`http://127.0.0.1:${store.address().port}`, "kv_revoked_token", "Counter"));
  await page.click("#pairBtn");
  await until(page, () => document.getElementById("notice").textContent.startsWith("Paired successfully"));
  assert.equal(await page.inputValue("#pairingCode"), "");
  assert.equal(await page.inputValue("#authToken"), "");

  await page.click('[data-mode="preview_only"]');
  assert.ok(!(await page.isVisible("#lanSection")));
  await page.click('button[type="submit"]');
  await until(page, () => document.getElementById("notice").textContent.startsWith("Settings saved"));
  const saved = JSON.parse(fs.readFileSync(path.join(home, "config.json"), "utf8"));
  assert.equal(saved.output_mode, "preview_only");
  assert.ok(!JSON.stringify(saved).includes("kv_revoked_token"), "token stored in the clear");

  await page.click("#printTestTop");
  await until(page, () => document.getElementById("notice").textContent === "Test ticket sent to printer!");
  await until(page, () => [...document.querySelectorAll("#activityBody tr")]
    .some((tr) => tr.cells[2] && tr.cells[2].textContent === "TEST"));

  // The store refuses the token: error line with the hint, the store's markup shown as text.
  await until(page, () => document.getElementById("errorLine").textContent.includes("HTTP 401"), 30000)
    .catch(async (e) => {
      const status = await (await fetch(base + "/api/status")).text();
      throw new Error(e.message + "\nstatus: " + status + "\nagent log:\n" + agentLog);
    });
  const errorLine = await page.textContent("#errorLine");
  assert.match(errorLine, /^Error: poll HTTP 401: .* \(retry in \d+s\) — Your saved printer token was rotated/);
  await waitFor(async () => (await page.textContent("#activityBody")).includes(MARKUP));
  assert.equal(await page.$$eval("#activityBody img, #activityBody b", (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.textContent("#statePill"), "RECONNECTING");
  await page.close();
});

test("a saved token leaves the field empty with the saved-token help; Chinese re-labels at once", async () => {
  const page = await openPage();
  assert.equal(await page.inputValue("#authToken"), "");
  assert.equal(await page.textContent("#tokenHelp"),
    "Token is saved. Leave blank to keep existing token, or paste a new one.");
  await page.click('[data-mode="windows_gdi"]');
  const englishTip = await page.textContent("#winTip");
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(ARTIFACTS, "page-en-1020.png") });

  await page.selectOption("#lang", "zh");
  const unchanged = await page.evaluate(() => [...document.querySelectorAll("[data-i18n]")]
    .filter((el) => /^[\x20-\x7e—×&]*$/.test(el.textContent) && !/^(Kestrovia|UID)/.test(el.textContent))
    .map((el) => el.getAttribute("data-i18n") + "=" + el.textContent));
  assert.deepEqual(unchanged, [], "texts left in English");
  assert.equal(await page.title(), TITLE);
  assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
  assert.equal(await page.textContent("h1"), "Kestrovia 本地静默打印代理");
  assert.equal(await page.textContent("#tokenHelp"), "令牌已保存。留空将保留现有令牌，或粘贴新的令牌。");
  const chineseTip = await page.textContent("#winTip");
  assert.notEqual(chineseTip, englishTip);
  assert.match(chineseTip, /驱动模式/);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(ARTIFACTS, "page-zh-1020.png") });

  await page.setViewportSize({ width: 600, height: 780 });
  const columns = await page.$eval(".tiles", (el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
  assert.equal(columns, 1);
  await page.screenshot({ path: path.join(ARTIFACTS, "page-zh-600.png"), fullPage: true });
  await page.selectOption("#lang", "en");
  await page.screenshot({ path: path.join(ARTIFACTS, "page-en-600.png"), fullPage: true });

  // The language is stored only by a save.
  const before = JSON.parse(fs.readFileSync(path.join(home, "config.json"), "utf8"));
  assert.equal(before.ui_lang, "en");
  await page.close();
});

test("another loopback site that frames the page gets nothing", async () => {
  // The framing site: another origin on loopback, as a page the staff might open.
  const framer = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(`<!doctype html><title>decoy</title><iframe id="f" src="${base}/" width="800" height="600"></iframe>`);
  });
  await new Promise((r) => framer.listen(0, "127.0.0.2", r));
  try {
    const page = await context.newPage();
    const answered = page.waitForResponse((r) => r.url() === base + "/");
    await page.goto(`http://127.0.0.2:${framer.address().port}/`);
    const answer = await answered;
    assert.equal(answer.headers()["x-frame-options"], "DENY");
    assert.match(answer.headers()["content-security-policy"], /frame-ancestors 'none'/);
    await until(page, () => document.getElementById("f") !== null);
    await new Promise((r) => setTimeout(r, 500));
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.ok(frame, "the iframe exists");
    assert.notEqual(frame.url(), base + "/", "the agent's page was not loaded in the frame");
    assert.equal(await frame.$("#deviceUid"), null);
    await page.close();
  } finally {
    framer.close();
  }
});

test("saving another store drops the token; Disconnect asks first", async () => {
  const page = await openPage();
  assert.ok(await page.isVisible("#disconnectBtn"));
  const status = async () => (await (await fetch(base + "/api/status")).json()).config;
  assert.equal((await status()).has_token, true);

  await page.click('summary[data-i18n="manualSummary"]');
  await page.fill("#storeUrl", "http://127.0.0.1:1/another-store");
  await page.click('button[type="submit"]');
  await until(page, () => document.getElementById("notice").textContent.includes("another store"));
  assert.equal(await page.textContent("#notice"),
    "Settings saved, but the saved token was for another store; paste a pairing code.");
  assert.equal((await status()).has_token, false);

  // Dismissed: nothing happens. Accepted: disconnected.
  const asked = [];
  page.once("dialog", (d) => { asked.push(d.message()); d.dismiss(); });
  await page.click("#disconnectBtn");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await status()).store_url, "http://127.0.0.1:1/another-store");
  page.once("dialog", (d) => { asked.push(d.message()); d.accept(); });
  await page.click("#disconnectBtn");
  await until(page, () => document.getElementById("notice").textContent.startsWith("Disconnected"));
  assert.equal((await status()).store_url, "");
  assert.deepEqual(asked, Array(2).fill(
    "Disconnect from the store? The saved printer token is deleted and printing stops until you pair again."));
  await page.close();
});
