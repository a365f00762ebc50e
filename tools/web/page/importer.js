// Importing a sound: any file the browser's own audio engine can decode,
// dropped or picked, becomes a mono PCM WAV at a rate the receiver plays.
// The engine decodes and resamples it and mixes its channels down; the page
// trims, normalises and encodes it; the server writes it into the project
// folder, over an existing file only once the user said so.
import { ApiError, ensureTab, messageOf, token } from './api.js';
import { $, make } from './project.js';

// Quieter than half a step of the receiver's 8 bits: silence to it.
const SILENCE_LEVEL = 1 / 256;
// The peak a normalised sound gets: just below full scale, so that the
// dither of 8-bit samples is not clipped at the peaks.
const NORMAL_PEAK = 0.99;

/**
 * @typedef {{rate: number, bits: 8 | 16, trim: boolean, normalise: boolean}} ImportOptions
 * @typedef {{wav: Uint8Array<ArrayBuffer>, samples: number, rate: number, bits: number}} ImportedSound
 */

/**
 * The file's sound at `rate`, its channels mixed down to one.  Decoding in a
 * context of that rate resamples it; rendering it into a one-channel
 * destination mixes the channels as speakers would (stereo: the mean).
 * @param {ArrayBuffer} bytes
 * @param {number} rate
 */
export async function decodeMono(bytes, rate) {
  const decoded = await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes);
  if (decoded.length === 0) throw new Error('Die Datei enthält keinen Ton.');
  if (decoded.numberOfChannels === 1) return decoded.getChannelData(0);
  const mixer = new OfflineAudioContext(1, decoded.length, rate);
  const source = mixer.createBufferSource();
  source.buffer = decoded;
  source.connect(mixer.destination);
  source.start();
  return (await mixer.startRendering()).getChannelData(0);
}

/**
 * The samples without the silence at their two ends.
 * @param {Float32Array<ArrayBufferLike>} samples
 */
export function trimSilence(samples) {
  let first = 0;
  while (first < samples.length && Math.abs(samples[first]) < SILENCE_LEVEL) first += 1;
  let end = samples.length;
  while (end > first && Math.abs(samples[end - 1]) < SILENCE_LEVEL) end -= 1;
  return samples.subarray(first, end);
}

/**
 * The samples scaled so that their peak is NORMAL_PEAK (in place).
 * @param {Float32Array<ArrayBufferLike>} samples
 */
export function normalise(samples) {
  let peak = 0;
  for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
  if (peak === 0) return samples;
  const gain = NORMAL_PEAK / peak;
  for (let i = 0; i < samples.length; i += 1) samples[i] *= gain;
  return samples;
}

/**
 * A mono PCM WAV of the samples: 16-bit as they are rounded, or 8-bit
 * (unsigned, as WAV has them) with triangular dither of one step, so that
 * quiet passages keep their detail as noise instead of distortion.
 * @param {Float32Array<ArrayBufferLike>} samples  -1 to 1
 * @param {number} rate
 * @param {8 | 16} bits
 */
export function encodeWav(samples, rate, bits) {
  const bytesPerSample = bits / 8;
  const dataBytes = samples.length * bytesPerSample;
  const pad = dataBytes % 2;  // RIFF pads a chunk of odd size
  const wav = new Uint8Array(44 + dataBytes + pad);
  const view = new DataView(wav.buffer);
  const text = (/** @type {number} */ at, /** @type {string} */ word) => {
    for (let i = 0; i < word.length; i += 1) wav[at + i] = word.charCodeAt(i);
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes + pad, true);
  text(8, 'WAVEfmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);  // PCM
  view.setUint16(22, 1, true);  // mono
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * bytesPerSample, true);
  view.setUint16(32, bytesPerSample, true);
  view.setUint16(34, bits, true);
  text(36, 'data');
  view.setUint32(40, dataBytes, true);
  if (bits === 16) {
    for (let i = 0; i < samples.length; i += 1) {
      const value = Math.round(samples[i] * 32768);
      view.setInt16(44 + 2 * i, Math.max(-32768, Math.min(32767, value)), true);
    }
  } else {
    for (let i = 0; i < samples.length; i += 1) {
      const value = Math.round(samples[i] * 128 + Math.random() - Math.random());
      wav[44 + i] = 128 + Math.max(-128, Math.min(127, value));
    }
  }
  return wav;
}

