"""A student and their instructor in a real browser, headless Chromium.

The student signs in, downloads their bundle (the bytes on the disk), hands
in a wrong and then their right password, signs out, and finds nothing of
their page behind Back; the instructor signs in with the token and sees the
student's row. Run by CTest:
    browser_test.py TOOL ROSTER WORK_DIR
"""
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


def make_batch(tool, roster, work):
    batch = work / "batch"
    subprocess.run([tool, "new", roster, batch], check=True, capture_output=True)
    (batch / "bundles").mkdir()
    students = batch / "bundles" / "students.csv"
    subprocess.run([tool, "mapping", batch, students], check=True, capture_output=True)
    header, first = students.read_text().splitlines()[:2]
    row = dict(zip(header.split(","), first.split(",")))
    bundle = batch / "bundles" / row["bundle"]
    bundle.write_bytes(b"PK\x03\x04 stand-in\x00\r\n\xff" + row["student_id"].encode())
    for line in students.read_text().splitlines()[2:]:
        (batch / "bundles" / line.split(",")[-2]).write_bytes(b"another student's")
    set_file = json.loads((batch / "01.json").read_text())
    start = set_file["key_offset"]
    password = set_file["key_table"][start:start + set_file["password_length"]]
    return batch, row, bundle, password


def start_server(tool, batch, work):
    log = open(work / "server.log", "w")
    server = subprocess.Popen([tool, "serve", "--listen", "127.0.0.1:0", batch], stderr=log)
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline and server.poll() is None:
        lines = (work / "server.log").read_text().splitlines()
        if lines:
            return server, lines[0]
        time.sleep(0.05)
    raise AssertionError("the server did not start: " + (work / "server.log").read_text())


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
        assert cells[-5:] == ["01", "correct", "", "2", "1"], cells
        assert cells[-6] != "", "the download is not shown"
    finally:
        driver.quit()
        server.terminate()
        server.wait(PATIENCE)
    print("a student signed in, downloaded, handed in twice, signed out; "
          "the instructor saw the row")


if __name__ == "__main__":
    main(*sys.argv[1:])
