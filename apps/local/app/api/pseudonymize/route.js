import { addPseudonymization } from '../../../lib/db.js';
import { EngineUnavailable, pseudonymize } from '../../../lib/engine.js';
import { json, readJson, refuseForeign } from '../../../lib/http.js';

export const dynamic = 'force-dynamic';

const MAX_CHARS = 1_000_000;
const SESSION_ID = /^[A-Za-z0-9_-]{1,64}$/;

export async function POST(request) {
  const refused = refuseForeign(request);
  if (refused) return refused;
  const body = await readJson(request);
  const text = body?.text;
  if (typeof text !== 'string' || text.length === 0) {
    return json({ error: 'expected a JSON body with a non-empty "text"' }, 400);
  }
  if (text.length > MAX_CHARS) {
    return json({ error: `text is longer than ${MAX_CHARS} characters` }, 413);
  }
  const sessionId = body.session_id;
  if (sessionId !== undefined && sessionId !== null && !(typeof sessionId === 'string' && SESSION_ID.test(sessionId))) {
    return json({ error: 'session_id must be 1-64 characters of A-Z a-z 0-9 _ -' }, 400);
  }

  let result;
  try {
    result = await pseudonymize(text, sessionId || undefined);
  } catch (err) {
    if (err instanceof EngineUnavailable) {
      return json({ error: 'privacy engine unavailable', detail: err.message }, 503);
    }
    return json({ error: err.message }, err.status || 502);
  }

  const reply = { text: result.text, mapping: result.mapping ?? {}, session_id: result.session_id };
  try {
    await addPseudonymization({
      sessionId: reply.session_id,
      original: text,
      pseudonymized: reply.text,
      mapping: reply.mapping,
    });
  } catch (err) {
    console.error('pseudonymize: could not store the history row:', err);
    return json({ error: `could not store the result: ${err.message}` }, 500);
  }
  return json(reply);
}
