// The server's API and the tab's WebSocket.  Every request carries the
// page's token and the tab's id; a failure becomes an Error whose message
// the page shows.  While the tab's socket is open, the requests go over it:
// a browser takes several milliseconds for a fetch to its own machine, and
// a fraction of one for a socket's message.

/**
 * The values of `klangbau --json` that the page reads (README, "--json"),
 * each as the server pushes it with its run.
 * @typedef {{event: 'directives', flash_size: number}} DirectivesEvent
 * @typedef {{event: 'slot', slot: number, line: number, written: string, samples: number,
 *   bytes: number, offset: number, rate: number, bits: number, shares: number | null}} SlotEvent
 * @typedef {{event: 'capacity', used_seconds: number, max_seconds: number, used_bytes: number,
 *   max_bytes: number, fits: boolean}} CapacityEvent
 * @typedef {{event: 'cv_defaults', cvs: Record<string, number>}} CvDefaultsEvent
 * @typedef {{event: 'pause', for: string, ms: number}} PauseEvent
 * @typedef {{event: 'pages_to_send', pages: number, max_pages: number}} PagesToSendEvent
 * @typedef {{event: 'pages', page: number, sent: number, of: number, bytes: number}} PagesEvent
 * @typedef {{event: 'checksum', checksum: number}} ChecksumEvent
 * @typedef {{event: 'image_written', path: string}} ImageWrittenEvent
 * @typedef {{event: 'refused', status: number, message: string, file: string | null,
 *   path?: string, line?: number}} RefusedEvent
 * @typedef {{event: 'banner' | 'end' | 'port' | 'line' | 'reset' | 'reset_released' | 'woken'}} OtherEvent
 * @typedef {DirectivesEvent | SlotEvent | CapacityEvent | CvDefaultsEvent | PauseEvent
 *   | PagesToSendEvent | PagesEvent | ChecksumEvent | ImageWrittenEvent | RefusedEvent | OtherEvent} RunEvent
 */

/**
 * The virtual receiver's verdict on what its line carried.
 * @typedef {{accepted: boolean, complete: boolean, checksum_received: number | null,
 *   checksum_computed: number, refusal: string | null}} ReceiverVerdict
 */

/**
 * A run's end: `status` null where klangbau did not start.
 * @typedef {{status: number | null, shell?: number, words: string, cancelled: boolean,
 *   timed_out: boolean, receiver?: ReceiverVerdict}} RunEnd
 */

/**
 * One run of the tab as the page keeps it.
 * @typedef {{run: number, kind: 'check' | 'write' | 'program', port?: string, list: string,
 *   cv: string, output?: string, events: RunEvent[], end: RunEnd | null, lineBytes?: number,
 *   line_bytes?: number}} Run
 */

/**
 * The run's values of one kind.
 * @template {RunEvent['event']} K
 * @param {RunEvent[]} events
 * @param {K} kind
 * @returns {Extract<RunEvent, {event: K}>[]}
 */
export function eventsOf(events, kind) {
  return /** @type {Extract<RunEvent, {event: K}>[]} */ (events.filter((e) => e.event === kind));
}

/**
 * The run's first value of one kind, if any.
 * @template {RunEvent['event']} K
 * @param {RunEvent[]} events
 * @param {K} kind
 * @returns {Extract<RunEvent, {event: K}> | undefined}
 */
export function firstOf(events, kind) {
  return eventsOf(events, kind)[0];
}

const address = new URLSearchParams(location.search);
export const token = address.get('token') ?? '';
const TAB_KEY = 'klangbau-tab';
let tab = sessionStorage.getItem(TAB_KEY);

