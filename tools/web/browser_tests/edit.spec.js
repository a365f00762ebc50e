// The file list and the CV file edited in the page: checked while typing,
// saved with the file's own bytes, never over a file changed meanwhile,
// undone; sounds dragged onto slot rows.
import fs from 'node:fs';
import path from 'node:path';
import { test, expect, demoProject, programs } from './fixtures.js';

const DEMO_LIST = () => fs.readFileSync(path.join(programs.source, 'examples/demo/filelist.txt'), 'latin1');

/**
 * The demo's list as a Windows editor saves it: CR LF, and a comment in
 * Windows-1252.
 */
const WINDOWS_LIST = () => Buffer.from(DEMO_LIST().replace(/\n/g, '\r\n')
  .replace('; Klangbau demo project', '; Glöckchen für die Lok'), 'latin1');

/**
 * Selects `text` in the editor's text area, to type over it.
 * @param {import('@playwright/test').Locator} area
 * @param {string} text
 */
async function select(area, text) {
  await area.evaluate((box, wanted) => {
    if (!(box instanceof HTMLTextAreaElement)) throw new Error('no text area');
    const at = box.value.indexOf(wanted);
    box.focus();
    box.setSelectionRange(at, at + wanted.length);
  }, text);
}

test('a list edited and saved in the page keeps its encoding and line ends on the disk',
  async ({ page, server }) => {
    const dir = demoProject({ 'filelist.txt': WINDOWS_LIST() });
    const before = fs.readdirSync(dir).sort();
    await page.goto(server.pageFor(dir));
    await expect(page.locator('#status')).toContainText('In Ordnung');
    const area = page.locator('#fileliste textarea');
    await expect(area).toHaveValue(/^; Glöckchen für die Lok: a horn/);
    await select(area, 'horn.wav');
    await page.keyboard.type('bell.wav');
    await expect(page.locator('#fileliste')).toContainText('geändert, nicht gespeichert');
    await page.locator('#fileliste button', { hasText: 'Speichern' }).click();
    await expect(page.locator('#fileliste')).toContainText('filelist.txt gespeichert');
    const expected = Buffer.from(WINDOWS_LIST().toString('latin1').replace('00: horn.wav', '00: bell.wav'), 'latin1');
    expect(fs.readFileSync(path.join(dir, 'filelist.txt')).equals(expected)).toBe(true);
    expect(fs.readdirSync(dir).sort()).toEqual(before);
  });

test('a list changed on the disk meanwhile is not overwritten; both versions are shown to choose from',
  async ({ page, server }) => {
    const dir = demoProject();
    const list = path.join(dir, 'filelist.txt');
    await page.goto(server.pageFor(dir));
    await expect(page.locator('#status')).toContainText('In Ordnung');
    const area = page.locator('#fileliste textarea');
    await select(area, 'pfiff.wav');
    await page.keyboard.type('horn.wav');
    const elsewhere = DEMO_LIST().replace('01: bell.wav', '01: horn.wav');
    fs.writeFileSync(list, elsewhere, 'latin1');
    await page.locator('#fileliste button', { hasText: 'Speichern' }).click();
    const conflict = page.locator('#fileliste .konflikt');
    await expect(conflict).toContainText('nicht überschrieben');
    await expect(conflict.locator('.festplatte')).toContainText('01: horn.wav');
    await expect(conflict.locator('.bearbeitet')).toContainText('12: horn.wav');
    expect(fs.readFileSync(list, 'latin1')).toBe(elsewhere);
    await conflict.locator('button', { hasText: 'Meine Fassung speichern' }).click();
    await expect(conflict).toBeHidden();
    expect(fs.readFileSync(list, 'latin1')).toBe(DEMO_LIST().replace('12: pfiff.wav', '12: horn.wav'));
  });

test('the CV file is checked as edited and saved the same way', async ({ page, server }) => {
  const dir = demoProject({ 'cv.txt': '1=3\r\n29=6\r\n' });
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#cv-werte')).toHaveText('CVs: 1 = 3, 29 = 6');
  const area = page.locator('#cvdatei textarea');
  await area.evaluate((box) => {
    if (!(box instanceof HTMLTextAreaElement)) throw new Error('no text area');
    box.focus();
    box.setSelectionRange(box.value.length, box.value.length);
  });
  await page.keyboard.type('48=16\n');
  // Checked as edited, before anything is saved.
  await expect(page.locator('#cv-werte')).toHaveText('CVs: 1 = 3, 29 = 6, 48 = 16');
  expect(fs.readFileSync(path.join(dir, 'cv.txt'), 'latin1')).toBe('1=3\r\n29=6\r\n');
  await page.locator('#cvdatei button', { hasText: 'Speichern' }).click();
  await expect(page.locator('#cvdatei')).toContainText('cv.txt gespeichert');
  expect(fs.readFileSync(path.join(dir, 'cv.txt'), 'latin1')).toBe('1=3\r\n29=6\r\n48=16\r\n');
});

