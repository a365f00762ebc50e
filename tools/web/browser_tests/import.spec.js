// Importing sounds in Chromium: files of the kinds users have, made by sox
// in the set-up, become mono 22050 Hz WAVs in the project folder that keep
// a tone's pitch and level, check clean and program the virtual receiver.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { test, expect, programs } from './fixtures.js';

const hasSox = spawnSync('sox', ['--version']).status === 0;
test.skip(!hasSox, 'sox fehlt: die Import-Tests entfallen (tools/test.sh installiert es)');

const TONE_HZ = 1000;
const TONE_AMPLITUDE = 0.5;
const TONE_SECONDS = 2;

/** @type {string[]} */
const madeFolders = [];
test.afterEach(() => {
  for (const dir of madeFolders.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
});

function tempFolder(prefix = 'klangbau-import-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeFolders.push(dir);
  return dir;
}

/**
 * A 1 kHz tone of amplitude 0.5 with a quarter second of silence before and
 * after, in the format that sox's output options and the name's ending give.
 * @param {string} name
 * @param {string[]} format
 */
function toneFile(name, format) {
  const file = path.join(tempFolder('klangbau-sox-'), name);
  const made = spawnSync('sox', ['-n', ...format, file, 'synth', String(TONE_SECONDS), 'sine', String(TONE_HZ),
    'vol', String(TONE_AMPLITUDE), 'pad', '0.25', '0.25']);
  if (made.status !== 0) throw new Error(`sox: ${made.stderr}`);
  return file;
}

/** A project whose list names import.wav, which is not there yet, in each of the horn's three slots. */
function projectAwaitingImport() {
  const dir = tempFolder();
  const slots = Array.from({ length: 9 }, (_, slot) => `0${slot}: ${slot % 4 === 0 ? 'import.wav' : '---'}`);
  fs.writeFileSync(path.join(dir, 'filelist.txt'), ['**4.Generation', '**8MBit', ...slots, ''].join('\r\n'));
  fs.copyFileSync(path.join(programs.source, 'examples/demo/cv.txt'), path.join(dir, 'cv.txt'));
  return dir;
}

/**
 * A PCM WAV's format and its samples from -1 to 1.
 * @param {Buffer} wav
 */
function readWav(wav) {
  expect(wav.toString('latin1', 0, 4)).toBe('RIFF');
  expect(wav.readUInt32LE(4)).toBe(wav.length - 8);
  let at = 12;
  let format = { tag: 0, channels: 0, rate: 0, bits: 0 };
  while (at + 8 <= wav.length) {
    const id = wav.toString('latin1', at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      format = { tag: wav.readUInt16LE(at + 8), channels: wav.readUInt16LE(at + 10),
        rate: wav.readUInt32LE(at + 12), bits: wav.readUInt16LE(at + 22) };
    } else if (id === 'data') {
      const samples = new Float64Array(format.bits === 16 ? size / 2 : size);
      for (let i = 0; i < samples.length; i += 1) {
        samples[i] = format.bits === 16 ? wav.readInt16LE(at + 8 + 2 * i) / 32768 : (wav[at + 8 + i] - 128) / 128;
      }
      return { ...format, samples };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error('kein data-Chunk');
}

/**
 * The tone's frequency from its rising zero crossings (placed between the
 * samples by interpolation) and its level in dB against the source's tone,
 * both over the middle second.
 * @param {Float64Array} samples
 * @param {number} rate
 */
function measureTone(samples, rate) {
  const from = Math.floor(samples.length / 2 - rate / 2);
  const middle = samples.subarray(from, from + rate);
  /** @type {number[]} */
  const crossings = [];
  let energy = 0;
  for (let i = 0; i < middle.length; i += 1) {
    energy += middle[i] * middle[i];
    if (i > 0 && middle[i - 1] < 0 && middle[i] >= 0) {
      crossings.push(i - 1 + middle[i - 1] / (middle[i - 1] - middle[i]));
    }
  }
  const periods = crossings.length - 1;
  const hz = (periods * rate) / (crossings[periods] - crossings[0]);
  const rms = Math.sqrt(energy / middle.length);
  return { hz, decibels: 20 * Math.log10(rms / (TONE_AMPLITUDE / Math.SQRT2)) };
}

/**
 * Imports `file` as import.wav with the options, on the opened page.
 * @param {import('@playwright/test').Page} page
 * @param {string} file
 * @param {{bits?: '8' | '16', rate?: '22050' | '11025'}} options
 */
async function importAs(page, file, { bits = '16', rate = '22050' } = {}) {
  await page.locator('#import-rate').selectOption(rate);
  await page.locator('#import-bits').selectOption(bits);
  await page.locator('#import-stille').check();
  await page.locator('#import-normalisieren').uncheck();
  await page.locator('#import-datei').setInputFiles(file);
  await page.locator('#import-name').fill('import.wav');
  await page.locator('#import-los').click();
}

/**
 * Drops `file` on the import zone as a file dragged from the desktop.
 * @param {import('@playwright/test').Page} page
 * @param {string} file
 */
async function dropFile(page, file) {
  const transfer = await page.evaluateHandle(({ name, base64 }) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const dragged = new DataTransfer();
    dragged.items.add(new File([bytes], name));
    return dragged;
  }, { name: path.basename(file), base64: fs.readFileSync(file).toString('base64') });
  await page.locator('#import-ziel').dispatchEvent('drop', { dataTransfer: transfer });
}

const KINDS = [
  { kind: 'a 44.1 kHz stereo 16-bit WAV', name: 'stereo.wav', format: ['-r', '44100', '-c', '2', '-b', '16'],
    bits: /** @type {const} */ ('16') },
  { kind: 'a 48 kHz float WAV', name: 'float.wav',
    format: ['-r', '48000', '-c', '1', '-e', 'floating-point', '-b', '32'], bits: /** @type {const} */ ('8') },
  { kind: 'a 96 kHz stereo 24-bit WAV', name: 'tief.wav', format: ['-r', '96000', '-c', '2', '-b', '24'],
    bits: /** @type {const} */ ('16') },
  { kind: 'an OGG', name: 'ton.ogg', format: ['-r', '44100', '-c', '2'], bits: /** @type {const} */ ('8') },
  { kind: 'a FLAC', name: 'ton.flac', format: ['-r', '44100', '-c', '2', '-b', '16'],
    bits: /** @type {const} */ ('16') },
];

for (const { kind, name, format, bits } of KINDS) {
  test(`${kind} becomes a mono 22050 Hz ${bits}-bit WAV with the tone's pitch and level, and checks clean`,
    async ({ page, server }) => {
      const source = toneFile(name, format);
      const dir = projectAwaitingImport();
      await page.goto(server.pageFor(dir));
      await expect(page.locator('#status')).toContainText('Abgelehnt');
      await importAs(page, source, { bits });
      await expect(page.locator('#import-ergebnis')).toContainText(`import.wav geschrieben in ${fs.realpathSync(dir)}`);
      // The import checks the project again: the list's sound is there now.
      await expect(page.locator('#status')).toContainText('In Ordnung');

      const wav = readWav(fs.readFileSync(path.join(dir, 'import.wav')));
      expect({ tag: wav.tag, channels: wav.channels, rate: wav.rate, bits: wav.bits })
        .toEqual({ tag: 1, channels: 1, rate: 22050, bits: Number(bits) });
      // The silence at both ends is gone.
      expect(Math.abs(wav.samples.length / wav.rate - TONE_SECONDS)).toBeLessThan(0.02);
      const tone = measureTone(wav.samples, wav.rate);
      expect(Math.abs(tone.hz / TONE_HZ - 1), `${tone.hz} Hz`).toBeLessThan(0.01);
      expect(Math.abs(tone.decibels), `${tone.decibels} dB`).toBeLessThan(0.5);
      expect(fs.readdirSync(dir).sort()).toEqual(['cv.txt', 'filelist.txt', 'import.wav']);
    });
}

test('an imported sound at 11025 Hz, normalised, programs into the virtual receiver', async ({ page, server }) => {
  const dir = projectAwaitingImport();
  await page.goto(server.pageFor(dir));
  await expect(page.locator('#status')).toContainText('Abgelehnt');
  await page.locator('#import-normalisieren').check();
  await page.locator('#import-rate').selectOption('11025');
  await page.locator('#import-datei').setInputFiles(toneFile('stereo.wav', ['-r', '44100', '-c', '2', '-b', '16']));
  await page.locator('#import-name').fill('import.wav');
  await page.locator('#import-los').click();
  await expect(page.locator('#status')).toContainText('In Ordnung');
  const wav = readWav(fs.readFileSync(path.join(dir, 'import.wav')));
  expect(wav.rate).toBe(11025);
  const peak = wav.samples.reduce((most, sample) => Math.max(most, Math.abs(sample)), 0);
  expect(peak).toBeGreaterThan(0.97);

  for (const box of await page.locator('#port-liste input[type=checkbox]').all()) await box.uncheck();
  await page.locator('#virtuelle').fill('1');
  await page.locator('#programmieren').click();
  const verdict = page.locator('.lauf .urteil');
  await expect(verdict).toContainText('Image vollständig und korrekt', { timeout: 200_000 });
  await expect(verdict).toContainText('Programmierung beendet (Status 0, in der Shell 0)');
});

// A dropped file is imported as a picked one; an existing file is replaced
// only once the user says so; a file the browser cannot decode is named,
// and nothing is written.
test('a dropped file: an existing file is kept unless the user confirms; an unreadable file writes nothing',
  async ({ page, server }) => {
    const dir = projectAwaitingImport();
    fs.writeFileSync(path.join(dir, 'import.wav'), 'alt');
    const source = toneFile('stereo.wav', ['-r', '44100', '-c', '2', '-b', '16']);
    await page.goto(server.pageFor(dir));
    /** @type {string[]} */
    const asked = [];
    let answer = false;
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      if (answer) dialog.accept(); else dialog.dismiss();
    });
    await dropFile(page, source);
    await expect(page.locator('#import-name')).toHaveValue('stereo.wav');
    await page.locator('#import-name').fill('import.wav');
    await page.locator('#import-los').click();
    await expect(page.locator('#import-ergebnis')).toContainText('Nicht importiert: import.wav gibt es schon.');
    expect(asked).toEqual([`${path.join(fs.realpathSync(dir), 'import.wav')} gibt es schon. Überschreiben?`]);
    expect(fs.readFileSync(path.join(dir, 'import.wav'), 'latin1')).toBe('alt');

    answer = true;
    await page.locator('#import-los').click();
    await expect(page.locator('#import-ergebnis')).toContainText('import.wav geschrieben');
    expect(readWav(fs.readFileSync(path.join(dir, 'import.wav'))).rate).toBe(22050);
    expect(asked).toHaveLength(2);

    const broken = path.join(tempFolder('klangbau-kaputt-'), 'kaputt.mp3');
    fs.writeFileSync(broken, 'kein Ton, nur Text');
    await page.locator('#import-datei').setInputFiles(broken);
    await expect(page.locator('#import-name')).toHaveValue('kaputt.wav');
    await page.locator('#import-los').click();
    await expect(page.locator('#import-ergebnis')).toContainText('kaputt.mp3: Der Browser kann diese Datei nicht lesen.');
    expect(fs.readdirSync(dir).sort()).toEqual(['cv.txt', 'filelist.txt', 'import.wav']);
  });
