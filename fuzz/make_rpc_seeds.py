#!/usr/bin/env python3
"""Writes the seed inputs of rpc_connection_fuzz: whole client conversations."""
import json, os, struct, sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "rpc_connection")
os.makedirs(out, exist_ok=True)

def J(obj):
    b = json.dumps(obj, separators=(",", ":")).encode()
    return struct.pack(">I", len(b) + 1) + b"J" + b

def D(b):
    return struct.pack(">I", len(b) + 1) + b"D" + b

HELLO = J({"type": "hello", "protocol": 1, "user": "", "password": "pw"})
def call(i, m, p):
    return J({"type": "call", "id": i, "method": m, "params": p})

seeds = {
    "echo": HELLO + call(1, "F.Echo", {"Text": "hi", "List": [1, "a"]}) + call(2, "Admin.ListMethods", {}),
    "upload": HELLO + call(1, "F.Upload", {"Stream": {"$stream": True}, "Limit": 10}) + D(b"x" * 40) + D(b"") + call(2, "F.Throw", {"Really": True}),
    "download": HELLO + call(1, "F.Download", {"Size": 100000}) + call(2, "F.Download", {"Size": 7}),
    "ask": HELLO + call(1, "F.Ask", {"Callback": {"$callback": 1}, "Rounds": 2, "Stream": {"$stream": True}})
           + J({"type": "callback_result", "id": 1, "result": "a"}) + D(b"yy")
           + J({"type": "callback_error", "id": 2, "message": "no"}) + D(b""),
    "secret": HELLO + call(1, "F.Secret", {}) + call(2, "F.Login", {}) + call(3, "F.Secret", {}) + call(4, "Admin.ServerInfo", None),
    "bad": HELLO + call(1, "F.Echo", {"Text": 5}) + call("x", "F.Echo", {}),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
