"""A student and their instructor in a real browser, headless Chromium.

The student mistypes their code (and keeps their ID), signs in, downloads
their bundle (the bytes on the disk), hands in a wrong and then their right
password, signs out, and finds nothing of their page behind Back; the
instructor signs in with the token, sees the student's row, renews their
code and reloads the page (no second code), and signs out to their own
sign-in. Then a class of 60 from a Canvas gradebook, after hand-ins have
closed: the student finds no form to hand in with; the instructor's page fits
a 1280x800 screen, sorts by name and back; an extension opens the form for
one student, and once it is taken back, the form they still hold is refused
with a page that says so. Every page passes axe-core at a phone's size and a
desktop's. Run by CTest:
    browser_test.py TOOL ROSTER WORK_DIR AXE_SCRIPT
"""
import csv
import datetime
import http.server
import json
import pathlib
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import (NoSuchElementException, StaleElementReferenceException,
                                        WebDriverException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

# Far longer than any page takes, even on a loaded machine; a page that
# never comes still fails, later.
PATIENCE = 120
# How often a wait looks again: Selenium's half a second, over the test's
# many waits, would add more than the pages themselves take.
LOOK_EVERY = 0.02
PHONE = (390, 844)
DESKTOP = (1280, 800)


def make_batch(tool, roster, work, name="batch", new_options=()):
    batch = work / name
    subprocess.run([tool, "new", *new_options, roster, batch], check=True, capture_output=True)
    (batch / "bundles").mkdir()
    students = batch / "bundles" / "students.csv"
    subprocess.run([tool, "mapping", batch, students], check=True, capture_output=True)
    with open(students, newline="") as listed:
        rows = list(csv.DictReader(listed))
    row = rows[0]
    bundle = batch / "bundles" / row["bundle"]
    bundle.write_bytes(b"PK\x03\x04 stand-in\x00\r\n\xff" + row["bundle"].encode())
    for other in rows[1:]:
        (batch / "bundles" / other["bundle"]).write_bytes(b"another student's")
    set_file = json.loads((batch / "01.json").read_text())
    start = set_file["key_offset"]
    password = set_file["key_table"][start:start + set_file["password_length"]]
    return batch, row, bundle, password


def start_server(tool, batch, work, options=(), listen="127.0.0.1:0"):
    log_file = work / (batch.name + ".log")
    log = open(log_file, "w")
    server = subprocess.Popen([tool, "serve", "--listen", listen, *options, batch],
                              stderr=log)
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline and server.poll() is None:
        lines = log_file.read_text().splitlines()
        if lines:
            return server, lines[0]
        time.sleep(0.05)
    raise AssertionError("the server did not start: " + log_file.read_text())


def canvas_gradebook(work, students):
    """A Canvas export: long names, and the empty columns of a term's gradebook."""
    labs = [f"Lab {n} ({1000 + n})" for n in range(1, 13)]
    lines = ["Student,ID,SIS User ID,SIS Login ID,Section," + ",".join(labs) +
             ",Current Score,Final Score",
             "    Points Possible,,,,," + ",".join("10.00" for _ in labs) + ",,"]
    for n in range(students):
        lines.append(f'"Oberhauser-Lindqvist, Maximiliane Josephine {n}",{5000 + n},'
                     f"2027{n:04d},mjoberhauserlindqvist{n}@students.example.edu,"
                     "Security Engineering Lab Section B," + ",".join("" for _ in labs) + ",,")
    roster = work / "gradebook.csv"
    roster.write_text("\r\n".join(lines) + "\r\n")
    return roster


def minutes_from_now(minutes):
    at = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=minutes)
    return at.strftime("%Y-%m-%dT%H:%MZ")


def browser(downloads, cookies_blocked=None):
    """Headless Chromium; `cookies_blocked` ("SITE,TOP-LEVEL SITE") keeps the
    first site's cookies back inside the second's pages, as browsers that
    block cookies in frames do."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    preferences = {"download.default_directory": str(downloads),
                   "download.prompt_for_download": False}
    if cookies_blocked:
        preferences["profile"] = {"content_settings": {"exceptions": {"cookies": {
            cookies_blocked: {"setting": 2}}}}}
    options.add_experimental_option("prefs", preferences)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    return driver


class Accessibility:
    """axe-core, injected into each page shown, at both sizes."""

    def __init__(self, script):
        self.script = pathlib.Path(script).read_text()
        self.checked = []

    def check(self, driver, page):
        size = driver.get_window_size()
        for width, height in (PHONE, DESKTOP):
            driver.set_window_size(width, height)
            driver.execute_script(self.script)
            violations = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                axe.run(document).then(
                    found => done(found.violations.map(v => v.id + ': ' + v.help + ' at ' +
                        v.nodes.map(n => n.target.join(' ')).join(', '))),
                    failed => done(['axe did not run: ' + failed]));""")
            assert not violations, f"{page} at {width}x{height}: {violations}"
        driver.set_window_size(size["width"], size["height"])
        self.checked.append(page)


