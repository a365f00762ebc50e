// The file list and the CV file edited in the page: a text area with line
// numbers for each, checked as edited after a short pause in typing, with
// the check's messages at their lines; undo, and a save that never writes
// over a file changed on the disk meanwhile.  Sounds of the folder dragged
// onto a slot row put their line into the list.
import { ApiError, call, eventsOf, messageOf } from './api.js';
import { listLineWarnings, refusalFix } from './warnings.js';
import { $, make } from './project.js';

const PAUSE_MS = 400;  // typing paused this long: the edit is checked

/**
 * A file as the server tells it: its text with "\n" line ends and the
 * version of its bytes, which a save names.
 * @typedef {{text: string, version: string, encoding: string, line_end: string}} DiskFile
 */

/**
 * One file's state in an editor; kept per name, so that picking another
 * file and back keeps the edits.
 * @typedef {{name: string, disk: DiskFile, undo: string[], text: string}} Edited
 */

/**
 * A message of the check at a line: a refusal, or any other event that
 * names a line and says something.
 * @typedef {{line: number, message: string, refused: boolean}} Finding
 */

/** @type {() => void} */
let checkEdits = () => {};

class Editor {
  /**
   * @param {HTMLElement} box
   * @param {HTMLElement} title
   * @param {'file_list' | 'cv_file'} role
   */
  constructor(box, title, role) {
    this.box = box;
    this.title = title;
    this.role = role;
    /** @type {Map<string, Edited>} */
    this.files = new Map();
    /** @type {Edited | null} */
    this.current = null;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    this.pause = undefined;
    this.typedSince = '';  // the text before the edit that the pause ends
    /** @type {Finding[]} */
    this.findings = [];

    this.saveButton = make('button', 'Speichern');
    this.saveButton.type = 'button';
    this.undoButton = make('button', 'Rückgängig');
    this.undoButton.type = 'button';
    this.state = make('span', '', 'editor-zustand');
    const tools = make('div', '', 'editor-knoepfe');
    tools.append(this.saveButton, this.undoButton, this.state);
    this.gutter = make('div', '', 'zeilennummern');
    this.gutter.setAttribute('aria-hidden', 'true');
    this.area = make('textarea');
    this.area.spellcheck = false;
    this.area.wrap = 'off';
    this.area.setAttribute('aria-label', role === 'file_list' ? 'Fileliste' : 'CV-Datei');
    // Bands behind the text mark the lines with messages.
    this.marks = make('div', '', 'zeilen-marken');
    const marksFrame = make('div', '', 'zeilen-marken-rahmen');
    marksFrame.append(this.marks);
    const lines = make('div', '', 'editor-zeilen');
    lines.append(this.gutter, marksFrame, this.area);
    this.messages = make('div', '', 'editor-meldungen');
    this.conflict = make('div', '', 'konflikt');
    this.conflict.hidden = true;
    box.replaceChildren(tools, this.conflict, lines, this.messages);

    this.area.addEventListener('input', () => this.typed());
    this.area.addEventListener('scroll', () => this.followScroll());
    this.area.addEventListener('keydown', (event) => {
      if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'z') {
        event.preventDefault();
        this.undo();
      }
    });
    this.undoButton.onclick = () => this.undo();
    this.saveButton.onclick = () => this.save().catch((error) => this.say(messageOf(error), true));
    this.update();
  }

  /** The edited text where it differs from the disk's, else undefined. */
  edited() {
    const current = this.current;
    return current && this.area.value !== current.disk.text ? this.area.value : undefined;
  }

  /**
   * Shows the file `name`; loads it from the disk unless it has edits here.
   * A file without edits is loaded again, as the disk may have changed.
   * @param {string} name
   */
  async show(name) {
    this.title.textContent = name || (this.role === 'file_list' ? 'Fileliste' : 'CV-Datei');
    if (this.current && this.current.name !== name) {
      this.flush();
      this.current.text = this.area.value;
    }
    if (!name) {
      this.current = null;
      this.setText('');
      this.update();
      return;
    }
    let file = this.files.get(name);
    // A file with edits here shows them; one without is read again.
    const edits = file === this.current ? this.edited() : file?.text;
    if (file && edits !== undefined && edits !== file.disk.text) {
      this.showEdited(file, edits);
      return;
    }
    /** @type {DiskFile} */
    const disk = await call('GET', '/api/edit', { name });
    file = this.files.get(name) ?? { name, disk, undo: [], text: disk.text };
    file.disk = disk;
    this.files.set(name, file);
    // Typed into meanwhile: the typing stays.
    if (file === this.current && this.edited() !== undefined) {
      this.update();
      return;
    }
    this.showEdited(file, disk.text);
  }

  /**
   * @param {Edited} file
   * @param {string} text
   */
  showEdited(file, text) {
    this.current = file;
    file.text = text;
    this.setText(text);
    this.typedSince = text;
    this.update();
  }

  /**
   * Sets the text as a whole, keeping the view where it was.
   * @param {string} text
   */
  setText(text) {
    if (this.area.value === text) return;
    const { scrollTop, selectionStart } = this.area;
    this.area.value = text;
    this.area.scrollTop = scrollTop;
    this.area.setSelectionRange(selectionStart, selectionStart);
    this.drawLines();
  }

  /** An edit by the user: one undo step per burst of typing, then a check. */
  typed() {
    if (!this.current) return;
    if (this.pause === undefined) this.current.undo.push(this.typedSince);
    this.edit();
  }

  /**
   * An edit of the page's own (a sound dropped), as one undo step.
   * @param {string} text
   */
  replace(text) {
    if (!this.current) return;
    this.flush();
    this.current.undo.push(this.area.value);
    this.setText(text);
    this.edit();
  }

  edit() {
    clearTimeout(this.pause);
    this.drawLines();
    this.update();
    this.pause = setTimeout(() => this.flush(), PAUSE_MS);
  }

  /** The pause in typing is over (or cut short): the edit is checked. */
  flush() {
    if (this.pause === undefined) {
      this.typedSince = this.area.value;
      return;
    }
    clearTimeout(this.pause);
    this.pause = undefined;
    this.typedSince = this.area.value;
    checkEdits();
  }

  undo() {
    if (!this.current) return;
    this.flush();
    const before = this.current.undo.pop();
    if (before === undefined) return;
    this.setText(before);
    this.typedSince = before;
    this.update();
    checkEdits();
  }

  async save() {
    const current = this.current;
    if (!current) return;
    this.flush();
    await this.saveAs(current, current.disk.version);
  }

  /**
   * @param {Edited} current
   * @param {string} version  the version the disk must still hold
   */
  async saveAs(current, version) {
    const text = this.area.value;
    try {
      /** @type {DiskFile} */
      const saved = await call('POST', '/api/save', { name: current.name, text, version });
      current.disk = saved;
      this.conflict.hidden = true;
      this.say(`${current.name} gespeichert`, false);
    } catch (error) {
      if (!(error instanceof ApiError)) throw error;
      if (error.status === 409 && error.body?.conflict) {
        this.showConflict(current, error.body.disk);
        return;
      }
      if (error.status === 422 && error.body?.line) {
        this.findings = [{ line: error.body.line, message: error.body.error, refused: true }];
        this.drawFindings();
      }
      throw error;
    } finally {
      this.update();
    }
  }

  /**
   * The file changed on the disk since it was loaded: both versions side by
   * side, and the user chooses.
   * @param {Edited} current
   * @param {DiskFile} disk
   */
  showConflict(current, disk) {
    const mine = make('pre', this.area.value, 'konflikt-text bearbeitet');
    const theirs = make('pre', disk.text, 'konflikt-text festplatte');
    const keepMine = make('button', 'Meine Fassung speichern');
    keepMine.type = 'button';
    keepMine.onclick = () => this.saveAs(current, disk.version)
      .catch((error) => this.say(messageOf(error), true));
    const takeTheirs = make('button', 'Fassung der Festplatte übernehmen');
    takeTheirs.type = 'button';
    takeTheirs.onclick = () => {
      current.undo.push(this.area.value);
      current.disk = disk;
      this.setText(disk.text);
      this.conflict.hidden = true;
      this.update();
      checkEdits();
    };
    const columns = make('div', '', 'konflikt-spalten');
    const side = (/** @type {string} */ heading, /** @type {HTMLElement} */ text) => {
      const column = make('div');
      column.append(make('h4', heading), text);
      return column;
    };
    columns.append(side('Auf der Festplatte', theirs), side('Hier bearbeitet', mine));
    this.conflict.replaceChildren(
      make('div', `${current.name} wurde seit dem Laden auf der Festplatte geändert und `
        + 'nicht überschrieben. Welche Fassung soll gelten?', 'meldung abgelehnt'),
      columns, keepMine, takeTheirs);
    this.conflict.hidden = false;
  }

  /**
   * @param {string} text
   * @param {boolean} bad
   */
  say(text, bad) {
    this.state.textContent = text;
    this.state.classList.toggle('schlecht', bad);
  }

  update() {
    const edited = this.edited() !== undefined;
    this.saveButton.disabled = !this.current || !edited;
    this.undoButton.disabled = !this.current || this.current.undo.length === 0;
    this.area.disabled = !this.current;
    if (edited) this.say('geändert, nicht gespeichert', false);
    else if (this.state.textContent === 'geändert, nicht gespeichert') this.say('', false);
  }

  /** The line numbers, with the lines that have messages marked. */
  drawLines() {
    const count = this.area.value.split('\n').length;
    const marked = new Map(this.findings.map((finding) => [finding.line, finding]));
    const numbers = [];
    for (let line = 1; line <= count; line += 1) {
      const finding = marked.get(line);
      const number = make('div', String(line), finding ? (finding.refused ? 'abgelehnt' : 'warnung') : '');
      if (finding) number.title = finding.message;
      numbers.push(number);
    }
    this.gutter.replaceChildren(...numbers);
    this.marks.replaceChildren(...this.findings.filter((finding) => finding.line <= count).map((finding) => {
      const band = make('div', '', `band ${finding.refused ? 'abgelehnt' : 'warnung'}`);
      band.style.top = `${finding.line - 1}lh`;
      return band;
    }));
    this.followScroll();
  }

  followScroll() {
    this.gutter.scrollTop = this.area.scrollTop;
    this.marks.style.transform = `translate(${-this.area.scrollLeft}px, ${-this.area.scrollTop}px)`;
  }

  /** The check's messages at their lines, below the text too. */
  drawFindings() {
    this.drawLines();
    this.messages.replaceChildren(...this.findings.map((finding) => {
      const row = make('div', `Zeile ${finding.line}: ${finding.message}`,
        `meldung ${finding.refused ? 'abgelehnt' : 'warnung'}`);
      row.onclick = () => this.goTo(finding.line);
      return row;
    }));
  }

  /**
   * Selects the line and brings it into view.
   * @param {number} line
   */
  goTo(line) {
    const lines = this.area.value.split('\n');
    const start = lines.slice(0, line - 1).reduce((sum, text) => sum + text.length + 1, 0);
    this.area.focus();
    this.area.setSelectionRange(start, start + (lines[line - 1] ?? '').length);
    const height = this.area.scrollHeight / Math.max(1, lines.length);
    this.area.scrollTop = Math.max(0, (line - 3) * height);
  }
}

