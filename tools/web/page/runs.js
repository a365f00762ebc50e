// Programming runs, one per port, and the image written: each with its own
// progress, honest time left, verdict and cancel.
import { call } from './api.js';
import { make, statusText } from './project.js';

const $ = (id) => document.getElementById(id);
const LINE_BYTES_PER_SECOND = 38400 / 10;  // start, eight data bits, stop
const END_PAUSE_SECONDS = 5;                // the pause after the last byte

/**
 * Seconds left: the line's time for the bytes still to send, plus the
 * pauses to come.  The bytes a page takes on the line are measured between
 * two page events; before that nothing honest can be said (null).  Where
 * the line's own count is known (the virtual receiver), it counts, not what
 * the programmer has handed to the port's buffer.
 */
export function secondsLeft(events, lineBytes = 0) {
  const pages = events.filter((e) => e.event === 'pages');
  const endPauseBegun = events.some((e) => e.event === 'pause' && e.for === 'end');
  if (pages.length < 2) return endPauseBegun ? 0 : null;
  const first = pages[0];
  const last = pages[pages.length - 1];
  if (last.sent === first.sent) return null;
  const bytesPerPage = (last.bytes - first.bytes) / (last.sent - first.sent);
  const total = last.bytes + (last.of - last.sent) * bytesPerPage;
  const carried = lineBytes > 0 ? lineBytes : last.bytes;
  const bytesLeft = Math.max(0, total - carried);
  return bytesLeft / LINE_BYTES_PER_SECOND + (endPauseBegun ? 0 : END_PAUSE_SECONDS);
}

function portLabel(port) {
  return port === 'virtuell' ? 'virtueller Empfänger' : port;
}

function verdictOf(run) {
  const end = run.end;
  if (end.cancelled || end.timed_out) return { text: statusText(end), good: false };
  const refusal = run.events.find((e) => e.event === 'refused');
  let text = statusText(end);
  if (refusal) text += ` – ${refusal.message.trim()}`;
  const checksum = run.events.find((e) => e.event === 'checksum');
  if (checksum) text += `, Prüfsumme 0x${checksum.checksum.toString(16)}`;
  let good = end.status === 0 && !refusal;
  if (end.receiver) {
    const r = end.receiver;
    const whole = r.accepted && r.complete && r.checksum_received === r.checksum_computed;
    text += whole ? '. Empfänger: Image vollständig und korrekt'
      : `. Empfänger: Image nicht in Ordnung${r.refusal ? ` (${r.refusal})` : ''}`;
    good = good && whole;
  }
  return { text, good };
}

/** The row of one programming run, made once and updated with each value. */
export function showProgramming(run) {
  let row = document.getElementById(`lauf-${run.run}`);
  if (!row) {
    row = make('div', '', 'lauf');
    row.id = `lauf-${run.run}`;
    const head = make('div', '', 'lauf-kopf');
    const bar = make('span', '', 'balken');
    bar.append(make('div'));
    const cancel = make('button', 'Abbrechen');
    cancel.type = 'button';
    cancel.onclick = () => call('POST', '/api/cancel', { run: run.run })
      .catch((error) => showError(error.message));
    head.append(make('strong', portLabel(run.port)), bar, make('span', '', 'seiten'),
      make('span', '', 'zeit'), cancel);
    row.append(head, make('div', '', 'urteil'));
    $('laeufe').prepend(row);
  }
  const pages = run.events.filter((e) => e.event === 'pages');
  const last = pages[pages.length - 1];
  const toSend = run.events.find((e) => e.event === 'pages_to_send');
  if (last) {
    row.querySelector('.balken > div').style.width = `${(100 * last.sent) / last.of}%`;
    row.querySelector('.seiten').textContent = `Seite ${last.sent} von ${last.of}`;
  } else if (toSend) {
    row.querySelector('.seiten').textContent = `${toSend.pages} Seiten zu senden`;
  } else if (!run.end) {
    const pause = [...run.events].reverse().find((e) => e.event === 'pause');
    row.querySelector('.seiten').textContent = pause ? `wartet (${pause.for})` : 'startet';
  }
  const left = secondsLeft(run.events, run.lineBytes ?? run.line_bytes ?? 0);
  row.querySelector('.zeit').textContent = run.end || left === null ? ''
    : `noch etwa ${Math.ceil(left)} s`;
  row.querySelector('button').disabled = Boolean(run.end);
  if (run.end) {
    const verdict = verdictOf(run);
    const box = row.querySelector('.urteil');
    box.textContent = verdict.text;
    box.className = `urteil ${verdict.good ? 'gut' : 'schlecht'}`;
  }
}

/** Where the image went, or why it did not. */
export function showWrite(run) {
  const box = $('geschrieben');
  if (!run.end) {
    box.textContent = `Image wird geschrieben: ${run.output}`;
    return;
  }
  const written = run.events.find((e) => e.event === 'image_written');
  const refusal = run.events.find((e) => e.event === 'refused');
  box.replaceChildren();
  if (written && !refusal && !run.end.cancelled) {
    box.append(make('span', 'Image geschrieben: '), make('code', run.output));
  } else {
    box.textContent = `Nicht geschrieben: ${statusText(run.end)}${refusal ? ` – ${refusal.message.trim()}` : ''}`;
  }
}

export function showError(text) {
  const box = $('fehler');
  box.textContent = text;
  box.hidden = !text;
}
