import { engineHealthy } from '../../../lib/engine.js';
import { json, refuseForeign } from '../../../lib/http.js';

export const dynamic = 'force-dynamic';

export async function GET(request) {
  const refused = refuseForeign(request);
  if (refused) return refused;
  const connected = await engineHealthy();
  return json({ ok: true, engine: connected ? 'connected' : 'unavailable' });
}