test('a refusal appears at its line while typing, and undo takes the edit back', async ({ page, server }) => {
  const dir = demoProject();
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  const area = page.locator('#fileliste textarea');
  const original = await area.inputValue();
  await select(area, 'bell.wav');
  await page.keyboard.type('fehlt.wav');
  await expect(page.locator('#status')).toContainText('Abgelehnt: Sounddatei nicht gefunden');
  await expect(page.locator('#fileliste .zeilennummern .abgelehnt')).toHaveText('6');
  await expect(page.locator('#fileliste .editor-meldungen')).toContainText('Zeile 6: FEHLT.WAV nicht gefunden!');
  expect(fs.readFileSync(path.join(dir, 'filelist.txt'), 'latin1')).toBe(DEMO_LIST());

  // Ctrl+Z takes back the whole burst of typing, and the check runs again.
  await page.keyboard.press('Control+z');
  await expect(area).toHaveValue(original);
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await expect(page.locator('#fileliste .zeilennummern .abgelehnt')).toHaveCount(0);

  // Two edits, undone one by one with the button.
  const undo = page.locator('#fileliste button', { hasText: 'Rückgängig' });
  await select(area, 'horn.wav');
  await page.keyboard.type('eins.wav');
  await expect(page.locator('#status')).toContainText('Abgelehnt');
  await select(area, 'pfiff.wav');
  await page.keyboard.type('zwei.wav');
  await expect(page.locator('#fileliste .editor-meldungen')).toContainText('EINS.WAV');
  await undo.click();
  await expect(area).toHaveValue(original.replace('00: horn.wav', '00: eins.wav'));
  await undo.click();
  await expect(area).toHaveValue(original);
  await expect(undo).toBeDisabled();
  await expect(page.locator('#status')).toContainText('In Ordnung');
});

/**
 * Drags the folder's sound `file` onto the slot table's row of `slot`.
 * @param {import('@playwright/test').Page} page
 * @param {string} file
 * @param {number} slot
 */
async function dropOnSlot(page, file, slot) {
  const row = page.locator('#slots tr[aria-rowindex]').filter({
    has: page.locator('td:first-child', { hasText: new RegExp(`^${slot}$`) }),
  });
  await page.locator('#ordner-sounds li', { hasText: file }).dragTo(row);
}

/** @type {{name: string, file: string, slot: number, from: string, to: string}[]} */
const drops = [
  { name: 'a numbered slot gets its line', file: 'horn.wav', slot: 12,
    from: '12: pfiff.wav\n', to: '12: horn.wav\n' },
  { name: 'a Fahrstufe with a block of its own gets its line there', file: 'horn.wav', slot: 132,
    from: 'AUTO 1\nanfahr.wav\n', to: 'AUTO 1\nhorn.wav\n' },
  // Fahrstufe 10 plays block 1's driving sound; its new block keeps that for the other two.
  { name: 'a Fahrstufe without a block gets a new one with its other sounds', file: 'horn.wav', slot: 141,
    from: 'fahrt2.wav\nbrems.wav\n', to: 'fahrt2.wav\nbrems.wav\nAUTO 10\nhorn.wav\nfahrt1.wav\nfahrt1.wav\n' },
];
for (const drop of drops) {
  test(`a sound dropped on a slot row: ${drop.name}, and the check runs again`, async ({ page, server }) => {
    const dir = demoProject();
    await page.goto(server.pageFor(dir));
    await expect(page.locator('#status')).toContainText('In Ordnung');
    await dropOnSlot(page, drop.file, drop.slot);
    await expect(page.locator('#fileliste textarea')).toHaveValue(DEMO_LIST().replace(drop.from, drop.to));
    const row = page.locator('#slots tr[aria-rowindex]').filter({
      has: page.locator('td:first-child', { hasText: new RegExp(`^${drop.slot}$`) }),
    });
    await expect(row.locator('td').nth(1)).toHaveText(drop.file);
    await expect(page.locator('#status')).toContainText('In Ordnung');
  });
}
