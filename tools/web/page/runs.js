// Programming runs, one per port, and the image written: each with its own
// progress, honest time left, verdict and cancel.
import { call, eventsOf, firstOf, messageOf } from './api.js';
import { $, make, statusText, within } from './project.js';
const LINE_BYTES_PER_SECOND = 38400 / 10;  // start, eight data bits, stop
const END_PAUSE_SECONDS = 5;                // the pause after the last byte

/**
 * Seconds left: the line's time for the bytes still to send, plus the
 * pauses to come.  The bytes a page takes on the line are measured between
 * two page events; before that nothing honest can be said (null).  Where
 * the line's own count is known (the virtual receiver), it counts, not what
 * the programmer has handed to the port's buffer.
 * @param {import('./api.js').RunEvent[]} events
 * @returns {number | null}
 */
export function secondsLeft(events, lineBytes = 0) {
  const pages = eventsOf(events, 'pages');
  const endPauseBegun = eventsOf(events, 'pause').some((e) => e.for === 'end');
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

/** @param {string | undefined} port */
function portLabel(port) {
  return port === 'virtuell' ? 'virtueller Empfänger' : port ?? '';
}

/**
 * @param {import('./api.js').Run} run
 * @param {import('./api.js').RunEnd} end
 */
function verdictOf(run, end) {
  if (end.cancelled || end.timed_out) return { text: statusText(end), good: false };
  const refusal = firstOf(run.events, 'refused');
  let text = statusText(end);
  if (refusal) text += ` – ${refusal.message.trim()}`;
  const checksum = firstOf(run.events, 'checksum');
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

/**
 * The row of one programming run, made once and updated with each value.
 * @param {import('./api.js').Run} run
 */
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
      .catch((error) => showError(messageOf(error)));
    head.append(make('strong', portLabel(run.port)), bar, make('span', '', 'seiten'),
      make('span', '', 'zeit'), cancel);
    row.append(head, make('div', '', 'urteil'));
    $('laeufe').prepend(row);
  }
  const pages = eventsOf(run.events, 'pages');
  const last = pages[pages.length - 1];
  const toSend = firstOf(run.events, 'pages_to_send');
  const pagesText = within(row, '.seiten');
  if (last) {
    within(row, '.balken > div').style.width = `${(100 * last.sent) / last.of}%`;
    pagesText.textContent = `Seite ${last.sent} von ${last.of}`;
  } else if (toSend) {
    pagesText.textContent = `${toSend.pages} Seiten zu senden`;
  } else if (!run.end) {
    const pause = eventsOf(run.events, 'pause').at(-1);
    pagesText.textContent = pause ? `wartet (${pause.for})` : 'startet';
  }
  const left = secondsLeft(run.events, run.lineBytes ?? run.line_bytes ?? 0);
  within(row, '.zeit').textContent = run.end || left === null ? ''
    : `noch etwa ${Math.ceil(left)} s`;
  within(row, 'button', HTMLButtonElement).disabled = Boolean(run.end);
  if (run.end) {
    const verdict = verdictOf(run, run.end);
    const box = within(row, '.urteil');
    box.textContent = verdict.text;
    box.className = `urteil ${verdict.good ? 'gut' : 'schlecht'}`;
  }
}

/**
 * Where the image went, or why it did not.
 * @param {import('./api.js').Run} run
 */
export function showWrite(run) {
  const box = $('geschrieben');
  if (!run.end) {
    box.textContent = `Image wird geschrieben: ${run.output}`;
    return;
  }
  const written = firstOf(run.events, 'image_written');
  const refusal = firstOf(run.events, 'refused');
  box.replaceChildren();
  if (written && !refusal && !run.end.cancelled) {
    box.append(make('span', 'Image geschrieben: '), make('code', run.output ?? ''));
  } else {
    box.textContent = `Nicht geschrieben: ${statusText(run.end)}${refusal ? ` – ${refusal.message.trim()}` : ''}`;
  }
}

/** @param {string} text */
export function showError(text) {
  const box = $('fehler');
  box.textContent = text;
  box.hidden = !text;
}
