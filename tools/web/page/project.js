// The project: picking and opening its folder, the check's status, slot
// table, capacity, CV values and the map of the flash.
import { call, eventsOf, firstOf } from './api.js';
import { flashWarnings, markSlotRow, setWarnings } from './warnings.js';
import { hearCell, hearProject } from './hear.js';

/**
 * The page's element `id`, of the kind `kind` where more than an
 * HTMLElement is needed.
 * @template {HTMLElement} [T=HTMLElement]
 * @param {string} id
 * @param {{new (): T}} [kind]
 * @returns {T}
 */
export function $(id, kind) {
  return within(document, `#${id}`, kind);
}

/**
 * The element in `root` that `selector` finds, of the kind `kind`.  One
 * that is missing or of another kind is a fault of the page, told at once.
 * @template {HTMLElement} [T=HTMLElement]
 * @param {ParentNode} root
 * @param {string} selector
 * @param {{new (): T}} [kind]
 * @returns {T}
 */
export function within(root, selector, kind) {
  const element = root.querySelector(selector);
  if (!(element instanceof (kind ?? HTMLElement))) throw new Error(`Die Seite hat kein passendes Element ${selector}`);
  return /** @type {T} */ (element);
}

/**
 * A new element with its text and class.
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @returns {HTMLElementTagNameMap[K]}
 */
export function make(tag, text = '', className = '') {
  const element = document.createElement(tag);
  element.textContent = text;
  if (className) element.className = className;
  return element;
}

/**
 * "Sounddatei nicht gefunden (Status 551, in der Shell 39)".
 * @param {import('./api.js').RunEnd} end
 */
export function statusText(end) {
  if (end.status === null || end.status === undefined) return end.words;
  return `${end.words} (Status ${end.status}, in der Shell ${end.shell})`;
}

/**
 * The folders inside `dir`, to pick a project by clicking.
 * @param {string} dir
 * @param {(path: string) => void} onPick
 */
export async function showFolders(dir, onPick) {
  const listing = await call('GET', '/api/folders', { dir });
  $('ordner', HTMLInputElement).value = listing.dir;
  /** @type {[string, string][]} */
  const entries = [['..', listing.parent],
    ...listing.folders.map((/** @type {string} */ name) => [name, `${listing.dir.replace(/\/$/, '')}/${name}`])];
  $('unterordner').replaceChildren(...entries.map(([name, path]) => {
    const button = make('button', name);
    button.type = 'button';
    button.onclick = () => onPick(path);
    return button;
  }));
}

/**
 * @param {HTMLSelectElement} select
 * @param {string[]} names
 */
function fillPicker(select, names) {
  select.replaceChildren(...names.map((name) => make('option', name)));
  select.disabled = names.length === 0;
}

/**
 * Opens a folder for this tab; its text files fill the two pickers.
 * @param {string} dir
 */
export async function openFolder(dir) {
  const folder = await call('POST', '/api/open', { dir });
  $('ordner', HTMLInputElement).value = folder.dir;
  fillPicker($('liste', HTMLSelectElement), folder.lists);
  fillPicker($('cvs', HTMLSelectElement), folder.cvs);
  const hints = [];
  if (!folder.has_filelist) hints.push('In diesem Ordner gibt es keine filelist.txt.');
  if (folder.lists.length === 0) hints.push('Keine Textdatei, die eine Fileliste sein könnte.');
  $('projekt-hinweis').textContent = hints.join(' ');
  $('unterordner').replaceChildren();
  return folder;
}

/**
 * The check's values: status, the files with their refusals, slots, capacity, map.
 * @param {import('./api.js').Run} run
 */
export function showCheck(run) {
  const events = run.events;
  const status = $('status');
  status.className = '';
  hearProject(run.list, run.cv);
  if (!run.end) {
    // The last check's slots stay until this one's replace them: drawn
    // away now, the browser would lay out the page once more before the
    // result could be shown.
    status.textContent = 'Prüfung läuft';
    status.classList.add('pruefung-laeuft');
    return;
  }
  const refusals = eventsOf(events, 'refused');
  setWarnings(events);
  const good = run.end.status === 0 && refusals.length === 0 && !run.end.cancelled;
  status.textContent = (good ? 'In Ordnung: ' : 'Abgelehnt: ') + statusText(run.end);
  status.classList.add(good ? 'gut' : 'schlecht');
  for (const refusal of refusals) {
    const where = refusal.line ? ` (${refusal.path ?? refusal.file}, Zeile ${refusal.line})` : '';
    status.append(make('div', refusal.message.trim() + where));
  }
  showCapacity(firstOf(events, 'capacity'));
  showCvValues(firstOf(events, 'cv_defaults'));
  showSlots(eventsOf(events, 'slot'));
  showFlashMap(good ? flashParts(events) : null);
}

