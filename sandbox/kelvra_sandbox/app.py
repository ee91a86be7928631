"""The sandbox's web application: the platform's REST API plus its public pages and test control."""
from __future__ import annotations

from aiohttp import web

from . import control, public_pages
from .api import agents, calls, llms, phone_numbers, voices, web_calls
from .context import CONTEXT, SandboxContext
from .faults import FaultRegistry
from .middlewares import api_key_check, error_bodies
from .previews import PreviewCache


def build_app(context: SandboxContext, *, api_key: str, control_token: str, api_key_file_hint: str,
              previews: PreviewCache, faults: FaultRegistry) -> web.Application:
    app = web.Application(middlewares=[error_bodies, api_key_check(api_key), faults.middleware()])
    app[CONTEXT] = context
    app[voices.PREVIEWS] = previews
    app[control.FAULTS] = faults
    app[control.CONTROL_TOKEN] = control_token
    app[public_pages.UPDATE_FEED] = public_pages.UpdateFeed()
    app[public_pages.API_KEY_FILE_HINT] = api_key_file_hint
    for module in (agents, llms, calls, web_calls, voices, phone_numbers, public_pages, control):
        app.router.add_routes(module.routes)

    async def release_held_requests(_: web.Application) -> None:
        faults.shut_down()

    app.on_shutdown.append(release_held_requests)
    return app
