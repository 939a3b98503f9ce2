"""One LMS registration for a site of batches, with an LMS played by this
test (the platform of lti_launch_test.py): each launch goes to the batch
that what the LMS signed names, the activity's target under a batch's path
as Deep Linking made it, else the LMS course its instructor connected by a
batch's token. Two LMS courses on two batches; one course with activities
of both; a batch's points sent with the site's key; a token of one batch at
another's path; a student of one batch at the other's activity; a batch
served alone before, moved into the site with its bindings; a course
disconnected on its batch's class page, free at the root for another batch,
where one connected to another batch stays. Run by CTest:
    lti_site_test.py TOOL WORK_DIR
"""
import csv
import html
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from lti_launch_test import (CLIENT_ID, DEPLOYMENT, INSTRUCTOR, PATIENCE, Platform,  # noqa: E402
                             Tool, certificate_authority, eventually, password_of, ticket_of)

ROOT = "https://course.example.edu/"
SEC = {"id": "sec101", "title": "Security 101", "label": "SEC101"}
NET = {"id": "net201", "title": "Networks 201", "label": "NET201"}
LABS = {"id": "labs", "title": "Labs", "label": "LABS"}
OLD = {"id": "old", "title": "Last term", "label": "OLD"}
TEACHER = {"sub": "user-teacher", "_claim_roles": [INSTRUCTOR]}


def make_batch(tool_path, roster, folder):
    subprocess.run([tool_path, "new", roster, folder], check=True, capture_output=True)
    (folder / "bundles").mkdir()
    listed = folder / "bundles" / "students.csv"
    subprocess.run([tool_path, "mapping", folder, listed], check=True, capture_output=True)
    rows = list(csv.DictReader(open(listed)))
    for row in rows:
        (folder / "bundles" / row["bundle"]).write_bytes(b"stand-in")
    return {row["student_id"]: row["access_code"] for row in rows}


def token_of(folder):
    """The batch's instructor token, which its server drew."""
    return (folder / "instructor_token.txt").read_text().strip()


def register(tool_path, platform, *where):
    subprocess.run([tool_path, "lti", "add", *where, "--issuer", platform.issuer,
                    "--client-id", CLIENT_ID, "--deployment-id", DEPLOYMENT,
                    "--auth-url", platform.issuer + "/auth",
                    "--token-url", platform.issuer + "/token",
                    "--keyset-url", platform.issuer + "/jwks"], check=True, capture_output=True)


