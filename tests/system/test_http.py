"""The HTTP API from host clients, which arrive as Wi-Fi clients: the access matrix, the version
check, the access route across restarts, the home page and the API reference."""
import json
import subprocess

import pytest

from http_client import ROOT, access_json, http_boot, request, ws_upgrade_status  # noqa: F401

CORS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, PUT, DELETE",
    "Access-Control-Allow-Headers": "*",
}


def curl(port, path, *args):
    """(status, body) of one curl request."""
    out = subprocess.run(
        ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", *args, f"http://127.0.0.1:{port}{path}"],
        check=True, capture_output=True, text=True, timeout=20).stdout
    body, _, status = out.rpartition("\n")
    return int(status), body


# (name, curl arguments or None for a websocket upgrade with `path`, path)
REQUESTS = [
    ("plain", (), "/api/version"),
    ("right key", ("-H", "X-API-Token: s3cret"), "/api/version"),
    ("wrong key", ("-H", "X-API-Token: S3cret"), "/api/version"),
    ("key in query only", (), "/api/version?x-api-token=s3cret"),
    ("upgrade with key in query", None, "/api/version?x-api-token=s3cret"),
    ("upgrade with wrong key", None, "/api/version?x-api-token=s3cre"),
    ("pre-flight", ("-X", "OPTIONS"), "/api/version"),
    ("home page", (), "/"),
]
MODES = [
    ("disabled", access_json(0, "s3cret"), [403, 403, 403, 403, 403, 403, 403, 200]),
    ("enabled", access_json(1, "s3cret"), [200, 200, 200, 200, 200, 200, 200, 200]),
    ("key", access_json(2, "s3cret"), [403, 200, 403, 403, 200, 403, 403, 200]),
    ("enabled without a valid key", access_json(1, "abc"), [403] * 7 + [200]),
    ("unreadable file", "{nonsense", [403] * 7 + [200]),
]


@pytest.mark.parametrize("mode,access,expected", MODES, ids=[m[0] for m in MODES])
def test_access_matrix(http_boot, mode, access, expected):
    _, port = http_boot(access)
    for (name, args, path), status in zip(REQUESTS, expected):
        if args is None:
            got = ws_upgrade_status(port, path)
        else:
            got, body = curl(port, path, *args)
            if got == 403:
                assert body == '{"error":"Forbidden"}\n', name
        assert got == status, (mode, name)


def test_websocket_query_key_for_every_length(http_boot):
    sim = None
    for key in ["abcd", "abcde", "abcdef", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghij"]:
        if sim:
            sim.stop()
        sim, port = http_boot(access_json(2, key))
        assert ws_upgrade_status(port, "/api/version?x-api-token=" + key) == 200, key
        assert ws_upgrade_status(port, "/api/version?x-api-token=" + key[:-1]) == 403, key
        assert curl(port, "/api/version?x-api-token=" + key)[0] == 403, key


VERSION_CASES = [
    ("/api/access", "4", 200, None),
    ("/api/access", "4.99.7", 200, None),
    ("/api/access", "5.0.0", 405, '{"error":"Incompatible API version"}\n'),
    ("/api/access", "x.1", 400, '{"error":"Bad Request"}\n'),
    ("/api/access", "", 400, '{"error":"Bad Request"}\n'),
    ("/api/version", "5.0.0", 200, '{"api_semver":"4.1.0"}\n'),
    ("/api/version", "x.1", 200, None),
    ("/api/version", "", 200, None),
]


def test_version_check(http_boot):
    _, port = http_boot(access_json(1, "k3y4"))
    for path, value, status, body in VERSION_CASES:
        # "X-API-Sem-Ver;" makes curl send the header with an empty value.
        header = f"X-API-Sem-Ver: {value}" if value else "X-API-Sem-Ver;"
        got, text = curl(port, path, "-H", header)
        assert got == status, (path, value)
        if body is not None:
            assert text == body, (path, value)


def test_reply_format_and_fall_through(http_boot):
    _, port = http_boot(access_json(1, "k3y4"))
    reply = request(port, "GET", "/api/version")
    assert reply.status == 200
    assert reply.body == '{"api_semver":"4.1.0"}\n'
    for key, value in CORS.items():
        assert reply.header(key) == value
    assert reply.header("Content-Type") == "application/json"
    assert request(port, "GET", "/api/version/x").status == 404
    assert request(port, "GET", "/api/nowhere").status == 404
    reply = request(port, "POST", "/api/nowhere")
    assert (reply.status, reply.body) == (400, '{"error":"Bad Request"}\n')
    preflight = request(port, "OPTIONS", "/api/anything")
    assert (preflight.status, preflight.body) == (200, "")
    assert preflight.header("Content-Type") is None
    assert preflight.header("Access-Control-Allow-Methods") == CORS["Access-Control-Allow-Methods"]


def test_access_route_and_restarts(http_boot):
    sim, port = http_boot(access_json(1, "k3y4"))
    assert json.loads(curl(port, "/api/access")[1]) == {"mode": "enabled", "key_valid": True}
    # Bad updates change nothing.
    for query in ["", "?mode=key", "?mode=key&key=abc", "?mode=open", "?mode=enabled&key=abcdefghijk"]:
        assert curl(port, "/api/access" + query, "-X", "POST")[0] == 400, query
    assert curl(port, "/api/version")[0] == 200
    # Key mode: effective for the very next request.
    status, body = curl(port, "/api/access?mode=key&key=n3wkey", "-X", "POST")
    assert (status, body) == (200, '{"result":"OK"}\n')
    assert curl(port, "/api/version")[0] == 403
    assert curl(port, "/api/version", "-H", "X-API-Token: k3y4")[0] == 403
    assert curl(port, "/api/version", "-H", "X-API-Token: n3wkey")[0] == 200
    # ...and stored with its valid key: it survives a restart.
    sim.stop()
    sim, port = http_boot()
    assert curl(port, "/api/version")[0] == 403
    assert json.loads(curl(port, "/api/access", "-H", "X-API-Token: n3wkey")[1]) == {
        "mode": "key", "key_valid": True}
    status, _ = curl(port, "/api/access?mode=enabled", "-X", "POST", "-H", "X-API-Token: n3wkey")
    assert status == 200
    assert curl(port, "/api/version")[0] == 200
    sim.stop()
    # Enabled with a stored key survives; enabled without one does not.
    sim, port = http_boot()
    assert curl(port, "/api/version")[0] == 200
    sim.stop()
    sim, port = http_boot(access_json(1))
    assert curl(port, "/api/version")[0] == 403


def test_home_page_and_api_reference(http_boot):
    _, port = http_boot()
    status, page = curl(port, "/")
    assert status == 200
    assert "<title>Dravik</title>" in page
    assert 'href="openapi.yaml"' in page and "/api/version" in page
    reply = request(port, "GET", "/index.html")
    assert reply.header("Content-Type") == "text/html; charset=utf-8"
    assert reply.header("Access-Control-Allow-Origin") == "*"
    assert request(port, "GET", "/style.css").header("Content-Type").startswith("text/css")
    status, document = curl(port, "/openapi.yaml")
    assert status == 200
    assert document == (ROOT / "docs" / "api" / "openapi.yaml").read_text()
    assert curl(port, "/nothing.html")[0] == 404
