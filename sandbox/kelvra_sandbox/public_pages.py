"""Pages served without the API key: the update feed, call recordings and the dashboard's API key page."""
from __future__ import annotations

import html
from dataclasses import dataclass

from aiohttp import web

from .context import context_of
from .recordings import recording_path, scripted_recording

routes = web.RouteTableDef()


@dataclass
class UpdateFeed:
    """What the update feed announces; tests change it through the control endpoint."""
    version: str = "1.0.0"
    release_notes: str = "Bug fixes and improvements."


UPDATE_FEED = web.AppKey("update_feed", UpdateFeed)
API_KEY_FILE_HINT = web.AppKey("api_key_file_hint", str)


@routes.get("/updates/feed.json")
async def update_feed(request: web.Request) -> web.Response:
    feed = request.app[UPDATE_FEED]
    base_url = context_of(request).base_url
    return web.json_response({
        "version": feed.version,
        "download_url": f"{base_url}updates/quillet-{feed.version}.html",
        "release_notes": feed.release_notes,
    })


@routes.get("/updates/quillet-{version}.html")
async def download_page(request: web.Request) -> web.Response:
    feed = request.app[UPDATE_FEED]
    if request.match_info["version"] != feed.version:
        raise web.HTTPNotFound()
    version = html.escape(feed.version)
    return web.Response(content_type="text/html", text=_page(
        f"Quillet {version}",
        f"<p>This is the download page of Quillet {version} on the local sandbox. "
        f"The sandbox announces versions for trying the update check; it has no installers.</p>"
        f"<p>{html.escape(feed.release_notes)}</p>"))


@routes.get("/recordings/{call_id}.wav")
async def recording(request: web.Request) -> web.Response:
    """A call's recording: the one made during the call, else, for a seeded call whose record
    gives a recording address, one made from its word timings."""
    context = context_of(request)
    call_id = request.match_info["call_id"]
    path = recording_path(context.media.recordings_dir, call_id)
    if path is None:
        raise web.HTTPNotFound()
    if path.exists():
        return web.Response(body=path.read_bytes(), content_type="audio/wav")
    call = context.database.get_call(call_id)
    if call is None or "recording_url" not in call or not call.get("transcript_object"):
        raise web.HTTPNotFound()
    return web.Response(body=scripted_recording(call), content_type="audio/wav")


@routes.get("/dashboard/apiKeys")
async def api_keys_page(request: web.Request) -> web.Response:
    key_file = html.escape(request.app[API_KEY_FILE_HINT])
    return web.Response(content_type="text/html", text=_page(
        "API keys",
        "<p>The local sandbox has one API key. It is printed when the sandbox starts:</p>"
        "<pre>eval \"$(scripts/sandbox start)\"\necho \"$KELVRA_API_KEY\"</pre>"
        f"<p>It is also kept, readable by its owner only, in <code>{key_file}</code>.</p>"
        "<p>Paste the key into Quillet's settings window.</p>"))


def _page(title: str, body: str) -> str:
    return (f"<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{title} - Kelvra sandbox</title>"
            "<style>body{font-family:sans-serif;max-width:40em;margin:3em auto;line-height:1.5}"
            "pre{background:#f2f2f2;padding:1em}</style></head>"
            f"<body><h1>{title}</h1>{body}</body></html>")