def served(work, names):
    """Waits until the site's log says it serves each of `names`: it looks at
    its folder once it listens."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        log = (work / "server.log").read_text()
        if all(f"\n{name}: served" in log for name in names):
            return
        time.sleep(0.05)
    raise AssertionError(f"the site does not serve {names}")


def launch(tool, platform, **claims):
    state, cookie, nonce = tool.begin(platform)
    return tool.launch(state, cookie, platform.signed(platform.claims(nonce, **claims)))


def sessions(cookies):
    """The sessions a launch began, by the path they are for."""
    found = {}
    for cookie in cookies:
        if cookie.startswith("login_gate_session"):
            path = [a for a in cookie.split("; ") if a.startswith("Path=")][0][len("Path="):]
            found[path] = cookie.split(";")[0]
    return found


def signed_in(tool, cookies, batch, page, expected):
    [(path, session)] = sessions(cookies).items()
    assert path == f"/{batch}/", (path, batch)
    _, _, _, text = tool.request("GET", f"/{batch}{page}", cookie=session)
    assert expected in text, (batch, page, text)


def courses_and_activities(tool, platform, labs):
    """Two LMS courses on two batches, then one course with activities of both."""
    # Each course's first instructor launch asks for a token at the root;
    # the token names the batch.
    for course, batch in ((SEC, "lab1"), (NET, "lab2")):
        status, _, cookies, text = launch(tool, platform, _claim_context=course, **TEACHER)
        assert status == 200 and 'action="/lti/connect"' in text and not cookies, (status, text)
        for wrong in ("not-a-token", ""):
            status, _, cookies, answer = tool.request("POST", "/lti/connect", {
                "ticket": ticket_of(text), "token": wrong})
            assert status == 200 and "That is not the token." in answer and not cookies, answer
            assert "lab1" not in answer and "lab2" not in answer, answer
        status, _, cookies, answer = tool.request("POST", "/lti/connect", {
            "ticket": ticket_of(text), "token": labs[batch][0]})
        assert status == 200 and f'url=/{batch}/instructor"' in answer, (status, answer)
        signed_in(tool, cookies, batch, "/instructor",
                  f"{course['title']} ({course['label']}), {platform.issuer}")
    # Their students launch into their course's batch, each asked for its code.
    for course, batch in ((SEC, "lab1"), (NET, "lab2")):
        status, _, cookies, text = launch(tool, platform, sub=f"user-of-{batch}",
                                          _claim_context=course)
        assert status == 200 and f'action="/{batch}/lti/bind"' in text and not cookies, text
        status, headers, cookies, _ = tool.request("POST", f"/{batch}/lti/bind", {
            "ticket": ticket_of(text), "student_id": "20270001",
            "access_code": labs[batch][1]["20270001"]})
        assert status == 303 and headers["Location"] == f"/{batch}/student", status
        signed_in(tool, cookies, batch, "/student", "Signed in as student ID 20270001.")
    # A browser that keeps the state's cookie back from the LMS's frame goes
    # on in a window of its own, from the root into the course's batch.
    state, _, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(
        state, None, platform.signed(platform.claims(nonce, sub="user-of-lab1",
                                                     _claim_context=SEC)),
        headers={"Origin": platform.issuer})
    assert status == 200 and 'action="/lti/continue"' in text and not cookies, (status, text)
    status, _, cookies, _ = tool.request("POST", "/lti/continue", {"ticket": ticket_of(text)})
    signed_in(tool, cookies, "lab1", "/student", "Signed in as student ID 20270001.")
    # Deep Linking in a third course asks for a token each time, and the
    # activity it returns is that token's batch's.
    settings = {"deep_link_return_url": platform.issuer + "/deep-link-return",
                "accept_types": ["ltiResourceLink"]}
    activities = {}
    for batch in ("lab1", "lab2"):
        status, _, _, text = launch(tool, platform, _claim_context=LABS, _claim_resource_link=None,
                                    _claim_message_type="LtiDeepLinkingRequest",
                                    _dl_deep_linking_settings=settings, **TEACHER)
        assert status == 200 and 'action="/lti/connect"' in text, (status, text)
        status, _, _, answer = tool.request("POST", "/lti/connect", {
            "ticket": ticket_of(text), "token": labs[batch][0]})
        assert status == 200 and f'action="{platform.issuer}/deep-link-return"' in answer, answer
        [activities[batch]] = platform.activities_from(ticket_of(answer, "JWT"), LABS)
        assert activities[batch]["_claim_target_link_uri"] == f"{ROOT}{batch}/lti/launch"
    # Each activity launches into its own batch: the student of lab1, bound
    # there, is signed in at lab1's activity, and gets lab2's code form at
    # lab2's, where lab1's code is no code.
    status, _, cookies, _ = launch(tool, platform, sub="user-of-lab1", **activities["lab1"])
    signed_in(tool, cookies, "lab1", "/student", "Signed in as student ID 20270001.")
    status, _, cookies, text = launch(tool, platform, sub="user-of-lab1", **activities["lab2"])
    assert status == 200 and 'action="/lab2/lti/bind"' in text and not cookies, (status, text)
    status, _, cookies, answer = tool.request("POST", "/lab2/lti/bind", {
        "ticket": ticket_of(text), "student_id": "20270001",
        "access_code": labs["lab1"][1]["20270001"]})
    assert "is not right" in answer and not sessions(cookies), answer
    # The instructor opens each batch's class from its activity.
    for batch in ("lab1", "lab2"):
        status, _, cookies, text = launch(tool, platform, **TEACHER, **activities[batch])
        assert status == 200 and f'url=/{batch}/instructor"' in text, (batch, status, text)
    return activities


def points_with_the_sites_key(tool, platform, activities, site):
    """A batch's points go to its own activity's line item, sent with the
    site's key (the platform checks the token's assertion against the
    root's key set)."""
    lineitem = platform.issuer + "/mod/lti/services.php/2/lineitems/5/lineitem?type_id=1"
    ags = {"https://purl.imsglobal.org/spec/lti-ags/claim/endpoint": {
        "lineitem": lineitem, "scope": ["https://purl.imsglobal.org/spec/lti-ags/scope/score"]}}
    status, _, cookies, _ = launch(tool, platform, sub="user-of-lab2", **activities["lab2"], **ags)
    session = sessions(cookies)["/lab2/"]
    _, _, _, page = tool.request("GET", "/lab2/student", cookie=session)
    form_token = page.split('name="form_token" value="')[1].split('"')[0]
    status, _, _, _ = tool.request("POST", "/lab2/student/answers", {
        "form_token": form_token, "answer": password_of(site / "lab2", "01")}, cookie=session)
    assert status == 303, status
    eventually("lab2's points", lambda: platform.scores_of("user-of-lab2"))
    [score] = platform.scores_of("user-of-lab2")
    assert score["scoreGiven"] == 1 and score["activityProgress"] == "Completed", score


