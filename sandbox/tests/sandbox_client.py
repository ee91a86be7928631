"""A small HTTP client for tests: real requests over loopback sockets, raw paths as given."""
from __future__ import annotations

import http.client
import json
import urllib.parse
from dataclasses import dataclass

_DEFAULT_KEY = object()
CONTROL_TOKEN_HEADER = "X-Control-Token"


@dataclass
class Reply:
    status: int
    headers: http.client.HTTPMessage
    body: bytes

    def json(self):
        return json.loads(self.body)

    @property
    def error_message(self) -> str:
        return self.json()["error_message"]


class ApiClient:
    def __init__(self, base_url: str, api_key: str, control_token: str = "", timeout_s: float = 15.0) -> None:
        parsed = urllib.parse.urlsplit(base_url)
        self.base_url = base_url
        self.host, self.port = parsed.hostname, parsed.port
        self.api_key = api_key
        self.control_token = control_token
        self.timeout_s = timeout_s

    def connection(self, timeout_s: float | None = None) -> http.client.HTTPConnection:
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout_s or self.timeout_s)

    def request(self, method: str, path: str, body=None, *, key=_DEFAULT_KEY, raw_body: bytes | None = None,
                headers: dict[str, str] | None = None, timeout_s: float | None = None) -> Reply:
        """path is relative to the base URL and sent as it is (already percent-encoded)."""
        all_headers = dict(headers or {})
        key = self.api_key if key is _DEFAULT_KEY else key
        if key is not None:
            all_headers["Authorization"] = f"Bearer {key}".encode("utf-8")
        if body is not None:
            raw_body = json.dumps(body).encode("utf-8")
        if raw_body is not None:
            all_headers.setdefault("Content-Type", "application/json")
        connection = self.connection(timeout_s)
        try:
            connection.request(method, "/" + path, body=raw_body, headers=all_headers)
            response = connection.getresponse()
            return Reply(response.status, response.headers, response.read())
        finally:
            connection.close()

    def get(self, path: str, **options) -> Reply:
        return self.request("GET", path, **options)

    def post(self, path: str, body=None, **options) -> Reply:
        return self.request("POST", path, body, **options)

    def patch(self, path: str, body=None, **options) -> Reply:
        return self.request("PATCH", path, body, **options)

    def delete(self, path: str, **options) -> Reply:
        return self.request("DELETE", path, **options)

    def ok(self, method: str, path: str, body=None):
        """The decoded body of a request that must succeed."""
        reply = self.request(method, path, body)
        assert 200 <= reply.status < 300, (reply.status, reply.body)
        return reply.json() if reply.body else None

    def control(self, method: str, path: str, body=None, *, token: str | None = None) -> Reply:
        return self.request(method, "_control/" + path, body, key=None,
                            headers={CONTROL_TOKEN_HEADER: self.control_token if token is None else token})

    def add_fault(self, **fault) -> None:
        reply = self.control("POST", "faults", fault)
        assert reply.status == 201, reply.body

    def clear_faults(self) -> None:
        assert self.control("DELETE", "faults").status == 204
