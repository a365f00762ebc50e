// Hearing the slots: what the page hands to its audio output is the image
// klangbau writes for the same project, slot by slot, at the slot's rate,
// and a chain in its order.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { test, expect, demoProject, programs } from './fixtures.js';

/**
 * The image klangbau --check writes for the project in `dir`, without its
 * checksum, and each slot's sound read from its directory entry.
 * @param {string} dir
 */
function writtenImage(dir) {
  const check = spawnSync(programs.klangbau, ['--check', 'filelist.txt', 'cv.txt', 'written.bin'], { cwd: dir });
  expect(check.status, String(check.stdout)).toBe(0);
  const image = fs.readFileSync(path.join(dir, 'written.bin'));
  fs.rmSync(path.join(dir, 'written.bin'));
  /** @param {number} slot */
  const sound = (slot) => {
    const entry = image.subarray(528 + 8 * slot, 528 + 8 * slot + 8);
    const samples = (0x1000000 - (entry[0] | entry[1] << 8 | entry[6] << 16)) % 0x1000000;
    const address = entry[2] | entry[3] << 8 | entry[4] << 16;
    const offset = (address >> 9) * 264 + (address & 0x1FF);
    return { bytes: [...image.subarray(offset, offset + samples)], rate: (entry[7] & 1) === 0 ? 22050 : 11025 };
  };
  return sound;
}

/**
 * A buffer as it was handed to Web Audio, recorded in the page.
 * @typedef {{samples: number[], rate: number, at: number, duration: number}} Handed
 */

/**
 * The buffers handed over so far in `page`.
 * @param {import('@playwright/test').Page} page
 * @returns {Promise<Handed[]>}
 */
function handedSoFar(page) {
  return page.evaluate(() => Reflect.get(window, 'handedToAudio'));
}

/** @param {import('@playwright/test').Page} page */
function forgetHanded(page) {
  return page.evaluate(() => { Reflect.get(window, 'handedToAudio').length = 0; });
}

/**
 * What the page handed to its audio output, in the order it is to sound:
 * each buffer's samples back as the image's bytes (signed 8-bit, the top
 * bit of the WAV's), its rate and its start.
 * @param {import('@playwright/test').Page} page
 * @param {number} count  the buffers to wait for
 */
async function handed(page, count) {
  await expect.poll(async () => (await handedSoFar(page)).length).toBe(count);
  const buffers = await handedSoFar(page);
  return buffers.sort((a, b) => a.at - b.at).map((buffer) => ({
    bytes: buffer.samples.map((sample) => (Math.round(sample * 128) + 128) ^ 0x80),
    rate: buffer.rate,
    at: buffer.at,
  }));
}

/**
 * The slot table's row of `slot`.
 * @param {import('@playwright/test').Page} page
 * @param {number} slot
 */
function row(page, slot) {
  return page.locator('#slots tr').filter({ has: page.locator('td:first-child', { hasText: new RegExp(`^${slot}$`) }) });
}

test.beforeEach(async ({ page }) => {
  // Every buffer that starts, as Web Audio has it.
  await page.addInitScript(() => {
    /** @type {Handed[]} */
    const handedToAudio = [];
    Reflect.set(window, 'handedToAudio', handedToAudio);
    const start = AudioBufferSourceNode.prototype.start;
    /**
     * @this {AudioBufferSourceNode}
     * @param {number} [when]
     * @param {number[]} rest
     */
    AudioBufferSourceNode.prototype.start = function record(when, ...rest) {
      const buffer = this.buffer;
      if (buffer) {
        handedToAudio.push({ samples: [...buffer.getChannelData(0)], rate: buffer.sampleRate,
          at: when ?? 0, duration: buffer.duration });
      }
      return start.call(this, when, ...rest);
    };
  });
});

test('each slot plays the image\'s bytes for it at its rate', async ({ page, server }) => {
  const dir = demoProject();
  const sound = writtenImage(dir);
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  // horn at 11 kHz, bell at 22 kHz, the whistle, a sound staged once for three slots
  for (const slot of [0, 1, 12, 8, 132]) {
    await forgetHanded(page);
    await row(page, slot).getByRole('button', { name: '▶' }).click();
    const [played, ...more] = await handed(page, 1);
    expect(more).toEqual([]);
    expect(played.rate, `Slot ${slot}`).toBe(sound(slot).rate);
    expect(played.bytes.length, `Slot ${slot}`).toBe(sound(slot).bytes.length);
    expect(played.bytes, `Slot ${slot}`).toEqual(sound(slot).bytes);
    await expect(page.locator('#hoeren')).toHaveText(`Spielt: Slot ${slot} (${sound(slot).rate} Hz)`);
  }
});