def tokens_stay_with_their_batch(tool, platform, labs):
    """An activity under lab2's path, in a course never connected to lab2:
    lab2's own connect page, where lab1's token is none."""
    status, _, _, text = launch(tool, platform, _claim_context=OLD | {"id": "manual"},
                                _claim_target_link_uri=ROOT + "lab2/lti/launch", **TEACHER)
    assert status == 200 and 'action="/lab2/lti/connect"' in text, (status, text)
    status, _, cookies, answer = tool.request("POST", "/lab2/lti/connect", {
        "ticket": ticket_of(text), "token": labs["lab1"][0]})
    assert "That is not the token." in answer and not sessions(cookies), answer
    # Launches that no batch takes, whoever launches them.
    for name, claims, status_expected in (
            ("a student of a course not connected", {"_claim_context": OLD | {"id": "none"}}, 403),
            ("an activity of a batch not served", {
                "_claim_target_link_uri": ROOT + "lab9/lti/launch"}, 404)):
        status, _, cookies, text = launch(tool, platform, **claims)
        assert status == status_expected and not sessions(cookies), (name, status, text)
        assert "lab1" not in text and "lab2" not in text, (name, text)


def wrong_tokens_held_off(tool, platform, labs):
    """Wrong tokens at the root are held off at their address after 20; the
    right one is taken there all the same."""
    status, _, _, text = launch(tool, platform, _claim_context=OLD | {"id": "flood"}, **TEACHER)
    fields = {"ticket": ticket_of(text), "token": "wrong"}
    neighbour = "127.0.0.3"
    statuses = [tool.request("POST", "/lti/connect", fields, address=neighbour)[0]
                for _ in range(21)]
    assert statuses == [200] * 20 + [429], statuses
    status, _, _, answer = tool.request("POST", "/lti/connect", fields | {
        "token": labs["lab2"][0]}, address=neighbour)
    assert status == 200 and 'url=/lab2/instructor"' in answer, (status, answer)


def moved_in(tool, platform, old_codes, old_token):
    """A batch served alone before, with its own registration, in the site:
    its course reconnects with one instructor launch, its bindings kept."""
    status, _, _, text = launch(tool, platform, _claim_context=OLD, **TEACHER)
    assert 'action="/lti/connect"' in text, text
    status, _, cookies, answer = tool.request("POST", "/lti/connect", {
        "ticket": ticket_of(text), "token": old_token})
    assert status == 200 and 'url=/old/instructor"' in answer, (status, answer)
    status, _, cookies, text = launch(tool, platform, sub="user-ann", _claim_context=OLD)
    signed_in(tool, cookies, "old", "/student", "Signed in as student ID 20270002.")


