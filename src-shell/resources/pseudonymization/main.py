"""Local privacy engine: replaces personal data in text with placeholders.

Started by the desktop shell as

    python -m uvicorn main:app --host 127.0.0.1 --port PORT

from this directory. It listens on loopback only and keeps everything in
memory: sessions (the placeholder tables) live as long as the process, and
only the most recently used ones are kept.

    GET  /health          -> {"status": "ok"}
    POST /pseudonymize    {text, session_id?}  -> {text, mapping, session_id}
    POST /depseudonymize  {text, session_id}   -> {text}
"""

from __future__ import annotations

import os
import re
import secrets
import threading
from collections import OrderedDict
from typing import Dict, Optional

from fastapi import FastAPI, HTTPException
from pydantic import BaseModel, Field

from pseudonymizer import Session, depseudonymize, pseudonymize

MAX_TEXT_CHARS = 1_000_000
MAX_SESSIONS = int(os.environ.get("PSEUDONYMIZATION_MAX_SESSIONS", "1000"))

_SESSION_ID_RE = re.compile(r"[A-Za-z0-9_-]{1,64}")


class SessionStore:
    """The most recently used sessions, oldest evicted first."""

    def __init__(self, capacity: int) -> None:
        if capacity < 1:
            raise ValueError("capacity must be at least 1")
        self._capacity = capacity
        self._sessions: "OrderedDict[str, Session]" = OrderedDict()
        self.lock = threading.Lock()

    def __len__(self) -> int:
        return len(self._sessions)

    def __contains__(self, session_id: str) -> bool:
        return session_id in self._sessions

    def get(self, session_id: str) -> Optional[Session]:
        session = self._sessions.get(session_id)
        if session is not None:
            self._sessions.move_to_end(session_id)
        return session

    def get_or_create(self, session_id: str) -> Session:
        session = self.get(session_id)
        if session is None:
            session = self._sessions[session_id] = Session()
            while len(self._sessions) > self._capacity:
                self._sessions.popitem(last=False)
        return session


class PseudonymizeRequest(BaseModel):
    text: str = Field(..., max_length=MAX_TEXT_CHARS)
    session_id: Optional[str] = None


class PseudonymizeResponse(BaseModel):
    text: str
    mapping: Dict[str, str]
    session_id: str


class DepseudonymizeRequest(BaseModel):
    text: str = Field(..., max_length=MAX_TEXT_CHARS)
    session_id: str


class DepseudonymizeResponse(BaseModel):
    text: str


def _check_session_id(session_id: str) -> None:
    if not _SESSION_ID_RE.fullmatch(session_id):
        raise HTTPException(status_code=422, detail="session_id must be 1-64 characters of A-Z a-z 0-9 _ -")


def create_app(max_sessions: int = MAX_SESSIONS) -> FastAPI:
    api = FastAPI(title="Tessaryn privacy engine", docs_url=None, redoc_url=None, openapi_url=None)
    store = SessionStore(max_sessions)
    api.state.sessions = store

    @api.get("/health")
    def health() -> Dict[str, str]:
        return {"status": "ok"}

    @api.post("/pseudonymize", response_model=PseudonymizeResponse)
    def pseudonymize_text(req: PseudonymizeRequest) -> PseudonymizeResponse:
        session_id = req.session_id or secrets.token_hex(16)
        _check_session_id(session_id)
        with store.lock:
            session = store.get_or_create(session_id)
            text, mapping = pseudonymize(req.text, session)
        return PseudonymizeResponse(text=text, mapping=mapping, session_id=session_id)

    @api.post("/depseudonymize", response_model=DepseudonymizeResponse)
    def depseudonymize_text(req: DepseudonymizeRequest) -> DepseudonymizeResponse:
        _check_session_id(req.session_id)
        with store.lock:
            session = store.get(req.session_id)
            if session is None:
                raise HTTPException(status_code=404, detail="unknown or expired session")
            text = depseudonymize(req.text, session)
        return DepseudonymizeResponse(text=text)

    return api


app = create_app()
