// The page: one tab's session with the server.  The server pushes every
// value of this tab's runs over the WebSocket; the page only shows them.
import { call, connect, ensureTab } from './api.js';
import { openFolder, showCheck, showFolders, make } from './project.js';
import { showError, showProgramming, showWrite } from './runs.js';

const $ = (id) => document.getElementById(id);
const address = new URLSearchParams(location.search);
const demonstration = address.has('vorfuehren');

const runs = new Map();  // run id -> {run, kind, port, list, cv, output, events, end}
let folderOpen = false;
let connected = false;
let ports = [];  // the machine's serial ports

function running(kind) {
  return [...runs.values()].some((run) => run.kind === kind && !run.end);
}

/** Every button is enabled exactly when it can be used. */
function updateButtons() {
  const ready = connected && folderOpen && $('liste').value !== '' && $('cvs').value !== '';
  $('pruefen').disabled = !ready || running('check');
  $('schreiben').disabled = !ready || running('write');
  const busyPorts = new Set([...runs.values()]
    .filter((run) => run.kind === 'program' && !run.end).map((run) => run.port));
  for (const box of document.querySelectorAll('#port-liste input[type=checkbox]')) {
    box.disabled = busyPorts.has(box.value);
  }
  $('programmieren').disabled = !ready || pickedPorts().length === 0;
  $('alle-abbrechen').disabled = !running('program') && !running('write');
  $('oeffnen').disabled = !connected;
}

function pickedPorts() {
  const picked = [...document.querySelectorAll('#port-liste input[type=checkbox]:checked')]
    .filter((box) => !box.disabled).map((box) => box.value);
  const virtual = Number($('virtuelle').value) || 0;
  for (let i = 0; i < virtual; i += 1) picked.push('virtuell');
  return picked;
}

function show(run) {
  if (run.kind === 'check') showCheck(run);
  else if (run.kind === 'write') showWrite(run);
  else showProgramming(run);
  updateButtons();
}

function take(message) {
  if (message.type === 'hello') {
    runs.clear();
    $('laeufe').replaceChildren();
    for (const run of message.runs) {
      runs.set(run.run, { ...run, end: run.end ?? null });
      show(runs.get(run.run));
    }
    if (started && !message.folder && folderOpen) {
      // A new session after the server came back: the folder is opened again.
      open($('ordner').value, false).catch((error) => showError(error.message));
    }
    startWith(message.folder);
  } else if (message.type === 'started') {
    runs.set(message.run, { ...message, events: [], end: null });
    show(runs.get(message.run));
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
/** On the first hello: the folder this tab had, the one in the address, or the picker. */
async function startWith(folder) {
  if (started) return;
  started = true;
  const wanted = folder || address.get('ordner');
  try {
    if (wanted) await open(wanted, !folder);
    else await showFolders('', pick);
  } catch (error) {
    showError(error.message);
  }
}

async function pick(path) {
  try {
    await showFolders(path, pick);
  } catch (error) {
    showError(error.message);
  }
}

async function open(dir, thenCheck = true) {
  showError('');
  await openFolder(dir);
  folderOpen = true;
  updateButtons();
  if (thenCheck && $('liste').value) await check();
}

async function check() {
  showError('');
  if (!folderOpen) {
    showError('Erst einen Projektordner öffnen.');
    return;
  }
  await call('POST', '/api/check', { list: $('liste').value, cv: $('cvs').value });
}

let demonstrated = false;
function demonstrate() {
  if (demonstrated) return;
  demonstrated = true;
  $('virtuelle').value = 1;
  for (const box of document.querySelectorAll('#port-liste input[type=checkbox]')) box.checked = false;
  updateButtons();
  $('programmieren').click();
}

async function loadPorts() {
  const answer = await call('GET', '/api/ports');
  ports = answer.ports;
  const rows = ports.map((port) => {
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
  count.min = 0;
  count.max = 8;
  count.value = ports.length === 0 && answer.virtual ? 1 : 0;
  count.oninput = updateButtons;
  virtual.append(count);
  $('port-liste').replaceChildren(...rows, virtual);
  updateButtons();
}

function guarded(action) {
  return async (event) => {
    event?.preventDefault();
    showError('');
    try {
      await action();
    } catch (error) {
      showError(error.message);
    }
  };
}

$('ordner-form').onsubmit = guarded(() => open($('ordner').value));
$('ordner').onchange = () => pick($('ordner').value);
$('pruefen').onclick = guarded(check);
$('liste').onchange = updateButtons;
$('cvs').onchange = updateButtons;
$('programmieren').onclick = guarded(() => call('POST', '/api/program', {
  list: $('liste').value, cv: $('cvs').value, ports: pickedPorts(), reset: $('reset').value,
}));
$('alle-abbrechen').onclick = guarded(() => call('POST', '/api/cancel', {}));
$('schreiben-form').onsubmit = guarded(async () => {
  const fields = { list: $('liste').value, cv: $('cvs').value, out: $('ausgabe').value };
  try {
    await call('POST', '/api/write', fields);
  } catch (error) {
    if (error.status !== 409 || !error.body?.exists) throw error;
    if (!confirm(`${error.body.path} gibt es schon. Überschreiben?`)) return;
    await call('POST', '/api/write', { ...fields, overwrite: true });
  }
});
$('virtuell-dazu').onclick = () => {
  $('virtuelle').value = Math.min(8, (Number($('virtuelle').value) || 0) + 1);
  updateButtons();
};

// Leaving or reloading while a port is programmed or an image written asks first.
addEventListener('beforeunload', (event) => {
  if (running('program') || running('write')) {
    event.preventDefault();
    event.returnValue = '';
  }
});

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
    showError(error.message);
  }
  connect(take, connectionChanged);
})();