def connected_at_root(tool_path, site):
    """What `lti show --site` lists of each LMS course connected at the root:
    its title and its batch."""
    shown = subprocess.run([tool_path, "lti", "show", "--site", site], capture_output=True,
                           text=True, check=True).stdout
    titles = dict(re.findall(r"^LMS course (\d+) title: (.*)$", shown, re.M))
    batches = dict(re.findall(r"^LMS course (\d+) batch: (.*)$", shown, re.M))
    assert titles.keys() == batches.keys(), shown
    return {titles[number]: batches[number] for number in titles}


def disconnect_on_class_page(tool, platform, batch, course, **claims):
    """The instructor, launched from `course` into `batch`, disconnects it on
    the batch's class page."""
    status, _, cookies, text = launch(tool, platform, _claim_context=course, **TEACHER, **claims)
    assert status == 200 and f'url=/{batch}/instructor"' in text, (status, text)
    session = sessions(cookies)[f"/{batch}/"]
    _, _, _, page = tool.request("GET", f"/{batch}/instructor", cookie=session)
    action = f'action="/{batch}/instructor/lms-courses/disconnect">'
    forms = [dict(re.findall(r'name="([a-z_]+)" value="([^"]*)"', form.split("</form>")[0]))
             for form in page.split(action)[1:]]
    [fields] = [each for each in forms if each["context_id"] == course["id"]]
    status, headers, _, _ = tool.request(
        "POST", f"/{batch}/instructor/lms-courses/disconnect",
        {name: html.unescape(value) for name, value in fields.items()}, cookie=session)
    assert status == 303 and headers["Location"] == f"/{batch}/instructor", status
    _, _, _, page = tool.request("GET", f"/{batch}/instructor", cookie=session)
    assert f'name="context_id" value="{course["id"]}"' not in page, page


def disconnected_at_a_batch(tool, platform, labs, tool_path, site):
    """A course disconnected on its batch's class page is connected to no
    batch, at the root neither: its instructor's next launch asks for a
    token at the root, and lab1's moves it to lab1. A course the root
    connects to lab1 stays so when lab2, where an activity of lab2's
    connected it too, disconnects it."""
    assert connected_at_root(tool_path, site)[NET["title"]] == "lab2"
    disconnect_on_class_page(tool, platform, "lab2", NET)
    assert NET["title"] not in connected_at_root(tool_path, site)
    status, _, cookies, text = launch(tool, platform, sub="user-of-lab2", _claim_context=NET)
    assert status == 403 and "not connected" in text and not cookies, (status, text)
    status, _, cookies, text = launch(tool, platform, _claim_context=NET, **TEACHER)
    assert status == 200 and 'action="/lti/connect"' in text and not cookies, (status, text)
    status, _, cookies, answer = tool.request("POST", "/lti/connect", {
        "ticket": ticket_of(text), "token": labs["lab1"][0]})
    assert status == 200 and 'url=/lab1/instructor"' in answer, (status, answer)
    signed_in(tool, cookies, "lab1", "/instructor",
              f"{NET['title']} ({NET['label']}), {platform.issuer}")
    assert connected_at_root(tool_path, site)[NET["title"]] == "lab1"
    # Security 101, the root's for lab1, with an activity of lab2's that
    # connects it at lab2 by lab2's token.
    lab2_activity = {"_claim_target_link_uri": ROOT + "lab2/lti/launch"}
    status, _, _, text = launch(tool, platform, _claim_context=SEC, **TEACHER, **lab2_activity)
    assert status == 200 and 'action="/lab2/lti/connect"' in text, (status, text)
    status, _, _, answer = tool.request("POST", "/lab2/lti/connect", {
        "ticket": ticket_of(text), "token": labs["lab2"][0]})
    assert status == 200 and 'url=/lab2/instructor"' in answer, (status, answer)
    disconnect_on_class_page(tool, platform, "lab2", SEC, **lab2_activity)
    assert connected_at_root(tool_path, site)[SEC["title"]] == "lab1"
    status, _, cookies, _ = launch(tool, platform, sub="user-of-lab1", _claim_context=SEC)
    signed_in(tool, cookies, "lab1", "/student", "Signed in as student ID 20270001.")


