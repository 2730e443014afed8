// The configuration page in real headless Chromium against the built agent.
// A tiny loopback store answers by token: one it refuses as revoked (its message carries
// markup), one refused by a REST API closed to visitors, one it accepts. The preview output
// lets test prints succeed without hardware; a private CUPS scheduler of the test's own lists
// one printer where a test needs a printer list.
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
const ARTIFACTS = path.join(process.env.KV_BINARY_DIR || os.tmpdir(), "test-artifacts", "page");
const TITLE = "Kestrovia Local Print Agent";
const MARKUP = "<img src=x onerror=window.__injected=1><b>bold</b>";  // no quotes: the store's JSON would escape them
const REFUSED = "The store no longer accepts this PC's token — paste a new pairing code";
// The page's clock: far from UTC, so local time and UTC differ.
const TIMEZONE = "Asia/Shanghai";
const TZ_OFFSET_H = 8;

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

// Waits stretched on a loaded machine (scripts/test-all sets the factor from the core count);
// they only guard against a hang.
const TIME_SCALE = Math.max(1, Number(process.env.KV_TEST_TIME_SCALE) || 1);

async function waitFor(fn, ms = 20000) {
  const end = Date.now() + ms * TIME_SCALE;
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
async function until(page, fn, arg, opts) {
  await waitFor(() => page.evaluate(fn, arg), (opts && opts.timeout) || 20000);
}

// The store: poll answers chosen by the bearer token.
const STORE_ANSWERS = {
  kv_revoked_token: [401, { code: "kestrovia_unauthorized", message: "Revoked token " + MARKUP }],
  kv_locked_site: [401, { code: "rest_not_logged_in", message: "You are not currently logged in." }],
  kv_good_token: [200, { printer_id: 1, printer_name: "Counter", polling_interval_sec: 2, jobs: [] }],
};

let store, context, closedPort, cupsd;
const agents = [];

// A private CUPS scheduler on a socket in dir, with one queue, "Office_Laser".
async function startCupsd(dir) {
  for (const d of ["spool", "cache", "state", "log"]) fs.mkdirSync(path.join(dir, d), { recursive: true });
  const sock = path.join(dir, "cups.sock");
  fs.writeFileSync(path.join(dir, "cupsd.conf"), `Listen ${sock}\nBrowsing No\nBrowseLocalProtocols none\n` +
    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
  fs.writeFileSync(path.join(dir, "cups-files.conf"), `ServerRoot ${dir}\nRequestRoot ${dir}/spool\n` +
    `CacheDir ${dir}/cache\nStateDir ${dir}/state\nErrorLog ${dir}/log/error_log\nFileDevice Yes\n`);
  const proc = spawn("cupsd", ["-f", "-c", path.join(dir, "cupsd.conf"), "-s", path.join(dir, "cups-files.conf")],
    { stdio: "ignore" });
  await waitFor(() => fs.existsSync(sock), 10000);
  await waitFor(() => {
    execFileSync("lpadmin", ["-h", sock, "-p", "Office_Laser", "-E", "-v", "file:/dev/null", "-m", "raw"],
      { stdio: "ignore" });
    return true;
  }, 10000);
  return { proc, sock };
}

// A headless agent with a home of its own; restart() starts it again on the same address.
async function startAgent({ cups, config } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "kv-browser-"));
  const port = await freePort();
  const a = { home, port, base: `http://127.0.0.1:${port}`, log: "", config: path.join(home, "config.json") };
  if (config) fs.writeFileSync(a.config, JSON.stringify(config));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    // Without a scheduler of the test's own there is no print server: no system printers.
    CUPS_SERVER: cups || `127.0.0.1:${closedPort}`,
  };
  a.start = async () => {
    a.proc = spawn(AGENT, ["-headless", "-addr", `127.0.0.1:${port}`, "-config", a.config],
      { env, stdio: ["ignore", "pipe", "pipe"] });
    a.proc.stdout.on("data", (d) => (a.log += d));
    a.proc.stderr.on("data", (d) => (a.log += d));
    await waitFor(async () => (await fetch(a.base + "/api/status")).ok);
  };
  a.stop = async () => {
    if (!a.proc || a.proc.exitCode !== null) return;
    const ended = new Promise((r) => a.proc.once("exit", r));
    a.proc.kill("SIGTERM");
    await ended;
  };
  a.saved = () => JSON.parse(fs.readFileSync(a.config, "utf8"));
  a.status = async () => (await fetch(a.base + "/api/status")).json();
  await a.start();
  agents.push(a);
  return a;
}

