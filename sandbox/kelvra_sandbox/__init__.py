"""Local stand-in for the Kelvra platform: its REST API, voice catalogue and web calls."""
