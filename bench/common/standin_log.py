"""The stand-in service's request log as the benchmarks read it while the
stand-in still writes it: only whole lines, read on from where the last
look stopped."""

import json
import os

UPLOAD_PATH = "/v1/upload"


class RequestLog:
    """The stand-in's request log, read on from where the last look stopped."""

    def __init__(self, standin):
        self.path = os.path.join(standin.state_dir, "requests.jsonl")
        self.offset = 0
        self.seen = []

    def uploads(self):
        """Arrival times (seconds since 1970) of every scan upload so far."""
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                chunk = f.read()
        except FileNotFoundError:
            return self.seen
        end = chunk.rfind(b"\n") + 1
        self.offset += end
        for line in chunk[:end].splitlines():
            entry = json.loads(line)
            if entry["path"] == UPLOAD_PATH and entry["method"] == "POST":
                self.seen.append(entry["received"])
        return self.seen