/** @type {Editor | undefined} */
let listEditor;
/** @type {Editor | undefined} */
let cvEditor;

/**
 * The two editors, in place of the views of the files.  `check` runs the
 * check of the files as edited.
 * @param {() => Promise<unknown>} check
 */
export function setUpEditors(check) {
  listEditor = new Editor($('fileliste'), $('liste-titel'), 'file_list');
  cvEditor = new Editor($('cvdatei'), $('cv-titel'), 'cv_file');
  checkEdits = () => {
    check().catch((error) => {
      // A letter the file cannot hold is shown at its line.
      if (error instanceof ApiError && error.status === 422 && error.body?.line) {
        const editor = error.body.file === 'cv_file' ? cvEditor : listEditor;
        if (editor) {
          editor.findings = [{ line: error.body.line, message: error.body.error, refused: true }];
          editor.drawFindings();
        }
      }
    });
  };
  $('slots').addEventListener('dragover', (event) => {
    if (slotNumberAt(event.target) !== null) event.preventDefault();
  });
  $('slots').addEventListener('drop', (event) => {
    const slot = slotNumberAt(event.target);
    const file = event.dataTransfer?.getData('text/plain');
    if (slot === null || !file) return;
    event.preventDefault();
    assign(slot, file);
  });
}

// Leaving or reloading the page with edits not saved asks first.
addEventListener('beforeunload', (event) => {
  if ([listEditor, cvEditor].some((editor) => editor?.edited() !== undefined)) {
    event.preventDefault();
    event.returnValue = '';
  }
});