def submit(driver, fields, button_text):
    for name, value in fields.items():
        driver.find_element(By.NAME, name).send_keys(value)
    driver.find_element(By.XPATH, f"//button[text()='{button_text}']").click()


def settled(driver, read):
    """What read(driver) finds on the page; a page the browser is leaving
    for the next one (a redirect, a refresh) is read again once that one is
    there."""
    for _ in range(PATIENCE * 20):
        try:
            return read(driver)
        except (StaleElementReferenceException, WebDriverException) as leaving:
            if "does not belong to the document" not in str(leaving) and \
                    not isinstance(leaving, StaleElementReferenceException):
                raise
            time.sleep(0.05)
    raise AssertionError("the page never settled")


def results_shown(driver):
    return settled(driver, lambda d: [cell.text for cell in
                                      d.find_elements(By.XPATH, "//table//tr/td[2]")])


def row_of(driver, student_id):
    def cells(d):
        row = d.find_element(By.XPATH, f"//tr[td[1]='{student_id}']")
        return [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
    return settled(driver, cells)


def text_of(driver):
    return settled(driver, lambda d: d.find_element(By.TAG_NAME, "body").text)


names_shown = results_shown


class LaunchingPlatform:
    """An LMS's pages: one that launches the course, at the top and in a
    frame; its OIDC auth endpoint, which posts the launch back (by script,
    as platforms do); its key set."""

    def __init__(self):
        from jwcrypto import jwk
        self.key = jwk.JWK.generate(kty="RSA", size=2048, kid="browser-platform")
        self.tool = None  # the tool's address, once it runs
        self.roles = ["http://purl.imsglobal.org/vocab/lis/v2/membership#Learner"]
        platform = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, body, content_type="text/html; charset=utf-8"):
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/jwks":
                    return self.answer(json.dumps({"keys": [json.loads(
                        platform.key.export_public())]}), "application/json")
                if path == "/auth":
                    return self.answer(platform.auth(dict(urllib.parse.parse_qsl(query))))
                form = (f'<form method="post" action="{platform.tool}/lti/login" '
                        f'target="{"tool" if path == "/framed" else "_self"}">'
                        f'<input type="hidden" name="iss" value="{platform.issuer}">'
                        '<input type="hidden" name="login_hint" value="student-1">'
                        f'<input type="hidden" name="target_link_uri" '
                        f'value="{platform.tool}/lti/launch">'
                        '<input type="hidden" name="client_id" value="browser-client">'
                        '<button type="submit">Launch</button></form>')
                frame = '<iframe name="tool" width="800" height="600"></iframe>'
                self.answer("<!DOCTYPE html><title>LMS</title>" + form +
                            (frame if path == "/framed" else ""))

            def log_message(self, *arguments):
                pass

        # Another site than the tool's, on the loopback, where plain http may go.
        self.server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
        self.issuer = f"http://127.0.0.2:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def auth(self, asked):
        from jwcrypto import jwt
        now = int(time.time())
        lti = "https://purl.imsglobal.org/spec/lti/claim/"
        claims = {"iss": self.issuer, "aud": "browser-client", "sub": "browser-user",
                  "nonce": asked["nonce"], "iat": now, "exp": now + 300,
                  lti + "deployment_id": "browser-deployment",
                  lti + "message_type": "LtiResourceLinkRequest", lti + "version": "1.3.0",
                  lti + "roles": self.roles,
                  lti + "context": {"id": "course-1", "title": "Security 101"},
                  lti + "target_link_uri": self.tool + "/lti/launch",
                  lti + "lis": {"person_sourcedid": self.student_id}}
        token = jwt.JWT(header={"alg": "RS256", "kid": self.key.key_id}, claims=claims)
        token.make_signed_token(self.key)
        return (f'<!DOCTYPE html><form method="post" action="{asked["redirect_uri"]}">'
                f'<input type="hidden" name="id_token" value="{token.serialize()}">'
                f'<input type="hidden" name="state" value="{asked["state"]}"></form>'
                "<script>document.forms[0].submit()</script>")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def launched_from_an_lms(tool, roster, work, driver, wait):
    """A launch from an LMS's page, at the top, and from its frame."""
    batch, student, _, _ = make_batch(tool, roster, work, "launched")
    platform = LaunchingPlatform()
    platform.student_id = student["student_id"]
    subprocess.run([tool, "lti", "add", batch, "--issuer", platform.issuer,
                    "--client-id", "browser-client", "--deployment-id", "browser-deployment",
                    "--auth-url", platform.issuer + "/auth",
                    "--token-url", platform.issuer + "/token",
                    "--keyset-url", platform.issuer + "/jwks", "--trust-lms-ids"],
                   check=True, capture_output=True)
    port = free_port()
    address = f"http://127.0.0.1:{port}"
    platform.tool = address
    server, _ = start_server(tool, batch, work, ["--public-url", address + "/"],
                             f"127.0.0.1:{port}")
    try:
        # The LMS course's instructor connects it, once, with their token.
        platform.roles = ["Instructor"]
        driver.get(platform.issuer + "/top")
        driver.find_element(By.XPATH, "//button[text()='Launch']").click()
        wait.until(lambda d: "Connect the LMS course" in text_of(d))
        token = (batch / "instructor_token.txt").read_text().strip()
        submit(driver, {"token": token}, "Connect")
        wait.until(expected_conditions.url_to_be(address + "/instructor"))
        driver.find_element(By.XPATH, "//button[text()='Sign out']").click()
        wait.until(lambda d: "Signed out." in text_of(d))
        platform.roles = ["Learner"]
        driver.get(platform.issuer + "/top")
        driver.find_element(By.XPATH, "//button[text()='Launch']").click()
        wait.until(expected_conditions.url_to_be(address + "/student"))
        shown = text_of(driver)
        assert f"Signed in as student ID {student['student_id']}." in shown, shown
        driver.find_element(By.XPATH, "//button[text()='Sign out']").click()
        wait.until(expected_conditions.url_to_be(address + "/signed-out"))

        driver.get(platform.issuer + "/framed")
        driver.find_element(By.XPATH, "//button[text()='Launch']").click()
        driver.switch_to.frame("tool")
        # Signed in inside the frame, by the frame's own session.
        wait.until(lambda d: "Signed in as student ID" in text_of(d))
        shown = text_of(driver)
        assert f"Signed in as student ID {student['student_id']}." in shown, shown
        driver.switch_to.default_content()

        # The instructor inside the frame: a click there renews no code; a
        # window of its own, which no page frames, asks, and renews once
        # confirmed.
        platform.roles = ["Instructor"]
        driver.get(platform.issuer + "/framed")
        driver.find_element(By.XPATH, "//button[text()='Launch']").click()
        driver.switch_to.frame("tool")
        wait.until(lambda d: "The class" in text_of(d))
        driver.find_element(By.XPATH, f"//a[text()='{student['student_id']}']").click()
        wait.until(lambda d: "Renew the access code" in text_of(d))
        driver.find_element(By.XPATH, "//button[text()='Renew the access code']").click()
        wait.until(lambda d: "Not done yet: Renew the access code" in text_of(d))
        driver.find_element(By.XPATH, "//button[text()='Open the confirmation']").click()
        wait.until(lambda d: len(d.window_handles) == 2)
        lms_page = driver.window_handles[0]
        driver.switch_to.window(driver.window_handles[1])
        wait.until(lambda d: "Renew the access code of student ID" in text_of(d))
        driver.find_element(By.XPATH, "//button[text()='Confirm']").click()
        wait.until(lambda d: f"New access code for {student['student_id']}: " in text_of(d))
        driver.close()
        driver.switch_to.window(lms_page)
        platform.roles = ["Learner"]

        # A browser that keeps the tool's cookies back inside the LMS's page:
        # the launch goes on in a window of its own, by a one-time ticket.
        guarded = browser(work / "downloads", f"{address},{platform.issuer}")
        try:
            guarded.get(platform.issuer + "/framed")
            guarded.find_element(By.XPATH, "//button[text()='Launch']").click()
            guarded.switch_to.frame("tool")
            on_guarded = WebDriverWait(guarded, PATIENCE, poll_frequency=LOOK_EVERY)
            on_guarded.until(lambda d: "did not let the course open inside" in text_of(d))
            guarded.find_element(By.XPATH,
                                 "//button[text()='Open the course in a new window']").click()
            on_guarded.until(lambda d: len(d.window_handles) == 2)
            guarded.switch_to.window(guarded.window_handles[1])
            on_guarded.until(expected_conditions.url_to_be(address + "/student"))
            shown = text_of(guarded)
            assert f"Signed in as student ID {student['student_id']}." in shown, shown
        finally:
            guarded.quit()
    finally:
        server.terminate()
        server.wait(PATIENCE)
        platform.server.shutdown()