/** @param {import('./api.js').CapacityEvent | undefined} capacity */
function showCapacity(capacity) {
  const box = $('kapazitaet');
  box.replaceChildren();
  if (!capacity) return;
  const bar = make('span', '', 'balken');
  const fill = make('div');
  fill.style.width = `${Math.min(100, (100 * capacity.used_seconds) / capacity.max_seconds)}%`;
  bar.append(fill);
  const free = capacity.max_seconds - capacity.used_seconds;
  box.append(bar, make('span', ` ${capacity.used_seconds.toFixed(1)} s belegt, `
    + `${free.toFixed(1)} s frei von ${capacity.max_seconds.toFixed(1)} s`), ...flashWarnings());
}

/**
 * "CVs: 1 = 3, 29 = 6": the values the image's header carries, by CV
 * number; no line where the CV file was not read.
 * @param {import('./api.js').CvDefaultsEvent | undefined} defaults
 */
function showCvValues(defaults) {
  const line = $('cv-werte');
  line.hidden = !defaults;
  if (!defaults) {
    line.textContent = '';
    return;
  }
  const values = Object.entries(defaults.cvs)
    .sort(([a], [b]) => Number(a) - Number(b))
    .map(([cv, value]) => `${cv} = ${value}`);
  line.textContent = `CVs: ${values.length > 0 ? values.join(', ') : 'keine gesetzt'}`;
}

// The slot table draws only the rows in its frame's view, with room to
// scroll on: the hundreds of rows of a project laid out at once took the
// browser several times as long as the whole check.
const SLOT_ROWS_DRAWN = 40;  // well over the frame's height
const SLOT_ROWS_ABOVE = 10;  // drawn above the first row in view
/** @type {import('./api.js').SlotEvent[]} */
let slotRows = [];
let slotRowHeight = 18;  // pixels; measured once rows are drawn
let slotScrollTop = 0;

/** @param {import('./api.js').SlotEvent[]} slots */
function showSlots(slots) {
  slotRows = slots;
  drawSlotRows();
}

$('slot-rahmen').addEventListener('scroll', () => {
  const frame = $('slot-rahmen');
  const drawn = frame.querySelector('tr[aria-rowindex]');
  if (drawn instanceof HTMLElement && drawn.offsetHeight > 0) slotRowHeight = drawn.offsetHeight;
  slotScrollTop = frame.scrollTop;
  drawSlotRows();
});

/**
 * An empty row standing for `count` rows not drawn.
 * @param {number} count
 */
function slotGap(count) {
  const row = make('tr', '', 'luecke');
  const cell = make('td');
  cell.colSpan = 9;
  row.style.height = `${count * slotRowHeight}px`;
  row.append(cell);
  return row;
}

function drawSlotRows() {
  const table = $('slots');
  const slots = slotRows;
  if (slots.length === 0) {
    table.replaceChildren();
    return;
  }
  const inView = Math.floor(slotScrollTop / slotRowHeight);
  const first = Math.max(0, Math.min(inView - SLOT_ROWS_ABOVE, slots.length - SLOT_ROWS_DRAWN));
  const end = Math.min(slots.length, first + SLOT_ROWS_DRAWN);
  const head = make('tr');
  head.setAttribute('aria-rowindex', '1');
  for (const name of ['Slot', 'Datei', 'Zeile', 'Sekunden', 'Rate', 'Bits', 'Bytes', 'wie Slot', 'Hören']) {
    head.append(make('th', name));
  }
  const rows = [head];
  if (first > 0) rows.push(slotGap(first));
  for (let index = first; index < end; index += 1) {
    const slot = slots[index];
    const row = make('tr');
    row.setAttribute('aria-rowindex', String(index + 2));
    const seconds = slot.samples ? (slot.samples / slot.rate).toFixed(2) : '';
    row.append(make('td', String(slot.slot)), make('td', slot.written, 'datei-name'),
      make('td', String(slot.line)), make('td', seconds), make('td', String(slot.rate)),
      make('td', String(slot.bits)), make('td', String(slot.bytes)), make('td', String(slot.shares ?? '')),
      hearCell(slot.slot, slot.bytes));
    markSlotRow(row, slot);
    rows.push(row);
  }
  if (end < slots.length) rows.push(slotGap(slots.length - end));
  table.setAttribute('aria-rowcount', String(slots.length + 1));
  table.replaceChildren(...rows);
}

/**
 * How the image fills the flash, from the check's values: the part before
 * the first sound (header with the CVs, and the directory), each sound
 * whose data no other slot's holds, and the free rest up to the flash size
 * of the directives.  The sounds lie one after the other from that first
 * offset; without any, the image ends where they would begin.
 * @param {import('./api.js').RunEvent[]} events
 * @returns {FlashParts | null}
 */
