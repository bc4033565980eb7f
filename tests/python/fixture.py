"""What the binding's tests share: the source tree, and worldsim on free ports
with its viewer's JSON API."""

import json
import os
import subprocess
import urllib.request

SOURCE = os.environ.get("WORLDLINK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BINDING = os.path.join(SOURCE, "bindings", "python")


def start_worldsim(cleanup, *arguments):
    """Starts worldsim with its ports chosen by the system; cleanup(function,
    *arguments) is called to end it. Returns the universe and viewer ports."""
    worldsim = subprocess.Popen([os.environ["WORLDSIM"], "--port", "0", "--viewer-port", "0", *arguments],
                                stdout=subprocess.PIPE, text=True)
    cleanup(worldsim.wait, 10)
    cleanup(worldsim.terminate)
    words = worldsim.stdout.readline().split()
    if words[:1] != ["universe"]:
        raise RuntimeError(f"worldsim said {words}")
    return int(words[1].rsplit(":", 1)[1]), int(words[3].rstrip("/").rsplit(":", 1)[1])


def request(viewer, path, body=None):
    """GET the viewer's path, or POST it the body as JSON; the answer's JSON."""
    data = None if body is None else json.dumps(body).encode()
    asked = urllib.request.Request(f"http://127.0.0.1:{viewer}{path}", data=data,
                                   headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(asked, timeout=5) as reply:
        return json.load(reply)
