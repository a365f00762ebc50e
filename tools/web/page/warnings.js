// The check's warnings (`warning` events of `klangbau --json`, README): at
// the slot rows of the sound they concern, at its line of the file list,
// and the nearly full flash at the capacity, each with its fix.  Refusals
// of a format the program cannot read get the import as their fix too.

/**
 * A warning as the check tells it; slot, line and file only for a sound.
 * @typedef {{event: 'warning', kind: 'sample_rate' | 'clipping' | 'dc_offset' | 'quiet_16_bit'
 *   | 'flash_nearly_full', slot?: number, line?: number, written?: string, samples?: number,
 *   rate?: number, plays_at?: number, speed?: number, clipped_samples?: number,
 *   longest_run?: number, mean_offset?: number, peak_dbfs?: number, used_bytes?: number,
 *   max_bytes?: number, share?: number}} WarningEvent
 */

const IMPORT_FIX = 'mit Importieren umwandeln';

/** @type {WarningEvent[]} */
let warnings = [];
/** @type {Map<number, WarningEvent[]>} the warnings of each slot, shared data included */
let bySlot = new Map();
/** @type {Map<number, Set<WarningEvent>>} the warnings of the sounds each list line names */
let byLine = new Map();

const decimal = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 2 });
const percent = new Intl.NumberFormat('de-DE', { style: 'percent', maximumFractionDigits: 1 });

/**
 * The warning in German words, and what to do about it.
 * @param {WarningEvent} warning
 * @returns {{text: string, fix: string}}
 */
export function warningWords(warning) {
  switch (warning.kind) {
    case 'sample_rate': {
      const speed = warning.speed ?? 1;
      const how = speed < 1
        ? `${decimal.format(1 / speed)}-mal zu langsam und zu tief, und die Datei belegt `
          + `${decimal.format(1 / speed)}-mal so viel Flash wie nötig`
        : `${decimal.format(speed)}-mal zu schnell und zu hoch`;
      return {
        text: `Abtastrate ${warning.rate} Hz: der Empfänger spielt sie mit ${warning.plays_at} Hz, ${how}.`,
        fix: `${IMPORT_FIX} (22050 oder 11025 Hz)`,
      };
    }
    case 'quiet_16_bit':
      return {
        text: `Leise 16-Bit-Datei (Spitze ${decimal.format(warning.peak_dbfs ?? 0)} dBFS): der `
          + 'Empfänger behält nur das obere Byte, davon bleiben nur wenige Stufen.',
        fix: `${IMPORT_FIX} (Spitze normalisieren)`,
      };
    case 'clipping':
      return {
        text: `Übersteuert: ${warning.clipped_samples} Samples am Anschlag, bis zu `
          + `${warning.longest_run} hintereinander.`,
        fix: 'leiser aussteuern und neu aufnehmen oder exportieren',
      };
    case 'dc_offset':
      return {
        text: `Gleichanteil: die Mitte der Samples liegt ${percent.format(Math.abs(warning.mean_offset ?? 0))} `
          + 'des Vollausschlags neben der Nulllinie; das kostet Lautstärke und knackt.',
        fix: 'den Gleichanteil im Audio-Editor entfernen',
      };
    case 'flash_nearly_full':
      return {
        text: `Flash fast voll: ${percent.format(warning.share ?? 0)} belegt, noch `
          + `${((warning.max_bytes ?? 0) - (warning.used_bytes ?? 0)).toLocaleString('de-DE')} Bytes frei.`,
        fix: 'kürzere Sounds, 11025 statt 22050 Hz, oder ein größerer Flash',
      };
  }
  return { text: 'Warnung', fix: '' };
}

/**
 * The warnings of a finished check, kept for its slot table and file list.
 * A slot whose data is another slot's warns as that slot does.
 * @param {import('./api.js').RunEvent[]} events
 */
export function setWarnings(events) {
  warnings = /** @type {WarningEvent[]} */ (/** @type {unknown[]} */ (events.filter(
    (event) => /** @type {{event: string}} */ (event).event === 'warning')));
  bySlot = new Map();
  byLine = new Map();
  /** @type {Map<number, import('./api.js').SlotEvent>} */
  const slots = new Map();
  for (const event of events) if (event.event === 'slot') slots.set(event.slot, event);
  for (const slot of slots.values()) {
    let root = slot;
    for (let shared = slots.get(root.shares ?? -1); shared; shared = slots.get(root.shares ?? -1)) root = shared;
    const own = warnings.filter((warning) => warning.slot === root.slot);
    if (own.length === 0) continue;
    bySlot.set(slot.slot, own);
    const atLine = byLine.get(slot.line) ?? new Set();
    for (const warning of own) atLine.add(warning);
    byLine.set(slot.line, atLine);
  }
}

/**
 * A warning's box: its text, and its fix.
 * @param {WarningEvent} warning
 */
function warningBox(warning) {
  const { text, fix } = warningWords(warning);
  const box = document.createElement('div');
  box.className = 'meldung warnung';
  box.dataset.kind = warning.kind;
  box.textContent = text;
  if (fix) box.append(fixText(fix));
  return box;
}

/** @param {string} fix */
function fixText(fix) {
  const element = document.createElement('span');
  element.className = 'abhilfe';
  element.textContent = ` Abhilfe: ${fix}.`;
  return element;
}

/**
 * Marks a row of the slot table whose sound warns: a sign beside the file,
 * with the warnings' words on pointing.
 * @param {HTMLTableRowElement} row
 * @param {import('./api.js').SlotEvent} slot
 */
export function markSlotRow(row, slot) {
  const own = bySlot.get(slot.slot);
  if (!own) return;
  row.classList.add('gewarnt');
  const words = own.map((warning) => {
    const { text, fix } = warningWords(warning);
    return `${text} Abhilfe: ${fix}.`;
  });
  row.title = words.join('\n');
  const sign = document.createElement('span');
  sign.className = 'warnzeichen';
  sign.textContent = ' ⚠';
  sign.setAttribute('aria-label', words.join(' '));
  row.cells[1]?.append(sign);
}

/**
 * The boxes of the warnings at a line of the file list: of the sound the
 * line names, once however many slots it fills.
 * @param {number} line
 */
export function warningsAtLine(line) {
  return [...(byLine.get(line) ?? [])].map(warningBox);
}

/** The nearly full flash's box, beside the capacity; none where it is not. */
export function flashWarnings() {
  return warnings.filter((warning) => warning.kind === 'flash_nearly_full').map(warningBox);
}

/**
 * The fix of a refusal the import can mend: a sound in a format the
 * program cannot read (status 596: stereo, float, µ-law, 24 bits).
 * @param {import('./api.js').RefusedEvent} refusal
 * @returns {HTMLElement[]}
 */
export function refusalFix(refusal) {
  if (refusal.status !== 596) return [];
  const box = document.createElement('div');
  box.className = 'meldung abhilfe-zeile';
  box.append(fixText(`${IMPORT_FIX} (Mono, 16 oder 8 Bit, 22050 oder 11025 Hz)`));
  return [box];
}