/**
 * The file's bytes as the WAV the options ask for.
 * @param {ArrayBuffer} bytes
 * @param {ImportOptions} options
 * @returns {Promise<ImportedSound>}
 */
export async function convertSound(bytes, options) {
  /** @type {Float32Array<ArrayBufferLike>} */
  let samples = await decodeMono(bytes, options.rate);
  if (options.trim) samples = trimSilence(samples);
  if (samples.length === 0) throw new Error('Die Datei enthält nur Stille.');
  if (options.normalise) samples = normalise(samples);
  return { wav: encodeWav(samples, options.rate, options.bits), samples: samples.length,
    rate: options.rate, bits: options.bits };
}

/**
 * A WAV name for the file: its own name's stem in letters the file list and
 * every system take, with .wav.
 * @param {string} fileName
 */
export function wavNameFor(fileName) {
  const stem = fileName.replace(/\.[^.]*$/, '') || 'sound';
  const plain = stem.replace(/ä/g, 'ae').replace(/ö/g, 'oe').replace(/ü/g, 'ue')
    .replace(/Ä/g, 'Ae').replace(/Ö/g, 'Oe').replace(/Ü/g, 'Ue').replace(/ß/g, 'ss')
    .replace(/[^A-Za-z0-9_-]+/g, '_');
  return `${plain}.wav`;
}

/**
 * Sends the WAV to the server, which writes it into the tab's folder.
 * @param {string} name
 * @param {Uint8Array<ArrayBuffer>} wav
 * @param {boolean} replace
 * @returns {Promise<{name: string, path: string, bytes: number}>}
 */
async function upload(name, wav, replace) {
  const tab = await ensureTab();
  const query = new URLSearchParams({ token, tab, name, replace: replace ? '1' : '0' });
  let answer;
  try {
    answer = await fetch(`/api/import?${query}`, {
      method: 'POST', headers: { 'Content-Type': 'audio/wav' }, body: wav,
    });
  } catch {
    throw new ApiError('Der Server antwortet nicht (klangbau-web beendet?)', 0, null);
  }
  const body = await answer.json().catch(() => ({}));
  if (!answer.ok) {
    const why = answer.status === 413 ? 'Der Sound ist zu lang für den Import.' : body.error;
    throw new ApiError(why ?? `Fehler ${answer.status}`, answer.status, body);
  }
  return body;
}

const FORM = `
  <legend>Sound importieren</legend>
  <div id="import-ziel" class="import-ziel">Sounddatei (WAV, MP3, OGG, FLAC …) hierher ziehen oder
    <input id="import-datei" type="file" accept="audio/*,.wav,.mp3,.ogg,.flac" aria-label="Sounddatei"></div>
  <div class="zeile-mit-knoepfen">
    <label>Rate <select id="import-rate"><option value="22050">22050 Hz</option>
      <option value="11025">11025 Hz</option></select></label>
    <label>Format <select id="import-bits"><option value="8">8 Bit mit Dither</option>
      <option value="16">16 Bit (Klangbau nimmt davon das obere Byte)</option></select></label>
    <label><input id="import-stille" type="checkbox" checked> Stille an den Enden abschneiden</label>
    <label><input id="import-normalisieren" type="checkbox"> Pegel normalisieren</label>
  </div>
  <div class="zeile-mit-knoepfen">
    <label>Name im Projekt <input id="import-name" size="24" aria-label="Name im Projekt"></label>
    <button id="import-los" type="button" disabled>Importieren</button>
  </div>
  <div id="import-ergebnis" aria-live="polite"></div>`;

/**
 * The import's part of the page, in its placeholder.  `folder` tells the
 * project folder open (empty for none); `imported` runs after a file was
 * written, with its name.
 * @param {{folder: () => string, imported: (name: string) => Promise<void>}} hooks
 */
