// The page: one tab's session with the server.  The server pushes every
// value of this tab's runs over the WebSocket; the page only shows them.
import { ApiError, call, connect, ensureTab, messageOf } from './api.js';
import { $, openFolder, showCheck, showFolders, make } from './project.js';
import { showError, showProgramming, showWrite } from './runs.js';
import { editedTexts, folderOpened, setUpEditors, showFiles, showFindings, soundImported } from './editor.js';
import { setUpImport } from './importer.js';

const address = new URLSearchParams(location.search);
const demonstration = address.has('vorfuehren');

const folderInput = $('ordner', HTMLInputElement);
const listPicker = $('liste', HTMLSelectElement);
const cvPicker = $('cvs', HTMLSelectElement);
const openButton = $('oeffnen', HTMLButtonElement);
const checkButton = $('pruefen', HTMLButtonElement);
const programButton = $('programmieren', HTMLButtonElement);
const cancelAllButton = $('alle-abbrechen', HTMLButtonElement);
const writeButton = $('schreiben', HTMLButtonElement);
const outputInput = $('ausgabe', HTMLInputElement);
const resetPicker = $('reset', HTMLSelectElement);

/** @type {Map<number, import('./api.js').Run>} */
const runs = new Map();
let folderOpen = false;
let connected = false;
let ports = [];  // the machine's serial ports

/** @param {import('./api.js').Run['kind']} kind */
function running(kind) {
  return [...runs.values()].some((run) => run.kind === kind && !run.end);
}

/** Every button is enabled exactly when it can be used. */
function updateButtons() {
  const ready = connected && folderOpen && listPicker.value !== '' && cvPicker.value !== '';
  checkButton.disabled = !ready || running('check');
  writeButton.disabled = !ready || running('write');
  const busyPorts = new Set([...runs.values()]
    .filter((run) => run.kind === 'program' && !run.end).map((run) => run.port));
  for (const box of portBoxes()) box.disabled = busyPorts.has(box.value);
  programButton.disabled = !ready || pickedPorts().length === 0;
  cancelAllButton.disabled = !running('program') && !running('write');
  openButton.disabled = !connected;
}

/** The port list's checkboxes. */
function portBoxes() {
  return [...document.querySelectorAll('#port-liste input[type=checkbox]')]
    .filter((box) => box instanceof HTMLInputElement);
}

function pickedPorts() {
  const picked = portBoxes().filter((box) => box.checked && !box.disabled).map((box) => box.value);
  // The count is there once the ports are listed.
  const count = document.getElementById('virtuelle');
  const virtual = count instanceof HTMLInputElement ? Number(count.value) || 0 : 0;
  for (let i = 0; i < virtual; i += 1) picked.push('virtuell');
  return picked;
}

/** @param {import('./api.js').Run} run */
function show(run) {
  if (run.kind === 'check') {
    showCheck(run);
    if (run.end) showFindings(run).catch((error) => showError(messageOf(error)));
  } else if (run.kind === 'write') showWrite(run);
  else showProgramming(run);
  updateButtons();
}

/**
 * One value the server pushed for this tab.
 * @param {any} message
 */
function take(message) {
  if (message.type === 'hello') {
    runs.clear();
    $('laeufe').replaceChildren();
    for (const told of message.runs) {
      const run = { ...told, end: told.end ?? null };
      runs.set(run.run, run);
      show(run);
    }
    if (started && !message.folder && folderOpen) {
      // A new session after the server came back: the folder is opened again.
      open(folderInput.value, false).catch((error) => showError(messageOf(error)));
    }
    startWith(message.folder);
  } else if (message.type === 'started') {
    const run = { ...message, events: [], end: null };
    runs.set(run.run, run);
    show(run);
  } else if (message.type === 'event') {
    const run = runs.get(message.run);
    if (!run) return;
    run.events.push(message.event);
    // A check is shown once at its end; a run's progress with every value.
    if (run.kind !== 'check') show(run);
  } else if (message.type === 'line') {
    const run = runs.get(message.run);
    if (!run) return;
    run.lineBytes = message.bytes;
    show(run);
  } else if (message.type === 'ended') {
    const run = runs.get(message.run);
    if (!run) return;
    run.end = message;
    show(run);
    if (run.kind === 'check' && demonstration && message.status === 0) demonstrate();
  }
}

let started = false;
/**
 * On the first hello: the folder this tab had, the one in the address, or the picker.
 * @param {string} folder  the tab's folder on the server; empty for none
 */
async function startWith(folder) {
  if (started) return;
  started = true;
  const wanted = folder || address.get('ordner');
  try {
    if (wanted) await open(wanted, !folder);
    else await showFolders('', pick);
  } catch (error) {
    showError(messageOf(error));
  }
}

