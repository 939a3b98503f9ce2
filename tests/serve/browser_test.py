"""A student and their instructor in a real browser, headless Chromium.

The student signs in, downloads their bundle (the bytes on the disk), hands
in a wrong and then their right password, signs out, and finds nothing of
their page behind Back; the instructor signs in with the token and sees the
student's row. Then a class of 60 from a Canvas gradebook, after hand-ins
have closed: the student finds no form to hand in with, and the instructor's
page fits a 1280x800 screen without sideways scrolling. Run by CTest:
    browser_test.py TOOL ROSTER WORK_DIR
"""
import csv
import datetime
import json
import pathlib
import shutil
import subprocess
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

# Far longer than any page takes, even on a loaded machine; a page that
# never comes still fails, later.
PATIENCE = 120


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


def start_server(tool, batch, work, options=()):
    log_file = work / (batch.name + ".log")
    log = open(log_file, "w")
    server = subprocess.Popen([tool, "serve", "--listen", "127.0.0.1:0", *options, batch],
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


def browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"download.default_directory": str(downloads),
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    return driver


def submit(driver, fields, button_text):
    for name, value in fields.items():
        driver.find_element(By.NAME, name).send_keys(value)
    driver.find_element(By.XPATH, f"//button[text()='{button_text}']").click()


def results_shown(driver):
    cells = driver.find_elements(By.XPATH, "//table//tr/td[2]")
    return [cell.text for cell in cells]


def row_of(driver, student_id):
    row = driver.find_element(By.XPATH, f"//tr[td[1]='{student_id}']")
    return [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]


def main(tool, roster, work):
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    batch, student, bundle, password = make_batch(tool, roster, work)
    server, address = start_server(tool, batch, work)
    downloads = work / "downloads"
    downloads.mkdir()
    driver = browser(downloads)
    # A page read while the next replaces it is no failure: read it again.
    # On a busy machine the old page is often still there when the wait
    # begins (seen: a run under a load of 8 on 2 cores).
    wait = WebDriverWait(driver, PATIENCE,
                         ignored_exceptions=(NoSuchElementException,
                                             StaleElementReferenceException))
    try:
        driver.get(address + "/")
        submit(driver, {"student_id": student["student_id"],
                        "access_code": student["access_code"]}, "Sign in")
        wait.until(expected_conditions.url_to_be(address + "/student"))

        driver.find_element(By.LINK_TEXT, student["bundle"]).click()
        saved = downloads / student["bundle"]
        wait.until(lambda _: saved.exists() and saved.stat().st_size == bundle.stat().st_size)
        assert saved.read_bytes() == bundle.read_bytes(), "the download is not the bundle"

        submit(driver, {"answer": "not-my-password"}, "Hand in")
        wait.until(lambda d: results_shown(d) == ["not correct"])
        submit(driver, {"answer": password}, "Hand in")
        wait.until(lambda d: results_shown(d) == ["correct", "not correct"])

        # Signed out, Back shows nothing of the signed-in page: a student at
        # a lab computer leaves nothing for the next one.
        driver.find_element(By.XPATH, "//button[text()='Sign out']").click()
        wait.until(expected_conditions.url_to_be(address + "/"))
        driver.back()
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        shown = driver.find_element(By.TAG_NAME, "body").text
        assert "Signed in as" not in shown and "not correct" not in shown, shown

        driver.get(address + "/instructor")
        token = (batch / "instructor_token.txt").read_text().strip()
        submit(driver, {"token": token}, "Sign in")
        # The sign-in form is at /instructor too: wait for the class itself.
        cells = wait.until(lambda d: row_of(d, student["student_id"]))
        assert cells[2:4] == ["correct", "2"], cells
        assert cells[4] != "" and cells[5] != "", "the hand-in and the download are not shown"
        driver.find_element(By.XPATH, "//button[text()='Sign out']").click()
        wait.until(expected_conditions.url_to_be(address + "/"))
        driver.back()
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete")
        shown = driver.find_element(By.TAG_NAME, "body").text
        assert student["student_id"] not in shown, shown
    finally:
        server.terminate()
        server.wait(PATIENCE)

    try:
        roster = canvas_gradebook(work, 60)
        term, student, _, _ = make_batch(tool, roster, work, "term",
                                         ["--id-column", "SIS User ID"])
        server, address = start_server(tool, term, work, ["--due", minutes_from_now(-60),
                                                          "--closes", minutes_from_now(-5)])
        driver.get(address + "/")
        submit(driver, {"student_id": student["SIS User ID"],
                        "access_code": student["access_code"]}, "Sign in")
        wait.until(expected_conditions.url_to_be(address + "/student"))
        shown = driver.find_element(By.TAG_NAME, "body").text
        assert "Hand-ins closed at " in shown, shown
        assert not driver.find_elements(By.NAME, "answer"), "a form to hand in with, closed"
        driver.find_element(By.XPATH, "//button[text()='Sign out']").click()
        wait.until(expected_conditions.url_to_be(address + "/"))

        driver.set_window_size(1280, 800)
        driver.get(address + "/instructor")
        token = (term / "instructor_token.txt").read_text().strip()
        submit(driver, {"token": token}, "Sign in")
        wait.until(lambda d: len(d.find_elements(By.XPATH, "//table//tr[td]")) == 60)
        width, scrolled = driver.execute_script(
            "return [window.innerWidth, document.documentElement.scrollWidth]")
        assert scrolled <= width, f"the class is {scrolled} px wide in a window of {width}"
    finally:
        driver.quit()
        server.terminate()
        server.wait(PATIENCE)
    print("a student signed in, downloaded, handed in twice, signed out; "
          "the instructor saw the row; after closing, no hand-in form; "
          "a class of 60 fits 1280x800")


if __name__ == "__main__":
    main(*sys.argv[1:])