function flashParts(events) {
  const directives = firstOf(events, 'directives');
  const capacity = firstOf(events, 'capacity');
  if (!directives || !capacity) return null;
  const slots = eventsOf(events, 'slot');
  const bySlot = new Map(slots.map((slot) => [slot.slot, slot]));
  /** @type {Map<number, {slot: import('./api.js').SlotEvent, slots: number[]}>} */
  const sounds = new Map();  // the slot staged anew -> it and the slots that use its data
  for (const slot of slots) {
    // A slot may use the data of a slot that uses another's.
    let root = slot;
    for (let shared = bySlot.get(root.shares ?? -1); shared; shared = bySlot.get(root.shares ?? -1)) {
      root = shared;
    }
    const sound = sounds.get(root.slot) ?? { slot: root, slots: [] };
    sound.slots.push(slot.slot);
    sounds.set(root.slot, sound);
  }
  const ordered = [...sounds.values()].sort((a, b) => a.slot.offset - b.slot.offset);
  const headEnd = ordered.length > 0 ? ordered[0].slot.offset : capacity.used_bytes;
  return {
    flashSize: directives.flash_size,
    head: { from: 0, bytes: headEnd },
    sounds: ordered.map(({ slot, slots: users }) => ({
      from: slot.offset, bytes: slot.bytes, file: slot.written, slots: users,
    })),
    free: { from: capacity.used_bytes, bytes: directives.flash_size - capacity.used_bytes },
  };
}

/**
 * @typedef {{from: number, bytes: number}} FlashSpan
 * @typedef {FlashSpan & {file: string, slots: number[]}} FlashSound
 * @typedef {{flashSize: number, head: FlashSpan, sounds: FlashSound[], free: FlashSpan}} FlashParts
 */

// Made once: toLocaleString makes a formatter at each call, and the map
// titles each of a project's sounds twice.
const germanNumber = new Intl.NumberFormat('de-DE');

/** @param {number} bytes */
const bytesText = (bytes) => `${germanNumber.format(bytes)} Bytes`;

/**
 * One part of a bar: its width in the bar's scale, its bytes for the eye and for tests.
 * @param {string} kind
 * @param {number} from
 * @param {number} bytes
 * @param {number} scale  the bytes the whole bar stands for
 * @param {string} label
 * @param {string} title
 */
function part(kind, from, bytes, scale, label, title) {
  const element = make('div', label, `teil ${kind}`);
  element.style.left = `${(100 * from) / scale}%`;
  element.style.width = `${(100 * bytes) / scale}%`;
  element.dataset.bytes = String(bytes);
  element.title = title;
  return element;
}

/** @param {FlashSound} sound */
function soundTitle(sound) {
  const slots = sound.slots.length === 1 ? `Slot ${sound.slots[0]}` : `Slots ${sound.slots.join(', ')}`;
  return `${sound.file}: ${slots}, ${bytesText(sound.bytes)} ab Byte ${sound.from}`;
}

/**
 * The map: the whole flash with the image and the free rest, and below it
 * the image alone at a larger scale, so that small sounds can be seen.
 * @param {FlashParts | null} parts
 */
function showFlashMap(parts) {
  const box = $('flashkarte');
  box.replaceChildren();
  box.hidden = !parts;
  if (!parts) return;
  const { flashSize, head, sounds, free } = parts;
  const headTitle = `Header (CVs) und Verzeichnis: ${bytesText(head.bytes)}`;
  const whole = make('div', '', 'flash-balken ganz');
  whole.append(part('kopf', head.from, head.bytes, flashSize, '', headTitle),
    ...sounds.map((sound, index) => part(`sound sound-${index % 2}`, sound.from, sound.bytes,
      flashSize, '', soundTitle(sound))),
    part('frei', free.from, free.bytes, flashSize, '', `frei: ${bytesText(free.bytes)}`));
  const image = make('div', '', 'flash-balken image');
  image.append(part('kopf', head.from, head.bytes, free.from, 'Header + Verz.', headTitle),
    ...sounds.map((sound, index) => part(`sound sound-${index % 2}`, sound.from, sound.bytes,
      free.from, sound.file, soundTitle(sound))));
  const soundBytes = sounds.reduce((sum, sound) => sum + sound.bytes, 0);
  const legend = make('div', `Flash ${bytesText(flashSize)}: Header und Verzeichnis `
    + `${bytesText(head.bytes)}, ${sounds.length} ${sounds.length === 1 ? 'Sound' : 'Sounds'} `
    + `${bytesText(soundBytes)}, frei ${bytesText(free.bytes)}`, 'flash-legende');
  box.append(whole, image, legend);
}