def main(tool, roster, work, axe_script):
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    axe = Accessibility(axe_script)
    class_list = roster
    batch, student, bundle, password = make_batch(tool, roster, work)
    server, address = start_server(tool, batch, work)
    downloads = work / "downloads"
    downloads.mkdir()
    driver = browser(downloads)
    driver.set_window_size(*PHONE)
    # A page read while the next replaces it is no failure: read it again.
    # On a busy machine the old page is often still there when the wait
    # begins (seen: a run under a load of 8 on 2 cores).
    wait = WebDriverWait(driver, PATIENCE, poll_frequency=LOOK_EVERY,
                         ignored_exceptions=(NoSuchElementException,
                                             StaleElementReferenceException))
    try:
        driver.get(address + "/")
        axe.check(driver, "the sign-in page")
        submit(driver, {"student_id": student["student_id"], "access_code": "mistyped"},
               "Sign in")
        wait.until(lambda d: "is not right" in text_of(d))
        kept = driver.find_element(By.NAME, "student_id").get_attribute("value")
        assert kept == student["student_id"], f"the student ID is not kept: {kept!r}"
        submit(driver, {"access_code": student["access_code"]}, "Sign in")
        wait.until(expected_conditions.url_to_be(address + "/student"))

        driver.find_element(By.LINK_TEXT, student["bundle"]).click()
        saved = downloads / student["bundle"]
        wait.until(lambda _: saved.exists() and saved.stat().st_size == bundle.stat().st_size)
        assert saved.read_bytes() == bundle.read_bytes(), "the download is not the bundle"

        submit(driver, {"answer": "not-my-password"}, "Hand in")
        wait.until(lambda d: results_shown(d) == ["not correct"])
        submit(driver, {"answer": password}, "Hand in")
        wait.until(lambda d: results_shown(d) == ["correct", "not correct"])
        axe.check(driver, "the student's page")

        # Signed out, Back shows nothing of the signed-in page: a student at
        # a lab computer leaves nothing for the next one.
        driver.find_element(By.XPATH, "//button[text()='Sign out']").click()
        wait.until(expected_conditions.url_to_be(address + "/signed-out"))
        assert "Signed out." in text_of(driver), text_of(driver)
        axe.check(driver, "the signed-out page")
        driver.back()
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        shown = text_of(driver)
        assert "Signed in as" not in shown and "not correct" not in shown, shown

        driver.set_window_size(*DESKTOP)
        driver.get(address + "/instructor")
        axe.check(driver, "the instructor's sign-in page")
        token = (batch / "instructor_token.txt").read_text().strip()
        submit(driver, {"token": token}, "Sign in")
        # The sign-in form is at /instructor too: wait for the class itself.
        cells = wait.until(lambda d: row_of(d, student["student_id"]))
        assert cells[2:4] == ["correct", "2"], cells
        assert cells[4] != "" and cells[5] != "", "the hand-in and the download are not shown"
        axe.check(driver, "the class page")
        # On a phone, each student a card: no ID or time wraps inside itself.
        driver.set_window_size(*PHONE)
        layout = driver.execute_script("""
            const unbroken = [...document.querySelectorAll('table.class .unbroken')];
            const cell = document.querySelector('table.class td');
            return {count: unbroken.length,
                    wrapped: unbroken.filter(e => e.getClientRects().length !== 1)
                                     .map(e => e.textContent),
                    card: getComputedStyle(cell).display,
                    wide: document.documentElement.scrollWidth > window.innerWidth};""")
        assert layout["count"] >= 3 and not layout["wrapped"], layout
        assert layout["card"] == "block" and not layout["wide"], layout
        driver.set_window_size(*DESKTOP)
        driver.find_element(By.LINK_TEXT, "no download").click()
        wait.until(lambda d: "Not downloaded" in text_of(d))
        axe.check(driver, "the list of those with no download")

        # A renewed code is shown once: a reload renews nothing.
        driver.get(address + "/instructor/students/" + student["student_id"])
        driver.find_element(By.XPATH, "//button[text()='Renew the access code']").click()
        wait.until(lambda d: "New access code for" in text_of(d))
        axe.check(driver, "a student's page, with its new code")
        code = text_of(driver).split("New access code for " + student["student_id"] + ": ")[1][:14]
        driver.refresh()
        wait.until(lambda d: "was shown once" in text_of(d))
        assert code not in text_of(driver), "the code is shown again"
        listed = {row["student_id"]: row["access_code"]
                  for row in csv.DictReader(open(batch / "bundles" / "students.csv"))}
        assert listed[student["student_id"]] == code, "the code shown is not the one that signs in"

        driver.find_element(By.XPATH, "//button[text()='Sign out']").click()
        wait.until(expected_conditions.url_to_be(address + "/signed-out?instructor"))
        assert "Signed out." in text_of(driver) and driver.find_elements(By.NAME, "token"), \
            "the instructor's sign-out lands elsewhere than their sign-in"
        driver.back()
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        shown = text_of(driver)
        assert student["student_id"] not in shown, shown
    finally:
        server.terminate()
        server.wait(PATIENCE)

    phone = browser(downloads)
    phone.set_window_size(*PHONE)
    on_phone = WebDriverWait(phone, PATIENCE, poll_frequency=LOOK_EVERY,
                             ignored_exceptions=(NoSuchElementException,
                                                 StaleElementReferenceException))
    try:
        roster = canvas_gradebook(work, 60)
        term, student, _, password = make_batch(tool, roster, work, "term",
                                                ["--id-column", "SIS User ID"])
        student_id = student["SIS User ID"]
        server, address = start_server(tool, term, work, ["--due", minutes_from_now(-60),
                                                          "--closes", minutes_from_now(-5)])
        phone.get(address + "/")
        submit(phone, {"student_id": student_id, "access_code": student["access_code"]},
               "Sign in")
        on_phone.until(expected_conditions.url_to_be(address + "/student"))
        shown = text_of(phone)
        assert "Hand-ins closed at " in shown, shown
        assert not phone.find_elements(By.NAME, "answer"), "a form to hand in with, closed"
        axe.check(phone, "the student's page, closed")

        driver.get(address + "/instructor")
        token = (term / "instructor_token.txt").read_text().strip()
        submit(driver, {"token": token}, "Sign in")
        wait.until(lambda d: len(d.find_elements(By.XPATH, "//table//tr[td]")) == 60)
        width, scrolled = driver.execute_script(
            "return [window.innerWidth, document.documentElement.scrollWidth]")
        assert scrolled <= width, f"the class is {scrolled} px wide in a window of {width}"
        axe.check(driver, "the class page of 60")
        names = names_shown(driver)
        driver.find_element(By.LINK_TEXT, "Name").click()
        wait.until(lambda d: names_shown(d) == sorted(names))
        driver.find_element(By.LINK_TEXT, "Name").click()
        wait.until(lambda d: names_shown(d) == sorted(names, reverse=True))

        # An extension opens the form for this student alone.
        driver.get(address + "/instructor/students/" + student_id)
        due = (datetime.datetime.now() + datetime.timedelta(hours=1)).strftime("%Y-%m-%d %H:%M")
        submit(driver, {"due": due}, "Set the extension")
        wait.until(lambda d: "Extended: " + student_id in text_of(d))
        axe.check(driver, "a student's page, extended")
        phone.refresh()
        on_phone.until(lambda d: "Your instructor gave you an extension" in text_of(d))
        assert phone.find_elements(By.NAME, "answer"), "no form, though extended"

        # Taken back while the student's form is open: what they send then
        # is refused, and the page says it was not taken.
        driver.find_element(By.XPATH, "//button[text()='Take the extension back']").click()
        wait.until(lambda d: "No extension for " + student_id in text_of(d))
        submit(phone, {"answer": password}, "Hand in")
        on_phone.until(lambda d: "Not handed in: hand-ins closed at " in text_of(d))
        assert "Your result" not in text_of(phone), text_of(phone)
        axe.check(phone, "the page of a hand-in refused after closing")
    finally:
        phone.quit()
        server.terminate()
        server.wait(PATIENCE)
    try:
        launched_from_an_lms(tool, class_list, work, driver, wait)
    finally:
        driver.quit()
    print("a student mistyped, signed in, downloaded, handed in twice, signed out; the "
          "instructor saw the row, renewed a code once, signed out to their sign-in; after "
          "closing, no hand-in form; a class of 60 fits 1280x800 and sorts both ways; an "
          "extension opened the form, and taken back, refused it; launched from an LMS's page "
          "at the top and inside its frame, and from a frame kept from its cookies into a "
          "window of its own; inside the frame, the instructor renewed a code only once "
          "confirmed in a window of its own; axe-core found nothing on " +
          ", ".join(axe.checked) + " at " + "x".join(map(str, PHONE)) + " and " +
          "x".join(map(str, DESKTOP)))


if __name__ == "__main__":
    main(*sys.argv[1:])