let main;  // the agent most tests share: no printers

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  store = http.createServer((req, res) => {
    req.resume();
    const token = String(req.headers.authorization || "").replace(/^Bearer /, "");
    const [status, body] = STORE_ANSWERS[token] || STORE_ANSWERS.kv_revoked_token;
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  });
  await new Promise((r) => store.listen(0, "127.0.0.1", r));
  closedPort = await freePort();
  main = await startAgent();

  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  context = await chromium.launchPersistentContext(path.join(main.home, "profile"), {
    executablePath: execFileSync("sh", ["-c", "command -v chromium"]).toString().trim(),
    headless: true,
    args,
    chromiumSandbox: process.getuid && process.getuid() !== 0,
    viewport: { width: 1020, height: 780 },
    locale: "en-US",
    timezoneId: TIMEZONE,
  });
});

after(async () => {
  if (context) await context.close();
  for (const a of agents) {
    await a.stop();
    fs.rmSync(a.home, { recursive: true, force: true });
  }
  if (cupsd) cupsd.proc.kill("SIGTERM");
  if (store) store.close();
});

// platform: pretend the agent reports this platform (the Windows program's answers).
async function openPage(agent = main, { platform, hasTray } = {}) {
  const page = await context.newPage();
  page.on("pageerror", (e) => assert.fail("page error: " + e.message));
  // The page's own content policy must allow everything the page does.
  page.on("console", (m) => {
    if (m.text().includes("Content Security Policy")) assert.fail("policy violation: " + m.text());
  });
  if (platform !== undefined || hasTray !== undefined) {
    await page.route("**/api/status", async (route) => {
      let res;
      try {
        res = await route.fetch();
      } catch {
        return route.abort();  // the agent is not running
      }
      const body = await res.json();
      if (platform !== undefined) body.platform = platform;
      if (hasTray !== undefined) body.has_tray = hasTray;
      await route.fulfill({ response: res, json: body });
    });
  }
  await page.goto(agent.base + "/");
  // Filled once the first status has arrived: the device UID is shown.
  await until(page, () => document.getElementById("deviceUid").value !== "");
  return page;
}

// The page as it is, in both languages at both widths, for people to look at.
async function shots(page, name) {
  const lang = await page.inputValue("#lang");
  for (const l of ["en", "zh"]) {
    await page.selectOption("#lang", l);
    for (const width of [1020, 600]) {
      await page.setViewportSize({ width, height: 780 });
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(ARTIFACTS, `${name}-${l}-${width}.png`), fullPage: true });
    }
  }
  await page.setViewportSize({ width: 1020, height: 780 });
  await page.selectOption("#lang", lang);
}

const text = (page, sel) => page.textContent(sel);
const waitText = (page, sel, want, ms = 20000) => until(page, ([s, w]) => {
  const el = document.querySelector(s);
  return el && el.textContent.includes(w);
}, [sel, want], { timeout: ms });

function pairingCode(url, token, name) {
  return "KVPAIR:" + Buffer.from(JSON.stringify({ v: 1, url, token, name })).toString("base64");
}

async function pairWith(page, token) {
  await page.fill("#pairingCode", pairingCode(`http://127.0.0.1:${store.address().port}`, token, "Counter"));
  await page.click("#pairBtn");
  await until(page, () => document.getElementById("notice").textContent.startsWith("Paired successfully"));
}

