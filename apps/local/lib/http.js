export function json(body, status = 200) {
  return Response.json(body, { status, headers: { 'cache-control': 'no-store' } });
}

const LOCAL_HOST = /^(localhost|127(\.\d{1,3}){3}|\[::1\])(:\d+)?$/i;

// The server listens on loopback, but any web page open in a browser on this
// machine can still send requests to it. Refuse what only such a page sends:
// a Host that is not a loopback name (DNS rebinding, which would let it read
// the history) or an Origin other than this server's (browsers send one with
// every cross-origin write).
export function refuseForeign(request) {
  const host = request.headers.get('host') ?? '';
  if (!LOCAL_HOST.test(host)) {
    return json({ error: 'only loopback host names are served' }, 403);
  }
  const origin = request.headers.get('origin');
  if (origin && origin !== 'null') {
    let originHost = null;
    try {
      originHost = new URL(origin).host;
    } catch {
      // fall through: refused below
    }
    if (originHost !== host) return json({ error: 'cross-origin requests are refused' }, 403);
  }
  return null;
}

export async function readJson(request) {
  try {
    return await request.json();
  } catch {
    return null;
  }
}

export function limitParam(request, fallback = 50, max = 500) {
  const raw = new URL(request.url).searchParams.get('limit');
  const n = Number.parseInt(raw ?? '', 10);
  return Number.isFinite(n) && n > 0 ? Math.min(n, max) : fallback;
}