/**
 * The texts a check sends for the files with edits.
 * @returns {{list_text?: string, cv_text?: string}}
 */
export function editedTexts() {
  const list = listEditor?.edited();
  const cv = cvEditor?.edited();
  return { ...(list !== undefined && { list_text: list }), ...(cv !== undefined && { cv_text: cv }) };
}

/**
 * Shows the two files picked (loaded from the disk where they have no edits).
 * @param {string} list
 * @param {string} cv
 */
export async function showFiles(list, cv) {
  await Promise.all([listEditor?.show(list), cvEditor?.show(cv)]);
}

let openFolder = '';

/**
 * A folder opened: its sounds listed, the files picked shown; edits of
 * another folder's files are dropped.
 * @param {string} dir
 * @param {string[]} files
 * @param {string} list
 * @param {string} cv
 */
export async function folderOpened(dir, files, list, cv) {
  if (dir !== openFolder) {
    for (const editor of [listEditor, cvEditor]) {
      editor?.files.clear();
      if (editor) editor.current = null;
    }
    openFolder = dir;
  }
  showSounds(files);
  await showFiles(list, cv);
}

/** @type {Map<number, import('./api.js').SlotEvent>} */
let checkedSlots = new Map();

/**
 * A check's end: its files are shown (as edited, or as on the disk), and
 * its messages at their lines.
 * @param {import('./api.js').Run} run
 */