def main(tool_path, work):
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    roster = work / "roster.csv"
    roster.write_text("student_id,name,email\n20270001,Ann,ann@example.edu\n"
                      "20270002,Bob,bob@example.edu\n")
    certificate_authority(work)
    platform = Platform(work)
    site = work / "site"
    site.mkdir()
    # Last term's batch, served alone with its own registration: Ann bound
    # there as student 20270002 by that batch's code.
    old = site / "old"
    old_codes = make_batch(tool_path, roster, old)
    register(tool_path, platform, old)
    alone = Tool(tool_path, old, work, work / "ca.pem")
    old_token = token_of(old)
    try:
        platform.tool_keys_url = f"http://127.0.0.1:{alone.port}/lti/keys"
        status, _, _, text = launch(alone, platform, _claim_context=OLD, **TEACHER)
        alone.request("POST", "/lti/connect", {"ticket": ticket_of(text), "token": old_token})
        status, _, _, text = launch(alone, platform, sub="user-ann", _claim_context=OLD)
        status, _, _, _ = alone.request("POST", "/lti/bind", {
            "ticket": ticket_of(text), "student_id": "20270002",
            "access_code": old_codes["20270002"]})
        assert status == 303, status
    finally:
        alone.process.terminate()
        alone.process.wait(60)
    codes = {name: make_batch(tool_path, roster, site / name) for name in ("lab1", "lab2")}
    register(tool_path, platform, "--site", site)
    tool = Tool(tool_path, site, work, work / "ca.pem", options=("--site",))
    try:
        served(work, ("lab1", "lab2", "old"))
        labs = {name: (token_of(site / name), codes[name]) for name in codes}
        platform.tool_keys_url = f"http://127.0.0.1:{tool.port}/lti/keys"
        shown = subprocess.run([tool_path, "lti", "show", "--site", site], capture_output=True,
                               text=True, check=True).stdout
        assert shown.startswith(f"login initiation URL: {ROOT}lti/login\n"
                                f"redirect URI: {ROOT}lti/launch\n"
                                f"keyset URL: {ROOT}lti/keys\n"
                                f"dynamic registration URL: {ROOT}lti/register?setup="), shown
        # A batch of the site has no registration of its own to show.
        refused = subprocess.run([tool_path, "lti", "show", site / "lab1"], capture_output=True,
                                 text=True)
        assert refused.returncode == 1 and not refused.stdout, refused
        assert refused.stderr == (
            f"login_gate_batch: {site / 'lab1'}: is a batch of the site {site.resolve()}, "
            f"launched through the site's one registration; use lti add --site "
            f"{site.resolve()} or lti show --site {site.resolve()}\n"), refused
        activities = courses_and_activities(tool, platform, labs)
        points_with_the_sites_key(tool, platform, activities, site)
        tokens_stay_with_their_batch(tool, platform, labs)
        moved_in(tool, platform, old_codes, old_token)
        shown = subprocess.run([tool_path, "lti", "show", "--site", site], capture_output=True,
                               text=True, check=True).stdout
        for number, (course, batch) in enumerate(((SEC, "lab1"), (NET, "lab2"), (OLD, "old")),
                                                 1):
            assert (f"LMS course {number} title: {course['title']}\n" in shown and
                    f"LMS course {number} batch: {batch}\n" in shown), shown
        wrong_tokens_held_off(tool, platform, labs)
        disconnected_at_a_batch(tool, platform, labs, tool_path, site)
        assert oct((site / ".site").stat().st_mode & 0o777) == "0o700"
        assert oct((site / ".site" / "lti_tool_key.jwk").stat().st_mode & 0o777) == "0o600"
        assert "eyJ" not in (work / "server.log").read_text(), "a token in the log"
    finally:
        tool.process.terminate()
        tool.process.wait(60)
    print("two LMS courses on two batches, one course with activities of both, each token "
          "at its own batch alone, a batch moved in with its bindings")


if __name__ == "__main__":
    main(*sys.argv[1:])
