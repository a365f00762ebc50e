// The time from the click on "Importieren" to the line that names the file
// written (the server has it on the disk under its name by then), for a
// 3-minute 44.1 kHz stereo 16-bit WAV made by sox, in headless Chromium.
// A measurement, not a test.
//
//   node measure_import.mjs BUILD_DIR [RUNS]
//
// BUILD_DIR holds klangbau, tools/web/klangbau-web, tools/make_demo_sounds.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from '@playwright/test';

import { demoProject, median, runsAsked, startServer } from './measure_setup.mjs';

const runs = runsAsked(5);


const made = fs.mkdtempSync(path.join(os.tmpdir(), 'klangbau-measure-import-'));
const long = path.join(made, 'drei-minuten.wav');
// A sweep under a tone, both channels different: the engine has to mix them.
const sox = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', long,
  'synth', '180', 'sine', '200-2000', 'sine', '440', 'vol', '0.5']);
if (sox.status !== 0) throw new Error(`sox: ${sox.stderr}`);
const inputBytes = fs.statSync(long).size;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const server = await startServer();
const dir = demoProject();
const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
await page.goto(server.pageFor(dir));
await page.locator('#status.gut').waitFor({ timeout: 120_000 });
await page.locator('#import-datei').setInputFiles(long);

/** @type {[string, number, number][]} */
const rows = [];
for (const bits of ['8', '16']) {
  await page.locator('#import-bits').selectOption(bits);
  const seconds = [];
  for (let i = 0; i < runs; i += 1) {
    const name = `lang-${bits}-${i}.wav`;
    await page.locator('#import-name').fill(name);
    seconds.push(await page.evaluate((wanted) => new Promise((resolve, reject) => {
      const result = /** @type {HTMLElement} */ (document.getElementById('import-ergebnis'));
      const started = performance.now();
      const observer = new MutationObserver(() => {
        if (result.querySelector('.schlecht')) reject(new Error(result.textContent ?? ''));
        if (result.textContent?.startsWith(`${wanted} geschrieben`)) {
          observer.disconnect();
          resolve((performance.now() - started) / 1000);
        }
      });
      observer.observe(result, { childList: true, subtree: true, characterData: true });
      /** @type {HTMLElement} */ (document.getElementById('import-los')).click();
    }), name));
    if (!fs.existsSync(path.join(dir, name))) throw new Error(`${name} was not written`);
  }
  rows.push([bits, median(seconds), Math.max(...seconds)]);
}
const sizes = Object.fromEntries(['8', '16'].map((bits) => [bits, fs.statSync(path.join(dir, `lang-${bits}-0.wav`)).size]));
await page.close();
await server.stop();
await browser.close();
// The files were made for this measurement only.
for (const folder of [made, dir]) fs.rmSync(folder, { recursive: true, force: true });
console.log(`3-minute 44.1 kHz stereo 16-bit WAV (${(inputBytes / 1e6).toFixed(1)} MB), `
  + `${runs} runs each, to 22050 Hz mono:`);
console.log('| output | click to file written, median | slowest | file |');
console.log('|---|---|---|---|');
for (const [bits, medianSeconds, slowest] of rows) {
  console.log(`| ${bits}-bit | ${medianSeconds.toFixed(3)} s | ${slowest.toFixed(3)} s | ${(sizes[bits] / 1e6).toFixed(1)} MB |`);
}