test('a Fahrstufe plays its start, its loop twice and its end, one after the other; a group in order',
  async ({ page, server }) => {
    const dir = demoProject();
    const sound = writtenImage(dir);
    await page.goto(server.pageFor(dir));
    await expect(page.locator('#status')).toContainText('In Ordnung');
    // Fahrstufe 1: anfahr, fahrt1 twice, brems; the horn and bell group of slots 0 and 1.
    /** @type {[number, number[]][]} */
    const chains = [[132, [132, 264, 264, 396]], [1, [0, 1]]];
    for (const [slot, order] of chains) {
      await forgetHanded(page);
      await row(page, slot).getByRole('button', { name: 'Kette' }).click();
      const played = await handed(page, order.length);
      expect(played.map((buffer) => buffer.bytes), `Slot ${slot}`).toEqual(order.map((s) => sound(s).bytes));
      expect(played.map((buffer) => buffer.rate), `Slot ${slot}`).toEqual(order.map((s) => sound(s).rate));
      // Each starts as the one before it ends.
      for (let i = 1; i < played.length; i += 1) {
        const before = played[i - 1];
        expect(played[i].at).toBeCloseTo(before.at + before.bytes.length / before.rate, 6);
      }
    }
    await expect(page.locator('#hoeren')).toHaveText('Spielt: Start 0 (11025 Hz), Ende 1 (22050 Hz)');
  });

test('the source file plays for comparison, decoded by the browser', async ({ page, server }) => {
  const dir = demoProject();
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await row(page, 1).getByRole('button', { name: 'Quelle' }).click();
  await expect(page.locator('#hoeren')).toHaveText('Spielt: Quelle bell.wav (22050 Hz)');
  await expect.poll(async () => (await handedSoFar(page)).length).toBe(1);
  // bell.wav: 6615 samples at 22050 Hz
  expect((await handedSoFar(page))[0].duration).toBeCloseTo(6615 / 22050, 2);
});

test('a project refused since its check says why when a slot is played', async ({ page, server }) => {
  const dir = demoProject();
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  fs.rmSync(path.join(dir, 'pfiff.wav'));
  fs.appendFileSync(path.join(dir, 'filelist.txt'), '\n');  // the list changed: built anew
  await row(page, 0).getByRole('button', { name: '▶' }).click();
  await expect(page.locator('#fehler')).toHaveText('Projekt abgelehnt: PFIFF.WAV nicht gefunden!');
  expect(await handedSoFar(page)).toEqual([]);
});

test('a slot plays the list as the page\'s editor has it, before it is saved', async ({ page, server }) => {
  const dir = demoProject();
  const listOnDisk = fs.readFileSync(path.join(dir, 'filelist.txt'));
  // The image of the list as it will be edited, written from a copy.
  const edited = demoProject();
  const editedList = listOnDisk.toString('latin1').replace('horn.wav', 'pfiff.wav');
  fs.writeFileSync(path.join(edited, 'filelist.txt'), editedList, 'latin1');
  const sound = writtenImage(edited);

  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await row(page, 0).getByRole('button', { name: '▶' }).click();  // the image as saved, kept
  await expect.poll(async () => (await handedSoFar(page)).length).toBe(1);
  await forgetHanded(page);

  await page.locator('#fileliste textarea').evaluate((box) => {
    if (!(box instanceof HTMLTextAreaElement)) throw new Error('no text area');
    const at = box.value.indexOf('horn.wav');
    box.focus();
    box.setSelectionRange(at, at + 'horn.wav'.length);
  });
  await page.keyboard.type('pfiff.wav');
  await expect(row(page, 0)).toContainText('pfiff.wav');
  await row(page, 0).getByRole('button', { name: '▶' }).click();
  const [played] = await handed(page, 1);
  expect(played.rate).toBe(sound(0).rate);
  expect(played.bytes).toEqual(sound(0).bytes);
  expect(fs.readFileSync(path.join(dir, 'filelist.txt'))).toEqual(listOnDisk);
});
