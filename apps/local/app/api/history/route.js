import { listPseudonymizations } from '../../../lib/db.js';
import { json, limitParam, refuseForeign } from '../../../lib/http.js';

export const dynamic = 'force-dynamic';

export async function GET(request) {
  const refused = refuseForeign(request);
  if (refused) return refused;
  try {
    return json({ items: await listPseudonymizations(limitParam(request)) });
  } catch (err) {
    return json({ error: err.message }, 500);
  }
}
