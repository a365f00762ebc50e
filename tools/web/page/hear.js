// Hearing the slots: each slot's 8-bit samples from the image at the slot's
// rate, a group or Fahrstufe in the order its chain bytes give, and the
// source file for comparison.  The server builds the image once per check
// and answers a slot's samples as the receiver plays them.
import { ApiError, call, ensureTab, token } from './api.js';
import { showError } from './runs.js';

/**
 * A slot's answer: the parts in play order and each slot's sound.
 * @typedef {{rate: number, source: string, samples: string}} SlotSound
 * @typedef {{slot: number, part: 'start' | 'loop' | 'end' | 'slot'}} PlayedPart
 * @typedef {{slot: number, order: PlayedPart[], sounds: Record<string, SlotSound>}} SlotAnswer
 */

const PART_WORDS = { start: 'Start', loop: 'Schleife', end: 'Ende', slot: 'Slot' };

// The project of the slot table: the check's file list and CV file.
let project = { list: '', cv: '' };

/** @type {AudioContext | undefined} */
let context;
/** @type {AudioScheduledSourceNode[]} */
let playing = [];

/**
 * The slot table now shows the check of `list` and `cv`.
 * @param {string} list
 * @param {string} cv
 */
export function hearProject(list, cv) {
  project = { list, cv };
}

/** The one audio output, made at the first click (browsers allow sound only after one). */
async function audio() {
  context ??= new AudioContext();
  if (context.state === 'suspended') await context.resume();
  for (const source of playing) source.stop();
  playing = [];
  return context;
}

/**
 * Hands 8-bit unsigned samples to the audio output, to start at `at`:
 * the one place where the page's sound leaves it.  Returns its length in
 * seconds.
 * @param {AudioContext} output
 * @param {Uint8Array} samples
 * @param {number} rate
 * @param {number} at
 */
export function handToAudio(output, samples, rate, at) {
  if (samples.length === 0) return 0;
  const buffer = output.createBuffer(1, samples.length, rate);
  const channel = buffer.getChannelData(0);
  for (let i = 0; i < samples.length; i += 1) channel[i] = (samples[i] - 128) / 128;
  const source = output.createBufferSource();
  source.buffer = buffer;
  source.connect(output.destination);
  source.start(at);
  playing.push(source);
  return buffer.duration;
}

/** @param {string} text */
function fromBase64(text) {
  const bytes = atob(text);
  const samples = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i += 1) samples[i] = bytes.charCodeAt(i);
  return samples;
}

/**
 * What the server answers for `slot`: its own sound, and with `chain` the
 * sounds of its group or Fahrstufe too.
 * @param {number} slot
 * @param {boolean} [chain]
 * @returns {Promise<SlotAnswer>}
 */
function slotAnswer(slot, chain = false) {
  return call('GET', '/api/slot_sound', { list: project.list, cv: project.cv, slot, chain: chain ? 1 : 0 });
}

/**
 * Plays `parts` one after the other, and says what plays.
 * @param {SlotAnswer} answer
 * @param {PlayedPart[]} parts
 */
async function play(answer, parts) {
  const output = await audio();
  let at = output.currentTime + 0.05;
  for (const { slot } of parts) {
    const sound = answer.sounds[String(slot)];
    at += handToAudio(output, fromBase64(sound.samples), sound.rate, at);
  }
  document.getElementById('hoeren')?.replaceChildren(`Spielt: ${parts.map(({ slot, part }) => {
    const rate = answer.sounds[String(slot)].rate;
    return `${PART_WORDS[part]} ${slot} (${rate} Hz)`;
  }).join(', ')}`);
}

/**
 * The sample rate a WAV file's format chunk gives, or null where it has none.
 * @param {ArrayBuffer} file
 */
function wavRate(file) {
  const view = new DataView(file);
  const name = (/** @type {number} */ at) => String.fromCharCode(...new Uint8Array(file, at, 4));
  let at = 12;  // behind "RIFF", its size and "WAVE"
  while (at + 8 <= file.byteLength) {
    const size = view.getUint32(at + 4, true);
    if (name(at) === 'fmt ' && at + 16 <= file.byteLength) return view.getUint32(at + 12, true);
    at += 8 + size + (size & 1);  // the pad byte of a chunk of odd size
  }
  return null;
}

/**
 * The source file of `slot`, as the browser decodes it (at the output's
 * rate); its own rate is shown, to compare with the slot's.
 * @param {number} slot
 */
async function playSource(slot) {
  const answer = await slotAnswer(slot);
  const name = answer.sounds[String(slot)].source;
  if (!name) throw new ApiError(`Slot ${slot} hat keine Quelldatei`, 404, null);
  const query = new URLSearchParams({ token, tab: await ensureTab(), name });
  const file = await fetch(`/api/file?${query}`);
  if (!file.ok) {
    const body = await file.json().catch(() => ({}));
    throw new ApiError(body.error ?? `Fehler ${file.status}`, file.status, body);
  }
  const bytes = await file.arrayBuffer();
  const rate = wavRate(bytes);
  const output = await audio();
  const decoded = await output.decodeAudioData(bytes);
  const source = output.createBufferSource();
  source.buffer = decoded;
  source.connect(output.destination);
  source.start();
  playing.push(source);
  document.getElementById('hoeren')?.replaceChildren(`Spielt: Quelle ${name}${rate ? ` (${rate} Hz)` : ''}`);
}

/**
 * A button of the slot table's row.
 * @param {string} label
 * @param {string} title
 * @param {() => Promise<void>} action
 */
function button(label, title, action) {
  const element = document.createElement('button');
  element.type = 'button';
  element.textContent = label;
  element.title = title;
  element.onclick = () => {
    showError('');
    action().catch((/** @type {unknown} */ error) => {
      showError(error instanceof Error ? error.message : String(error));
    });
  };
  return element;
}

/**
 * The cell of a slot's row with its play buttons; empty for a slot without sound.
 * @param {number} slot
 * @param {number} bytes  the slot's bytes in the image
 */
export function hearCell(slot, bytes) {
  const cell = document.createElement('td');
  cell.className = 'hoeren';
  if (bytes === 0) return cell;
  cell.append(
    button('▶', `Slot ${slot} so, wie der Empfänger ihn spielt`, async () => {
      const answer = await slotAnswer(slot);
      await play(answer, [{ slot, part: 'slot' }]);
    }),
    button('Kette', `Slot ${slot} in seiner Gruppe oder Fahrstufe: Start, Schleife zweimal, Ende`,
      async () => {
        const answer = await slotAnswer(slot, true);
        await play(answer, answer.order);
      }),
    button('Quelle', `Die Datei von Slot ${slot}, zum Vergleich`, () => playSource(slot)),
  );
  return cell;
}
