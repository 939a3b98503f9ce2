"""A site of batches served by one server: `serve --site DIR`.

Three batches made from one class list (the same student IDs, each batch
its own codes, tokens and sessions) and a folder that is no batch, served
by the real server on one port; one batch moved in and one taken out while
it runs, and a batch's settings given to it by serve, each seen within a
deadline, polled, never slept out. Run by
CTest:
    site_test.py TOOL ROSTER WORK_DIR
"""
import http.client
import os
import pathlib
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

from browser_test import PATIENCE, make_batch, start_server

LABS = ("lab1", "lab2", "lab3")


class Site:
    def __init__(self, tool, site, log_file):
        self.log_file = log_file
        self.process = subprocess.Popen(
            [tool, "serve", "--site", site, "--listen", "127.0.0.1:0", "--rescan", "1"],
            stderr=open(log_file, "w"))
        first = self.waited_for(lambda: self.log()[:1])
        self.port = int(first[0].rsplit(":", 1)[1])

    def log(self):
        return self.log_file.read_text().splitlines()

    def waited_for(self, seen):
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            found = seen()
            if found:
                return found
            assert self.process.poll() is None, "\n".join(self.log())
            time.sleep(0.05)
        raise AssertionError("not seen in time; the log:\n" + "\n".join(self.log()))

    def ask(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=PATIENCE)
        try:
            sent = dict(headers or {})
            if body is not None:
                sent["Content-Type"] = "application/x-www-form-urlencoded"
            connection.request(method, path, body, sent)
            answer = connection.getresponse()
            return answer.status, answer.headers, answer.read().decode("utf-8", "replace")
        finally:
            connection.close()


def kept_due(database):
    """The due time the course database `database` keeps, or None."""
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        row = db.execute("SELECT value FROM settings WHERE name = 'due'").fetchone()
    return row and row[0]


def signed_in(site, lab, student):
    """The session cookie ("NAME=VALUE") of `student` signed in at `lab`, or None."""
    status, headers, _ = site.ask(
        "POST", f"/{lab}/sign-in",
        f"student_id={student['student_id']}&access_code={student['access_code']}")
    if status != 303 or headers.get("Location") != f"/{lab}/student":
        return None
    cookie = next(each for each in headers.get_all("Set-Cookie")
                  if each.startswith("login_gate_session"))
    assert cookie.startswith(f"login_gate_session_{lab}=") and f"Path=/{lab}/;" in cookie, cookie
    return cookie.split(";")[0]


