// scripts/line-bench's browser side: loads the page (LINE_PAGE) in Debian's headless
// Chromium, then for LINE_SECONDS notes how long each new record took from its station's
// clock to the page (both on this machine).
import { chromium } from "playwright-core";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const url = process.env.LINE_PAGE;
const seconds = Number(process.env.LINE_SECONDS || "60");
const profile = mkdtempSync(join(tmpdir(), "panelix-line-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: 1920, height: 1080 },
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const page = context.pages()[0] ?? await context.newPage();
const loads = [];
for (let i = 0; i < 5; ++i) {
  const start = Date.now();
  await page.goto(url);
  await page.locator('.station[data-station="ST20"]').waitFor();
  loads.push(Date.now() - start);
}
console.log(`line-bench: page shown in ${loads.join(", ")} ms (Chromium, 5 loads)`);

// Each update's newest verdict per station, against the time the station wrote in it.
const delays = await page.evaluate(async (seconds) => {
  const seen = new Set();
  const delays = [];
  let first = true;
  const events = new EventSource("api/events");
  events.onmessage = (e) => {
    const now = Date.now();
    for (const s of JSON.parse(e.data).stations) {
      for (const v of s.strip) {
        const key = s.name + v.time;
        if (!seen.has(key)) {
          seen.add(key);
          if (!first) delays.push(now - Date.parse(v.time));
        }
      }
    }
    first = false;
  };
  await new Promise((r) => setTimeout(r, seconds * 1000));
  events.close();
  return delays;
}, seconds);
delays.sort((a, b) => a - b);
const at = (q) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))];
console.log(`line-bench: ${delays.length} records reached the page after ${at(0.5)} ms median, ` +
            `${at(0.95)} ms at 95 %, ${delays[delays.length - 1]} ms at most`);
await context.close();
rmSync(profile, { recursive: true, force: true });
