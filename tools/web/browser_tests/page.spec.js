// The page as a user meets it, in Chromium: the demo project, the map of its
// flash, refusals at their lines, the image written, programming, cancel, several tabs and
// receivers, a Windows-1252 list, the server gone.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { test, expect, demoProject, programs, startServer, toneWav } from './fixtures.js';

const DEMO_LIST = () => fs.readFileSync(path.join(programs.source, 'examples/demo/filelist.txt'), 'latin1');

/**
 * klangbau processes whose command line names `dir`.
 * @param {string} dir
 */
function processesNaming(dir) {
  let count = 0;
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes(dir)) count += 1;
    } catch { /* ended meanwhile */ }
  }
  return count;
}

/**
 * Programs the opened project into `count` virtual receivers.
 * @param {import('@playwright/test').Page} page
 */
async function programVirtual(page, count = 1) {
  for (const box of await page.locator('#port-liste input[type=checkbox]').all()) await box.uncheck();
  await page.locator('#virtuelle').fill(String(count));
  await page.locator('#programmieren').click();
}

test('the demo project: checked, its slots with file and line, capacity, all on one screen',
  async ({ page, server }) => {
    const dir = demoProject();
    await page.goto(server.pageFor(dir));
    await expect(page.locator('#status')).toContainText('In Ordnung: Projekt in Ordnung (Status 0, in der Shell 0)');
    const horn = page.locator('#slots tr').nth(1);
    await expect(horn.locator('td').nth(1)).toHaveText('horn.wav');
    await expect(horn.locator('td').nth(2)).toHaveText('5');
    await expect(page.locator('#kapazitaet')).toContainText('s belegt');
    await expect(page.locator('#cvdatei textarea')).toHaveValue(/29=6/);
    for (const id of ['#projekt', '#slots', '#kapazitaet', '#cv-werte', '#flashkarte', '#programmieren', '#laeufe',
      '#schreiben']) {
      const box = await page.locator(id).boundingBox();
      expect(box, id).not.toBeNull();
      expect(box?.y, id).toBeLessThan(768);
    }
  });

// The slot table draws only the rows in view: scrolled through a view at a
// time, it shows every slot of the check, in order, and never a blank view.
test('scrolling through the slot table shows each of the demo\'s slots in order', async ({ page, server }) => {
  const dir = demoProject();
  const check = spawnSync(programs.klangbau, ['--json', '--check', 'filelist.txt', 'cv.txt'], { cwd: dir });
  const slots = check.stdout.toString().trim().split('\n').map((line) => JSON.parse(line))
    .filter((event) => event.event === 'slot').map((event) => String(event.slot));
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  const frame = page.locator('#slot-rahmen');
  /** @type {string[]} */
  const seen = [];
  for (let done = false; !done;) {
    const view = await frame.evaluate(async (box) => {
      // The scroll event's redraw comes with the next frame.
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const shown = box.getBoundingClientRect();
      const rows = [...box.querySelectorAll('tr[aria-rowindex]')].slice(1).filter((row) => {
        const rect = row.getBoundingClientRect();
        return rect.bottom > shown.top && rect.top < shown.bottom;
      });
      const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
      box.scrollTop += box.clientHeight / 2;
      return { slots: rows.map((row) => row.querySelector('td')?.textContent ?? ''), atEnd };
    });
    expect(view.slots.length).toBeGreaterThan(0);
    for (const slot of view.slots) if (!seen.includes(slot)) seen.push(slot);
    done = view.atEnd;
  }
  expect(slots.length).toBeGreaterThan(100);
  expect(seen).toEqual(slots);
});