export async function showFindings(run) {
  await showFiles(run.list, run.cv);
  checkedSlots = new Map(eventsOf(run.events, 'slot').map((slot) => [slot.slot, slot]));
  for (const [editor, role] of /** @type {const} */ ([[listEditor, 'file_list'], [cvEditor, 'cv_file']])) {
    if (!editor) continue;
    editor.findings = findingsIn(run.events, role);
    editor.drawFindings();
    if (editor.findings.length > 0 && document.activeElement !== editor.area) {
      editor.messages.scrollIntoView({ block: 'nearest' });
    }
  }
}

/**
 * The events with a line and a message, of the list (with its sounds) or of the CV file.
 * @param {import('./api.js').RunEvent[]} events
 * @param {'file_list' | 'cv_file'} role
 * @returns {Finding[]}
 */
function findingsIn(events, role) {
  return events.flatMap((/** @type {any} */ event) => {
    if (typeof event.line !== 'number' || event.line < 1 || typeof event.message !== 'string') return [];
    const ofCv = event.file === 'cv_file';
    if (ofCv !== (role === 'cv_file')) return [];
    const refused = event.event === 'refused';
    return [{ line: event.line, message: event.message.trim() + (refused ? refusalFix(event) : ''), refused }];
  }).concat(role === 'file_list' ? listLineWarnings() : []);
}

/**
 * The folder's sounds, to be dragged onto a slot row.
 * @param {string[]} files
 */
function showSounds(files) {
  const sounds = files.filter((name) => /\.wav$/i.test(name));
  $('ordner-sounds').replaceChildren(...sounds.map((name) => {
    const item = make('li', name, 'sound-datei');
    item.draggable = true;
    item.addEventListener('dragstart', (event) => {
      event.dataTransfer?.setData('text/plain', name);
    });
    return item;
  }));
  $('ordner-sounds-leer').hidden = sounds.length > 0;
}

/**
 * A sound just imported joins the folder's sounds, to be dragged like them.
 * @param {string} name
 */
export function soundImported(name) {
  const shown = [...$('ordner-sounds').children].map((item) => item.textContent ?? '');
  if (!shown.includes(name)) showSounds([...shown, name].sort((a, b) => a.localeCompare(b)));
}

/**
 * The slot of the slot table's row at `target`; null elsewhere.
 * @param {EventTarget | null} target
 */
function slotNumberAt(target) {
  const row = target instanceof Element ? target.closest('tr[aria-rowindex]') : null;
  const cell = row?.querySelector('td');
  return cell ? Number(cell.textContent) : null;
}

const SLOT_BLOCK = 132;   // slots of each block: the plain numbers, then 1000, 2000, 3000
const SERIES_STEP = 868;  // 1000 -> slot 132, 2000 -> 264, 3000 -> 396
const HIGHEST_FAHRSTUFE = 126;

/**
 * The slot of a list line's number, as the program counts them.
 * @param {number} number
 */
