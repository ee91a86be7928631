"""The voice catalogue (get-all-voices) and the avatars and spoken previews it links to."""
from __future__ import annotations

import urllib.parse

from aiohttp import web

from .. import database
from ..avatars import avatar_png
from ..context import context_of
from ..errors import not_found
from ..previews import PreviewCache

routes = web.RouteTableDef()
PUBLIC_PREFIX = "/voices/"
PREVIEWS = web.AppKey("voice_previews", PreviewCache)


def _voice_urls(base_url: str, voice_id: str) -> dict[str, str]:
    folder = f"{base_url}voices/{urllib.parse.quote(voice_id, safe='')}/"
    return {"previewVoiceUrl": folder + "preview.wav", "avatarUrl": folder + "avatar.png"}


@routes.get("/get-all-voices")
async def get_all_voices(request: web.Request) -> web.Response:
    context = context_of(request)
    return web.json_response([{**voice, **_voice_urls(context.base_url, voice["voiceId"])}
                              for voice in context.database.list(database.VOICE)])


def _stored_voice(request: web.Request) -> dict:
    voice_id = request.match_info["voice_id"]
    voice = context_of(request).database.get(database.VOICE, voice_id)
    if voice is None:
        raise not_found("voice", voice_id)
    return voice


@routes.get(PUBLIC_PREFIX + "{voice_id}/avatar.png")
async def voice_avatar(request: web.Request) -> web.Response:
    voice = _stored_voice(request)
    return web.Response(body=avatar_png(voice["voiceId"]), content_type="image/png",
                        headers={"Cache-Control": "max-age=86400"})


@routes.get(PUBLIC_PREFIX + "{voice_id}/preview.wav")
async def voice_preview(request: web.Request) -> web.FileResponse:
    voice = _stored_voice(request)
    path = await request.app[PREVIEWS].preview_wav(voice)
    return web.FileResponse(path, headers={"Content-Type": "audio/wav", "Cache-Control": "max-age=86400"})