// The map of the flash in each size a directive chooses: the parts of the
// whole flash (header and directory, each sound once however many slots
// share it, the free rest) add up to that size.
const flashSizes = [
  { directive: '**8MBit', bytes: 1081344, shown: '1.081.344' },
  { directive: '**16MBit', bytes: 2162688, shown: '2.162.688' },
  { directive: '**32MBit', bytes: 4325376, shown: '4.325.376' },
];
for (const flash of flashSizes) {
  test(`the flash map of the demo with ${flash.directive} adds up to ${flash.bytes} bytes`,
    async ({ page, server }) => {
      const dir = demoProject({ 'filelist.txt': DEMO_LIST().replace('**8MBit', flash.directive) });
      await page.goto(server.pageFor(dir));
      await expect(page.locator('#status')).toContainText('In Ordnung');
      const whole = page.locator('#flashkarte .ganz');
      // horn, bell, pfiff, anfahr, fahrt1, fahrt2, brems; the other slots share their data
      await expect(whole.locator('.sound')).toHaveCount(7);
      const bytes = await whole.locator('.teil').evaluateAll((parts) => parts.map((part) => Number(part.dataset.bytes)));
      expect(bytes.reduce((sum, part) => sum + part, 0)).toBe(flash.bytes);
      await expect(page.locator('#flashkarte .flash-legende')).toContainText(`Flash ${flash.shown} Bytes`);
    });
}

test('a refused project shows no flash map, also after a good one', async ({ page, server }) => {
  const dir = demoProject({ 'lang.wav': toneWav(100) });
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await expect(page.locator('#flashkarte')).toBeVisible();
  // Too long for 8 MBit: the check tells its capacity, then refuses it.
  fs.writeFileSync(path.join(dir, 'filelist.txt'), '**4.Generation\n**8MBit\n00: lang.wav\n');
  await page.locator('#pruefen').click();
  await expect(page.locator('#status')).toContainText('Abgelehnt');
  await expect(page.locator('#kapazitaet')).toContainText('s belegt');
  await expect(page.locator('#flashkarte')).toBeHidden();
});

// The CV values come from the check's own report of the CV file, the
// hexadecimal 0x30 = 0x10 of the demo as numbers; a check refused before
// the CV file is read shows none, also after a good one.
test('the CV values of the demo are shown, and none for a list refused before its CV file',
  async ({ page, server }) => {
    const dir = demoProject();
    await page.goto(server.pageFor(dir));
    await expect(page.locator('#status')).toContainText('In Ordnung');
    await expect(page.locator('#cv-werte')).toHaveText('CVs: 1 = 3, 29 = 6, 48 = 16');
    fs.writeFileSync(path.join(dir, 'filelist.txt'), '**4.Generation\n**8MBit\n00: fehlt.wav\n');
    await page.locator('#pruefen').click();
    await expect(page.locator('#status')).toContainText('Abgelehnt');
    await expect(page.locator('#cv-werte')).toBeHidden();
  });

test('before a folder is opened nothing can be checked, and the page says why', async ({ page, server }) => {
  await page.goto(server.url);
  await expect(page.locator('#unterordner button').first()).toBeVisible();
  for (const id of ['#pruefen', '#schreiben', '#programmieren']) await expect(page.locator(id)).toBeDisabled();
  const bare = demoProject();
  fs.rmSync(path.join(bare, 'filelist.txt'));
  await page.locator('#ordner').fill(bare);
  await page.locator('#oeffnen').click();
  await expect(page.locator('#projekt-hinweis')).toContainText('keine filelist.txt');
  await expect(page.locator('#liste option')).toHaveText(['cv.txt']);
});

/** @type {{name: string, change: Record<string, string>, view: string, line: number, message: string, status: string}[]} */
const refusals = [
  { name: 'a refused list line', change: { 'filelist.txt': '**4.Generation\n**8MBit\n00: horn.wav\n01: fehlt.wav\n' },
    view: '#fileliste', line: 4, message: 'FEHLT.WAV nicht gefunden!', status: 'Sounddatei nicht gefunden (Status 551, in der Shell 39)' },
  { name: 'a refused CV line', change: { 'cv.txt': '1=3\n5000=1\n' },
    view: '#cvdatei', line: 2, message: 'CV > 256 oder CV < 1', status: 'ungültige CV-Nummer (Status 906, in der Shell 138)' },
];
for (const refusal of refusals) {
  test(`${refusal.name} is shown at its line with its message and status`, async ({ page, server }) => {
    const dir = demoProject(refusal.change);
    await page.goto(server.pageFor(dir));
    await expect(page.locator('#status')).toContainText(`Abgelehnt: ${refusal.status}`);
    await expect(page.locator(`${refusal.view} .zeilennummern .abgelehnt`)).toHaveText(String(refusal.line));
    await expect(page.locator(`${refusal.view} .meldung`)).toContainText(refusal.message);
  });
}

