// What the browser tests share: klangbau-web started on loopback with the
// build's programs, and projects made in temporary folders.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { test as base, expect } from '@playwright/test';

/** @param {string} name */
function named(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} fehlt in der Umgebung (run.sh setzt es)`);
  return value;
}

export const programs = {
  web: named('KLANGBAU_WEB_BINARY'),
  klangbau: named('KLANGBAU_BINARY'),
  demoSounds: named('MAKE_DEMO_SOUNDS_BINARY'),
  source: named('KLANGBAU_SOURCE_DIR'),
};

/** @type {string[]} */
const madeFolders = [];

/**
 * A folder with the demo project (its text files and generated sounds).
 * @param {Record<string, string | Buffer>} changes  files written over or beside the demo's
 */
export function demoProject(changes = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'klangbau-browser-'));
  madeFolders.push(dir);
  for (const name of ['filelist.txt', 'cv.txt']) {
    fs.copyFileSync(path.join(programs.source, 'examples/demo', name), path.join(dir, name));
  }
  const made = spawnSync(programs.demoSounds, [dir]);
  if (made.status !== 0) throw new Error(`make_demo_sounds: ${made.stderr}`);
  for (const [name, content] of Object.entries(changes)) fs.writeFileSync(path.join(dir, name), content);
  return dir;
}

/**
 * A mono 8-bit 11025 Hz WAV of `seconds`, a plain tone.
 * @param {number} seconds
 */
export function toneWav(seconds) {
  const samples = Math.round(11025 * seconds);
  const data = Buffer.alloc(samples);
  for (let i = 0; i < samples; i += 1) data[i] = 128 + Math.round(60 * Math.sin(i / 7));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + samples, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(11025, 24);
  head.writeUInt32LE(11025, 28);
  head.writeUInt16LE(1, 32);
  head.writeUInt16LE(8, 34);
  head.write('data', 36);
  head.writeUInt32LE(samples, 40);
  return Buffer.concat([head, data]);
}

/**
 * klangbau-web on a free port; its first line is the page's address.
 * @param {string[]} options
 */
export async function startServer(options = []) {
  const child = spawn(programs.web, ['--no-browser', '--klangbau', programs.klangbau, ...options],
    { stdio: /** @type {const} */ (['ignore', 'pipe', 'inherit']) });
  const lines = readline.createInterface({ input: child.stdout });
  /** @type {string} */
  const url = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`klangbau-web ended with ${code}`)));
  });
  return {
    url,
    child,
    pageFor: (/** @type {string} */ dir) => `${url}&ordner=${encodeURIComponent(dir)}`,
    stop: () => /** @type {Promise<void>} */ (new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    })),
  };
}

/** @typedef {Awaited<ReturnType<typeof startServer>>} Server */

/** @type {import('@playwright/test').Fixtures<{server: Server, madeProjects: void}>} */
const fixtures = {
  // The projects a test made go when it ends, after its server.
  madeProjects: [async ({}, use) => {
    const first = madeFolders.length;
    await use(undefined);
    for (const dir of madeFolders.splice(first)) fs.rmSync(dir, { recursive: true, force: true });
  }, { auto: true }],
  server: async ({}, use) => {
    const server = await startServer();
    await use(server);
    await server.stop();
  },
};

export const test = base.extend(fixtures);

export { expect };
