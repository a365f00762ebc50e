#!/usr/bin/env python3
"""The README's picture of the page: klangbau-web on the demo project, opened
in headless Chromium with the demonstration, which programs the virtual
receiver; the picture is taken while the pages arrive.

    tools/web_screenshot.py [BUILD_DIR] [PNG]

BUILD_DIR defaults to build/default (build it first), PNG to
docs/klangbau-web.png.  Chromium is driven over its debugging pipe (file
descriptors 3 and 4, one JSON message per NUL byte), so nothing but Python's
own library is needed.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import base64

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default"))
PNG = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs/klangbau-web.png"))
SHOT_AT_PAGE = 40  # of the demo's 118


class Browser:
    """Headless Chromium with its debugging protocol on a pipe."""

    def __init__(self, profile):
        to_browser, self.commands = os.pipe()
        self.replies, from_browser = os.pipe()
        # The browser reads commands on fd 3 and answers on fd 4; they are
        # mapped before the child closes every descriptor but those.
        def map_pipes():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--remote-debugging-pipe", "--user-data-dir=" + profile, "--window-size=1000,1400"],
            preexec_fn=map_pipes, pass_fds=(3, 4),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.pending = b""
        self.next_id = 0

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                chunk = os.read(self.replies, 1 << 20)
                if not chunk:
                    raise RuntimeError("chromium ended")
                self.pending += chunk
            text, self.pending = self.pending.split(b"\0", 1)
            reply = json.loads(text)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + reply["error"]["message"])
                return reply["result"]

    def close(self):
        self.process.kill()
        self.process.wait()


def main():
    with tempfile.TemporaryDirectory() as work:
        project = os.path.join(work, "demo")
        os.mkdir(project)
        for name in ("filelist.txt", "cv.txt"):
            with open(os.path.join(ROOT, "examples/demo", name), "rb") as source, \
                    open(os.path.join(project, name), "wb") as copy:
                copy.write(source.read())
        subprocess.run([os.path.join(BUILD, "tools/make_demo_sounds"), project], check=True,
                       stdout=subprocess.DEVNULL)
        server = subprocess.Popen(
            [os.path.join(BUILD, "tools/klangbau-web"), "--no-browser", "--projekt", project,
             "--klangbau", os.path.join(BUILD, "klangbau"),
             "--klangbau-image", os.path.join(BUILD, "klangbau-image"),
             "--virtual-receiver", os.path.join(BUILD, "tools/virtual_receiver")],
            stdout=subprocess.PIPE, text=True)
        browser = Browser(os.path.join(work, "profile"))
        try:
            url = server.stdout.readline().strip() + "&vorfuehren=1"
            target = browser.call("Target.createTarget", url=url)["targetId"]
            session = browser.call("Target.attachToTarget", targetId=target,
                                   flatten=True)["sessionId"]
            # The page shows "Seite N von 118" as the pages arrive.
            for _ in range(1200):
                shown = browser.call("Runtime.evaluate", session, expression=
                                     "Number(document.getElementById('seiten')"
                                     ".textContent.split(' ')[1] || 0)")
                if shown["result"].get("value", 0) >= SHOT_AT_PAGE:
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("the run did not reach page %d" % SHOT_AT_PAGE)
            # From here on the page's questions for progress go unanswered, so
            # that it stands still in the middle of the run for the picture.
            browser.call("Fetch.enable", session, patterns=[{"urlPattern": "*/api/progress*"}])
            time.sleep(1)
            shot = browser.call("Page.captureScreenshot", session, format="png",
                                captureBeyondViewport=True)
            with open(PNG, "wb") as picture:
                picture.write(base64.b64decode(shot["data"]))
            print(PNG)
        finally:
            browser.close()
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
