// The time from the click on "Prüfen" to the shown result, beside
// `klangbau --check` on the same project: the demo and the benchmark's
// 32 MBit reference project.  A measurement for the README, not a test.
// "Shown" is when the status says the verdict (the page's script has put
// it there); "painted" is when the browser has then drawn that frame, its
// style and layout included.
//
//   node measure_check.mjs BUILD_DIR [RUNS]
//
// BUILD_DIR holds klangbau, tools/web/klangbau-web, tools/make_demo_sounds.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from '@playwright/test';

import { demoProject, klangbau, median, runsAsked, source, startServer } from './measure_setup.mjs';

const runs = runsAsked(7);

function referenceProject() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'klangbau-reference-'));
  const made = spawnSync('python3', ['-c',
    'import sys; sys.path.insert(0, sys.argv[1]); import bench; '
    + 'bench.generate([p for p in bench.PROJECTS if p.name == "32M-16bit-many"][0], sys.argv[2])',
    path.join(source, 'bench'), dir]);
  if (made.status !== 0) throw new Error(made.stderr.toString());
  return dir;
}


const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const server = await startServer();
/** @type {[string, number, number, number][]} */
const rows = [];
/** @type {number[]} */
const roundTrips = [];
const projects = [['demo', demoProject()], ['32M-16bit-many', referenceProject()]];
for (const [name, dir] of projects) {
  const alone = [];
  for (let i = 0; i < runs; i += 1) {
    const started = process.hrtime.bigint();
    const run = spawnSync(klangbau, ['--check', 'filelist.txt', 'cv.txt'], { cwd: dir });
    alone.push(Number(process.hrtime.bigint() - started) / 1e9);
    if (run.status !== 0) throw new Error(`${name}: klangbau --check ended with ${run.status}`);
  }
  const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
  await page.goto(server.pageFor(dir));
  await page.locator('#status.gut').waitFor({ timeout: 120_000 });
  // The floor of any click's answer: one request to the server and back,
  // over the tab's socket as the page's own go (one the server refuses at once).
  for (let i = 0; i < runs; i += 1) {
    roundTrips.push(await page.evaluate(async () => {
      const pageApi = '/api.js';  // the page's own module, as its script loaded it
      const { call } = await import(pageApi);
      const started = performance.now();
      await call('GET', '/api/gibt-es-nicht').catch(() => {});
      return (performance.now() - started) / 1000;
    }));
  }
  const shown = [];
  const painted = [];
  for (let i = 0; i < runs; i += 1) {
    // Each click on a page at rest, as a user's: the last check's editors
    // have loaded their files again and drawn their lines.
    await page.waitForTimeout(300);
    const [shownSeconds, paintedSeconds] = await page.evaluate(() => new Promise((resolve) => {
      const status = /** @type {HTMLElement} */ (document.getElementById('status'));
      const started = performance.now();
      const observer = new MutationObserver(() => {
        if (status.classList.contains('gut') || status.classList.contains('schlecht')) {
          observer.disconnect();
          const shownAt = performance.now();
          // A message posted from the next frame's callback comes after that frame is drawn.
          requestAnimationFrame(() => {
            const after = new MessageChannel();
            after.port1.onmessage = () => resolve([(shownAt - started) / 1000, (performance.now() - started) / 1000]);
            after.port2.postMessage(null);
          });
        }
      });
      observer.observe(status, { attributes: true, childList: true, subtree: true });
      /** @type {HTMLElement} */ (document.getElementById('pruefen')).click();
    }));
    shown.push(shownSeconds);
    painted.push(paintedSeconds);
  }
  await page.close();
  rows.push([name, median(alone), median(shown), median(painted)]);
}
await server.stop();
await browser.close();
// The projects were made for this measurement only.
for (const [, dir] of projects) fs.rmSync(dir, { recursive: true, force: true });
console.log('| project | `klangbau --check` | click to shown result | ratio | click to painted | ratio |');
console.log('|---|---|---|---|---|---|');
for (const [name, consoleSeconds, shownSeconds, paintedSeconds] of rows) {
  console.log(`| ${name} | ${consoleSeconds.toFixed(3)} s | ${shownSeconds.toFixed(3)} s `
    + `| ${(shownSeconds / consoleSeconds).toFixed(2)} | ${paintedSeconds.toFixed(3)} s `
    + `| ${(paintedSeconds / consoleSeconds).toFixed(2)} |`);
}
console.log(`\nOne request from the page to the server and back over the tab's socket: ${median(roundTrips).toFixed(4)} s`);
