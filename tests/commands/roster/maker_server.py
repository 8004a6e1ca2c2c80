"""A stand-in for the maker's server on 127.0.0.1: prints "port N" once listening, appends each
request's target and x-api-key to the log file, and answers the caption-service paths."""
import http.server
import json
import sys

log_path = sys.argv[1]
ANSWERS = {
    "/api/local/v1/ostvik/leagues": (200, {"leagues": [{"value": "u12", "label": "Under 12", "n": 1}]}),
    "/api/local/v1/ostvik/teams": (200, {"teams": ["B", "A", "A"]}),
    "/api/local/v1/ostvik/roster": (200, {"roster": [{"name": "Ann", "jersey": "7"}]}),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(f"{self.path} {self.headers.get('x-api-key')}\n")
        status, body = ANSWERS.get(self.path.split("?")[0], (404, {}))
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
