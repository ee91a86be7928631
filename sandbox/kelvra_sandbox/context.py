"""What the request handlers share: storage, the media side and the sandbox's own addresses."""
from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING

from aiohttp import web

from .database import Database
from .errors import not_found

if TYPE_CHECKING:
    from .media import MediaService


@dataclass
class SandboxContext:
    database: Database
    media: "MediaService"
    base_url: str  # "http://127.0.0.1:<port>/"

    def llm_websocket_url(self, llm_id: str) -> str:
        return llm_websocket_url(self.base_url, llm_id)


def llm_websocket_url(base_url: str, llm_id: str) -> str:
    """Where an LLM configuration of the sandbox is reached; agents refer to it by this URL."""
    return "ws" + base_url.removeprefix("http") + "llm-websocket/" + llm_id


CONTEXT = web.AppKey("sandbox_context", SandboxContext)


def context_of(request: web.Request) -> SandboxContext:
    return request.app[CONTEXT]


def stored_list_response(request: web.Request, kind: str) -> web.Response:
    """Every stored record of `kind`, as the list routes answer."""
    return web.Response(body=context_of(request).database.list_json(kind), content_type="application/json")


def stored_record(request: web.Request, kind: str, path_key: str, label: str) -> tuple[str, dict]:
    """The stored record of `kind` named by the path segment `path_key`, with
    its id; a 404 naming it as `label` when there is none."""
    record_id = request.match_info[path_key]
    record = context_of(request).database.get(kind, record_id)
    if record is None:
        raise not_found(label, record_id)
    return record_id, record


def delete_stored_record(request: web.Request, kind: str, path_key: str, label: str) -> web.Response:
    """Deletes the record of `kind` named by the path segment `path_key`: 204,
    or a 404 naming it as `label` when there is none."""
    record_id = request.match_info[path_key]
    if not context_of(request).database.delete(kind, record_id):
        raise not_found(label, record_id)
    return web.Response(status=204)
