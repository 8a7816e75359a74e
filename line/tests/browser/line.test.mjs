// The line dashboard in Debian's headless Chromium against the line that scripts/line-tests
// seeds: LINE_URL (the SELECT-only role), LINE_OWNER_URL (adds and alters records), LINE_BIN,
// LINE_SEED, LINE_LIMITS (a panel configuration); SCREENSHOTS names a folder for the page's
// pictures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const env = (name) => {
  const value = process.env[name];
  assert.ok(value, `${name} is not set (run scripts/line-tests)`);
  return value;
};

const work = mkdtempSync(join(tmpdir(), "panelix-line-browser-"));
const settings = join(work, "line.ini");
let server;
let base;
let context;
let page;

function psql(sql) {
  return execFileSync("psql", ["-At", "-v", "ON_ERROR_STOP=1", env("LINE_OWNER_URL"), "-c", sql],
                      { encoding: "utf8" }).trim();
}

function seed(...args) {
  execFileSync(env("LINE_SEED"), [env("LINE_OWNER_URL"), ...args], { stdio: "inherit" });
}

// Starts panelix-line and resolves with the address it prints.
function serve(settings) {
  return new Promise((resolve, reject) => {
    const child = spawn(env("LINE_BIN"), ["serve", "--records", env("LINE_URL"), "--listen",
                                          "127.0.0.1:0", "--settings", settings,
                                          "--limits", env("LINE_LIMITS")]);
    let out = "";
    const timer = setTimeout(() => reject(new Error("panelix-line printed no address: " + out)), 30000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = out.match(/serving (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (found) {
        clearTimeout(timer);
        resolve({ child, url: found[1], out: () => out });
      }
    });
    child.stderr.on("data", (chunk) => process.stderr.write(chunk));
    child.on("exit", (code) => reject(new Error(`panelix-line exited ${code}: ${out}`)));
  });
}

// Polls check() every 50 ms until it gives a truthy value; the time it took, in ms.
async function within(ms, what, check) {
  const startTime = Date.now();
  while (Date.now() - startTime < ms) {
    if (await check()) return Date.now() - startTime;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${what} not within ${ms} ms`);
}

const card = (name) => page.locator(`.station[data-station="${name}"]`);
const cardCount = async (name, which) => Number(await card(name).locator("." + which).textContent());

before(async () => {
  // A record of ST05 altered on the server before the dashboard starts: its chain fails.
  psql("UPDATE panelix_records SET serial = 'forged' WHERE record_id = (SELECT record_id " +
       "FROM panelix_records WHERE station = 'ST05' ORDER BY time_utc LIMIT 1 OFFSET 30)");
  writeFileSync(settings, "[Line]\nPollMilliseconds=300\nVerifySeconds=1\n[Alarms]\nRepeatTests=3\n");
  server = await serve(settings);
  base = server.url;
  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1920, height: 1080 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  page = context.pages()[0] ?? await context.newPage();
  // Nothing but the dashboard itself may be fetched: the page works where the line has no
  // internet.
  await page.route("**/*", (route) => route.request().url().startsWith(base)
    ? route.continue() : route.abort());
});

after(async () => {
  if (server) {
    // With the page's event stream still open: it must not hold the server up.
    const exited = new Promise((resolve) => server.child.once("exit", resolve));
    const stopping = Date.now();
    server.child.kill("SIGTERM");
    assert.equal(await exited, 0, "panelix-line ends cleanly on SIGTERM");
    assert.ok(Date.now() - stopping < 5000, `stopped in ${Date.now() - stopping} ms`);
  }
  await context?.close();
  rmSync(work, { recursive: true, force: true });
});

test("the page's figures equal the server's own count, station by station", async () => {
  const loaded = Date.now();
  await page.goto(base);
  await page.locator('.station[data-station="ST20"]').waitFor({ timeout: 5000 });
  console.log(`page shown in ${Date.now() - loaded} ms`);
  const counted = psql("SELECT station, count(*) FILTER (WHERE verdict = 'PASS'), " +
                       "count(*) FILTER (WHERE verdict = 'NG') FROM panelix_records " +
                       "WHERE kind = 'test' GROUP BY station ORDER BY station");
  let pass = 0;
  let ng = 0;
  for (const line of counted.split("\n")) {
    const [station, p, n] = line.split("|");
    assert.equal(await cardCount(station, "pass"), Number(p), `${station} OK`);
    assert.equal(await cardCount(station, "ng"), Number(n), `${station} NG`);
    const shown = (await card(station).locator(".yield").textContent()).trim();
    assert.equal(shown, (100 * Number(p) / (Number(p) + Number(n))).toFixed(1) + "%", station);
    pass += Number(p);
    ng += Number(n);
  }
  assert.equal(Number(await page.locator("#line-pass").textContent()), pass);
  assert.equal(Number(await page.locator("#line-ng").textContent()), ng);
  assert.equal(await page.locator("#line-yield").textContent(), (100 * pass / (pass + ng)).toFixed(1) + "%");
  assert.equal(await card("ST01").locator(".strip span").count(), 20);
});

test("a record added on the server shows within 2 s, without a reload", async () => {
  const before = await cardCount("ST02", "ng");
  const marker = await page.evaluate(() => (window.__kept = Math.random()));
  const added = Date.now();
  seed("add", "ST02", "NG", "7,7");
  const took = await within(2000, "ST02's new NG", async () => await cardCount("ST02", "ng") === before + 1);
  console.log(`record shown ${took} ms after it was committed`);
  assert.equal(await page.evaluate(() => window.__kept), marker, "the page was not reloaded");
  assert.ok(Date.now() - added < 4000);
});

test("a batch larger than a poll's page, all stamped with one time, arrives whole", async () => {
  const before = await cardCount("ST06", "pass");
  seed("burst", "ST06", "2100");
  await within(10000, "the 2100 passes of one transaction",
               async () => await cardCount("ST06", "pass") === before + 2100);
  const counted = Number(psql("SELECT count(*) FROM panelix_records WHERE station = 'ST06' AND verdict = 'PASS'"));
  assert.equal(await cardCount("ST06", "pass"), counted);
});

test("the same node failing panel after panel raises its alarm", async () => {
  const alarm = page.locator('#alarms li[data-kind="repeat"][data-station="ST04"]');
  assert.equal(await alarm.count(), 0);
  for (let i = 0; i < 3; ++i) seed("add", "ST04", "NG", "12,34");
  await within(2000, "the repeat alarm", async () => await alarm.count() === 1);
  assert.match(await alarm.textContent(), /节点 X12 Y34 连续 3 片失败/);
  assert.match(await card("ST04").getAttribute("class"), /alarm/);
  const api = await (await fetch(base + "api/alarms")).json();
  assert.ok(api.alarms.some((a) => a.kind === "repeat" && a.station === "ST04"));
});

test("a station far above the line's NG share, and an altered record, raise theirs", async () => {
  await within(5000, "the NG share alarm",
               async () => await page.locator('#alarms li[data-kind="ng-share"][data-station="ST03"]').count() === 1);
  await within(10000, "the verification alarm",
               async () => await page.locator('#alarms li[data-kind="verification"][data-station="ST05"]').count() === 1);
  assert.match(await card("ST05").locator(".chain").textContent(), /记录链校验未通过/);
  assert.match(await card("ST01").locator(".chain").textContent(), /记录链校验通过/);
  // Each record counted once, those that came after the first walk included.
  const records = psql("SELECT count(*) FROM panelix_records WHERE station = 'ST02'");
  await within(10000, "ST02's count of verified records",
               async () => await card("ST02").locator(".chain").textContent() === `记录链校验通过（${records} 条已链接，0 条未链接，未校验签名）`);
});

test("the Cpk of each area over the newest tests, against the configuration's limits", async () => {
  const row = page.locator('#cpk tr[data-area="可视区"]');
  await within(5000, "the Cpk table", async () => await row.count() === 1);
  const api = await (await fetch(base + "api/line")).json();
  assert.equal(api.cpk.config, "panel-32x52.txt");
  assert.ok(api.cpk.tests > 0 && api.cpk.tests <= 200);
  assert.equal(await row.locator("td").nth(1).textContent(), api.cpk.visibleArea.cpk.toFixed(2));
});

test("alarms --once lists what the page raises and exits 1", () => {
  let result;
  try {
    execFileSync(env("LINE_BIN"), ["alarms", "--once", "--records", env("LINE_URL"), "--settings",
                                   settings],
                 { encoding: "utf8", stdio: "pipe" });
    assert.fail("alarms --once exited 0 with alarms raised");
  } catch (error) {
    result = error;
  }
  assert.equal(result.status, 1, result.stderr);
  assert.match(result.stdout, /^ST03 ng-share: /m);
  assert.match(result.stdout, /^ST04 repeat: 节点 X12 Y34 连续 3 片失败/m);
  assert.match(result.stdout, /^ST05 verification: 记录链校验未通过/m);
});

test("the SELECT-only role cannot change a record", () => {
  assert.throws(() => execFileSync("psql", ["-At", "-v", "ON_ERROR_STOP=1", env("LINE_URL"), "-c",
                                            "DELETE FROM panelix_records"], { stdio: "pipe" }),
                /permission denied/);
});

test("the page at 1920 x 1080 and 1366 x 768", async () => {
  for (const [width, height] of [[1920, 1080], [1366, 768]]) {
    await page.setViewportSize({ width, height });
    await page.reload();
    await page.locator('.station[data-station="ST20"]').waitFor();
    // The headline figures stay large enough to read from across the line.
    const size = await page.locator("#line-yield").evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
    assert.ok(size >= (width >= 1920 ? 56 : 40), `line yield at ${size}px`);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `no sideways scrolling at ${width}`);
    if (process.env.SCREENSHOTS) {
      await page.screenshot({ path: join(process.env.SCREENSHOTS, `line-${width}x${height}.png`) });
    }
  }
});
