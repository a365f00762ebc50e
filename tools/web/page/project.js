// The project: picking and opening its folder, the file list and CV file
// with every refusal at its line, the check's slot table and capacity.
import { call, fileText } from './api.js';

const $ = (id) => document.getElementById(id);

export function make(tag, text = '', className = '') {
  const element = document.createElement(tag);
  element.textContent = text;
  if (className) element.className = className;
  return element;
}

/** "Sounddatei nicht gefunden (Status 551, in der Shell 39)". */
export function statusText(end) {
  if (end.status === null || end.status === undefined) return end.words;
  return `${end.words} (Status ${end.status}, in der Shell ${end.shell})`;
}

/** The folders inside `dir`, to pick a project by clicking. */
export async function showFolders(dir, onPick) {
  const listing = await call('GET', '/api/folders', { dir });
  $('ordner').value = listing.dir;
  const entries = [['..', listing.parent],
    ...listing.folders.map((name) => [name, `${listing.dir.replace(/\/$/, '')}/${name}`])];
  $('unterordner').replaceChildren(...entries.map(([name, path]) => {
    const button = make('button', name);
    button.type = 'button';
    button.onclick = () => onPick(path);
    return button;
  }));
}

function fillPicker(select, names) {
  select.replaceChildren(...names.map((name) => make('option', name)));
  select.disabled = names.length === 0;
}

/** Opens a folder for this tab; its text files fill the two pickers. */
export async function openFolder(dir) {
  const folder = await call('POST', '/api/open', { dir });
  $('ordner').value = folder.dir;
  fillPicker($('liste'), folder.lists);
  fillPicker($('cvs'), folder.cvs);
  const hints = [];
  if (!folder.has_filelist) hints.push('In diesem Ordner gibt es keine filelist.txt.');
  if (folder.lists.length === 0) hints.push('Keine Textdatei, die eine Fileliste sein könnte.');
  $('projekt-hinweis').textContent = hints.join(' ');
  $('unterordner').replaceChildren();
  return folder;
}

/** Shows a file's lines with their numbers; `refusals` are marked at their line. */
async function showFile(box, title, name, refusals) {
  title.textContent = name;
  box.replaceChildren();
  if (!name) return;
  let text;
  try {
    text = await fileText(name);
  } catch (error) {
    box.append(make('div', error.message, 'meldung'));
    return;
  }
  const lines = text.replace(/\r?\n$/, '').split(/\r?\n/);
  lines.forEach((line, index) => {
    const row = make('div', `${String(index + 1).padStart(4)}  ${line}`);
    box.append(row);
    for (const refusal of refusals.filter((r) => r.line === index + 1)) {
      row.classList.add('abgelehnt');
      row.id = row.id || `${box.id}-abgelehnt`;
      box.append(make('div', refusal.message.trim(), 'meldung abgelehnt'));
    }
  });
  box.querySelector('.abgelehnt')?.scrollIntoView({ block: 'center' });
}

/** Which file a refusal names: the list (its sounds are named there) or the CV file. */
function refusalsIn(refusals, role) {
  return refusals.filter((r) => r.line > 0 && (role === 'file_list'
    ? (r.file === 'file_list' || r.file === 'sound') : r.file === 'cv_file'));
}

/** The check's values: status, the files with their refusals, slots, capacity. */
export async function showCheck(run) {
  const events = run.events;
  const refusals = events.filter((e) => e.event === 'refused');
  const status = $('status');
  status.className = '';
  if (!run.end) {
    status.textContent = 'Prüfung läuft';
    status.classList.add('pruefung-laeuft');
  } else {
    const good = run.end.status === 0 && refusals.length === 0 && !run.end.cancelled;
    status.textContent = (good ? 'In Ordnung: ' : 'Abgelehnt: ') + statusText(run.end);
    status.classList.add(good ? 'gut' : 'schlecht');
    for (const refusal of refusals) {
      const where = refusal.line ? ` (${refusal.path ?? refusal.file}, Zeile ${refusal.line})` : '';
      status.append(make('div', refusal.message.trim() + where));
    }
  }
  showCapacity(events.find((e) => e.event === 'capacity'));
  showSlots(events.filter((e) => e.event === 'slot'));
  if (run.end) {
    await Promise.all([
      showFile($('fileliste'), $('liste-titel'), run.list, refusalsIn(refusals, 'file_list')),
      showFile($('cvdatei'), $('cv-titel'), run.cv, refusalsIn(refusals, 'cv_file')),
    ]);
  }
}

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
    + `${free.toFixed(1)} s frei von ${capacity.max_seconds.toFixed(1)} s`));
}

function showSlots(slots) {
  const table = $('slots');
  table.replaceChildren();
  if (slots.length === 0) return;
  const head = make('tr');
  for (const name of ['Slot', 'Datei', 'Zeile', 'Sekunden', 'Rate', 'Bits', 'Bytes', 'wie Slot']) {
    head.append(make('th', name));
  }
  table.append(head);
  for (const slot of slots) {
    const row = make('tr');
    const seconds = slot.samples ? (slot.samples / slot.rate).toFixed(2) : '';
    row.append(make('td', slot.slot), make('td', slot.written, 'datei-name'), make('td', slot.line),
      make('td', seconds), make('td', slot.rate), make('td', slot.bits), make('td', slot.bytes),
      make('td', slot.shares ?? ''));
    table.append(row);
  }
}