test('the image written is the program\'s own; writing over it asks first; the page says where',
  async ({ page, server }) => {
    const dir = demoProject();
    await page.goto(server.pageFor(dir));
    await expect(page.locator('#status')).toContainText('In Ordnung');
    await page.locator('#schreiben').click();
    await expect(page.locator('#geschrieben')).toHaveText(`Image geschrieben: ${dir}/image.bin`);
    const own = spawnSync(programs.klangbau, ['--check', 'filelist.txt', 'cv.txt', 'eigen.bin'], { cwd: dir });
    expect(own.status).toBe(0);
    expect(fs.readFileSync(path.join(dir, 'image.bin')).equals(fs.readFileSync(path.join(dir, 'eigen.bin')))).toBe(true);
    /** @type {string[]} */
    const asked = [];
    page.on('dialog', (dialog) => { asked.push(dialog.message()); dialog.dismiss(); });
    fs.writeFileSync(path.join(dir, 'image.bin'), 'alt');
    await page.locator('#schreiben').click();
    await expect.poll(() => asked.length).toBe(1);
    expect(asked[0]).toContain(`${dir}/image.bin gibt es schon`);
    expect(fs.readFileSync(path.join(dir, 'image.bin'), 'latin1')).toBe('alt');
  });

test('a project of more than 1000 pages is programmed with its progress in order', async ({ page, server }) => {
  const dir = demoProject({
    'filelist.txt': DEMO_LIST().replaceAll('horn.wav', 'lang.wav').replaceAll('bell.wav', 'lang2.wav'),
    'lang.wav': toneWav(12), 'lang2.wav': toneWav(12.5),
  });
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await page.evaluate(() => {
    /** @type {string[][]} */
    const seen = [];
    Object.assign(window, { seen });
    new MutationObserver(() => {
      const row = document.querySelector('.lauf');
      if (row) seen.push([row.querySelector('.seiten')?.textContent ?? '', row.querySelector('.zeit')?.textContent ?? '']);
    }).observe(/** @type {HTMLElement} */ (document.getElementById('laeufe')),
      { subtree: true, childList: true, characterData: true });
  });
  await programVirtual(page);
  const verdict = page.locator('.lauf .urteil');
  await expect(verdict).toContainText('Image vollständig und korrekt', { timeout: 200_000 });
  await expect(verdict).toContainText('Programmierung beendet (Status 0, in der Shell 0)');
  const seen = await page.evaluate(() => /** @type {string[][]} */ (Reflect.get(window, 'seen')));
  const pages = seen.map(([text]) => /^Seite (\d+) von (\d+)$/.exec(text)).filter((match) => match !== null);
  const numbers = pages.map((match) => Number(match[1]));
  expect(Number(pages[0][2])).toBeGreaterThan(1000);
  expect(numbers.at(-1)).toBe(Number(pages[0][2]));
  for (let i = 1; i < numbers.length; i += 1) expect(numbers[i]).toBeGreaterThanOrEqual(numbers[i - 1]);
  const left = seen.map(([, time]) => /noch etwa (\d+) s/.exec(time)).filter((match) => match !== null).map((m) => Number(m[1]));
  expect(left.length).toBeGreaterThan(100);
  expect(left.at(-1)).toBeLessThan(left[0]);
});