export function setUpImport(hooks) {
  const box = $('sound-import');
  box.innerHTML = FORM;
  const picker = $('import-datei', HTMLInputElement);
  const nameInput = $('import-name', HTMLInputElement);
  const button = $('import-los', HTMLButtonElement);
  const result = $('import-ergebnis');
  /** @type {File | null} */
  let picked = null;

  /** @param {File | undefined} file */
  const pick = (file) => {
    if (!file) return;
    picked = file;
    nameInput.value = wavNameFor(file.name);
    result.replaceChildren(make('span', `Gewählt: ${file.name}`));
    button.disabled = false;
  };
  picker.onchange = () => pick(picker.files?.[0]);
  const zone = $('import-ziel');
  zone.ondragover = (event) => {
    event.preventDefault();
    zone.classList.add('darueber');
  };
  zone.ondragleave = () => zone.classList.remove('darueber');
  zone.ondrop = (event) => {
    event.preventDefault();
    zone.classList.remove('darueber');
    pick(event.dataTransfer?.files[0]);
  };
  // A file dropped beside the zone is not opened by the browser in the
  // page's place, which would end the session.
  for (const type of ['dragover', 'drop']) {
    document.addEventListener(type, (event) => {
      if (event instanceof DragEvent && event.dataTransfer?.types.includes('Files')) event.preventDefault();
    });
  }

  button.onclick = async () => {
    const folder = hooks.folder();
    if (!picked) return;
    if (!folder) {
      result.replaceChildren(make('span', 'Erst einen Projektordner öffnen.', 'schlecht'));
      return;
    }
    const source = picked;
    const name = nameInput.value.trim();
    /** @type {ImportOptions} */
    const options = {
      rate: Number($('import-rate', HTMLSelectElement).value),
      bits: $('import-bits', HTMLSelectElement).value === '16' ? 16 : 8,
      trim: $('import-stille', HTMLInputElement).checked,
      normalise: $('import-normalisieren', HTMLInputElement).checked,
    };
    button.disabled = true;
    result.replaceChildren(make('span', `${source.name} wird umgewandelt`, 'pruefung-laeuft'));
    try {
      let sound;
      try {
        sound = await convertSound(await source.arrayBuffer(), options);
      } catch (error) {
        // The engine's own words for a file it cannot read say little.
        const why = error instanceof DOMException ? 'Der Browser kann diese Datei nicht lesen.' : messageOf(error);
        throw new Error(`${source.name}: ${why}`);
      }
      let written;
      try {
        written = await upload(name, sound.wav, false);
      } catch (error) {
        if (!(error instanceof ApiError) || error.status !== 409 || !error.body?.exists) throw error;
        if (!confirm(`${error.body.path} gibt es schon. Überschreiben?`)) {
          result.replaceChildren(make('span', `Nicht importiert: ${name} gibt es schon.`));
          return;
        }
        written = await upload(name, sound.wav, true);
      }
      showWritten(result, written, sound);
      await hooks.imported(written.name);
    } catch (error) {
      result.replaceChildren(make('span', messageOf(error), 'schlecht'));
    } finally {
      button.disabled = false;
    }
  };
}

/**
 * "pfiff.wav geschrieben in /projekt: 2.00 s, 22050 Hz, 8 Bit"; the name can
 * be dragged, as a file of the folder can.
 * @param {HTMLElement} result
 * @param {{name: string, path: string, bytes: number}} written
 * @param {ImportedSound} sound
 */
function showWritten(result, written, sound) {
  // The server's own path: the folder as it resolved it, whatever the field shows now.
  const folder = written.path.slice(0, -written.name.length - 1);
  const name = make('span', written.name, 'datei-name');
  name.draggable = true;
  name.ondragstart = (event) => event.dataTransfer?.setData('text/plain', written.name);
  result.replaceChildren(name, make('span', ` geschrieben in ${folder}: `
    + `${(sound.samples / sound.rate).toFixed(2)} s, ${sound.rate} Hz, ${sound.bits} Bit`, 'gut'));
  result.title = written.path;
}
