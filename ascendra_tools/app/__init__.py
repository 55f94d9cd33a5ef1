"""`ascendra app`: the local web page that answers the player's questions as
the settings change (extra `app`: Starlette served by uvicorn)."""
