// Client for the privacy engine, a local service whose address the desktop
// shell passes in PSEUDONYMIZATION_SERVICE_URL. Only loopback addresses are
// accepted: text never leaves the machine.

const LOOPBACK = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

export class EngineUnavailable extends Error {}

export function engineBase() {
  const raw = process.env.PSEUDONYMIZATION_SERVICE_URL;
  if (!raw) throw new EngineUnavailable('PSEUDONYMIZATION_SERVICE_URL is not set');
  let url;
  try {
    url = new URL(raw);
  } catch {
    throw new EngineUnavailable(`PSEUDONYMIZATION_SERVICE_URL is not a URL: ${raw}`);
  }
  if (url.protocol !== 'http:' || !LOOPBACK.test(url.hostname)) {
    throw new EngineUnavailable(`refusing a privacy engine that is not on loopback http: ${raw}`);
  }
  if (!url.pathname.endsWith('/')) url.pathname += '/';
  return url;
}

async function call(path, init, timeoutMs) {
  const url = new URL(path, engineBase());
  let res;
  try {
    res = await fetch(url, { ...init, cache: 'no-store', signal: AbortSignal.timeout(timeoutMs) });
  } catch (err) {
    throw new EngineUnavailable(`cannot reach the privacy engine at ${url.origin}: ${err.message}`);
  }
  return res;
}

export async function engineHealthy() {
  try {
    const res = await call('health', { method: 'GET' }, 2000);
    if (!res.ok) return false;
    const body = await res.json();
    return body?.status === 'ok';
  } catch {
    return false;
  }
}

export async function pseudonymize(text, sessionId) {
  const payload = sessionId ? { text, session_id: sessionId } : { text };
  const res = await call(
    'pseudonymize',
    {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(payload),
    },
    30000,
  );
  if (!res.ok) {
    const detail = await res.text().catch(() => '');
    const err = new Error(`privacy engine answered ${res.status}: ${detail.slice(0, 300)}`);
    err.status = res.status >= 500 ? 502 : res.status;
    throw err;
  }
  return res.json();
}
