"""Request middlewares: platform-style error bodies and the API key check."""
from __future__ import annotations

import hmac
import logging

from aiohttp import web

from .errors import ApiError, error_response

log = logging.getLogger(__name__)

# Served without the API key: voice media, the update feed, call recordings (whose
# addresses only the calls' records give out), the dashboard page and the
# test-control endpoint (which checks its own token).
PUBLIC_PREFIXES = ("/voices/", "/updates/", "/recordings/", "/dashboard/", "/_control/")
_BEARER = "Bearer "


@web.middleware
async def error_bodies(request: web.Request, handler) -> web.StreamResponse:
    try:
        return await handler(request)
    except ApiError as error:
        return error_response(error.status, error.message)
    except web.HTTPException as error:
        if error.status < 400:
            raise
        headers = {name: value for name, value in error.headers.items() if name.lower() == "allow"}
        return error_response(error.status, error.reason, headers)
    except Exception:
        log.exception("%s %s failed", request.method, request.rel_url.raw_path)
        return error_response(500, "internal error of the sandbox")


def api_key_check(api_key: str):
    expected = api_key.encode("utf-8")

    @web.middleware
    async def check(request: web.Request, handler) -> web.StreamResponse:
        if request.rel_url.raw_path.startswith(PUBLIC_PREFIXES):
            return await handler(request)
        authorization = request.headers.get("Authorization", "")
        if not authorization.startswith(_BEARER) or not authorization.removeprefix(_BEARER):
            raise ApiError(401, "missing API key: send Authorization: Bearer <key>")
        # Header text arrives with undecodable bytes kept as surrogates; they must not break the check.
        sent = authorization.removeprefix(_BEARER).encode("utf-8", "surrogateescape")
        if not hmac.compare_digest(sent, expected):
            raise ApiError(401, "invalid API key")
        return await handler(request)

    return check

