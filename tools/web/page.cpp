#include "web_server.h"

// One page without outside resources; every request carries the token of
// the page's own address.
const char* const PAGE_HTML = R"PAGE(<!DOCTYPE html>
<html lang="de"><head><meta charset="utf-8"><title>Klangbau</title>
<style>
body{font-family:sans-serif;margin:1em 2em;max-width:70em}
section{border:1px solid #ccc;border-radius:4px;padding:.5em 1em;margin:.8em 0}
h2{font-size:1.1em;margin:.2em 0 .5em}
pre{background:#f6f6f6;padding:.3em;overflow:auto}
.zeile{font-family:monospace;white-space:pre}
.abgelehnt{background:#fdd}
.meldung{color:#a00;font-family:sans-serif;margin-left:2em}
table{border-collapse:collapse;font-size:.9em}td,th{border:1px solid #ddd;padding:1px 6px;text-align:right}
#unterordner{max-height:8em;overflow:auto;font-size:.9em;margin:.3em 0}
#unterordner a{margin-right:1em;white-space:nowrap;cursor:pointer;text-decoration:underline}
.balken{width:30em;height:1.2em;background:#dfd;border:1px solid #999;display:inline-block;vertical-align:middle}
.balken div{height:100%;background:#3a3}
#karte svg{max-width:100%;height:auto}
</style></head><body>
<h1>Klangbau</h1>
<section><h2>Projektordner</h2>
<input id="ordner" size="60" placeholder="/pfad/zum/projekt"> <button id="oeffnen">Öffnen</button>
<div id="unterordner"></div>
<div>Fileliste <select id="liste"></select> CV-Datei <select id="cvs"></select>
<button id="pruefen">Prüfen</button></div></section>
<section><h2>Fileliste</h2><div id="status"></div><div id="fileliste"></div></section>
<section><h2>Belegung</h2><div id="kapazitaet"></div></section>
<section><h2>Slots</h2><table id="slots"></table></section>
<section><h2>CVs</h2><div id="cvwerte"></div></section>
<section><h2>Flash</h2><div id="karte"></div></section>
<section><h2>Image schreiben</h2><input id="ausgabe" size="40" placeholder="image.bin">
<button id="schreiben">Image schreiben</button> <span id="geschrieben"></span></section>
<section><h2>Programmieren</h2>Port <select id="port"></select>
Reset <select id="reset"><option value="">10 Sekunden</option><option value="x">2 Sekunden</option>
<option value="r">ohne</option></select>
<button id="programmieren">Programmieren</button> <button id="abbrechen" disabled>Abbrechen</button>
<div><span class="balken"><div id="fortschritt" style="width:0"></div></span>
<span id="seiten"></span> <span id="zeit"></span></div>
<div id="ergebnis"></div><pre id="ausgaben"></pre></section>
<script>
const token = new URLSearchParams(location.search).get('token');
const $ = id => document.getElementById(id);
async function api(method, path, params) {
  const query = new URLSearchParams(Object.assign({token}, params || {}));
  const answer = await fetch(path + '?' + query, {method});
  const body = await answer.json();
  if (!answer.ok) throw new Error(body.error || answer.status);
  return body;
}
function text(element, content) { element.textContent = content; return element; }
function make(tag, content) { return text(document.createElement(tag), content || ''); }
// The page count comes from the check: during the run klangbau's stdout is
// a pipe and arrives only at its end.
let pagesTotal = 0;
function files() { return {list: $('liste').value, cv: $('cvs').value}; }

// The folders inside the one typed, to pick a project by clicking: a click
// goes into the folder, "Öffnen" opens it.
async function showFolders(dir) {
  try {
    const listing = await api('GET', '/api/folders', {dir});
    $('ordner').value = listing.dir;
    const links = [['..', listing.parent], ...listing.folders.map(name =>
        [name, listing.dir.replace(/\/$/, '') + '/' + name])].map(([name, path]) => {
      const link = make('a', name);
      link.onclick = () => showFolders(path);
      return link;
    });
    $('unterordner').replaceChildren(...links);
  } catch (error) { text($('unterordner'), error.message); }
}
$('ordner').onchange = () => showFolders($('ordner').value);

$('oeffnen').onclick = async () => {
  try {
    const folder = await api('POST', '/api/open', {dir: $('ordner').value});
    $('ordner').value = folder.dir;
    for (const [select, preferred] of [[$('liste'), 'filelist.txt'], [$('cvs'), 'cv.txt']]) {
      select.replaceChildren(...folder.files.sort().map(name => make('option', name)));
      if (folder.files.includes(preferred)) select.value = preferred;
    }
    await check();
    // The demonstration programs the virtual receiver right after the check.
    if (demonstration && $('status').textContent === 'Fileliste in Ordnung') {
      $('port').value = 'virtuell';
      $('programmieren').click();
    }
  } catch (error) { text($('status'), error.message); }
};
$('pruefen').onclick = () => check();

async function check() {
  const result = await api('POST', '/api/check', files());
  const good = result.status === 1 && result.info;
  text($('status'), good ? 'Fileliste in Ordnung' :
       'Abgelehnt: ' + result.message + ' (Status ' + result.status + ': ' + result.explained + ')');
  const list = $('fileliste');
  list.replaceChildren();
  result.list.split('\n').forEach((line, index) => {
    const row = make('div', String(index + 1).padStart(4) + '  ' + line);
    row.className = 'zeile';
    if (index + 1 === result.line) {
      row.classList.add('abgelehnt');
      row.id = 'abgelehnte-zeile';
      const why = make('span', result.message + ' (Status ' + result.status + ')');
      why.className = 'meldung';
      row.append(why);
    }
    list.append(row);
  });
  const pages = / (\d+) von \d+ Pages/.exec(result.out);
  pagesTotal = pages ? Number(pages[1]) : 0;
  const used = /([\d.]+) Sekunden von maximal ([\d.]+) Sekunden/.exec(result.out);
  $('kapazitaet').replaceChildren();
  if (used) {
    const bar = make('span'); bar.className = 'balken';
    const fill = make('div'); fill.style.width = (100 * used[1] / used[2]) + '%';
    bar.append(fill);
    $('kapazitaet').append(bar, make('span', ' ' + used[1] + ' s belegt, ' +
        (used[2] - used[1]).toFixed(1) + ' s frei von ' + used[2] + ' s'));
  }
  showImage(good ? result.info : '', good ? result.map : '');
}

function showImage(info, map) {
  const table = $('slots');
  table.replaceChildren();
  const rows = info.split('\n');
  const start = rows.findIndex(row => row.startsWith('Slot'));
  if (start >= 0) {
    const head = make('tr');
    for (const name of ['Slot', 'Block', 'Samples', 'Sekunden', 'Rate', 'Kette'])
      head.append(make('th', name));
    table.append(head);
    for (const row of rows.slice(start + 1)) {
      if (!row.trim()) break;
      const cells = row.trim().split(/\s+/);
      const tr = make('tr');
      for (const cell of [...cells.slice(0, 5), cells.slice(9).join(' ')]) tr.append(make('td', cell));
      table.append(tr);
    }
  }
  const cvs = rows.find(row => row.startsWith('CVs'));
  text($('cvwerte'), cvs || '');
  $('karte').innerHTML = map;  // the inspector's own SVG
}

$('schreiben').onclick = async () => {
  try {
    const result = await api('POST', '/api/write', Object.assign(files(), {out: $('ausgabe').value}));
    text($('geschrieben'), 'Status ' + result.status + ': ' + result.explained +
         (result.message ? ' (' + result.message + ')' : ''));
  } catch (error) { text($('geschrieben'), error.message); }
};

async function loadPorts() {
  const answer = await api('GET', '/api/ports');
  $('port').replaceChildren(...answer.ports.map(port =>
      make('option', port === 'virtuell' ? 'virtueller Empfänger' : port)));
  [...$('port').options].forEach((option, i) => option.value = answer.ports[i]);
}

$('programmieren').onclick = async () => {
  text($('ergebnis'), ''); text($('ausgaben'), ''); text($('seiten'), '');
  try {
    await api('POST', '/api/program',
              Object.assign(files(), {port: $('port').value, reset: $('reset').value}));
  } catch (error) { text($('ergebnis'), error.message); return; }
  $('abbrechen').disabled = false;
  const started = Date.now();
  let next = 0, total = pagesTotal, page = 0;
  for (;;) {
    const state = await api('GET', '/api/progress', {since: next, warte: 1});
    next = state.next;
    if (state.pages.length) page = state.pages[state.pages.length - 1];
    const pages = / (\d+) von \d+ Pages/.exec(state.out);
    if (pages) total = Number(pages[1]);
    const seconds = (Date.now() - started) / 1000;
    if (total) {
      $('fortschritt').style.width = (100 * page / total) + '%';
      text($('seiten'), 'Seite ' + page + ' von ' + total);
      const left = page ? seconds / page * (total - page) : 0;
      text($('zeit'), Math.round(seconds) + ' s vergangen, noch etwa ' + Math.round(left) + ' s');
    }
    text($('ausgaben'), state.out);
    if (!state.running) {
      const sum = /my checksum:(0x[0-9a-f]+)/.exec(state.out);
      const verdict = /Ergebnis: .*/.exec(state.out);
      const status = /Programmierer beendet mit Status (\d+)/.exec(state.out);
      const code = status ? Number(status[1]) : state.status;
      const shown = make('div', 'Status ' + code + ': ' + (status ? '' : state.explained) +
          (sum ? ', Prüfsumme ' + sum[1] : '') + (state.message ? ' (' + state.message + ')' : ''));
      const lines = [shown];
      if (verdict) { const v = make('div', verdict[0]); v.id = 'urteil'; lines.push(v); }
      $('ergebnis').replaceChildren(...lines);
      break;
    }
    // No timer between the questions: a browser slows the timers of a page
    // in the background down to one a minute, and a run nobody asks about
    // is taken for abandoned.  The server's answer waits for news itself.
  }
  $('abbrechen').disabled = true;
};
$('abbrechen').onclick = () => api('POST', '/api/cancel');
// A closed page ends its programming run.
addEventListener('pagehide', () => navigator.sendBeacon('/api/cancel?token=' + token));

const preset = new URLSearchParams(location.search).get('ordner');
const demonstration = new URLSearchParams(location.search).has('vorfuehren');
loadPorts().then(() => {
  if (preset) { $('ordner').value = preset; $('oeffnen').click(); }
  else showFolders('');
});
</script></body></html>
)PAGE";
