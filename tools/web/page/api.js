// The server's API and the tab's WebSocket.  Every request carries the
// page's token and the tab's id; a failure becomes an Error whose message
// the page shows.
const address = new URLSearchParams(location.search);
export const token = address.get('token') ?? '';
const TAB_KEY = 'klangbau-tab';
let tab = sessionStorage.getItem(TAB_KEY);

export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

async function request(method, path, fields = {}) {
  const query = new URLSearchParams({ token });
  let init = { method };
  if (method === 'GET') {
    for (const [key, value] of Object.entries({ tab, ...fields })) {
      if (value !== null && value !== undefined) query.set(key, value);
    }
  } else {
    init = { method, headers: { 'Content-Type': 'application/json' },
             body: JSON.stringify({ tab, ...fields }) };
  }
  let answer;
  try {
    answer = await fetch(`${path}?${query}`, init);
  } catch {
    throw new ApiError('Der Server antwortet nicht (klangbau-web beendet?)', 0, null);
  }
  return answer;
}

/** A JSON answer; throws ApiError for any status but 200. */
export async function call(method, path, fields) {
  const answer = await request(method, path, fields);
  const body = await answer.json().catch(() => ({}));
  if (!answer.ok) throw new ApiError(body.error ?? `Fehler ${answer.status}`, answer.status, body);
  return body;
}

/** A file of the project as text: UTF-8 where it is, else Windows-1252. */
export async function fileText(name) {
  const answer = await request('GET', '/api/file', { name });
  if (!answer.ok) {
    const body = await answer.json().catch(() => ({}));
    throw new ApiError(body.error ?? `Fehler ${answer.status}`, answer.status, body);
  }
  const bytes = await answer.arrayBuffer();
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('windows-1252').decode(bytes);
  }
}

export async function ensureTab(forceNew = false) {
  if (tab && !forceNew) return tab;
  const answer = await call('POST', '/api/tab');
  tab = answer.tab;
  sessionStorage.setItem(TAB_KEY, tab);
  return tab;
}

/**
 * The tab's WebSocket: `onMessage` gets each value the server pushes,
 * `onState` true or false as the connection comes and goes.  A lost
 * connection is tried again every two seconds; a tab the server no longer
 * knows (it was restarted, or this is a duplicated tab) gets a new id.
 */
export function connect(onMessage, onState) {
  let socket;
  const open = async () => {
    try {
      await ensureTab();
    } catch {
      onState(false);
      setTimeout(open, 2000);
      return;
    }
    const query = new URLSearchParams({ token, tab });
    socket = new WebSocket(`ws://${location.host}/ws?${query}`);
    socket.onopen = () => onState(true);
    // A frame holds one value, or an array of those that came together.
    socket.onmessage = (message) => {
      const data = JSON.parse(message.data);
      for (const value of Array.isArray(data) ? data : [data]) onMessage(value);
    };
    socket.onclose = async (closed) => {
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