// The rows of the activity table as [time, level, order, shown message, details text].
function activityRows(page) {
  return page.$$eval("#activityBody tr", (trs) => trs.filter((tr) => tr.cells.length === 4).map((tr) => {
    const msg = tr.cells[3];
    const code = msg.querySelector("details code");
    return [tr.cells[0].textContent, tr.cells[1].textContent, tr.cells[2].textContent,
      msg.querySelector("span").textContent, code ? code.textContent : ""];
  }));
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

test("first start: no output chosen yet, and Quit whenever no tray icon offers it", async () => {
  const status = await main.status();
  assert.equal(status.has_tray, false, "a headless agent has no tray");
  for (const key of ["platform", "config", "status", "system_printers"]) assert.ok(key in status, key);
  assert.equal(status.status.target_output, "lan_9100", "the API keeps the mode text");

  const page = await openPage();
  await waitText(page, "#statePill", "UNCONFIGURED");
  assert.equal(await text(page, "#tileTarget"), "Not chosen yet");
  assert.ok(await page.isVisible("#quitBtn"));
  assert.match(await text(page, "#trayHint"), /Use Quit Agent above/);
  await page.selectOption("#lang", "zh");
  assert.equal(await text(page, "#tileTarget"), "尚未选择");
  assert.equal(await text(page, "#statePill"), "未配置");
  await page.selectOption("#lang", "en");
  await shots(page, "first-start");
  await page.close();

  // The Windows program: Quit and the tray text follow the tray, not the platform.
  const cases = [
    { hasTray: false, quit: true, hint: /Use Quit Agent above/ },  // -headless
    { hasTray: true, quit: false, hint: /System Tray/ },           // desktop mode
  ];
  for (const c of cases) {
    const win = await openPage(main, { platform: "windows", hasTray: c.hasTray });
    await until(win, () => document.getElementById("statePill").textContent === "UNCONFIGURED");
    assert.equal(await win.isVisible("#quitBtn"), c.quit, "has_tray " + c.hasTray);
    assert.match(await text(win, "#trayHint"), c.hint);
    if (c.hasTray === false) await shots(win, "windows-headless");
    await win.close();
  }
});

test("pair, choose preview, save, test print, then the store's token refusal in plain words", async () => {
  const page = await openPage();
  await page.click("#pairBtn");
  assert.equal(await page.textContent("#notice"), "Please paste a KVPAIR:... code first.");

  // A code cut short: one plain sentence, the parser's text behind Details.
  const full = pairingCode(`http://127.0.0.1:${store.address().port}`, "kv_revoked_token", "Counter");
  await page.fill("#pairingCode", full.slice(0, 37));
  await page.click("#pairBtn");
  await waitText(page, "#notice span", "That pairing code is incomplete — copy it again");
  assert.equal(await page.getAttribute("#notice", "class"), "notice bad");
  assert.match(await text(page, "#notice details code"), /^invalid pairing code (format|JSON)/);
  assert.ok(!(await page.isVisible("#notice details code")), "details start closed");
  await page.click("#notice details summary");
  assert.ok(await page.isVisible("#notice details code"));
  await shots(page, "pairing-code-incomplete");
  const redSince = Date.now();

  await pairWith(page, "kv_revoked_token");
  assert.equal(await page.getAttribute("#notice", "class"), "notice ok", "a success replaces the red notice");
  assert.equal(await page.inputValue("#pairingCode"), "");
  assert.equal(await page.inputValue("#authToken"), "");

  await page.click('[data-mode="preview_only"]');
  assert.ok(!(await page.isVisible("#lanSection")));
  await page.click('button[type="submit"]');
  await until(page, () => document.getElementById("notice").textContent.startsWith("Settings saved"));
  const saved = main.saved();
  assert.equal(saved.output_mode, "preview_only");
  assert.ok(!JSON.stringify(saved).includes("kv_revoked_token"), "token stored in the clear");

  // The preview output prints nothing: the notice says so.
  await page.click("#printTestTop");
  await waitText(page, "#notice", "Test ticket written to Recent Print Activity — preview only, nothing was printed");
  await until(page, () => [...document.querySelectorAll("#activityBody tr")]
    .some((tr) => tr.cells[2] && tr.cells[2].textContent === "TEST"));

  // The store refuses the token: its own sentence and how to get a new code; the store's
  // text behind Details, its markup shown as text.
  await waitText(page, "#errorLine", REFUSED, 30000).catch(async (e) => {
    throw new Error(e.message + "\nstatus: " + JSON.stringify(await main.status()) + "\nagent log:\n" + main.log);
  });
  assert.equal((await main.status()).status.error_kind, "token_refused");
  assert.equal(await text(page, "#errorLine > span"), REFUSED);
  assert.match(await text(page, "#errorLine .retry"), /^ \(trying again in \d+ s\)$/);
  assert.match(await text(page, "#errorLine details code"),
    /^Error: poll HTTP 401: .*kestrovia_unauthorized.* \(retry in \d+s\)$/);
  assert.match(await text(page, "#errorLine .hint2"), /^Your saved printer token was rotated/);
  assert.equal(await text(page, "#statePill"), "RECONNECTING");
  await until(page, (m) => document.getElementById("activityBody").textContent.includes(m), MARKUP);
  const poll = (await activityRows(page)).find((r) => r[3].startsWith("Poll error"));
  assert.deepEqual(poll.slice(1, 4), ["ERROR", "—", "Poll error #1: " + REFUSED]);
  assert.match(poll[4], /^Poll error #1 \(retry in \d+s\): poll HTTP 401: /);
  assert.equal(await page.$$eval("#activityBody img, #activityBody b", (els) => els.length), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);

  // An opened Details stays open across refreshes.
  await page.click("#errorLine details summary");
  await page.waitForTimeout(3500);
  assert.ok(await page.isVisible("#errorLine details code"));
  await shots(page, "token-refused");
  await page.click("#errorLine details summary");

  // The red notice of the other page went away by itself.
  const red = await openPage();
  await red.click("#pairBtn");
  assert.equal(await red.getAttribute("#notice", "class"), "notice bad");
  await until(red, () => document.getElementById("notice").className === "notice", null, { timeout: 20000 });
  assert.ok(Date.now() - redSince > 10000);
  await red.close();
  await page.close();
});

test("another 401 is not the token refusal", async () => {
  const page = await openPage();
  await pairWith(page, "kv_locked_site");
  await waitText(page, "#errorLine", "The store's REST API refused the request before the print plugin saw it", 30000);
  assert.equal((await main.status()).status.error_kind, "");
  assert.ok(!(await text(page, "#errorLine")).includes(REFUSED));
  assert.equal(await page.$$eval("#errorLine .hint2", (els) => els.length), 0);
  assert.match(await text(page, "#errorLine details code"), /rest_not_logged_in/);
  await pairWith(page, "kv_revoked_token");
  await waitText(page, "#errorLine", REFUSED, 30000);
  await page.close();
});

test("the Chinese page: states, levels and the agent's messages in Chinese, the API in English", async () => {
  const page = await openPage();
  await waitText(page, "#errorLine", REFUSED, 30000);
  await page.selectOption("#lang", "zh");
  assert.equal(await text(page, "#statePill"), "正在重连");
  assert.equal(await text(page, "#errorLine > span"), "商店已不再接受本电脑的令牌 — 请粘贴新的配对码");
  assert.match(await text(page, "#errorLine .retry"), /^ （\d+ 秒后重试）$/);
  assert.equal(await text(page, "#errorLine details summary"), "详情");
  assert.match(await text(page, "#errorLine details code"), /^Error: poll HTTP 401: /);
  const rows = await activityRows(page);
  const poll = rows.find((r) => r[3].startsWith("轮询错误"));
  assert.deepEqual(poll.slice(1, 3), ["错误", "—"]);
  assert.match(poll[3], /^轮询错误 #\d+：商店已不再接受本电脑的令牌 — 请粘贴新的配对码$/);
  const ticket = rows.find((r) => r[2] === "TEST");
  assert.deepEqual(ticket.slice(1, 4), ["信息", "TEST", "已将硬件测试小票打印到 仅预览（无需硬件）"]);
  assert.equal(ticket[4], "Printed local hardware test ticket to Preview Only (No Hardware)");
  assert.equal(await text(page, "#tileTarget"), "仅预览（无需硬件）");
  // The agent's texts are unchanged.
  const api = await main.status();
  assert.ok(api.status.recent_activity.some((e) => e.message.startsWith("Poll error #1 (retry in ")));
  assert.equal(api.status.target_output, "Preview Only (No Hardware)");

  await page.click("#printTestTop");
  await waitText(page, "#notice", "测试小票已写入最近打印记录 — 仅预览，未实际打印");
  await page.close();
});

test("connected: heartbeat in local time and how long ago, UTC on hover", async () => {
  const page = await openPage();
  await pairWith(page, "kv_good_token");
  await waitText(page, "#statePill", "CONNECTED", 30000);
  await until(page, () => document.getElementById("tileHeartbeat").title !== "");
  const shown = await text(page, "#tileHeartbeat");
  const utc = await page.getAttribute("#tileHeartbeat", "title");
  const m = shown.match(/^(\d\d):(\d\d):(\d\d) \((\d+) s ago\)$/);
  assert.ok(m, shown);
  const u = utc.match(/^\d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d) UTC$/);
  assert.ok(u, utc);
  assert.equal(Number(m[1]), (Number(u[1]) + TZ_OFFSET_H) % 24, "local hour in " + TIMEZONE);
  assert.deepEqual([m[2], m[3]], [u[2], u[3]]);
  assert.ok(Number(m[4]) < 30);
  assert.equal(await text(page, "#errorLine"), "");
  assert.equal(await text(page, "#tilePrinter"), "Counter");
  const restored = (await activityRows(page)).find((r) => r[3].startsWith("Connection restored"));
  assert.deepEqual(restored.slice(1, 5), ["INFO", "—", "Connection restored to store (Counter)", ""]);
  await page.selectOption("#lang", "zh");
  assert.equal(await text(page, "#statePill"), "已连接");
  assert.match(await text(page, "#tileHeartbeat"), /^\d\d:\d\d:\d\d \(\d+ 秒前\)$/);
  assert.ok((await activityRows(page)).some((r) => r[3] === "已恢复与商店的连接（Counter）"));
  await page.selectOption("#lang", "en");
  await shots(page, "connected");
  await page.close();
});

test("a saved token leaves the field empty with the saved-token help; Chinese re-labels at once", async () => {
  const page = await openPage();
  assert.equal(await page.inputValue("#authToken"), "");
  assert.equal(await page.textContent("#tokenHelp"),
    "Token is saved. Leave blank to keep existing token, or paste a new one.");
  await page.click('[data-mode="windows_gdi"]');
  const englishTip = await page.textContent("#winTip");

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

  await page.setViewportSize({ width: 600, height: 780 });
  const columns = await page.$eval(".tiles", (el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
  assert.equal(columns, 1);
  await page.selectOption("#lang", "en");
  await page.setViewportSize({ width: 1020, height: 780 });

  // The language is stored only by a save.
  assert.equal(main.saved().ui_lang, "en");
  await page.close();
});

test("a saved printer that is no longer installed stays the choice, marked, with a warning", async () => {
  cupsd = await startCupsd(fs.mkdtempSync(path.join(os.tmpdir(), "kv-cups-")));
  const agent = await startAgent({ cups: cupsd.sock,
    config: { output_mode: "windows_gdi", windows_printer_name: "Front Desk Label", ui_lang: "en" } });
  const status = await agent.status();
  assert.deepEqual(status.system_printers, ["Office_Laser"], "the scheduler's list");

  const page = await openPage(agent);
  const options = () => page.$$eval("#printerSelect option", (os) => os.map((o) => [o.value, o.textContent, o.selected]));
  assert.deepEqual(await options(), [["Front Desk Label", "Front Desk Label (not installed)", true],
    ["Office_Laser", "Office_Laser", false]]);
  await waitText(page, "#warnLine", 'The saved printer "Front Desk Label" is not installed on this PC');
  assert.equal(await text(page, "#tileTarget"), "Windows Driver GDI (Front Desk Label)");

  // Save and a refreshed list keep it.
  await page.click("#refreshPrinters");
  await waitText(page, "#notice", "Refreshed Windows printer list.");
  assert.equal(await page.inputValue("#printerSelect"), "Front Desk Label");
  await page.click('button[type="submit"]');
  await waitText(page, "#notice", "Settings saved");
  assert.equal(agent.saved().windows_printer_name, "Front Desk Label");

  // The failing test print in plain words, the driver's text behind Details.
  await page.click("#printTestBottom");
  await waitText(page, "#notice span", 'The printer "Front Desk Label" could not be used');
  assert.match(await text(page, "#notice details code"), /Front Desk Label/);
  await waitText(page, "#activityBody", "GDI test print error: ");
  await page.selectOption("#lang", "zh");
  assert.deepEqual((await options())[0].slice(0, 2), ["Front Desk Label", "Front Desk Label（未安装）"]);
  // The notice follows the language too.
  assert.match(await text(page, "#notice span"), /^无法使用打印机“Front Desk Label”/);
  assert.match(await text(page, "#warnLine"), /已保存的打印机“Front Desk Label”未安装/);
  await page.selectOption("#lang", "en");
  await shots(page, "printer-missing");

  // The owner picks the installed one: now, and only now, the printer changes.
  await page.selectOption("#printerSelect", "Office_Laser");
  await page.click('button[type="submit"]');
  await waitText(page, "#notice", "Settings saved");
  assert.equal(agent.saved().windows_printer_name, "Office_Laser");
  await until(page, () => document.getElementById("warnLine").textContent === "");
  await page.close();

  // Nothing saved: nothing preselected, so a save leaves the name empty.
  const fresh = await startAgent({ cups: cupsd.sock, config: { output_mode: "lan_9100" } });
  const p2 = await openPage(fresh);
  assert.deepEqual(await p2.$$eval("#printerSelect option", (os) => os.map((o) => [o.value, o.textContent, o.selected])),
    [["", "(Choose a printer)", true], ["Office_Laser", "Office_Laser", false]]);
  await p2.click('button[type="submit"]');
  await waitText(p2, "#notice", "Settings saved");
  assert.equal(fresh.saved().windows_printer_name, "");
  await p2.close();
});

test("the agent stops: a red banner, buttons off, and back by itself", async () => {
  const agent = await startAgent({ config: { output_mode: "preview_only" } });
  // As the Windows program reports itself.
  const page = await openPage(agent, { platform: "windows" });
  const buttons = () => page.$$eval("button", (bs) => bs.filter((b) => b.offsetParent !== null)
    .map((b) => b.disabled));
  assert.ok((await buttons()).every((d) => !d));
  await waitText(page, "#statePill", "UNCONFIGURED");

  await agent.stop();
  const stoppedAt = Date.now();
  await until(page, () => !document.getElementById("agentBanner").classList.contains("hidden"),
    null, { timeout: 15000 });
  // Two failed refreshes, 3 s apart: not at the first one.
  assert.ok(Date.now() - stoppedAt > 2500, "banner after one failure");
  assert.equal(await text(page, "#agentBanner"), "Agent is not running — start Kestrovia Agent from the Start menu");
  assert.equal(await text(page, "#statePill"), "NOT RUNNING");
  assert.ok((await buttons()).every((d) => d), "every button off");
  await page.selectOption("#lang", "zh");
  assert.equal(await text(page, "#agentBanner"), "代理未运行 — 请从“开始”菜单启动 Kestrovia Agent");
  assert.equal(await text(page, "#statePill"), "未运行");
  await page.selectOption("#lang", "en");
  await shots(page, "agent-stopped");

  await agent.start();
  await until(page, () => document.getElementById("agentBanner").classList.contains("hidden"),
    null, { timeout: 15000 });
  assert.equal(await text(page, "#statePill"), "UNCONFIGURED");
  assert.ok((await buttons()).every((d) => !d), "buttons back on");
  await page.close();
});

test("the agent's known error texts in one plain sentence, in both languages", async () => {
  const page = await openPage();
  const cases = [
    ["send: could not connect to the server (12029)",
      "Can't reach your store — check the internet connection", "无法连接到您的商店 — 请检查网络连接"],
    ["poll request failed: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      "Can't reach your store — check the internet connection", "无法连接到您的商店 — 请检查网络连接"],
    ["poll request failed: receive: the operation timed out (12002)",
      "Can't reach your store — check the internet connection", "无法连接到您的商店 — 请检查网络连接"],
    ["invalid pairing code JSON: parse error at line 1, column 1: syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given",
      "That pairing code is incomplete — copy it again", "配对码不完整 — 请重新复制"],
    ["pairing code is missing printer token",
      "That pairing code has no store address or token — copy it again from the store", "配对码中缺少商店地址或令牌 — 请从商店重新复制"],
    ["listen tcp 127.0.0.1:18321: bind: Win32 error 10048",
      "Another program is using port " + new URL(main.base).port, "另一个程序正在使用端口 " + new URL(main.base).port],
    ['poll HTTP 401: {"code":"rest_not_logged_in"}', "The store refused this PC's request (HTTP 401)", "商店拒绝了本电脑的请求（HTTP 401）"],
    ["the store did not receive the printer token (poll answered 401 rest_forbidden): the web server drops the Authorization header",
      "Your store's web server did not pass this PC's token on to WordPress — Details say how to fix it", "商店的网站服务器没有把本电脑的令牌交给 WordPress — 修复方法见详情"],
    ["the store's REST API refused the request before the print plugin saw it (poll answered 401 rest_not_logged_in)",
      "The store's REST API refused the request before the print plugin saw it — check security plugins or site protection", "商店的 REST API 在打印插件处理之前拒绝了请求 — 请检查安全插件或站点保护"],
    ["the store moved to https://www.shop.example: pair again", "The store moved to https://www.shop.example — paste a new pairing code", "商店已迁移到 https://www.shop.example — 请粘贴新的配对码"],
    ["Job not printed: cannot read the job of order #1042: copies: wrong type", "The store sent order #1042 in a form the agent cannot read — it was reported as failed", "商店发送的订单 #1042 无法读取 — 已报告为失败"],
    ['Job not printed: order 8003: the store sent the field margin_mm as the text "wide" (not a whole number) — update the print plugin',
      "The store sent order #8003 in a form the agent cannot read — it was reported as failed", "商店发送的订单 #8003 无法读取 — 已报告为失败"],
    ['ack HTTP 200 without the print plugin\'s answer: the page "Log In ‹ Shop" (a login, cache or security page answered instead; the store did not record it)',
      'The store did not record the print: the page "Log In ‹ Shop" answered instead of the print plugin (a login, cache or security page) — the agent tells it again',
      '商店没有记录这次打印：代替打印插件应答的是 the page "Log In ‹ Shop"（登录、缓存或安全页面）— 代理会再次通知'],
    ["the store's site asks for a login before the print plugin: let /wp-json/kestrovia-pro/ through (members-only / maintenance / coming-soon plugin) (answered 302 to \"http://shop.test/wp-login.php\")",
      "The store's site asks for a login before the print plugin — let /wp-json/kestrovia-pro/ through in its members-only, maintenance or coming-soon plugin",
      "商店网站在打印插件之前要求登录 — 请在会员专享、维护或即将上线插件中放行 /wp-json/kestrovia-pro/"],
    ["a security plugin or the host's firewall blocked the agent: allow /wp-json/kestrovia-pro/ for this PC (poll answered 403, the page \"403 Forbidden\")",
      "A security plugin or the store host's firewall blocked this PC — allow /wp-json/kestrovia-pro/ for it",
      "安全插件或商店主机的防火墙拦截了本电脑 — 请为它放行 /wp-json/kestrovia-pro/"],
    ["poll request failed: the store's certificate is expired or not yet valid by this PC's clock: check this PC's date and time (it says 2028-02-03): Post \"https://shop.test/\": SSL certificate problem: certificate has expired",
      "The store's certificate does not fit this PC's clock — check this PC's date and time (it says 2028-02-03)",
      "商店的证书与本电脑的时钟不符 — 请检查本电脑的日期和时间（当前为 2028-02-03）"],
    ['poll request failed: the store did not begin its answer within 15s; the next poll waits up to 1m0s: Post "http://shop.test/wp-json/": no answer began within 15s',
      "Your store answers slowly (no answer within 15 s) — the agent waits longer at the next poll", "您的商店应答很慢（15 秒内没有应答）— 下次轮询时代理会等待更久"],
    ['poll request failed: the store did not begin its answer within 1m0s; the next poll waits up to 1m0s: Post "http://shop.test/wp-json/": no answer began within 1m0s',
      "Your store answers slowly (no answer within 60 s) — the agent waits longer at the next poll", "您的商店应答很慢（60 秒内没有应答）— 下次轮询时代理会等待更久"],
    ["choose a printer: LAN printer IP/host is not configured", "Choose a printer in Step 2", "请在第 2 步选择打印机"],
    ["poll HTTP 404: <!DOCTYPE html>", "The print plugin was not found at this store address — check the store URL", "在此商店地址未找到打印插件 — 请检查商店地址"],
    ["poll HTTP 503: busy", "The store had a problem (HTTP 503) — the agent keeps trying", "商店出现故障（HTTP 503）— 代理会继续重试"],
    ["ack HTTP 418: teapot", "The store gave an unexpected answer (HTTP 418)", "商店返回了意外的应答（HTTP 418）"],
    ["invalid poll JSON: parse error at line 1, column 1", "The store's answer could not be read — check that the print plugin is active", "无法读取商店的应答 — 请确认打印插件已启用"],
    ["poll request failed: TLS failure (certificate not trusted or handshake failed) (12175)",
      "Your store's security certificate was not accepted — check the store address", "商店的安全证书未被接受 — 请检查商店地址"],
    ['CreateDCW("Label 4x6") failed: Invalid printer name (1801)',
      'The printer "Label 4x6" could not be used — check that it is installed and switched on', "无法使用打印机“Label 4x6” — 请检查它是否已安装并开机"],
    ["connect 127.0.0.5:9100 failed: connection refused",
      "The printer at 127.0.0.5:9100 does not answer — check that it is switched on and connected", "位于 127.0.0.5:9100 的打印机没有响应 — 请检查打印机是否开机并已连接"],
    ["LAN printer IP/host is not configured", "Enter the printer's IP address in Step 2", "请在第 2 步填写打印机的 IP 地址"],
    ["Windows printer name is not configured", "Choose a printer in Step 2", "请在第 2 步选择打印机"],
    ["Failed to fetch", "The agent did not answer — check that it is running", "代理没有响应 — 请检查它是否正在运行"],
    // Unknown texts are shown as they are.
    ["print document too large: more than 2000000 draw commands", null, null],
  ];
  for (const [lang, col] of [["en", 1], ["zh", 2]]) {
    await page.selectOption("#lang", lang);
    const got = await page.evaluate((raws) => raws.map((r) => plainError(r)), cases.map((c) => c[0]));
    assert.deepEqual(got, cases.map((c) => c[col]), lang);
  }
  await page.selectOption("#lang", "en");

  // A real one from the agent: a LAN test print without an address.
  const agent = await startAgent({ config: { output_mode: "lan_9100" } });
  const p2 = await openPage(agent);
  await p2.click("#printTestTop");
  await waitText(p2, "#notice span", "Enter the printer's IP address in Step 2");
  assert.equal(await text(p2, "#notice details code"), "LAN printer IP/host is not configured");
  await waitText(p2, "#activityBody", "Test print failed");
  const row = (await activityRows(p2))[0];
  assert.deepEqual(row.slice(1, 5), ["ERROR", "—", "Test print failed: Enter the printer's IP address in Step 2",
    "Test print failed: LAN printer IP/host is not configured"]);
  await p2.click("#activityBody details summary");
  await shots(p2, "error-details");
  await p2.close();
  await page.close();
});

test("View opens the picture of what was printed; Escape closes it; other sites cannot load it", async () => {
  const agent = await startAgent({ config: { output_mode: "preview_only" } });
  const page = await openPage(agent);
  await page.click("#printTestTop");
  const link = page.locator("#activityBody a.view").first();
  await link.waitFor({ timeout: 20000 * TIME_SCALE });
  assert.equal(await link.textContent(), "View");
  await link.click();
  const loaded = () => until(page, () => {
    const i = document.getElementById("previewImg");
    return i.complete && i.naturalWidth > 0;
  });
  await loaded();
  assert.equal(await page.getAttribute("#previewOverlay", "role"), "dialog");
  assert.equal(await text(page, "#previewTitle"), "What was printed");
  // The test ticket: one picture of the 80 mm roll at 203 dpi, taller than wide.
  const [w, h] = await page.evaluate(() => {
    const i = document.getElementById("previewImg");
    return [i.naturalWidth, i.naturalHeight];
  });
  assert.equal(w, 639);
  assert.ok(h > 350 && h < 1200, `height ${h}`);
  assert.equal(await page.evaluate(() => document.activeElement.id), "previewClose");

  // On a 600 px wide screen the picture fits the width: nothing to scroll sideways.
  await page.setViewportSize({ width: 600, height: 780 });
  const fit = await page.evaluate(() => {
    const r = document.getElementById("previewImg").getBoundingClientRect();
    return { left: r.left, right: r.right, scroll: document.documentElement.scrollWidth };
  });
  assert.ok(fit.left >= 0 && fit.right <= 600 && fit.scroll <= 600, JSON.stringify(fit));
  await page.screenshot({ path: path.join(ARTIFACTS, "preview-en-600.png") });
  await page.setViewportSize({ width: 1020, height: 780 });

  // Escape closes it and gives the focus back to the link.
  await page.keyboard.press("Escape");
  assert.ok(await page.locator("#previewOverlay").isHidden());
  assert.equal(await page.evaluate(() => document.activeElement.className), "view");

  // The same in Chinese.
  await page.selectOption("#lang", "zh");
  assert.equal(await text(page, "#activityBody a.view"), "查看");
  await page.focus("#activityBody a.view");
  await page.keyboard.press("Enter");  // opened from the keyboard
  await loaded();
  assert.equal(await text(page, "#previewTitle"), "打印内容");
  assert.equal(await text(page, "#previewClose"), "关闭");
  await page.screenshot({ path: path.join(ARTIFACTS, "preview-zh-1020.png") });
  await page.keyboard.press("Escape");
  assert.ok(await page.locator("#previewOverlay").isHidden());
  await page.selectOption("#lang", "en");
  assert.match(await text(page, "[data-mode=preview_only] .d"), /picture/);

  // Another web site (the store's address here) cannot show or read the picture; the page can.
  const id = (await agent.status()).status.recent_activity[0].preview_id;
  assert.match(id, /^[0-9a-f]{16}$/);
  const src = `${agent.base}/api/preview/${id}.png`;
  const tryImage = (url) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve("loaded");
    img.onerror = () => resolve("refused");
    img.src = url;
  });
  const foreign = await context.newPage();
  await foreign.goto(`http://127.0.0.1:${store.address().port}/`);
  assert.equal(await foreign.evaluate(tryImage, src), "refused");
  assert.equal(await foreign.evaluate(async (u) => {
    try {
      await fetch(u);
      return "read";
    } catch {
      return "refused";
    }
  }, src), "refused");
  await foreign.close();
  assert.equal(await page.evaluate(tryImage, src), "loaded");
  await page.close();
});

test("the 21st picture pushes out the first, whose row then offers none", async () => {
  const agent = await startAgent({ config: { output_mode: "preview_only" } });
  const print = async () => {
    const r = await fetch(agent.base + "/api/test-print", { method: "POST" });
    assert.equal(r.status, 200);
  };
  await print();
  const first = (await agent.status()).status.recent_activity[0].preview_id;
  const png = (id) => fetch(`${agent.base}/api/preview/${id}.png`);
  const a = await png(first);
  assert.equal(a.status, 200);
  assert.equal(a.headers.get("content-type"), "image/png");
  assert.equal(a.headers.get("cache-control"), "no-store");
  // Twenty more, each drawn before the next (a request waits for a picture being drawn).
  for (let k = 0; k < 20; k++) {
    await print();
    const id = (await agent.status()).status.recent_activity[0].preview_id;
    assert.equal((await png(id)).status, 200);
  }
  const list = (await agent.status()).status.recent_activity;
  assert.equal(list.length, 21);
  assert.equal((await png(first)).status, 404);
  assert.equal(list.filter((e) => e.preview_id).length, 20);
  assert.equal(list.at(-1).preview_id, undefined);
  const page = await openPage(agent);
  await until(page, () => document.querySelectorAll("#activityBody a.view").length === 20);
  // A picture that went while its row still showed the link: the overlay says it is gone.
  await page.evaluate((id) => openPreview(id, 1, null), first);
  await waitText(page, "#previewGone:not(.hidden)", "no longer kept");
  assert.ok(await page.locator("#previewImg").isHidden());
  await page.keyboard.press("Escape");
  assert.ok(await page.locator("#previewOverlay").isHidden());
  await page.close();
});

test("another loopback site that frames the page gets nothing", async () => {
  const base = main.base;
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
  const a = await startAgent();
  const page = await openPage(a);
  await pairWith(page, "kv_good_token");
  const status = async () => (await a.status()).config;
  assert.equal((await status()).has_token, true);

  await page.click('summary[data-i18n="manualSummary"]');
  await page.fill("#storeUrl", "http://127.0.0.1:1/another-store");
  await page.click('button[type="submit"]');
  await until(page, () => document.getElementById("notice").textContent.includes("another store"));
  assert.ok((await text(page, "#notice")).startsWith(
    "Settings saved, but the saved token was for another store; paste a pairing code."));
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