/** @param {string} path */
async function pick(path) {
  try {
    await showFolders(path, pick);
  } catch (error) {
    showError(messageOf(error));
  }
}

/** @param {string} dir */
async function open(dir, thenCheck = true) {
  showError('');
  const folder = await openFolder(dir);
  folderOpen = true;
  await folderOpened(folder.dir, folder.files, listPicker.value, cvPicker.value);
  updateButtons();
  if (thenCheck && listPicker.value) await check();
}

async function check() {
  showError('');
  if (!folderOpen) {
    showError('Erst einen Projektordner öffnen.');
    return;
  }
  await call('POST', '/api/check', { list: listPicker.value, cv: cvPicker.value, ...editedTexts() });
}

let demonstrated = false;
function demonstrate() {
  if (demonstrated) return;
  demonstrated = true;
  $('virtuelle', HTMLInputElement).value = '1';
  for (const box of portBoxes()) box.checked = false;
  updateButtons();
  programButton.click();
}

async function loadPorts() {
  const answer = await call('GET', '/api/ports');
  ports = answer.ports;
  const rows = ports.map((/** @type {{name: string, description?: string}} */ port) => {
    const label = make('label');
    const box = make('input');
    box.type = 'checkbox';
    box.value = port.name;
    box.onchange = updateButtons;
    label.append(box, ` ${port.name}${port.description ? ` (${port.description})` : ''}`);
    return label;
  });
  if (rows.length === 0) rows.push(make('div', 'Keine seriellen Ports gefunden.'));
  $('virtuell-dazu').hidden = !answer.virtual;
  const virtual = make('label', 'virtuelle Empfänger ');
  virtual.hidden = !answer.virtual;
  const count = make('input');
  count.id = 'virtuelle';
  count.type = 'number';
  count.min = '0';
  count.max = '8';
  count.value = ports.length === 0 && answer.virtual ? '1' : '0';
  count.oninput = updateButtons;
  virtual.append(count);
  $('port-liste').replaceChildren(...rows, virtual);
  updateButtons();
}

/**
 * An action of a button or form whose failure the page shows.
 * @param {() => Promise<unknown>} action
 * @returns {(event?: Event) => Promise<void>}
 */
function guarded(action) {
  return async (event) => {
    event?.preventDefault();
    showError('');
    try {
      await action();
    } catch (error) {
      showError(messageOf(error));
    }
  };
}

$('ordner-form').onsubmit = guarded(() => open(folderInput.value));
folderInput.onchange = () => pick(folderInput.value);
checkButton.onclick = guarded(check);
const pickedFilesShown = guarded(async () => {
  updateButtons();
  await showFiles(listPicker.value, cvPicker.value);
});
listPicker.onchange = pickedFilesShown;
cvPicker.onchange = pickedFilesShown;
setUpEditors(check);
programButton.onclick = guarded(() => call('POST', '/api/program', {
  list: listPicker.value, cv: cvPicker.value, ports: pickedPorts(), reset: resetPicker.value,
}));
cancelAllButton.onclick = guarded(() => call('POST', '/api/cancel', {}));
$('schreiben-form').onsubmit = guarded(async () => {
  const fields = { list: listPicker.value, cv: cvPicker.value, out: outputInput.value };
  try {
    await call('POST', '/api/write', fields);
  } catch (error) {
    if (!(error instanceof ApiError) || error.status !== 409 || !error.body?.exists) throw error;
    if (!confirm(`${error.body.path} gibt es schon. Überschreiben?`)) return;
    await call('POST', '/api/write', { ...fields, overwrite: true });
  }
});
setUpImport({
  folder: () => (folderOpen ? folderInput.value : ''),
  imported: (name) => {
    soundImported(name);
    return listPicker.value && cvPicker.value ? check() : Promise.resolve();
  },
});
$('virtuell-dazu').onclick = () => {
  const count = $('virtuelle', HTMLInputElement);
  count.value = String(Math.min(8, (Number(count.value) || 0) + 1));
  updateButtons();
};

// Leaving or reloading while a port is programmed or an image written asks first.
addEventListener('beforeunload', (event) => {
  if (running('program') || running('write')) {
    event.preventDefault();
    event.returnValue = '';
  }
});

/**
 * @param {boolean} up
 * @param {string} [why]
 */
function connectionChanged(up, why) {
  connected = up;
  const state = $('verbindung');
  state.textContent = up ? 'verbunden' : (why ?? 'Keine Verbindung zum Server (klangbau-web beendet?)');
  state.className = up ? '' : 'weg';
  if (!up) showError(state.textContent);
  else if ($('fehler').textContent === 'Keine Verbindung zum Server (klangbau-web beendet?)') showError('');
  updateButtons();
}

(async () => {
  try {
    await ensureTab();
    await loadPorts();
  } catch (error) {
    showError(messageOf(error));
  }
  connect(take, connectionChanged);
})();
