// The manager console's requests and the few text forms it adds to what the lane formats.

// A refused request: the reply's status and its error text ("HTTP " and the status when the
// reply names none).
export class RequestError extends Error {
  constructor(status, message) {
    super(message);
    this.name = "RequestError";
    this.status = status;
  }
}

// One JSON call. A body that is not text is sent as JSON; a body without a content type is
// labelled application/json. An unreadable reply counts as {}; a status outside 200 to 299 is a
// RequestError.
export async function api(path, { method = "GET", body, headers = {} } = {}) {
  const init = { method, headers: { ...headers }, credentials: "same-origin" };
  if (body !== undefined) {
    init.body = typeof body === "string" || body instanceof Blob ? body : JSON.stringify(body);
    if (!Object.keys(init.headers).some((k) => k.toLowerCase() === "content-type")) {
      init.headers["Content-Type"] = "application/json";
    }
  }
  const reply = await fetch(path, init);
  let data;
  try {
    data = await reply.json();
  } catch {
    data = {};
  }
  if (reply.status < 200 || reply.status > 299) {
    const text = data && typeof data.error === "string" && data.error ? data.error : "HTTP " + reply.status;
    throw new RequestError(reply.status, text);
  }
  return data;
}

// The error text of anything a request threw.
export function errorText(e) {
  if (e && typeof e.message === "string" && e.message) return e.message;
  return String(e);
}

// An amount text as the lane made it, followed by " ₸"; "0.00" stands in for an empty text.
export function money(text) {
  const t = text === undefined || text === null ? "" : String(text);
  return (t === "" ? "0.00" : t) + " ₸";
}

// A time text (RFC 3339) in the browser's Russian locale for Kazakhstan; "—" for none, for the
// zero time and for text that is not a time.
export function localTime(text, dateStyle) {
  if (!text) return "—";
  const d = new Date(text);
  if (Number.isNaN(d.getTime()) || d.getUTCFullYear() <= 1) return "—";
  return new Intl.DateTimeFormat("ru-KZ", { dateStyle, timeStyle: "short" }).format(d);
}

// Session storage that may be unreadable (private modes): failures count as nothing stored.
export function sessionValue(key) {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function forgetSessionValue(key) {
  try {
    window.sessionStorage.removeItem(key);
  } catch {
    /* nothing stored */
  }
}