def main(tool, roster, work):
    os.environ["TZ"] = "UTC"  # the course's zone, for the times the tool and the pages show
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    site_dir = work / "site"
    site_dir.mkdir(parents=True)
    students, tokens = {}, {}
    for lab in LABS:
        batch, student, _, _ = make_batch(tool, roster, site_dir, lab)
        students[lab] = student
    (site_dir / "notes").mkdir()
    (site_dir / "notes" / "todo.txt").write_text("grade lab 1\n")
    site = Site(tool, site_dir, work / "site.log")
    try:
        for lab in LABS:
            site.waited_for(lambda: (site_dir / lab / "instructor_token.txt").exists())
            tokens[lab] = (site_dir / lab / "instructor_token.txt").read_text().strip()

        # A sign-in at each, and each session reads at its own batch alone.
        sessions = {lab: signed_in(site, lab, students[lab]) for lab in LABS}
        assert all(sessions.values()), sessions
        for lab in LABS:
            status, _, page = site.ask("GET", f"/{lab}/student",
                                       headers={"Cookie": sessions[lab]})
            assert status == 200 and f"student ID {students[lab]['student_id']}" in page, \
                (lab, status, page)

        # What is one batch's opens nothing at another's path. The student
        # IDs are the same in each batch; the codes, tokens and sessions not.
        for mine, other in (("lab1", "lab2"), ("lab2", "lab3"), ("lab3", "lab1")):
            assert signed_in(site, other, students[mine]) is None, (mine, other)
            value = sessions[mine].split("=", 1)[1]
            status, headers, _ = site.ask(
                "GET", f"/{other}/student",
                headers={"Cookie": f"login_gate_session_{other}={value}"})
            assert status == 303 and headers["Location"] == f"/{other}/", (mine, other, status)
            status, _, _ = site.ask("GET", f"/{other}/instructor/grades.csv",
                                    headers={"Authorization": "Bearer " + tokens[mine]})
            assert status == 401, (mine, other, status)
            status, _, grades = site.ask("GET", f"/{mine}/instructor/grades.csv",
                                         headers={"Authorization": "Bearer " + tokens[mine]})
            assert status == 200 and students[mine]["student_id"] in grades, (mine, status)

        # A batch's cookies twice, or a session of another shape, are refused
        # at a look at that batch's path, as when it is served alone; the
        # same cookies mean nothing at the root or at another batch's path.
        value = sessions["lab1"].split("=", 1)[1]
        for cookies in (f"{sessions['lab1']}; {sessions['lab1']}",
                        "login_gate_session_lab1=" + "A" * len(value)):
            status, headers, _ = site.ask("GET", "/lab1/student", headers={"Cookie": cookies})
            assert status == 400, (cookies, status)
            assert any(each.startswith("login_gate_session_lab1=; Path=/lab1/;")
                       for each in headers.get_all("Set-Cookie")), headers
            status, _, _ = site.ask("GET", "/", headers={"Cookie": cookies})
            assert status == 200, (cookies, status)
            status, _, _ = site.ask("GET", "/lab2/", headers={"Cookie": cookies})
            assert status == 200, (cookies, status)

        # A stranger learns nothing: / names no batch, and a path of no
        # batch answers as the root's every missing page, whatever its name.
        status, _, page = site.ask("GET", "/")
        assert status == 200 and not any(lab in page for lab in LABS), page
        missing = [site.ask(method, path) for method, path in
                   (("GET", "/nope/"), ("GET", "/lab9/student"), ("GET", "/nope"),
                    ("POST", "/lab9/sign-in"), ("GET", "/notes/"))]
        assert all(status == 404 and page == missing[0][2] for status, _, page in missing), \
            missing
        assert "Not found" in missing[0][2] and not any(lab in missing[0][2] for lab in LABS)
        status, headers, _ = site.ask("GET", "/lab1")
        assert status == 303 and headers["Location"] == "/lab1/", (status, headers)

        # A batch's settings given while the site runs: kept in its
        # database, and its pages show them without a restart; its sessions
        # go on, and another batch is left as it was.
        given = subprocess.run(
            [tool, "serve", "--title", "Lab 2: Passwords", "--due", "2027-01-20 23:59",
             "--closes", "2027-01-22T12:00Z", "--late-points", "0.5", "--points-possible", "10",
             site_dir / "lab2"], capture_output=True, text=True)
        assert given.returncode == 0 and given.stderr == "", given
        served_at = f"http://127.0.0.1:{site.port}/lab2/"
        assert given.stdout == (
            "course: Lab 2: Passwords\n"
            "due: Wed 2027-01-20 23:59 +00:00\n"
            "hand-ins close: Fri 2027-01-22 12:00 +00:00\n"
            "late points: 0.5\n"
            "points possible: 10\n"
            f"kept in {site_dir / 'lab2' / 'course.sqlite'}; the site at "
            f"{served_at} serves the batch with them within seconds\n"), given.stdout
        site.waited_for(lambda: any(line.startswith("lab2: served with the settings kept since")
                                    for line in site.log()))
        status, _, page = site.ask("GET", "/lab2/student", headers={"Cookie": sessions["lab2"]})
        assert status == 200 and "Lab 2: Passwords" in page and \
            "Due: Wed 2027-01-20 23:59 +00:00." in page, (status, page)
        status, _, page = site.ask("GET", "/lab1/student", headers={"Cookie": sessions["lab1"]})
        assert status == 200 and "Lab 2: Passwords" not in page and "Due: " not in page and \
            "<title>" in page and "lab1" in page, (status, page)
        # A mistake in them is told in one line and where help is, and
        # nothing is kept.
        before = (site_dir / "lab2" / "course.sqlite").read_bytes()
        for mistake in (["--points-possible", "0"], ["--due", "someday"],
                        ["--late-points", "2"], ["--closes", "2027-01-19 12:00"]):
            refused = subprocess.run([tool, "serve", *mistake, site_dir / "lab2"],
                                     capture_output=True, text=True)
            told = refused.stderr.splitlines()
            assert refused.returncode == 2 and refused.stdout == "" and len(told) == 2 and \
                told[0].startswith(f"login_gate_batch serve: {mistake[0]} ") and \
                told[1] == "Try 'login_gate_batch serve --help'", (mistake, refused)
        assert (site_dir / "lab2" / "course.sqlite").read_bytes() == before
        # A batch in the site's folder but served alone (a copy under a dot
        # name, which the site passes over) is refused them, as ever.
        alone, _, _, _ = make_batch(tool, roster, site_dir, ".lab5")
        server, address = start_server(tool, alone, work)
        try:
            refused = subprocess.run([tool, "serve", "--due", "2027-01-20 23:59", alone],
                                     capture_output=True, text=True)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=PATIENCE)
        assert refused.returncode == 1 and refused.stderr == (
            f"login_gate_batch: {alone}: is served already, by the server at "
            f"{address}; stop that server (SIGINT or SIGTERM) before you start another on "
            "this batch\n"), refused
        assert kept_due(alone / "course.sqlite") is None

        # A batch moved in is served; one taken out is not, and is kept whole.
        staged, student4, _, _ = make_batch(tool, roster, work, "lab4")
        staged.rename(site_dir / "lab4")
        site.waited_for(lambda: signed_in(site, "lab4", student4))
        (site_dir / "lab3").rename(work / "lab3")
        site.waited_for(lambda: site.ask("GET", "/lab3/")[0] == 404)
        assert (work / "lab3" / "course.sqlite").exists()
        assert signed_in(site, "lab1", students["lab1"]), "lab1 after the rescans"

        log = site.log()
        assert sum(line.startswith("notes: not served: ") for line in log) == 1, log
        assert sum(line.startswith("lab3: taken out of ") for line in log) == 1, log
    finally:
        site.process.send_signal(signal.SIGTERM)
        status = site.process.wait(timeout=PATIENCE)
    assert status == 0, (status, site.log())
    print("a site of three batches: a sign-in at each, nothing of one at another's path, "
          "/ and a missing batch told nothing, a folder that is no batch left out, a batch "
          "moved in served and one taken out no longer, a batch's settings given while it runs")


if __name__ == "__main__":
    main(*sys.argv[1:])