test('cancel ends a run, and leaving during a run asks first', async ({ page, server }) => {
  const dir = demoProject();
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await programVirtual(page);
  await expect(page.locator('.lauf .seiten')).toContainText('Seite', { timeout: 60_000 });
  let asked = 0;
  page.on('dialog', (dialog) => { asked += dialog.type() === 'beforeunload' ? 1 : 0; dialog.dismiss(); });
  await page.reload({ timeout: 3000 }).catch(() => {});
  await expect.poll(() => asked).toBe(1);
  await page.locator('.lauf button').click();
  await expect(page.locator('.lauf .urteil')).toContainText('abgebrochen', { timeout: 30_000 });
  await expect.poll(() => processesNaming(dir)).toBe(0);
  await expect(page.locator('#programmieren')).toBeEnabled();
});

test('two tabs with two folders each keep their own project and image', async ({ context, server }) => {
  const first = demoProject();
  const second = demoProject({ 'filelist.txt': DEMO_LIST().replaceAll('horn.wav', 'pfiff.wav') });
  const [a, b] = [await context.newPage(), await context.newPage()];
  await a.goto(server.pageFor(first));
  await b.goto(server.pageFor(second));
  await expect(a.locator('#status')).toContainText('In Ordnung');
  await expect(b.locator('#status')).toContainText('In Ordnung');
  await expect(a.locator('#slots tr').nth(1).locator('td').nth(1)).toHaveText('horn.wav');
  await expect(b.locator('#slots tr').nth(1).locator('td').nth(1)).toHaveText('pfiff.wav');
  await a.locator('#schreiben').click();
  await expect(a.locator('#geschrieben')).toHaveText(`Image geschrieben: ${first}/image.bin`);
  expect(fs.existsSync(path.join(second, 'image.bin'))).toBe(false);
  await b.close();  // closing one tab leaves the other's runs alone
  await programVirtual(a);
  await expect(a.locator('.lauf .urteil')).toContainText('Image vollständig und korrekt', { timeout: 120_000 });
});

test('two virtual receivers are programmed at once, each with its own verdict', async ({ page, server }) => {
  const dir = demoProject();
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await programVirtual(page, 2);
  await expect(page.locator('.lauf')).toHaveCount(2);
  for (const row of await page.locator('.lauf').all()) {
    await expect(row.locator('.urteil')).toContainText('Image vollständig und korrekt', { timeout: 120_000 });
  }
});

test('a file list in Windows-1252 is shown with its letters', async ({ page, server }) => {
  const list = Buffer.from(`; Glöckchen für die Lok\n${DEMO_LIST()}`, 'latin1');
  const dir = demoProject({ 'filelist.txt': list });
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await expect(page.locator('#fileliste textarea')).toHaveValue(/Glöckchen für die Lok/);
});

test('when the server goes during a run, the page says so and no klangbau is left', async ({ page }) => {
  const server = await startServer();
  const dir = demoProject();
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await programVirtual(page);
  await expect(page.locator('.lauf .seiten')).toContainText('Seite', { timeout: 60_000 });
  server.child.kill('SIGKILL');
  await expect(page.locator('#fehler')).toContainText('Keine Verbindung zum Server');
  await expect(page.locator('#verbindung')).toHaveClass('weg');
  await expect.poll(() => processesNaming(dir)).toBe(0);
  for (const id of ['#pruefen', '#programmieren', '#schreiben']) await expect(page.locator(id)).toBeDisabled();
});

// The README's picture: the demonstration, taken while the pages arrive.
test('the README\'s screenshot', async ({ page, server }, testInfo) => {
  const dir = demoProject();
  await page.goto(`${server.pageFor(dir)}&vorfuehren=1`);
  await expect(page.locator('.lauf .seiten')).toHaveText(/Seite (4\d|[5-9]\d|1\d\d) von/, { timeout: 60_000 });
  const target = process.env.KLANGBAU_README_SCREENSHOT ?? testInfo.outputPath('klangbau-web.png');
  await page.screenshot({ path: target });
  expect(fs.readFileSync(target).subarray(0, 8).toString('latin1')).toBe('\x89PNG\r\n\x1a\n');
});
