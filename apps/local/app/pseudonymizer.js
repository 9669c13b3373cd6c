'use client';

import { Fragment, useCallback, useEffect, useState } from 'react';

const HEALTH_INTERVAL_MS = 5000;
const PLACEHOLDER = /(<[A-Z]+_\d+>)/;

// Recorded once per page load, also under React's development double-mount.
let visitRecorded = false;

async function getJson(url, init) {
  const res = await fetch(url, { cache: 'no-store', ...init });
  const body = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(body.error || `${res.status} ${res.statusText}`);
  return body;
}

function kindOf(placeholder) {
  return placeholder.slice(1, placeholder.lastIndexOf('_')).toLowerCase();
}

function Highlighted({ text }) {
  return text.split(PLACEHOLDER).map((part, i) =>
    i % 2 === 1 ? (
      <mark key={i} className={`ph ph-${kindOf(part)}`}>
        {part}
      </mark>
    ) : (
      <Fragment key={i}>{part}</Fragment>
    ),
  );
}

function StatusBadge({ engine }) {
  const label = {
    checking: 'Checking privacy engine…',
    connected: 'Privacy engine connected',
    unavailable: 'Privacy engine unavailable',
  }[engine];
  return (
    <span className={`badge badge-${engine}`} role="status" data-engine={engine}>
      <span className="dot" aria-hidden="true" />
      {label}
    </span>
  );
}

function formatTime(iso) {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
}

export default function Pseudonymizer() {
  const [engine, setEngine] = useState('checking');
  const [input, setInput] = useState('');
  const [result, setResult] = useState(null);
  const [sessionId, setSessionId] = useState(null);
  const [history, setHistory] = useState([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [copied, setCopied] = useState(false);

  const refreshHistory = useCallback(async () => {
    try {
      setHistory((await getJson('/api/history?limit=50')).items);
    } catch (err) {
      setError(`Could not load the history: ${err.message}`);
    }
  }, []);

  useEffect(() => {
    if (!visitRecorded) {
      visitRecorded = true;
      getJson('/api/visits', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ path: window.location.pathname }),
      }).catch((err) => console.error('recording the visit failed:', err));
    }

    let alive = true;
    const check = async () => {
      try {
        const { engine: state } = await getJson('/api/health');
        if (alive) setEngine(state === 'connected' ? 'connected' : 'unavailable');
      } catch {
        if (alive) setEngine('unavailable');
      }
    };
    check();
    refreshHistory();
    const timer = setInterval(check, HEALTH_INTERVAL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [refreshHistory]);

  const submit = async (event) => {
    event?.preventDefault();
    if (!input.trim() || busy) return;
    setBusy(true);
    setError(null);
    try {
      const body = await getJson('/api/pseudonymize', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(sessionId ? { text: input, session_id: sessionId } : { text: input }),
      });
      setResult({ original: input, ...body });
      setSessionId(body.session_id);
      setEngine('connected');
      refreshHistory();
    } catch (err) {
      setError(err.message);
      if (/unavailable/i.test(err.message)) setEngine('unavailable');
    } finally {
      setBusy(false);
    }
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(result.text);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch {
      setError('Copying is not allowed here; select the text instead.');
    }
  };

  const mapping = result ? Object.entries(result.mapping) : [];
  const unavailable = engine === 'unavailable';

  return (
    <main className="shell">
      <header className="top">
        <div>
          <h1>Pseudonymize</h1>
          <p className="sub">Personal data is replaced by placeholders on this machine. Nothing leaves it.</p>
        </div>
        <StatusBadge engine={engine} />
      </header>

      {unavailable && (
        <div className="notice" role="alert">
          The privacy engine is not running, so text cannot be pseudonymized right now. Your history
          below is still available.
        </div>
      )}

      <form className="card" onSubmit={submit}>
        <label htmlFor="input" className="label">
          Text
        </label>
        <textarea
          id="input"
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) submit(e);
          }}
          placeholder="Paste or type text with names, e-mail addresses, phone numbers, IBANs, IP addresses or links…"
          rows={8}
          spellCheck={false}
        />
        <div className="actions">
          <span className="hint">Ctrl+Enter</span>
          {sessionId && (
            <button type="button" className="ghost" onClick={() => setSessionId(null)} title="Placeholders start again from 1">
              New session
            </button>
          )}
          <button type="submit" disabled={busy || !input.trim() || unavailable}>
            {busy ? 'Working…' : 'Pseudonymize'}
          </button>
        </div>
        {error && <p className="error">{error}</p>}
      </form>

      {result && (
        <section className="card" aria-label="Result">
          <div className="card-head">
            <h2>Result</h2>
            <button type="button" className="ghost" onClick={copy}>
              {copied ? 'Copied' : 'Copy'}
            </button>
          </div>
          <pre className="output" data-testid="output">
            <Highlighted text={result.text} />
          </pre>
          <h3>Replacements</h3>
          {mapping.length === 0 ? (
            <p className="muted">No personal data found.</p>
          ) : (
            <table className="mapping">
              <thead>
                <tr>
                  <th>Placeholder</th>
                  <th>Original</th>
                </tr>
              </thead>
              <tbody>
                {mapping.map(([placeholder, original]) => (
                  <tr key={placeholder}>
                    <td>
                      <mark className={`ph ph-${kindOf(placeholder)}`}>{placeholder}</mark>
                    </td>
                    <td className="original">{original}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      )}

      <section className="card" aria-label="History">
        <div className="card-head">
          <h2>History</h2>
          <span className="muted">{history.length ? `${history.length} most recent` : ''}</span>
        </div>
        {history.length === 0 ? (
          <p className="muted">Nothing pseudonymized yet.</p>
        ) : (
          <ul className="history">
            {history.map((item) => (
              <li key={item.id}>
                <button type="button" className="history-item" onClick={() => setResult(item)}>
                  <span className="when">{formatTime(item.created_at)}</span>
                  <span className="count">{Object.keys(item.mapping).length} replaced</span>
                  <span className="preview">{item.text}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </main>
  );
}