function slotOfNumber(number) {
  const series = Math.floor(number / 1000);
  return series >= 1 && series <= 3 && number % 1000 < SLOT_BLOCK ? number - series * SERIES_STEP : number;
}

/**
 * A sound line's number and where its path begins; null for another line.
 * The colon stands among the line's 3rd to 7th characters, and the
 * character after it is passed over.
 * @param {string} line
 */
function soundLine(line) {
  const colon = line.indexOf(':', 2);
  if (!/^\d/.test(line) || colon < 2 || colon > 6) return null;
  return { number: parseInt(line, 10), pathStart: colon + 2 };
}

/**
 * Puts `file` into the list as the sound of `slot`: its numbered line, or
 * its Fahrstufe's line of an AUTO block, as the check's slot names the
 * line; then the check runs again.
 * @param {number} slot
 * @param {string} file
 */
function assign(slot, file) {
  const editor = listEditor;
  const filled = checkedSlots.get(slot);
  if (!editor?.current || !filled) return;
  const lines = editor.area.value.split('\n');
  const changed = assignedLines(lines, slot, filled.line, file);
  if (typeof changed === 'string') {
    editor.say(changed, true);
    return;
  }
  editor.replace(changed.join('\n'));
}

/**
 * The list's lines with `file` as the sound of `slot`, or why it cannot be.
 * @param {string[]} lines
 * @param {number} slot
 * @param {number} line  the list's line that fills the slot now (1-based)
 * @param {string} file
 * @returns {string[] | string}
 */
function assignedLines(lines, slot, line, file) {
  const text = lines[line - 1] ?? '';
  const numbered = soundLine(text);
  if (numbered) {
    const result = [...lines];
    if (slotOfNumber(numbered.number) === slot) {
      result[line - 1] = text.slice(0, numbered.pathStart) + file;
    } else {
      // The slot repeats an earlier line's sound: a line of its own follows that one.
      const series = Math.floor(slot / SLOT_BLOCK);
      result.splice(line, 0, `${slot + series * SERIES_STEP}: ${file}`);
    }
    return result;
  }
  // A path line of an AUTO block: first, second and third sounds are the
  // slots from 132, 264 and 396; the third of Fahrstufe s lies in row s-2.
  const role = Math.floor(slot / SLOT_BLOCK) - 1;
  if (role < 0 || role > 2) return `Slot ${slot} lässt sich hier nicht zuweisen.`;
  const row = slot - (role + 1) * SLOT_BLOCK;
  const fahrstufe = role === 2 && row > 0 ? row + 2 : row + 1;
  // Fahrstufen 1 and 2 share the third sounds' first row.
  const owners = role === 2 && row === 0 ? [1, 2] : [fahrstufe];
  const autoMatch = /^AUTO\s*(\d*)/.exec(lines[line - 2 - role] ?? '');
  if (autoMatch && owners.includes(Number(autoMatch[1]))) {
    const result = [...lines];
    result[line - 1] = file;
    return result;
  }
  if (fahrstufe > HIGHEST_FAHRSTUFE) {
    return `Fahrstufe ${fahrstufe} hat keinen eigenen AUTO-Block; sie spielt den Sound von Fahrstufe ${HIGHEST_FAHRSTUFE}.`;
  }
  const autoLines = lines.flatMap((each, index) => (each.startsWith('AUTO') ? [index] : []));
  if (autoLines.some((index) => !/^AUTO\s*[1-9]/.test(lines[index]))) {
    return 'Die AUTO-Blöcke dieser Liste haben nicht alle eine Fahrstufe; ein neuer Block '
      + 'verschöbe die übrigen. Bitte die Zeile von Hand eintragen.';
  }
  // A new block for the Fahrstufe, its other two sounds as they are now.
  const soundOf = (/** @type {number} */ at) => checkedSlots.get(at)?.written ?? file;
  const block = [soundOf(SLOT_BLOCK + fahrstufe - 1), soundOf(2 * SLOT_BLOCK + fahrstufe - 1),
    soundOf(3 * SLOT_BLOCK + Math.max(0, fahrstufe - 2))];
  block[role] = file;
  const after = autoLines[autoLines.length - 1] + 4;
  return [...lines.slice(0, after), `AUTO ${fahrstufe}`, ...block, ...lines.slice(after)];
}