export class ApiError extends Error {
  /**
   * @param {string} message
   * @param {number} status  the HTTP status; 0 where the server did not answer
   * @param {any} body  the answer's JSON, if any
   */
  constructor(message, status, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

/**
 * What went wrong, in the words the page shows.
 * @param {unknown} error
 */
export function messageOf(error) {
  return error instanceof Error ? error.message : String(error);
}

/** @typedef {{status: number, body: any}} Answer */

/**
 * A request as a fetch, answered with its status and JSON.
 * @param {'GET' | 'POST'} method
 * @param {string} path
 * @param {Record<string, unknown>} fields
 * @returns {Promise<Answer>}
 */
async function requestOverHttp(method, path, fields) {
  const query = new URLSearchParams({ token });
  /** @type {RequestInit} */
  let init = { method };
  if (method === 'GET') {
    for (const [key, value] of Object.entries({ tab, ...fields })) {
      if (value !== null && value !== undefined) query.set(key, String(value));
    }
  } else {
    init = { method, headers: { 'Content-Type': 'application/json' },
             body: JSON.stringify({ tab, ...fields }) };
  }
  let answer;
  try {
    answer = await fetch(`${path}?${query}`, init);
  } catch {
    throw serverGone();
  }
  return { status: answer.status, body: await answer.json().catch(() => ({})) };
}

/** @type {WebSocket | undefined} the tab's socket, from its hello until it closes */
let openSocket;
let lastRequest = 0;
/** @type {Map<number, {resolve: (answer: Answer) => void, reject: (error: Error) => void}>} */
const unanswered = new Map();
const serverGone = () => new ApiError('Der Server antwortet nicht (klangbau-web beendet?)', 0, null);

/**
 * A request over the tab's socket, answered there as over HTTP.
 * @param {WebSocket} socket
 * @param {'GET' | 'POST'} method
 * @param {string} path
 * @param {Record<string, unknown>} fields
 * @returns {Promise<Answer>}
 */
function requestOverSocket(socket, method, path, fields) {
  lastRequest += 1;
  const id = lastRequest;
  // A GET's fields are what its query would say.
  const sent = method === 'POST' ? fields : Object.fromEntries(Object.entries(fields)
    .filter(([, value]) => value !== null && value !== undefined)
    .map(([key, value]) => [key, String(value)]));
  return new Promise((resolve, reject) => {
    unanswered.set(id, { resolve, reject });
    socket.send(JSON.stringify({ request: id, method, path, fields: sent }));
  });
}

/**
 * A JSON answer; throws ApiError for any status but 200.
 * @param {'GET' | 'POST'} method
 * @param {string} path
 * @param {Record<string, unknown>} [fields]
 * @returns {Promise<any>}
 */
export async function call(method, path, fields = {}) {
  const { status, body } = openSocket ? await requestOverSocket(openSocket, method, path, fields)
    : await requestOverHttp(method, path, fields);
  if (status !== 200) throw new ApiError(body?.error ?? `Fehler ${status}`, status, body);
  return body;
}

/** The tab's id, asked of the server the first time or when `forceNew`. */
export async function ensureTab(forceNew = false) {
  if (tab && !forceNew) return tab;
  const answer = await call('POST', '/api/tab');
  /** @type {string} */
  const id = answer.tab;
  tab = id;
  sessionStorage.setItem(TAB_KEY, id);
  return id;
}

/**
 * The tab's WebSocket: `onMessage` gets each value the server pushes,
 * `onState` true or false as the connection comes and goes.  A lost
 * connection is tried again every two seconds; a tab the server no longer
 * knows (it was restarted, or this is a duplicated tab) gets a new id.
 * @param {(message: any) => void} onMessage
 * @param {(up: boolean, why?: string) => void} onState
 */
export function connect(onMessage, onState) {
  /** @type {WebSocket | undefined} */
  let socket;
  const open = async () => {
    let id;
    try {
      id = await ensureTab();
    } catch {
      onState(false);
      setTimeout(open, 2000);
      return;
    }
    const query = new URLSearchParams({ token, tab: id });
    const opened = new WebSocket(`ws://${location.host}/ws?${query}`);
    socket = opened;
    opened.onopen = () => onState(true);
    // A frame holds one value, or an array of those that came together:
    // the runs' values, and the answers to requests.
    opened.onmessage = (message) => {
      const data = JSON.parse(message.data);
      for (const value of Array.isArray(data) ? data : [data]) {
        // Requests go over the socket once the server has made it the tab's.
        if (value.type === 'hello') openSocket = opened;
        if (value.type === 'answer') {
          unanswered.get(value.request)?.resolve(value);
          unanswered.delete(value.request);
        } else {
          onMessage(value);
        }
      }
    };
    opened.onclose = async (closed) => {
      if (openSocket === opened) openSocket = undefined;
      // Whether the server did what they asked is not known.
      for (const waiting of unanswered.values()) waiting.reject(serverGone());
      unanswered.clear();
      onState(false);
      if (closed.code === 4001) {
        onState(false, 'Dieser Tab ist anderswo geöffnet worden; hier ruht er.');
        return;
      }
      if (closed.code === 1008) {
        try {
          await ensureTab(true);
        } catch { /* the server is gone; tried again below */ }
        open();
      } else {
        setTimeout(open, 2000);
      }
    };
  };
  open();
  return () => socket?.close();
}
