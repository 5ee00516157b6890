"""A minimal stdio JSON-RPC server: the yardstick that velto-mcp's start-up is measured against.

It answers initialize and tools/list with a comparable tool list and ping; nothing else.
"""
import json
import sys

TOOLS = [
    {
        "name": name,
        "description": "A tool.",
        "inputSchema": {"properties": {"id": {"title": "Id", "type": "string"}},
                        "required": ["id"], "title": name + "Arguments", "type": "object"},
    }
    for name in ("list_meetings", "get_meeting", "search_transcripts", "get_person")
]


def main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            msg = json.loads(line)
        except ValueError:
            reply = {"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "Parse error"}}
        else:
            if "id" not in msg:
                continue
            method = msg.get("method")
            if method == "initialize":
                result = {"capabilities": {"tools": {"listChanged": True}},
                          "protocolVersion": "2025-11-25",
                          "serverInfo": {"name": "minimal", "version": "0"}}
            elif method == "tools/list":
                result = {"tools": TOOLS}
            else:
                result = {}
            reply = {"jsonrpc": "2.0", "id": msg["id"], "result": result}
        sys.stdout.write(json.dumps(reply, separators=(",", ":")) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
