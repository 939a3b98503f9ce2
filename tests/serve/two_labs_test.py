"""Two courses on one host, each under a path of its own, in one browser.

First a proxy on 127.0.0.1 passes /lab1/ on to one course server and /lab2/
on to another, each with its path taken off, as a university's web server
does for the courses it gives a path; then one server serves both as a
site (serve --site), each batch under its folder's name. Each time a
student signs in to the first and then to the second in one Chromium, and
is still signed in to both: each course's pages, redirects and cookies are
under its own path, and each reads its own session's cookie alone. Run by
CTest:
    two_labs_test.py TOOL ROSTER WORK_DIR
"""
import csv
import http.client
import http.server
import pathlib
import shutil
import subprocess
import sys
import threading
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_test import LOOK_EVERY, PATIENCE, browser, make_batch, start_server, submit

LABS = ("lab1", "lab2")

# Far more requests than the test makes; the proxy passes no more.
MOST_REQUESTS = 200
HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "proxy-connection", "upgrade"}


def proxy_for(backends):
    """A server that passes each request under one of `backends`' paths on to
    its server, with the path taken off; `backends` maps "/lab1/" to a
    server's "host:port"."""
    passed = [0]

    class Passing(http.server.BaseHTTPRequestHandler):
        def pass_on(self):
            passed[0] += 1
            prefix = next((each for each in backends if self.path.startswith(each)), None)
            if prefix is None or passed[0] > MOST_REQUESTS:
                self.send_error(404 if prefix is None else 503)
                return
            length = int(self.headers.get("Content-Length", 0))
            body = self.rfile.read(length) if length else None
            headers = {name: value for name, value in self.headers.items()
                       if name.lower() not in HOP_BY_HOP}
            backend = http.client.HTTPConnection(backends[prefix], timeout=PATIENCE)
            try:
                backend.request(self.command, "/" + self.path[len(prefix):], body, headers)
                answer = backend.getresponse()
                content = answer.read()
            finally:
                backend.close()
            self.send_response(answer.status)
            for name, value in answer.getheaders():
                if name.lower() not in HOP_BY_HOP and name.lower() != "content-length":
                    self.send_header(name, value)
            self.send_header("Content-Length", str(len(content)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(content)

        do_GET = do_POST = do_HEAD = pass_on

        def log_message(self, *arguments):
            pass

    proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Passing)
    proxy.timeout = PATIENCE
    return proxy


def behind_a_proxy(tool, roster, work, stack):
    """Two servers behind the proxy: their origin, students and titles."""
    backends = {}
    proxy = proxy_for(backends)
    origin = f"http://127.0.0.1:{proxy.server_address[1]}"
    stack.append(proxy.server_close)
    students = {}
    for lab in LABS:
        batch, student, _, _ = make_batch(tool, roster, work, lab)
        server, address = start_server(
            tool, batch, work,
            ["--title", "Course " + lab, "--public-url", f"{origin}/{lab}/"])
        stack.append(lambda server=server: (server.terminate(), server.wait(timeout=PATIENCE)))
        backends[f"/{lab}/"] = address.split("//")[1].split("/")[0]
        students[lab] = student
    serving = threading.Thread(target=proxy.serve_forever, daemon=True)
    serving.start()
    stack.append(proxy.shutdown)
    return origin, students, {lab: "Course " + lab for lab in LABS}


def one_site(tool, roster, work, stack):
    """One server for both, each batch under its folder's name."""
    site = work / "site"
    site.mkdir()
    students = {lab: make_batch(tool, roster, site, lab)[1] for lab in LABS}
    log_file = work / "site.log"
    server = subprocess.Popen([tool, "serve", "--site", site, "--listen", "127.0.0.1:0"],
                              stderr=open(log_file, "w"))
    stack.append(lambda: (server.terminate(), server.wait(timeout=PATIENCE)))
    deadline = time.monotonic() + PATIENCE
    while not all(f"{lab}: served" in log_file.read_text() for lab in LABS):
        assert server.poll() is None and time.monotonic() < deadline, log_file.read_text()
        time.sleep(0.05)
    return log_file.read_text().splitlines()[0], students, {lab: lab for lab in LABS}


def two_labs_in_one_browser(origin, students, titles, downloads):
    driver = browser(downloads)
    try:
        wait = WebDriverWait(driver, PATIENCE, poll_frequency=LOOK_EVERY)

        def signed_in_to(lab):
            driver.get(f"{origin}/{lab}/student")
            wait.until(lambda _: driver.find_elements(By.TAG_NAME, "h1"))
            return (driver.current_url == f"{origin}/{lab}/student" and
                    titles[lab] in driver.title and
                    f"student ID {students[lab]['student_id']}" in
                    driver.find_element(By.TAG_NAME, "main").text)

        for lab in LABS:
            driver.get(f"{origin}/{lab}/")
            submit(driver, {"student_id": students[lab]["student_id"],
                            "access_code": students[lab]["access_code"]}, "Sign in")
            wait.until(lambda _: driver.current_url == f"{origin}/{lab}/student")
            # The style sheet came through the proxy too: the page is styled.
            sheet = driver.find_element(By.CSS_SELECTOR, "link[rel=stylesheet]")
            assert sheet.get_attribute("href").startswith(f"{origin}/{lab}/style.css?v="), \
                sheet.get_attribute("href")
        for lab in ("lab1", "lab2", "lab1"):
            assert signed_in_to(lab), (lab, driver.current_url, driver.title)
        # Every cookie the browser keeps, not those of the page alone.
        kept = driver.execute_cdp_cmd("Network.getAllCookies", {})["cookies"]
        cookies = sorted((each["name"], each["path"]) for each in kept)
        assert cookies == [("login_gate_device_lab1", "/lab1/"),
                           ("login_gate_device_lab2", "/lab2/"),
                           ("login_gate_session_lab1", "/lab1/"),
                           ("login_gate_session_lab2", "/lab2/")], cookies

        # Signing out of one leaves the other signed in.
        driver.get(f"{origin}/lab2/student")
        driver.find_element(By.XPATH, "//button[text()='Sign out']").click()
        wait.until(lambda _: driver.current_url.startswith(f"{origin}/lab2/signed-out"))
        assert not signed_in_to("lab2"), driver.current_url
        assert driver.current_url == f"{origin}/lab2/", driver.current_url
        assert signed_in_to("lab1"), (driver.current_url, driver.title)
    finally:
        driver.quit()


def main(tool, roster, work):
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    for arrangement in (behind_a_proxy, one_site):
        place = work / arrangement.__name__
        place.mkdir(parents=True)
        stack = []
        try:
            origin, students, titles = arrangement(tool, roster, place, stack)
            two_labs_in_one_browser(origin, students, titles, place / "downloads")
        finally:
            for undo in reversed(stack):
                undo()
    print("two courses behind one proxy at /lab1/ and /lab2/, and two batches of one site: "
          "signed in to both in one browser, each kept its own session, and signing out of "
          "one left the other")


if __name__ == "__main__":
    main(*sys.argv[1:])
