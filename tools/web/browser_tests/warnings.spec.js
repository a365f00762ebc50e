// The check's warnings on the page: a 44.1 kHz and a quiet 16-bit sound in
// the demo project warn at their slot rows and list lines with the import
// as their fix, a nearly full flash at the capacity, and a stereo file's
// refusal offers the import.
import { test, expect, demoProject } from './fixtures.js';

/**
 * A PCM WAV file of `count` frames; `sample(i)` gives each channel's value
 * (signed for 16 bits, 0..255 for 8).
 * @param {{rate: number, bits: 8 | 16, channels?: number, count: number,
 *   sample: (i: number) => number}} format
 */
function wav({ rate, bits, channels = 1, count, sample }) {
  const bytesPerSample = bits / 8;
  const data = Buffer.alloc(count * channels * bytesPerSample);
  for (let i = 0; i < count; i += 1) {
    for (let channel = 0; channel < channels; channel += 1) {
      const at = (i * channels + channel) * bytesPerSample;
      if (bits === 16) data.writeInt16LE(Math.round(sample(i)), at);
      else data.writeUInt8(Math.round(sample(i)), at);
    }
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * bytesPerSample, 28);
  head.writeUInt16LE(channels * bytesPerSample, 32);
  head.writeUInt16LE(bits, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

/** @param {number} amplitude */
const sine = (amplitude) => (/** @type {number} */ i) => amplitude * Math.sin(i / 5);

/**
 * The file list view's text after line `line`, up to the next line: the
 * messages shown there.
 * @param {import('@playwright/test').Page} page
 * @param {number} line
 */
async function messagesAtLine(page, line) {
  return page.locator('#fileliste').evaluate((box, wanted) => {
    const rows = [...box.children];
    const at = rows.findIndex((row) => row.textContent?.startsWith(`${String(wanted).padStart(4)}  `));
    const messages = [];
    for (let next = at + 1; at >= 0 && next < rows.length && rows[next].classList.contains('meldung'); next += 1) {
      messages.push(`${rows[next].className}: ${rows[next].textContent}`);
    }
    return messages;
  }, line);
}

/**
 * The slot table's row of `slot`.
 * @param {import('@playwright/test').Page} page
 * @param {number} slot
 */
const slotRow = (page, slot) => page.locator('#slots tr').filter({
  has: page.locator('td:first-child', { hasText: new RegExp(`^${slot}$`) }),
});

test('a 44.1 kHz and a quiet 16-bit sound warn at their slots and list lines, with the import as fix',
  async ({ page, server }) => {
    const dir = demoProject({
      'horn.wav': wav({ rate: 44100, bits: 16, count: 17640, sample: sine(20000) }),
      'pfiff.wav': wav({ rate: 11025, bits: 16, count: 3000, sample: sine(1000) }),
    });
    await page.goto(server.pageFor(dir));
    // Warnings are no refusals: the project passes.
    await expect(page.locator('#status')).toContainText('In Ordnung');

    // horn.wav fills slots 0, 4 and 8 (lines 5, 9 and 13), pfiff.wav slot 12 (line 17).
    for (const slot of [0, 4, 8]) {
      const row = slotRow(page, slot);
      await expect(row).toHaveClass(/gewarnt/);
      await expect(row).toHaveAttribute('title', /Abtastrate 44100 Hz.*11025 Hz, 4-mal zu langsam/);
      await expect(row).toHaveAttribute('title', /mit Importieren umwandeln/);
    }
    await expect(slotRow(page, 12)).toHaveAttribute('title', /Leise 16-Bit-Datei \(Spitze -30,\d+ dBFS\)/);
    await expect(slotRow(page, 1)).not.toHaveClass(/gewarnt/);
    await expect(slotRow(page, 1)).not.toHaveAttribute('title', /.+/);

    for (const line of [5, 9, 13]) {
      const messages = await messagesAtLine(page, line);
      expect(messages, `line ${line}`).toHaveLength(1);
      expect(messages[0]).toMatch(/^meldung warnung: Abtastrate 44100 Hz: der Empfänger spielt sie mit 11025 Hz, 4-mal zu langsam und zu tief.* Abhilfe: mit Importieren umwandeln/);
    }
    const quiet = await messagesAtLine(page, 17);
    expect(quiet).toHaveLength(1);
    expect(quiet[0]).toMatch(/^meldung warnung: Leise 16-Bit-Datei .* Abhilfe: mit Importieren umwandeln/);
    expect(await messagesAtLine(page, 6)).toEqual([]);  // bell.wav plays as it is
    await expect(page.locator('#kapazitaet .warnung')).toHaveCount(0);
  });

test('a nearly full flash warns at the capacity', async ({ page, server }) => {
  // The demo's 8 MBit hold 1,081,344 bytes; with this whistle the image takes
  // 1,059,006 of them (31,762 - 2,756 + 1,030,000).
  const dir = demoProject({
    'pfiff.wav': wav({ rate: 11025, bits: 8, count: 1_030_000, sample: (i) => 128 + 60 * Math.sin(i / 5) }),
  });
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('In Ordnung');
  await expect(page.locator('#kapazitaet .warnung')).toContainText(/Flash fast voll: 97,9\s%\sbelegt, noch 22.338 Bytes frei/);
});

test('a stereo sound is refused as before, and the import is offered', async ({ page, server }) => {
  const dir = demoProject({
    'pfiff.wav': wav({ rate: 22050, bits: 16, channels: 2, count: 2000, sample: sine(8000) }),
  });
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('Status 596');
  const messages = await messagesAtLine(page, 17);
  expect(messages).toHaveLength(2);
  expect(messages[0]).toMatch(/^meldung abgelehnt: Formatproblem bei File PFIFF.WAV/);
  expect(messages[1]).toMatch(/Abhilfe: mit Importieren umwandeln/);
});
