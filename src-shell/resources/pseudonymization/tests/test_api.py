import pytest

pytest.importorskip("httpx")  # FastAPI's TestClient is built on httpx

from fastapi.testclient import TestClient  # noqa: E402

from main import SessionStore, create_app  # noqa: E402


@pytest.fixture
def client():
    return TestClient(create_app(max_sessions=2))


def test_health(client):
    r = client.get("/health")
    assert r.status_code == 200
    assert r.json() == {"status": "ok"}


def test_pseudonymize_and_back(client):
    r = client.post("/pseudonymize", json={"text": "Mail ann@example.com or 030 1234567"})
    assert r.status_code == 200
    body = r.json()
    assert body["text"] == "Mail <EMAIL_1> or <PHONE_1>"
    assert body["mapping"] == {"<EMAIL_1>": "ann@example.com", "<PHONE_1>": "030 1234567"}
    sid = body["session_id"]

    again = client.post("/pseudonymize", json={"text": "ann@example.com", "session_id": sid}).json()
    assert again == {"text": "<EMAIL_1>", "mapping": {"<EMAIL_1>": "ann@example.com"}, "session_id": sid}

    back = client.post("/depseudonymize", json={"text": "Reply to <EMAIL_1>", "session_id": sid})
    assert back.status_code == 200
    assert back.json() == {"text": "Reply to ann@example.com"}


@pytest.mark.parametrize(
    "path,payload,status",
    [
        ("/depseudonymize", {"text": "x", "session_id": "never-seen"}, 404),
        ("/depseudonymize", {"text": "x"}, 422),
        ("/pseudonymize", {"session_id": "abc"}, 422),
        ("/pseudonymize", {"text": "x", "session_id": "../etc"}, 422),
        ("/pseudonymize", {"text": "x", "session_id": "a" * 65}, 422),
    ],
)
def test_rejects(client, path, payload, status):
    assert client.post(path, json=payload).status_code == status


def test_oldest_session_is_evicted(client):
    for sid in ("a", "b"):
        client.post("/pseudonymize", json={"text": "x@y.org", "session_id": sid})
    client.post("/depseudonymize", json={"text": "", "session_id": "a"})  # "a" is now the newest
    client.post("/pseudonymize", json={"text": "", "session_id": "c"})
    status = {sid: client.post("/depseudonymize", json={"text": "", "session_id": sid}).status_code for sid in "abc"}
    assert status == {"a": 200, "b": 404, "c": 200}


def test_store_needs_room():
    with pytest.raises(ValueError):
        SessionStore(0)
