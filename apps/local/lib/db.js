// SQLite storage at DB_PATH through Bun's built-in driver.
//
// The server runs under Bun, but `next build` runs under Node and must never
// load this driver: it is only imported lazily, from request handlers, and
// hidden from the bundler so that it stays a runtime import.
import fs from 'node:fs';
import path from 'node:path';

const SCHEMA = `
  CREATE TABLE IF NOT EXISTS visits (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
  );
  CREATE TABLE IF NOT EXISTS pseudonymizations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    original TEXT NOT NULL,
    pseudonymized TEXT NOT NULL,
    mapping TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
  );
  CREATE INDEX IF NOT EXISTS pseudonymizations_created
    ON pseudonymizations (created_at DESC, id DESC);
`;

let opening = null;

async function open() {
  if (!process.versions.bun) {
    throw new Error('the database needs the Bun runtime (bun server.js)');
  }
  const { Database } = await import(/* webpackIgnore: true */ /* turbopackIgnore: true */ 'bun:sqlite');
  const file = process.env.DB_PATH || ':memory:';
  if (file !== ':memory:') {
    // A runtime path: keep the build's file tracer from following it.
    fs.mkdirSync(path.dirname(path.resolve(/* turbopackIgnore: true */ file)), { recursive: true });
  }
  const db = new Database(file, { create: true, strict: true });
  // Other processes (backups, the shell's checks) may read the file while
  // the app writes: wait for their locks instead of failing.
  db.exec('PRAGMA busy_timeout = 5000');
  db.exec(SCHEMA);
  return db;
}

export function database() {
  if (!opening) {
    opening = open().catch((err) => {
      opening = null; // try again on the next request
      throw err;
    });
  }
  return opening;
}

export async function addVisit(visitPath) {
  const db = await database();
  return db
    .query('INSERT INTO visits (path) VALUES ($path) RETURNING id, path, created_at')
    .get({ path: visitPath });
}

export async function listVisits(limit) {
  const db = await database();
  const items = db
    .query('SELECT id, path, created_at FROM visits ORDER BY id DESC LIMIT $limit')
    .all({ limit });
  const { count } = db.query('SELECT COUNT(*) AS count FROM visits').get();
  return { items, count };
}

export async function addPseudonymization({ sessionId, original, pseudonymized, mapping }) {
  const db = await database();
  return db
    .query(
      `INSERT INTO pseudonymizations (session_id, original, pseudonymized, mapping)
       VALUES ($sessionId, $original, $pseudonymized, $mapping)
       RETURNING id, created_at`,
    )
    .get({ sessionId, original, pseudonymized, mapping: JSON.stringify(mapping) });
}

export async function listPseudonymizations(limit) {
  const db = await database();
  return db
    .query(
      `SELECT id, session_id, original, pseudonymized, mapping, created_at
       FROM pseudonymizations ORDER BY id DESC LIMIT $limit`,
    )
    .all({ limit })
    .map((row) => ({
      id: row.id,
      created_at: row.created_at,
      session_id: row.session_id,
      original: row.original,
      text: row.pseudonymized,
      mapping: JSON.parse(row.mapping),
    }));
}
