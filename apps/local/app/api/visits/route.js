import { addVisit, listVisits } from '../../../lib/db.js';
import { json, limitParam, readJson, refuseForeign } from '../../../lib/http.js';

export const dynamic = 'force-dynamic';

export async function POST(request) {
  const refused = refuseForeign(request);
  if (refused) return refused;
  const body = await readJson(request);
  const path = body?.path ?? '/';
  if (typeof path !== 'string' || !path.startsWith('/') || path.length > 2048) {
    return json({ error: 'path must be an absolute URL path' }, 400);
  }
  try {
    return json(await addVisit(path), 201);
  } catch (err) {
    return json({ error: err.message }, 500);
  }
}

export async function GET(request) {
  const refused = refuseForeign(request);
  if (refused) return refused;
  try {
    return json(await listVisits(limitParam(request)));
  } catch (err) {
    return json({ error: err.message }, 500);
  }
}
