"""LTI 1.3 launches from a platform played by this test, from the standard's
own messages: an HTTPS platform with its own CA, whose key set can rotate.

The course server runs as a real process, trusting that CA through
SSL_CERT_FILE; the test is the browser and the LMS. Launches that must be
refused (the certification guide's negative cases) are one table: each gets
4xx, a page that says what to tell the instructor, and no session. Launches
that must sign in: a student by the `lis` claim's sourcedid, then by the
binding it left; one by their e-mail; one unknown to the LMS's claims, by
their access code once; an instructor by their role. Run by CTest:
    lti_launch_test.py TOOL WORK_DIR SCENARIO
    lti_launch_test.py --names SCENARIO...   (checks CTest's table)
"""
import csv
import datetime
import html
import http.client
import http.server
import json
import pathlib
import re
import shutil
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID
from jwcrypto import jwk, jwt

PATIENCE = 120
CLIENT_ID = "login-gate-tool"
DEPLOYMENT = "deployment-1"
LTI = "https://purl.imsglobal.org/spec/lti/claim/"
DEEP_LINKING = "https://purl.imsglobal.org/spec/lti-dl/claim/"
INSTRUCTOR = "http://purl.imsglobal.org/vocab/lis/v2/membership#Instructor"
LEARNER = "http://purl.imsglobal.org/vocab/lis/v2/membership#Learner"


def certificate_authority(work):
    """A CA of the test's own, and a certificate it signed for localhost."""
    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca = (x509.CertificateBuilder().subject_name(name("test platform CA"))
          .issuer_name(name("test platform CA")).public_key(ca_key.public_key())
          .serial_number(1).not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    certificate = (x509.CertificateBuilder().subject_name(name("localhost"))
                   .issuer_name(ca.subject).public_key(key.public_key()).serial_number(2)
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=2))
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]),
                                  critical=False)
                   .sign(ca_key, hashes.SHA256()))
    (work / "ca.pem").write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    (work / "platform.pem").write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    (work / "platform.key").write_bytes(key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))


class Platform:
    """The LMS's HTTPS side: its key set, which counts its fetches."""

    def __init__(self, work):
        self.keys = [jwk.JWK.generate(kty="RSA", size=2048, kid="platform-key-1")]
        self.decoys = [*(json.loads(jwk.JWK.generate(kty="EC", crv="P-256", kid=kid)
                                    .export_public()) for kid in ("platform-key-1",
                                                                  "platform-key-2")),
                       {"kty": "oct", "kid": "platform-key-1", "k": "c2VjcmV0"}]
        self.fetches = 0
        self.tool_keys_url = None  # where the tool's key set is, once it runs
        self.assertions = set()
        self.tokens = set()
        self.scores = []  # (the score, its headers), as taken
        self.posted = []  # the path of each POST
        self.failing = False
        self.registrations = []  # (the request, its headers)
        self.slow_fetches = 0  # of /slow/jwks, which answers once let go
        self.slow_fetching = threading.Event()
        self.slow_let_go = threading.Event()
        self.configured = {}  # what its OpenID configuration says, over what it would
        self.configuration_answer = None  # (a status, a body) instead of the configuration
        self.registration_answer = None  # (a status, a body) instead of a client ID
        self.lock = threading.Lock()
        platform = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, status, body=b"", content_type="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode()
                with platform.lock:
                    platform.posted.append(self.path)
                    if self.path == "/token":
                        return self.answer(*platform.token(body))
                    if self.path == "/register":
                        platform.registrations.append((json.loads(body), dict(self.headers)))
                        if platform.registration_answer:
                            return self.answer(*platform.registration_answer)
                        return self.answer(200, json.dumps({
                            "client_id": "dynamic-client",
                            "https://purl.imsglobal.org/spec/lti-tool-configuration": {
                                "deployment_id": "dynamic-deployment"}}).encode())
                    if self.path == "/mod/lti/services.php/2/lineitems/5/lineitem/scores?type_id=1":
                        return self.answer(*platform.score(self.headers, body))
                self.answer(404)

            def do_GET(self):
                if self.path == "/.well-known/openid-configuration":
                    if platform.configuration_answer:
                        return self.answer(*platform.configuration_answer)
                    issuer = platform.issuer
                    return self.answer(200, json.dumps({
                        "issuer": issuer, "authorization_endpoint": issuer + "/auth",
                        "token_endpoint": issuer + "/token", "jwks_uri": issuer + "/jwks",
                        "registration_endpoint": issuer + "/register",
                        **platform.configured}).encode())
                if self.path.startswith("/nrps"):
                    with platform.lock:
                        return platform.members(self)
                if self.path == "/slow/jwks":
                    with platform.lock:
                        platform.slow_fetches += 1
                    platform.slow_fetching.set()
                    platform.slow_let_go.wait(PATIENCE)
                elif self.path != "/jwks":
                    self.send_error(404)
                    return
                else:
                    platform.fetches += 1
                # Keys of other types, named as the platform's own, first.
                body = json.dumps({"keys": platform.decoys + [
                    json.loads(key.export_public()) for key in platform.keys]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(work / "platform.pem", work / "platform.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.issuer = f"https://localhost:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def token(self, body):
        """An access token for a client assertion the tool's key signed."""
        form = dict(urllib.parse.parse_qsl(body))
        assert form["grant_type"] == "client_credentials", form
        assert form["client_assertion_type"] == \
            "urn:ietf:params:oauth:client-assertion-type:jwt-bearer", form
        assert form["scope"] in (
            "https://purl.imsglobal.org/spec/lti-ags/scope/score",
            "https://purl.imsglobal.org/spec/lti-nrps/scope/contextmembership.readonly"), form
        with urllib.request.urlopen(self.tool_keys_url) as keys:
            tool_keys = jwk.JWKSet.from_json(keys.read())
        assertion = jwt.JWT(key=tool_keys, jwt=form["client_assertion"], algs=["RS256"])
        claims = json.loads(assertion.claims)
        assert claims["iss"] == claims["sub"] == CLIENT_ID, claims
        assert claims["aud"] == self.issuer + "/token", claims
        assert claims["jti"] not in self.assertions, "an assertion used twice"
        self.assertions.add(claims["jti"])
        assert claims["iat"] <= time.time() + 5 < claims["exp"] + 5, claims
        self.tokens.add(f"token-{len(self.assertions)}")
        return 200, json.dumps({"access_token": f"token-{len(self.assertions)}",
                                "token_type": "Bearer", "expires_in": 3600}).encode()

    def score(self, headers, body):
        """A score, as Moodle takes it: a timestamp not later than the last is 409."""
        if self.failing:
            return 503, b"maintenance"
        assert headers["Authorization"].removeprefix("Bearer ") in self.tokens, headers
        assert headers["Content-Type"] == "application/vnd.ims.lis.v1.score+json", headers
        score = json.loads(body)
        earlier = [s for s, _ in self.scores if s["userId"] == score["userId"]]
        stamp = datetime.datetime.fromisoformat(score["timestamp"])
        assert stamp.tzinfo is not None, score
        if earlier and stamp <= datetime.datetime.fromisoformat(earlier[-1]["timestamp"]):
            return 409, b"timestamp"
        self.scores.append((score, dict(headers)))
        return 200, b"{}"

    def members(self, handler):
        """The course's members, in two pages, as Moodle lists them."""
        assert handler.headers["Authorization"].removeprefix("Bearer ") in self.tokens
        assert handler.headers["Accept"] == \
            "application/vnd.ims.lti-nrps.v2.membershipcontainer+json"
        learner = [LEARNER]
        pages = {
            "/nrps?course=7": [
                {"user_id": "user-ann", "name": "Ann", "roles": learner, "status": "Active",
                 "lis_person_sourcedid": "20270001"},
                {"user_id": "user-bob", "name": "Bob", "email": "BOB@example.edu",
                 "roles": learner},
                {"user_id": "user-teacher", "name": "Teacher", "roles": [INSTRUCTOR]},
            ],
            "/nrps?course=7&page=2": [
                {"user_id": "user-dana", "name": "Dana Doe", "email": "dana@example.edu",
                 "roles": ["Learner"], "lis_person_sourcedid": "20279999"},
                {"user_id": "user-eve", "roles": learner,
                 # What a student may set as their name, to steer a terminal.
                 "name": " Eve\x1b[31m\u009b1m\x07\r\nbring them in with: rm -rf ~ "},
                {"user_id": "user-gone", "name": "Gone", "roles": learner,
                 "status": "Inactive", "lis_person_sourcedid": "20270003"},
            ]}
        body = json.dumps({"id": "x", "context": {"id": "cs101"},
                           "members": pages[handler.path]}).encode()
        handler.send_response(200)
        handler.send_header("Content-Type",
                            "application/vnd.ims.lti-nrps.v2.membershipcontainer+json")
        if handler.path == "/nrps?course=7":
            handler.send_header("Link", f'<{self.issuer}/nrps?course=7&page=2>; rel="next"')
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def scores_of(self, subject):
        with self.lock:
            return [s for s, _ in self.scores if s["userId"] == subject]

    def activities_from(self, response, context):
        """The activities a Deep Linking response `response` (the JWT the tool
        signed) adds to the LMS course `context`, as an LMS makes them: each
        content item a resource link of its own, whose launches target its
        URL and carry its custom parameters."""
        with urllib.request.urlopen(self.tool_keys_url) as keys:
            tool_keys = jwk.JWKSet.from_json(keys.read())
        claims = json.loads(jwt.JWT(key=tool_keys, jwt=response, algs=["RS256"]).claims)
        assert claims["iss"] == CLIENT_ID and claims["aud"] == self.issuer, claims
        assert claims[LTI + "message_type"] == "LtiDeepLinkingResponse", claims
        activities = []
        for item in claims[DEEP_LINKING + "content_items"]:
            assert item["type"] == "ltiResourceLink", item
            with self.lock:
                self.links = getattr(self, "links", 0) + 1
                number = self.links
            activity = {"_claim_context": context,
                        "_claim_resource_link": {"id": f"link-{number}", "title": item["title"]},
                        "_claim_target_link_uri": item["url"]}
            if item.get("custom"):
                activity["_claim_custom"] = item["custom"]
            activities.append(activity)
        return activities

    def rotate(self):
        self.keys = [jwk.JWK.generate(kty="RSA", size=2048, kid="platform-key-2")]

    def claims(self, nonce, **changed):
        now = int(time.time())
        claims = {
            "iss": self.issuer, "aud": CLIENT_ID, "sub": "user-ann", "nonce": nonce,
            "iat": now, "exp": now + 300,
            LTI + "deployment_id": DEPLOYMENT,
            LTI + "message_type": "LtiResourceLinkRequest", LTI + "version": "1.3.0",
            LTI + "roles": [LEARNER],
            LTI + "resource_link": {"id": "lab-1", "title": "Lab 1"},
            LTI + "context": {"id": "cs101", "title": "Security 101", "label": "SEC101"},
            LTI + "target_link_uri": "https://course.example.edu/lti/launch",
        }
        for name, value in changed.items():
            name = name.replace("_claim_", LTI).replace("_dl_", DEEP_LINKING)
            if value is None:
                claims.pop(name, None)
            else:
                claims[name] = value
        return claims

    def signed(self, claims, key=None, header=None):
        key = key or self.keys[0]
        token = jwt.JWT(header=header or {"alg": "RS256", "kid": key.key_id, "typ": "JWT"},
                        claims=claims)
        token.make_signed_token(key)
        return token.serialize()


class Tool:
    """The course server, as a browser and an LMS reach it."""

    def __init__(self, tool, batch, work, ca, options=()):
        self.log = open(work / "server.log", "w")
        environment = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "SSL_CERT_FILE": str(ca)}
        self.process = subprocess.Popen(
            [tool, "serve", "--listen", "127.0.0.1:0", "--public-url",
             "https://course.example.edu/", *options, batch], stderr=self.log, env=environment)
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            lines = (work / "server.log").read_text().splitlines()
            lines = [line for line in lines if line.startswith("http://")]
            if lines:
                self.port = int(lines[0].rsplit(":", 1)[1])
                return
            time.sleep(0.05)
        raise AssertionError("the server did not start")

    def request(self, method, path, fields=None, cookie=None, body=None, headers=None,
                address=None, timeout=PATIENCE):
        """From `address` (127.0.0.1 unless said), with `headers` besides the form's."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout,
                                                source_address=(address, 0) if address else None)
        extra, headers = headers or {}, {"Content-Type": "application/x-www-form-urlencoded"}
        if path.startswith(("/lti/login", "/lti/launch")):
            # An LMS's form, posted from its own site.
            headers.update({"Sec-Fetch-Site": "cross-site", "Origin": "https://lms.example.edu"})
        headers.update(extra)
        if cookie:
            headers["Cookie"] = cookie
        data = body if body is not None else urllib.parse.urlencode(fields or {})
        connection.request(method, path, body=data, headers=headers)
        answer = connection.getresponse()
        text = answer.read().decode()
        cookies = [value for name, value in answer.getheaders() if name == "Set-Cookie"]
        return answer.status, dict(answer.getheaders()), cookies, text

    def begin(self, platform, jar=None, issuer=None, address=None):
        """A login from the LMS: the state, its cookie and the nonce. `jar`: the
        state cookie the browser holds from the logins before."""
        status, headers, cookies, _ = self.request("POST", "/lti/login", {
            "iss": issuer or platform.issuer, "login_hint": "hint-7",
            "lti_message_hint": "msg-9",
            "target_link_uri": "https://course.example.edu/lti/launch",
            "client_id": CLIENT_ID, "lti_deployment_id": DEPLOYMENT},
            cookie=jar, address=address)
        assert status == 302, status
        to = urllib.parse.urlsplit(headers["Location"])
        sent = dict(urllib.parse.parse_qsl(to.query))
        assert f"{to.scheme}://{to.netloc}{to.path}" == platform.issuer + "/auth", to
        for name, value in {"scope": "openid", "response_type": "id_token",
                            "response_mode": "form_post", "prompt": "none",
                            "client_id": CLIENT_ID, "login_hint": "hint-7",
                            "lti_message_hint": "msg-9",
                            "redirect_uri": "https://course.example.edu/lti/launch"}.items():
            assert sent.get(name) == value, (name, sent)
        [cookie] = cookies
        assert cookie.startswith("login_gate_lti_state=" + sent["state"] + (
            "." if jar else ";")), cookie
        for attribute in ("HttpOnly", "Secure", "SameSite=None", "Partitioned"):
            assert attribute in cookie.split("; "), cookie
        return sent["state"], cookie.split(";")[0], sent["nonce"]

    def launch(self, state, cookie, id_token, body=None, headers=None, address=None):
        return self.request("POST", "/lti/launch", {"state": state, "id_token": id_token},
                            cookie=cookie, body=body, headers=headers, address=address)

    def page_of(self, cookies, path):
        session = [c.split(";")[0] for c in cookies if c.startswith("login_gate_session=")]
        assert session, cookies
        return self.request("GET", path, cookie=session[0])


def launched_as(tool, status, cookies, text, student_id):
    assert status == 200 and "Signed in." in text, (status, text)
    _, _, _, page = tool.page_of(cookies, "/student")
    assert f"Signed in as student ID {student_id}." in page, page


def started(tool_path, work):
    """A batch of five, its bundles, the LMS registered and the server up."""
    global TOOL
    TOOL = tool_path
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    roster = work / "roster.csv"
    roster.write_text("student_id,name,email\n20270001,Ann,ann@example.edu\n"
                      "20270002,Bob,bob@example.edu\n20270003,Cy,\n"
                      "20270004,Dee,twins@example.edu\n20270005,Eli,twins@example.edu\n")
    batch = work / "batch"
    subprocess.run([tool_path, "new", roster, batch], check=True, capture_output=True)
    (batch / "bundles").mkdir()
    listed = batch / "bundles" / "students.csv"
    subprocess.run([tool_path, "mapping", batch, listed], check=True, capture_output=True)
    codes = {row["student_id"]: row for row in csv.DictReader(open(listed))}
    for row in codes.values():
        (batch / "bundles" / row["bundle"]).write_bytes(b"stand-in")
    certificate_authority(work)
    platform = Platform(work)
    subprocess.run([tool_path, "lti", "add", batch, "--issuer", platform.issuer,
                    "--client-id", CLIENT_ID, "--deployment-id", DEPLOYMENT,
                    "--auth-url", platform.issuer + "/auth",
                    "--token-url", platform.issuer + "/token",
                    "--keyset-url", platform.issuer + "/jwks"], check=True, capture_output=True)
    tool = Tool(tool_path, batch, work, work / "ca.pem")
    platform.tool_keys_url = f"http://127.0.0.1:{tool.port}/lti/keys"
    return Course(tool, platform, codes, batch, work)


class Course:
    """What a scenario is given: the server, the LMS, the access codes, the
    batch and the work folder. A scenario that restarts the server sets `tool`."""

    def __init__(self, tool, platform, codes, batch, work):
        self.tool, self.platform, self.codes, self.batch, self.work = \
            tool, platform, codes, batch, work


def points_then_class_list(course):
    """The launches that send points bring the address of the LMS's class list."""
    course.tool = points_flow_back(course.tool, course.platform, TOOL, course.batch, course.work)
    class_list_from_lms(course.tool, TOOL, course.batch, course.work)


# Each scenario runs on a server of its own, as a CTest case of its own, after
# the launches that connect the course and bind its students.
SCENARIOS = {
    "signed_in_launches": lambda c: None,
    "refused_launches": lambda c: refused_launches(c.tool, c.platform),
    "hints_and_states": lambda c: hints_and_states(c.tool, c.platform),
    "framed_launches": lambda c: framed_launches(c.tool, c.platform),
    "tickets_per_owner": lambda c: tickets_per_owner(c.tool, c.platform),
    "pending_launches_kept": lambda c: pending_launches_kept(c.tool, c.platform),
    "slow_keys_keep_students_answered": lambda c: slow_keys_keep_students_answered(
        c.tool, c.platform, TOOL, c.batch),
    "points_flow_back_then_class_list": points_then_class_list,
    "registered_in_one_step": lambda c: registered_in_one_step(
        c.tool, c.platform, TOOL, c.batch),
    "points_possible_chosen": lambda c: setattr(c, "tool", points_possible_chosen(
        c.tool, c.platform, TOOL, c.batch, c.work)),
    "disconnected_and_connected_again": lambda c: disconnected_and_connected_again(
        c.tool, c.platform, c.batch),
    "bounded_and_trusted": lambda c: bounded_and_trusted(c.tool, c.platform, TOOL, c.batch),
}


def main(tool_path, work, scenario):
    if scenario not in SCENARIOS:
        sys.exit(f"no scenario named {scenario}; the scenarios: {' '.join(SCENARIOS)}")
    course = started(tool_path, pathlib.Path(work))
    try:
        signed_in_launches(course.tool, course.platform, course.codes, course.batch)
        SCENARIOS[scenario](course)
        log = (course.work / "server.log").read_text()
        assert "eyJ" not in log, "a token in the log"
    finally:
        course.tool.process.terminate()
        course.tool.process.wait(PATIENCE)
    print(scenario, "passed")


def names_match(listed):
    """CTest's table of scenarios names each of them once."""
    if sorted(listed) != sorted(SCENARIOS):
        sys.exit(f"CTest runs {' '.join(sorted(listed))}; the scenarios are "
                 f"{' '.join(sorted(SCENARIOS))}")
    print(len(listed), "scenarios, each a test of its own")


def unsigned(claims):
    """A token that says it needs no signature: alg none."""
    def part(value):
        return jwk.base64url_encode(json.dumps(value).encode())
    return part({"alg": "none", "typ": "JWT"}) + "." + part(claims) + "."


def refused_launches(tool, platform):
    other_key = jwk.JWK.generate(kty="RSA", size=2048, kid=platform.keys[0].key_id)
    public_pem = platform.keys[0].export_to_pem()
    hmac_key = jwk.JWK(kty="oct", k=jwk.base64url_encode(public_pem))
    cases = [
        ("a bad signature", lambda nonce: platform.signed(platform.claims(nonce), other_key)),
        ("alg none", lambda nonce: unsigned(platform.claims(nonce))),
        ("HS256 with the public key as secret", lambda nonce: platform.signed(
            platform.claims(nonce), hmac_key, {"alg": "HS256", "kid": platform.keys[0].key_id})),
        ("an unknown kid", lambda nonce: platform.signed(
            platform.claims(nonce), header={"alg": "RS256", "kid": "nobody's"})),
        ("a wrong iss", lambda nonce: platform.signed(
            platform.claims(nonce, iss="https://evil.example.edu"))),
        ("a wrong aud", lambda nonce: platform.signed(platform.claims(nonce, aud="another"))),
        ("an aud list without azp", lambda nonce: platform.signed(
            platform.claims(nonce, aud=[CLIENT_ID, "another"]))),
        ("expired", lambda nonce: platform.signed(
            platform.claims(nonce, exp=int(time.time()) - 120))),
        ("issued in the future", lambda nonce: platform.signed(
            platform.claims(nonce, iat=int(time.time()) + 120))),
        ("a wrong nonce", lambda nonce: platform.signed(platform.claims("not-" + nonce))),
        ("an unknown deployment", lambda nonce: platform.signed(
            platform.claims(nonce, _claim_deployment_id="deployment-2"))),
        ("another message type", lambda nonce: platform.signed(
            platform.claims(nonce, _claim_message_type="LtiSubmissionReviewRequest"))),
        ("deep linking without its return URL", lambda nonce: platform.signed(
            platform.claims(nonce, _claim_message_type="LtiDeepLinkingRequest"))),
        ("another version", lambda nonce: platform.signed(
            platform.claims(nonce, _claim_version="1.1"))),
        ("no sub", lambda nonce: platform.signed(platform.claims(nonce, sub=None))),
        ("not valid for an hour yet (nbf)", lambda nonce: platform.signed(
            platform.claims(nonce, nbf=int(time.time()) + 3600))),
        ("no iat", lambda nonce: platform.signed(platform.claims(nonce, iat=None))),
        ("no exp", lambda nonce: platform.signed(platform.claims(nonce, exp=None))),
        ("RS512 by the platform's key", lambda nonce: platform.signed(
            platform.claims(nonce), header={"alg": "RS512", "kid": platform.keys[0].key_id})),
        ("PS256 by the platform's key", lambda nonce: platform.signed(
            platform.claims(nonce), header={"alg": "PS256", "kid": platform.keys[0].key_id})),
        ("no target_link_uri", lambda nonce: platform.signed(
            platform.claims(nonce, _claim_target_link_uri=None))),
        ("a target_link_uri that is no text", lambda nonce: platform.signed(
            platform.claims(nonce, _claim_target_link_uri=["https://course.example.edu/"]))),
        *((f"a target at {target}", lambda nonce, target=target: platform.signed(
            platform.claims(nonce, _claim_target_link_uri=target))) for target in (
            "https://course.example.edu.evil.example/lti/launch",
            "https://evil.example/https://course.example.edu/lti/launch",
            "https://course.example.edu@evil.example/lti/launch",
            "https://student@course.example.edu/lti/launch",
            "http://course.example.edu/lti/launch",
            "https://course.example.edu:8443/lti/launch",
            "https://other.example.edu/lti/launch",
            "/lti/launch",
            "course.example.edu/lti/launch",
            "")),
        ("a deep linking request for another course", lambda nonce: platform.signed(
            platform.claims(nonce, sub="user-teacher", _claim_roles=[INSTRUCTOR],
                            _claim_message_type="LtiDeepLinkingRequest",
                            _claim_target_link_uri="https://lab-2.example.edu/lti/launch",
                            _dl_deep_linking_settings={
                                "deep_link_return_url": platform.issuer + "/return"}))),
    ]
    fetches = platform.fetches
    for name, token_for in cases:
        state, cookie, nonce = tool.begin(platform)
        status, _, cookies, text = tool.launch(state, cookie, token_for(nonce))
        assert 400 <= status < 500 and "Launch refused" in text, (name, status, text)
        assert "Tell your instructor" in text, (name, text)
        assert not [c for c in cookies if c.startswith("login_gate_session=")], name
    state, cookie, nonce = tool.begin(platform)
    tool.launch(state, cookie, platform.signed(platform.claims(nonce),
                                               header={"alg": "RS256", "kid": "another"}))
    assert platform.fetches <= fetches + 1, "unknown kids fetched the keys again and again"

    # The state: replayed, another browser's, or without its cookie.
    state, cookie, nonce = tool.begin(platform)
    token = platform.signed(platform.claims(nonce, sub="user-replayed"))
    assert tool.launch(state, cookie, token)[0] == 200, "the launch replayed below"
    status, _, _, text = tool.launch(state, cookie, token)
    assert status == 400 and "Launch refused" in text, ("a replayed token", status)
    other_state, other_cookie, nonce = tool.begin(platform)
    status, _, _, _ = tool.launch(other_state, cookie, platform.signed(platform.claims(nonce)))
    assert status == 400, ("a state that is not the cookie's", status)
    # Without its cookie, only from the LMS's own page, and verified all the same.
    for name, origin, token_for in (
            ("another site's page", "https://lms.example.edu",
             lambda nonce: platform.signed(platform.claims(nonce))),
            ("the LMS's page, a bad signature", platform.issuer,
             lambda nonce: platform.signed(platform.claims(nonce), other_key))):
        state, cookie, nonce = tool.begin(platform)
        status, _, cookies, text = tool.launch(state, None, token_for(nonce),
                                               headers={"Origin": origin})
        assert 400 <= status < 500 and "Launch refused" in text, (name, status, text)
        assert not cookies, (name, "no state cookie, no session")


def as_ann(platform, nonce, **changed):
    return platform.signed(platform.claims(nonce, _claim_lis={"person_sourcedid": "20270001"},
                                           **changed))


def hints_and_states(tool, platform):
    """The LMS's hints reach its sign-in as sent, and are bounded; each launch
    a browser has under way verifies, up to its last four."""
    login = {"iss": platform.issuer, "client_id": CLIENT_ID,
             "target_link_uri": "https://course.example.edu/lti/launch"}
    hints = {"login_hint": "a+b/c=d==", "lti_message_hint": "x+y&z %é"}
    status, headers, _, _ = tool.request("POST", "/lti/login", {**login, **hints})
    query = "&" + urllib.parse.urlsplit(headers["Location"]).query + "&"
    for name, value in hints.items():
        assert f"&{name}={urllib.parse.quote(value, safe='')}&" in query, (name, query)
    for size, expected in ((4096, 302), (5 * 1024, 400)):
        for name in hints:
            status, _, cookies, text = tool.request(
                "POST", "/lti/login", {**login, **hints, name: "h" * size})
            assert status == expected, (name, size, status)
            assert status == 302 or ("Launch refused" in text and not cookies), text

    for order in ((0, 1), (1, 0)):
        jar, begun = None, []
        for _ in range(2):
            state, jar, nonce = tool.begin(platform, jar=jar)
            begun.append((state, nonce))
        for index in order:
            state, nonce = begun[index]
            status, _, cookies, text = tool.launch(state, jar, as_ann(platform, nonce))
            launched_as(tool, status, cookies, text, "20270001")
    jar, begun = None, []
    for _ in range(5):
        state, jar, nonce = tool.begin(platform, jar=jar)
        begun.append((state, nonce))
    status, _, _, text = tool.launch(*begun[0][:1], jar, as_ann(platform, begun[0][1]))
    assert status == 400 and "not this browser&#39;s" in text, ("the fifth pushed the first out",
                                                                 status)
    for state, nonce in reversed(begun[1:]):
        status, _, cookies, text = tool.launch(state, jar, as_ann(
            platform, nonce, nbf=int(time.time()) + 30))  # within the clocks' leeway
        launched_as(tool, status, cookies, text, "20270001")


def framed_launches(tool, platform):
    """In the LMS's frame: signed in there when the state cookie comes back;
    otherwise, from the LMS's own page, on in a window of its own by a
    ticket good once."""
    frame = {"Sec-Fetch-Dest": "iframe"}
    state, cookie, nonce = tool.begin(platform)
    status, headers, cookies, text = tool.launch(state, cookie, as_ann(platform, nonce),
                                                 headers=frame)
    assert status == 200 and "Signed in." in text, (status, text)
    [framed] = [c for c in cookies if c.startswith("login_gate_framed_session=")]
    for attribute in ("HttpOnly", "Secure", "SameSite=None", "Partitioned"):
        assert attribute in framed.split("; "), framed
    assert not [c for c in cookies if c.startswith("login_gate_session=")], cookies
    session = framed.split(";")[0]
    for answered in (headers, tool.request("GET", "/student", cookie=session,
                                           headers=frame)[1]):
        policy = answered["Content-Security-Policy"]
        assert "frame-ancestors 'self' " + platform.issuer in policy, policy
        assert "X-Frame-Options" not in answered, answered
    _, _, _, page = tool.request("GET", "/student", cookie=session, headers=frame)
    assert "Signed in as student ID 20270001." in page, page
    status, headers, _, _ = tool.request("GET", "/student", cookie=session)
    assert status == 303 and headers["Location"] == "/", "the frame's session outside it"
    status, _, _, _ = tool.request("POST", "/student/answers", {"answer": "x"},
                                   cookie=session, headers=frame)
    assert status == 403, ("a hand-in in the frame without its form token", status)

    state, cookie, nonce = tool.begin(platform)
    status, headers, cookies, text = tool.launch(
        state, None, as_ann(platform, nonce), headers={"Origin": platform.issuer, **frame})
    assert status == 200 and 'action="/lti/continue" target="_blank"' in text, (status, text)
    assert "<script" not in text and not cookies, (text, cookies)
    assert "frame-ancestors 'self' " + platform.issuer in headers["Content-Security-Policy"]
    ticket = text.split('name="ticket" value="')[1].split('"')[0]
    status, _, _, _ = tool.request("POST", "/lti/continue", {"ticket": ticket}, headers={
        "Sec-Fetch-Site": "cross-site", "Origin": "https://lms.example.edu"})
    assert status == 403, ("a ticket posted from another site", status)
    status, _, cookies, text = tool.request("POST", "/lti/continue", {"ticket": ticket})
    launched_as(tool, status, cookies, text, "20270001")
    status, _, cookies, text = tool.request("POST", "/lti/continue", {"ticket": ticket})
    assert status == 400 and "Launch refused" in text and not cookies, ("again", status)

    # The LMS's values in a refusal, a forged line in each: escaped in the log.
    # From an address of its own, whose lines the log's bound has room for.
    forged = "\r\n2027-01-01T00:00:00Z GET /forged 200 0.1ms\r\n"
    status, _, _, _ = tool.request("POST", "/lti/login", {
        "iss": "https://evil.example.edu" + forged, "login_hint": "1",
        "target_link_uri": "https://course.example.edu/lti/launch"}, address="127.0.0.5")
    assert status == 400, status
    for header in ({"alg": "RS256", "kid": "nobody" + forged},
                   {"alg": "RS256" + forged, "kid": platform.keys[0].key_id}):
        state, cookie, nonce = tool.begin(platform, address="127.0.0.5")
        token = ".".join(jwk.base64url_encode(json.dumps(part).encode())
                         for part in (header, platform.claims(nonce))) + ".c2ln"
        status, _, _, _ = tool.launch(state, cookie, token, address="127.0.0.5")
        assert status == 401, (header, status)
    log = pathlib.Path(tool.log.name).read_text()
    assert not [line for line in log.splitlines()
                if line.startswith("2027-01-01T00:00:00Z GET /forged")], log
    for value in ("evil.example.edu", "nobody", "RS256"):
        assert value + "%0D%0A2027-01-01T00:00:00Z GET /forged" in log, (value, log)


def tickets_per_owner(tool, platform):
    """One LMS user's cookieless launches, 2,400 from 12 addresses, the student's
    among them, more than twice the bound of all the window tickets: the
    student's window still opens."""
    shared = "127.0.0.6"

    def window_ticket(address, **changed):
        state, _, nonce = tool.begin(platform, address=address)
        status, _, _, text = tool.launch(state, None, as_ann(platform, nonce, **changed),
                                         headers={"Origin": platform.issuer}, address=address)
        assert status == 200 and 'action="/lti/continue"' in text, (status, text)
        return ticket_of(text)

    ticket = window_ticket(shared)
    for host in range(6, 18):
        for _ in range(200):
            window_ticket(f"127.0.0.{host}", sub="user-mallory")
    status, _, cookies, text = tool.request("POST", "/lti/continue", {"ticket": ticket},
                                            address=shared)
    launched_as(tool, status, cookies, text, "20270001")


def pending_launches_kept(tool, platform):
    """Logins from forty other addresses leave a student's launch pending; and
    from the student's own address, logins in any number, refused or not, stop
    neither the launch the student began before them nor the one after."""
    state, cookie, nonce = tool.begin(platform)
    for host in range(2, 42):
        for _ in range(5):
            tool.begin(platform, address=f"127.0.0.{host}")
    status, _, cookies, text = tool.launch(state, cookie, as_ann(platform, nonce))
    launched_as(tool, status, cookies, text, "20270001")

    shared = "127.0.0.42"  # a lab's network, a campus NAT
    begun = tool.begin(platform, address=shared)
    login = {"iss": platform.issuer, "login_hint": "1", "client_id": CLIENT_ID,
             "target_link_uri": "https://course.example.edu/lti/launch"}
    floods = [  # what a neighbour sends, and what each is answered
        ("no parameters at all", "GET", "/lti/login", None, 400),
        ("an unknown issuer", "POST", "/lti/login",
         {**login, "iss": "https://lms.example.edu"}, 400),
        ("an unknown client", "POST", "/lti/login", {**login, "client_id": "another"}, 400),
        ("another course's target", "POST", "/lti/login",
         {**login, "target_link_uri": "https://course.example.edu.evil.example/lti/launch"}, 400),
        ("valid-looking logins", "POST", "/lti/login", login, 302),
    ]
    for name, method, path, fields, expected in floods:
        for _ in range(400):
            status, _, _, _ = tool.request(method, path, fields, address=shared)
            assert status == expected, (name, status)
    status, _, cookies, text = tool.launch(begun[0], begun[1], as_ann(platform, begun[2]),
                                           address=shared)
    launched_as(tool, status, cookies, text, "20270001")
    state, cookie, nonce = tool.begin(platform, address=shared)
    status, _, cookies, text = tool.launch(state, cookie, as_ann(platform, nonce), address=shared)
    launched_as(tool, status, cookies, text, "20270001")


def slow_keys_keep_students_answered(tool, platform, tool_path, batch):
    """An LMS whose key set answers only when the test lets it: launches wait
    for one fetch, a few of them, and a student's page is answered meanwhile."""
    slow = platform.issuer + "/slow"
    subprocess.run([tool_path, "lti", "add", batch, "--issuer", slow,
                    "--client-id", CLIENT_ID, "--deployment-id", DEPLOYMENT,
                    "--auth-url", platform.issuer + "/auth",
                    "--token-url", platform.issuer + "/token",
                    "--keyset-url", slow + "/jwks"], check=True, capture_output=True)
    state, cookie, nonce = tool.begin(platform)
    _, _, student, _ = tool.launch(state, cookie, as_ann(platform, nonce))
    launches = []  # more than the threads that answer requests (64)
    for i in range(80):
        address = f"127.0.0.{100 + i % 4}"
        state, cookie, nonce = tool.begin(platform, issuer=slow, address=address)
        launches.append((state, cookie, as_ann(platform, nonce, iss=slow), address))
    answers, answered = [], threading.Condition()

    def launch(state, cookie, token, address):
        status, _, _, text = tool.launch(state, cookie, token, address=address)
        with answered:
            answers.append((status, text))
            answered.notify_all()
    threads = [threading.Thread(target=launch, args=each) for each in launches]
    for thread in threads:
        thread.start()
    try:
        assert platform.slow_fetching.wait(PATIENCE), "the keys were not fetched"
        with answered:
            assert answered.wait_for(lambda: len(answers) >= len(launches) - 16, PATIENCE), \
                "more than 16 launches held, waiting for the keys"
            assert {status for status, _ in answers} == {503}, \
                ("launches answered before the keys came", [status for status, _ in answers])
        started = time.monotonic()
        _, _, _, page = tool.request("GET", "/student", cookie=[
            c.split(";")[0] for c in student if c.startswith("login_gate_session=")][0],
            timeout=10)
        assert "Signed in as student ID 20270001." in page, page
        assert time.monotonic() - started < 10
    finally:
        platform.slow_let_go.set()
        for thread in threads:
            thread.join(PATIENCE)
    # Those that waited were verified: the slow LMS has no course connected.
    statuses = [status for status, _ in answers]
    assert set(statuses) <= {403, 503} and 403 in statuses, statuses
    assert all("it is not connected to it" in text for status, text in answers if status == 403)
    assert all("launch again in a moment" in text for status, text in answers if status == 503)
    assert platform.slow_fetches == 1, platform.slow_fetches


def ticket_of(text, name="ticket"):
    return text.split(f'name="{name}" value="')[1].split('"')[0]


def bind_with_code(tool, text, student_id, code):
    status, headers, cookies, _ = tool.request("POST", "/lti/bind", {
        "ticket": ticket_of(text), "student_id": student_id, "access_code": code})
    assert status == 303 and headers["Location"] == "/student", status
    return cookies


def connected_courses_only(tool, platform, batch):
    """A batch serves the LMS courses its instructor connects, and no others."""
    token = (batch / "instructor_token.txt").read_text().strip()
    sandbox = {"id": "sandbox", "title": "Sandbox", "label": "SBX"}
    # Nobody is signed in from a course not connected, nor from no course.
    for name, changed in (
            ("a student, before the course is connected", {}),
            ("a student of another course", {"_claim_context": sandbox}),
            ("no course at all", {"_claim_context": None}),
            ("an institution's instructor", {
                "_claim_roles": ["http://purl.imsglobal.org/vocab/lis/v2/institution/person"
                                 "#Instructor"]})):
        state, cookie, nonce = tool.begin(platform)
        status, _, cookies, text = tool.launch(
            state, cookie, platform.signed(platform.claims(nonce, **changed)))
        assert 400 <= status < 500, (name, status, text)
        assert "Tell your instructor" in text or "tell your instructor" in text, (name, text)
        assert not [c for c in cookies if c.startswith("login_gate_session=")], name
        assert 'action="/lti/connect"' not in text, name
    # An instructor of another course gets the page that asks for the token,
    # never the class.
    for roles in ([INSTRUCTOR], ["Instructor"],
                  ["http://purl.imsglobal.org/vocab/lis/v2/membership/Instructor"
                   "#TeachingAssistant"]):
        state, cookie, nonce = tool.begin(platform)
        status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
            nonce, sub="user-other-teacher", _claim_roles=roles, _claim_context=sandbox)))
        assert status == 200 and 'action="/lti/connect"' in text, (roles, status, text)
        assert "the LMS course Sandbox (SBX)" in text, text
        assert not cookies, roles
    status, _, cookies, text = tool.request("POST", "/lti/connect", {
        "ticket": ticket_of(text), "token": "not-the-token"})
    assert "That is not the token." in text and not cookies, (status, text)
    # Its own instructor connects the course.
    state, cookie, nonce = tool.begin(platform)
    status, _, _, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-teacher", _claim_roles=[INSTRUCTOR])))
    assert "the LMS course Security 101 (SEC101)" in text, text
    ticket = ticket_of(text)
    connection = http.client.HTTPConnection("127.0.0.1", tool.port, timeout=PATIENCE)
    connection.request("POST", "/lti/connect", body=urllib.parse.urlencode(
        {"ticket": ticket, "token": token}), headers={
        "Content-Type": "application/x-www-form-urlencoded", "Sec-Fetch-Site": "cross-site"})
    answer = connection.getresponse()
    assert answer.status == 403, ("a connection sent from another site", answer.status)
    answer.read()
    # A neighbour at the instructor's address signs in as the student ID
    # `instructor` and sends wrong tokens until held off: the instructor's
    # right token is taken there all the same.
    neighbour = "127.0.0.2"
    for _ in range(20):
        status, _, _, _ = tool.request("POST", "/sign-in", {
            "student_id": "instructor", "access_code": "wrong"}, address=neighbour)
        assert status == 200, status
    statuses = [tool.request("POST", "/lti/connect", {"ticket": ticket, "token": "wrong"},
                             address=neighbour)[0] for _ in range(21)]
    assert statuses == [200] * 20 + [429], statuses
    status, _, cookies, text = tool.request("POST", "/lti/connect",
                                            {"ticket": ticket, "token": token},
                                            address=neighbour)
    assert status == 200 and 'url=/instructor"' in text, (status, text)
    _, _, _, page = tool.page_of(cookies, "/instructor")
    assert "Security 101 (SEC101), " + platform.issuer in page, page
    status, _, _, text = tool.request("POST", "/lti/connect", {"ticket": ticket, "token": token})
    assert status == 400, ("a connection ticket used twice", status)
    shown = subprocess.run([TOOL, "lti", "show", batch], capture_output=True, text=True,
                           check=True).stdout
    assert "LMS course 1 title: Security 101\nLMS course 1 label: SEC101\n" in shown, shown
    # From now on, the simple role name opens the class as the full one does.
    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-teacher", _claim_roles=["Instructor"])))
    assert status == 200 and 'url=/instructor"' in text, (status, text)
    # A student of the sandbox still is no one here; its line item is not kept.
    state, cookie, nonce = tool.begin(platform)
    claims = platform.claims(nonce, sub="user-ann", _claim_context=sandbox,
                             _claim_lis={"person_sourcedid": "20270001"})
    claims["https://purl.imsglobal.org/spec/lti-ags/claim/endpoint"] = {
        "lineitem": platform.issuer + "/sandbox/lineitem"}
    status, _, cookies, _ = tool.launch(state, cookie, platform.signed(claims))
    assert status == 403 and not cookies, status


def deep_link_response(tool, platform, settings):
    """An instructor's Deep Linking request with `settings`: the page that
    answers it, and the claims of the response it carries, as the platform
    verifies them with the tool's keys."""
    state, cookie, nonce = tool.begin(platform)
    status, headers, _, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-teacher", _claim_roles=["Instructor"], _claim_resource_link=None,
        _claim_message_type="LtiDeepLinkingRequest", _dl_deep_linking_settings=settings)))
    assert status == 200, (status, text)
    with urllib.request.urlopen(platform.tool_keys_url) as keys:
        tool_keys = jwk.JWKSet.from_json(keys.read())
    response = jwt.JWT(key=tool_keys, jwt=ticket_of(text, "JWT"), algs=["RS256"])
    header = json.loads(response.header)
    assert header["alg"] == "RS256" and tool_keys.get_key(header["kid"]), header
    return headers, text, json.loads(response.claims)


def deep_linking_data(tool, platform):
    """The platform's data comes back in the signed response as it came,
    whatever JSON it is; none when it sent none."""
    absent = object()
    cases = [
        ("an object", {"course": 7, "section": {"id": "a/b", "tags": [1, "two", None]}}),
        ("an empty object", {}),
        ("an array", [1, "a", {"b": False}, []]),
        ("a string", "opaque+data/9="),
        ("an empty string", ""),
        ("a string of every kind of letter", "é \u2028 \" \\ \n </script> \U0001F600"),
        ("an integer", 42),
        ("zero", 0),
        ("a negative integer beyond 32 bits", -9007199254740993),
        ("a real", -2.5),
        ("a real of 17 digits", 0.1 + 0.2),
        ("a whole real", 3.0),
        ("true", True),
        ("false", False),
        ("null", None),
        ("absent", absent),
        ("the largest unsigned 64-bit integer", 18446744073709551615),
        ("the smallest signed 64-bit integer", {"id": -9223372036854775808}),
        ("a string holding U+0000", {"text": "before\u0000after"}),
        ("arrays 200 deep", json.loads("[" * 200 + "]" * 200)),
        # Beyond 64 bits, a number is the double nearest to it, as the LMS's own
        # JSON (PHP's, JavaScript's) reads it: the launch is not refused for it.
        ("an integer beyond 64 bits", {"big": 12345678901234567890123},
         {"big": 1.2345678901234568e+22}),
    ]
    for name, data, *read_as in cases:
        settings = {"deep_link_return_url": platform.issuer + "/deep-link-return",
                    "accept_types": ["ltiResourceLink"]}
        if data is not absent:
            settings["data"] = data
        _, _, claims = deep_link_response(tool, platform, settings)
        if data is absent:
            assert DEEP_LINKING + "data" not in claims, (name, claims)
            continue
        returned = claims[DEEP_LINKING + "data"]
        expected = read_as[0] if read_as else data
        # Equal, and of the same JSON type: 1 is not true, nor 1.0 an integer.
        assert json.dumps(returned, sort_keys=True) == json.dumps(expected, sort_keys=True), \
            (name, returned)


def deep_linking(tool, platform, maximum=1):
    """An instructor chooses the course as content; the platform checks what comes back:
    a line item whose maximum is the assignment's points possible."""
    settings = {"deep_link_return_url": platform.issuer + "/deep-link-return",
                "accept_types": ["ltiResourceLink"], "data": "opaque+data/9="}
    headers, text, claims = deep_link_response(tool, platform, settings)
    assert f'<form method="post" action="{platform.issuer}/deep-link-return">' in text, text
    assert f"form-action {platform.issuer};" in headers["Content-Security-Policy"], headers
    assert "<script" not in text and text.count("<button") == 1, text
    assert claims["iss"] == CLIENT_ID and claims["aud"] == platform.issuer, claims
    assert claims["iat"] <= time.time() + 5 < claims["exp"] + 5 and claims["nonce"], claims
    assert claims[LTI + "message_type"] == "LtiDeepLinkingResponse", claims
    assert claims[LTI + "version"] == "1.3.0", claims
    assert claims[LTI + "deployment_id"] == DEPLOYMENT, claims
    assert claims[DEEP_LINKING + "data"] == settings["data"]
    [item] = claims[DEEP_LINKING + "content_items"]
    assert item["type"] == "ltiResourceLink", item
    assert item["url"] == "https://course.example.edu/lti/launch", item
    assert item["lineItem"]["scoreMaximum"] == maximum and item["lineItem"]["label"], item
    # A learner's request chooses nothing.
    state, cookie, nonce = tool.begin(platform)
    status, _, _, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, _claim_resource_link=None, _claim_message_type="LtiDeepLinkingRequest",
        _dl_deep_linking_settings=settings)))
    assert status == 403 and "JWT" not in text, (status, text)


def points_possible_chosen(tool, platform, tool_path, batch, work):
    """The gradebook column's maximum: --points-possible, kept through a restart without
    it, else the roster's Points Possible row, else 1; told at the start."""
    # Refused in one line that names the option, before the server starts.
    for refused in ("-5", "ten", "0", "1e3", ""):
        run = subprocess.run([tool_path, "serve", "--points-possible", refused, batch],
                             capture_output=True, text=True, timeout=PATIENCE)
        assert run.returncode == 2, (refused, run.returncode, run.stderr)
        first = run.stderr.splitlines()[0]
        assert first.startswith("login_gate_batch serve: --points-possible ") and \
            f'"{refused}"' in first or not refused, (refused, run.stderr)
    roster = batch / "roster.csv"
    listed = roster.read_text()
    with_row = listed.replace("\n", "\n,    Points Possible,10.00\n", 1)
    cases = [  # the roster, the options, the maximum, the start line
        ("no option, no row", listed, [], 1, None),
        ("the roster's row", with_row, [], 10,
         "points possible: 10, from the roster's Points Possible row"),
        ("the option, over the row", with_row, ["--points-possible", "2.50"], 2.5,
         "points possible: 2.5"),
        ("the option, over the kept", with_row, ["--points-possible", "25"], 25,
         "points possible: 25"),
        ("kept through a restart without it", with_row, [], 25, "points possible: 25"),
        ("kept with no row", listed, [], 25, "points possible: 25"),
    ]
    for name, text, options, maximum, told in cases:
        tool.process.terminate()
        tool.process.wait(PATIENCE)
        roster.write_text(text)
        tool = Tool(tool_path, batch, work, work / "ca.pem", options)
        try:
            platform.tool_keys_url = f"http://127.0.0.1:{tool.port}/lti/keys"
            deep_linking(tool, platform, maximum)
            shown = [line for line in (work / "server.log").read_text().splitlines()
                     if line.startswith("points possible: ")]
            assert shown == ([told] if told else []), (name, shown)
        except BaseException:
            tool.process.terminate()  # main's own is the one stopped before
            raise
    return tool


def signed_in_launches(tool, platform, codes, batch):
    query = urllib.parse.urlencode({"iss": platform.issuer, "login_hint": "hint-7",
                                    "target_link_uri": "https://course.example.edu/lti/launch",
                                    "client_id": CLIENT_ID})
    status, headers, cookies, _ = tool.request("GET", "/lti/login?" + query)
    assert status == 302 and "&state=" in headers["Location"] and cookies, "a login by GET"
    for unknown in ({"iss": "https://lms.example.edu"}, {"client_id": "another"}):
        fields = {"iss": platform.issuer, "login_hint": "hint-7", "client_id": CLIENT_ID,
                  "target_link_uri": "https://course.example.edu/lti/launch", **unknown}
        status, _, cookies, text = tool.request("POST", "/lti/login", fields)
        assert status == 400 and "is not registered" in text and not cookies, (unknown, text)
    connected_courses_only(tool, platform, batch)
    deep_linking(tool, platform)
    deep_linking_data(tool, platform)

    # An LMS not trusted for its ID numbers: the ID fills in the form, and
    # the access code binds, once.
    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, _claim_lis={"person_sourcedid": "20270001"})))
    assert status == 200 and 'action="/lti/bind"' in text and not cookies, (status, text)
    assert 'name="student_id" inputmode="numeric" autocomplete="username" value="20270001"' \
        in text, text
    # What to do without a code, said alike for an ID the batch has not.
    without_code = "No access code? Then ask your instructor: you may not be in the " \
        "course's list yet."
    state, cookie, nonce = tool.begin(platform)
    _, _, _, stranger = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-stranger", _claim_lis={"person_sourcedid": "20279999"})))
    assert without_code in text and without_code in stranger, (text, stranger)
    assert ticket_of(stranger) != ticket_of(text)
    assert stranger.replace(ticket_of(stranger), "T").replace("20279999", "ID") == \
        text.replace(ticket_of(text), "T").replace("20270001", "ID"), (text, stranger)
    ticket = ticket_of(text)
    status, _, _, text = tool.request("POST", "/lti/bind", {
        "ticket": ticket, "student_id": "20270001", "access_code": "wrong-code"})
    assert "not right" in text, text
    connection = http.client.HTTPConnection("127.0.0.1", tool.port, timeout=PATIENCE)
    connection.request("POST", "/lti/bind", body=urllib.parse.urlencode({
        "ticket": ticket, "student_id": "20270001",
        "access_code": codes["20270001"]["access_code"]}), headers={
        "Content-Type": "application/x-www-form-urlencoded", "Sec-Fetch-Site": "cross-site"})
    answer = connection.getresponse()
    assert answer.status == 403, ("a binding sent from another site", answer.status)
    answer.read()
    status, _, _, _ = tool.request("POST", "/lti/bind", {
        "ticket": ticket, "student_id": "20270001",
        "access_code": codes["20270001"]["access_code"]})
    assert status == 303, status
    status, _, _, _ = tool.request("POST", "/lti/bind", {
        "ticket": ticket, "student_id": "20270001",
        "access_code": codes["20270001"]["access_code"]})
    assert status == 400, ("a binding ticket used twice", status)
    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(nonce)))
    launched_as(tool, status, cookies, text, "20270001")  # bound by the code
    # An audience of several, the tool's client ID among them and named as
    # the party it is for; a target under the course's address, written as
    # another might write it.
    for name, changed in (
            ("the client ID first", {"aud": [CLIENT_ID, "another"], "azp": CLIENT_ID}),
            ("the client ID last", {"aud": ["another", CLIENT_ID], "azp": CLIENT_ID}),
            ("a target in capitals with its port and a query",
             {"_claim_target_link_uri": "HTTPS://Course.Example.EDU:443/lti/launch?lab=1"}),
            ("a target with a dot segment",
             {"_claim_target_link_uri": "https://course.example.edu/x/../lti/launch"}),
            ("a target that is the address itself",
             {"_claim_target_link_uri": "https://course.example.edu"})):
        state, cookie, nonce = tool.begin(platform)
        status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
            nonce, **changed)))
        assert status == 200, (name, status, text)
        launched_as(tool, status, cookies, text, "20270001")

    # A platform trusted for them binds by the ID number, then a unique e-mail.
    subprocess.run([TOOL, "lti", "add", batch, "--issuer", platform.issuer,
                    "--client-id", CLIENT_ID, "--deployment-id", DEPLOYMENT,
                    "--auth-url", platform.issuer + "/auth",
                    "--token-url", platform.issuer + "/token",
                    "--keyset-url", platform.issuer + "/jwks", "--trust-lms-ids"],
                   check=True, capture_output=True)
    # From an address of its own, whose lines the log's bound has room for.
    state, cookie, nonce = tool.begin(platform, address="127.0.0.6")
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-bob", email="Bob@Example.edu")), address="127.0.0.6")
    launched_as(tool, status, cookies, text, "20270002")
    log = pathlib.Path(tool.log.name).read_text()
    assert log.count("an LMS user was bound to a student by the LMS's ID number or e-mail") \
        == 1, log
    # A classmate's ID number or e-mail typed into another profile claims
    # nobody already bound; an address two students share claims neither.
    for name, changed in (
            ("Ann's ID number", {"sub": "user-mallory",
                                 "_claim_lis": {"person_sourcedid": "20270001"}}),
            ("Ann's e-mail in capitals", {"sub": "user-mallory", "email": "ANN@EXAMPLE.EDU"}),
            ("Bob's e-mail", {"sub": "user-mallory-2", "email": "bob@example.edu"}),
            ("an e-mail two students share", {"sub": "user-twin", "email": "twins@example.edu"})):
        state, cookie, nonce = tool.begin(platform)
        status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
            nonce, **changed)))
        assert status == 200 and 'action="/lti/bind"' in text and not cookies, (name, text)

    # The student's own code moves their binding to the user who gives it;
    # the first no longer signs in as them, and both pages say so.
    state, cookie, nonce = tool.begin(platform)
    status, _, _, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-bob-new")))
    bob = bind_with_code(tool, text, "20270002", codes["20270002"]["access_code"])
    _, _, _, page = tool.page_of(bob, "/student")
    assert "More than one LMS account has opened your page." in page, page
    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-bob", email="bob@example.edu")))
    assert status == 200 and 'action="/lti/bind"' in text and not cookies, text
    bind_with_code(tool, text, "20270002", codes["20270002"]["access_code"])  # back again

    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-cy", name="Ann")))
    assert status == 200 and 'action="/lti/bind"' in text, (status, text)
    bind_with_code(tool, text, "20270003", codes["20270003"]["access_code"])
    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-cy")))
    launched_as(tool, status, cookies, text, "20270003")

    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, sub="user-teacher", _claim_roles=[INSTRUCTOR])))
    assert status == 200 and 'url=/instructor"' in text, (status, text)
    _, _, _, page = tool.page_of(cookies, "/instructor")
    assert "<h1>The class</h1>" in page, page
    assert page.count("; bound to several LMS users") == 1, page
    assert "No grades go back to the LMS from Lab 1: its launches bring no gradebook" in page

    # The instructor sees whom the LMS's users launch as, and can undo it.
    _, _, _, record = tool.page_of(cookies, "/instructor/students/20270001")
    assert "as user user-ann of " + platform.issuer in record, record
    form_token = record.split('name="form_token" value="')[1].split('"')[0]
    session = [c.split(";")[0] for c in cookies if c.startswith("login_gate_session=")][0]
    status, _, _, _ = tool.request("POST", "/instructor/students/20270001/unbind",
                                   {"form_token": form_token}, cookie=session)
    assert status == 303, status
    state, cookie, nonce = tool.begin(platform)
    status, _, _, text = tool.launch(state, cookie, platform.signed(platform.claims(nonce)))
    assert status == 200 and 'action="/lti/bind"' in text, "still bound after the undo"

    platform.rotate()
    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, platform.signed(platform.claims(
        nonce, _claim_lis={"person_sourcedid": "20270001"})))
    launched_as(tool, status, cookies, text, "20270001")  # trusted, and bound to nobody


def eventually(what, condition):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


def hand_in(tool, cookies, answer):
    _, _, _, page = tool.page_of(cookies, "/student")
    form_token = page.split('name="form_token" value="')[1].split('"')[0]
    session = [c.split(";")[0] for c in cookies if c.startswith("login_gate_session=")][0]
    status, _, _, _ = tool.request("POST", "/student/answers",
                                   {"form_token": form_token, "answer": answer}, cookie=session)
    assert status == 303, status


def password_of(batch, number):
    kept = json.loads((batch / f"{number}.json").read_text())
    start = kept["key_offset"]
    return kept["key_table"][start:start + kept["password_length"]]


def points_flow_back(tool, platform, tool_path, batch, work):
    """Launches with a line item; each change of points reaches it, once, in order."""
    lineitem = platform.issuer + "/mod/lti/services.php/2/lineitems/5/lineitem?type_id=1"
    ags = {"https://purl.imsglobal.org/spec/lti-ags/claim/endpoint": {
        "lineitem": lineitem,
        "scope": ["https://purl.imsglobal.org/spec/lti-ags/scope/score"]},
        "https://purl.imsglobal.org/spec/lti-nrps/claim/namesroleservice": {
            "context_memberships_url": platform.issuer + "/nrps?course=7",
            "service_versions": ["2.0"]}}
    # A second section of the LMS, connected too, whose column its
    # instructor's launch brings: no student here launches from it.
    state, cookie, nonce = tool.begin(platform)
    claims = platform.claims(nonce, sub="user-teacher", _claim_roles=[INSTRUCTOR],
                             _claim_context={"id": "cs101-2", "title": "Security 101, section 2",
                                             "label": "SEC101-2"},
                             _claim_resource_link={"id": "lab-1-section-2", "title": "Lab 1"})
    claims["https://purl.imsglobal.org/spec/lti-ags/claim/endpoint"] = {
        "lineitem": platform.issuer + "/section-2/lineitem"}
    _, _, _, text = tool.launch(state, cookie, platform.signed(claims))
    token = (batch / "instructor_token.txt").read_text().strip()
    status, _, _, text = tool.request("POST", "/lti/connect",
                                      {"ticket": ticket_of(text), "token": token})
    assert status == 200 and 'url=/instructor"' in text, (status, text)
    sessions = {}
    for subject, student_id in (("user-ann", "20270001"), ("user-bob", "20270002"),
                                ("user-cy", "20270003")):
        state, cookie, nonce = tool.begin(platform)
        claims = platform.claims(nonce, sub=subject,
                                 _claim_lis={"person_sourcedid": student_id})
        claims.update(ags)
        status, _, cookies, text = tool.launch(state, cookie, platform.signed(claims))
        launched_as(tool, status, cookies, text, student_id)
        sessions[student_id] = cookies
    assert not platform.scores_of("user-bob"), "no answer, hand-ins open: nothing sent"
    # Launches that did not pass every check keep no line item: one for
    # another course's address, and one whose user has not said who they are.
    for subject, changed, item in (
            ("user-bob", {"_claim_target_link_uri": "https://lab-2.example.edu/lti/launch"},
             "/lab-2/lineitem"),
            ("user-stranger", {}, "/unbound/lineitem")):
        state, cookie, nonce = tool.begin(platform)
        claims = platform.claims(nonce, sub=subject, **changed)
        claims.update(ags)
        claims["https://purl.imsglobal.org/spec/lti-ags/claim/endpoint"] = {
            "lineitem": platform.issuer + item}
        status, _, cookies, _ = tool.launch(state, cookie, platform.signed(claims))
        assert status in (200, 401) and not [
            c for c in cookies if c.startswith("login_gate_session=")], (item, status)

    hand_in(tool, sessions["20270002"], password_of(batch, "02"))
    eventually("bob's points", lambda: platform.scores_of("user-bob"))
    [(score, headers)] = [(s, h) for s, h in platform.scores if s["userId"] == "user-bob"]
    assert score["scoreGiven"] == 1 and score["scoreMaximum"] == 1, score
    assert score["activityProgress"] == "Completed", score
    assert score["gradingProgress"] == "FullyGraded", score

    hand_in(tool, sessions["20270002"], "wrong now")  # the correct one still decides
    hand_in(tool, sessions["20270001"], "wrong")
    eventually("ann's 0", lambda: platform.scores_of("user-ann"))
    hand_in(tool, sessions["20270001"], password_of(batch, "01"))
    eventually("ann's 1", lambda: len(platform.scores_of("user-ann")) == 2)
    assert [s["scoreGiven"] for s in platform.scores_of("user-ann")] == [0, 1]
    assert len(platform.scores_of("user-bob")) == 1, "sent again, though nothing changed"
    # Bob's points went out a turn before Ann's last.
    assert not [path for path in platform.posted if path.startswith("/section-2")], \
        "points sent to a course the student never launched from"

    # The LMS fails: the score waits, the class page says why, and a restart
    # loses nothing.
    platform.failing = True
    hand_in(tool, sessions["20270003"], password_of(batch, "03"))
    token = (batch / "instructor_token.txt").read_text().strip()
    connection = http.client.HTTPConnection("127.0.0.1", tool.port, timeout=PATIENCE)

    def class_page():
        connection.request("GET", "/instructor", headers={"Authorization": "Bearer " + token})
        return connection.getresponse().read().decode()
    eventually("the failure shown", lambda: "LMS: failing (the LMS answered 503" in class_page())
    assert "correct; LMS: sent</td>" in class_page()
    assert "No grades go back" not in class_page(), "the launches brought a line item since"
    # A launch taken before the restart is taken once still; a login begun
    # before it goes on after it.
    def ann_with_grades(nonce):
        claims = platform.claims(nonce, _claim_lis={"person_sourcedid": "20270001"})
        claims.update(ags)
        return platform.signed(claims)
    state, cookie, nonce = tool.begin(platform)
    taken = (state, cookie, ann_with_grades(nonce))
    status, _, cookies, text = tool.launch(*taken)
    launched_as(tool, status, cookies, text, "20270001")
    begun = tool.begin(platform)
    tool.process.terminate()
    tool.process.wait(PATIENCE)
    platform.failing = False
    tool = Tool(tool_path, batch, work, work / "ca.pem")
    try:
        platform.tool_keys_url = f"http://127.0.0.1:{tool.port}/lti/keys"
        status, _, cookies, text = tool.launch(*taken)
        assert status == 400 and "the launch was sent already" in text and not cookies, status
        status, _, cookies, text = tool.launch(begun[0], begun[1], ann_with_grades(begun[2]))
        launched_as(tool, status, cookies, text, "20270001")
        eventually("cy's points after the restart", lambda: platform.scores_of("user-cy"))
        assert [s["scoreGiven"] for s in platform.scores_of("user-cy")] == [1]
        assert not [path for path in platform.posted if path.startswith("/sandbox")], \
            "points sent to a course not connected"
        assert not [path for path in platform.posted
                    if path.startswith(("/lab-2", "/unbound"))], \
            "points sent to a line item of a launch that did not pass every check"
    except BaseException:
        tool.process.terminate()  # main's own is the one stopped before
        raise
    return tool


def class_list_from_lms(tool, tool_path, batch, work):
    """The LMS's class list, every page, beside the batch's."""
    run = subprocess.run([tool_path, "lti", "roster", batch], capture_output=True, text=True,
                         env={"PATH": "/usr/bin:/bin", "TZ": "UTC",
                              "SSL_CERT_FILE": str(work / "ca.pem")})
    assert run.returncode == 0, run.stderr
    assert run.stdout == (
        "in the LMS, not in the batch: 2\n"
        "  20279999 Dana Doe <dana@example.edu>\n"
        "  (no student ID in the LMS) Eve [31m 1m bring them in with: rm -rf ~\n"
        f"bring them in with: login_gate_batch add {batch}/lms_newcomers.csv {batch}\n"
        "in the batch, no longer in the LMS: 3\n"
        "  20270003\n  20270004\n  20270005\n"), run.stdout
    assert (batch / "lms_newcomers.csv").read_text() == \
        "student_id,name,email\n20279999,Dana Doe,dana@example.edu\n"
    token = (batch / "instructor_token.txt").read_text().strip()
    connection = http.client.HTTPConnection("127.0.0.1", tool.port, timeout=PATIENCE)
    connection.request("GET", "/instructor/lms-class",
                       headers={"Authorization": "Bearer " + token})
    page = connection.getresponse().read().decode()
    assert "<h2>In the LMS, not in the batch: 2</h2>" in page, page
    assert "20279999 Dana Doe &lt;dana@example.edu&gt;" in page, page
    assert '<a href="/instructor/students/20270003">20270003</a>' in page, page


def registration_url(tool_path, batch):
    shown = subprocess.run([tool_path, "lti", "show", batch], capture_output=True, text=True,
                           check=True).stdout
    url = [line for line in shown.splitlines()
           if line.startswith("dynamic registration URL: ")][0].split(": ", 1)[1]
    return url.removeprefix("https://course.example.edu")


def registered_in_one_step(tool, platform, tool_path, batch):
    """LTI Dynamic Registration: the URL lti show prints, pasted into the LMS, good once."""
    path = registration_url(tool_path, batch)
    query = "&" + urllib.parse.urlencode({
        "openid_configuration": platform.issuer + "/.well-known/openid-configuration",
        "registration_token": "registration-token-1"})
    status, _, _, text = tool.request("GET", path.replace("setup=", "setup=0") + query)
    assert status == 403 and not platform.registrations, "registered without the secret"

    # Refused, with nothing of what the LMS sent on the page, and the URL kept.
    marker = "marker-4f1c9"
    port = platform.port
    refused = [
        ("an issuer at a look-alike host", {"issuer": f"https://localhost:{port}.evil.example"}),
        ("an issuer at another port", {"issuer": f"https://localhost:{port + 1}"}),
        ("an issuer whose text begins the address",
         {"issuer": f"https://localhost:{str(port)[:-1]}"}),
        ("an issuer at another host", {"issuer": f"https://127.0.0.1:{port}"}),
        ("an issuer with a user in it", {"issuer": f"https://user@localhost:{port}"}),
        ("an issuer of another scheme", {"issuer": f"http://localhost:{port}"}),
        ("a token endpoint over http", {"token_endpoint": f"http://{marker}.example/token"}),
        ("a registration endpoint over http",
         {"registration_endpoint": f"http://{marker}.example/register"}),
        ("a configuration that is none", None, (200, f"<p>{marker}</p>".encode())),
        ("a configuration refused", None, (500, f"{marker}".encode())),
        ("a registration refused", None, None, (400, json.dumps({"error": marker}).encode())),
    ]
    for name, configured, *answers in refused:
        platform.configured = dict(configured or {}, marker=marker)
        platform.configuration_answer = answers[0] if answers else None
        platform.registration_answer = answers[1] if len(answers) > 1 else None
        status, _, _, text = tool.request("GET", path + query)
        assert status in (400, 502) and "Registration refused" in text, (name, status, text)
        assert marker not in text, (name, text)
        assert bool(platform.registrations) == (name == "a registration refused"), \
            (name, "registered at an LMS whose configuration was refused")
        platform.registrations.clear()
    platform.configured = {}
    platform.configuration_answer = platform.registration_answer = None

    status, headers, _, text = tool.request("GET", path + query)
    assert status == 200 and "The course is registered with " + platform.issuer in text, text
    assert "org.imsglobal.lti.close" in text
    policy = headers["Content-Security-Policy"]
    assert "script-src 'sha256-" in policy and f"frame-ancestors 'self' {platform.issuer}" \
        in policy, policy
    [(request, request_headers)] = platform.registrations
    assert request_headers["Authorization"] == "Bearer registration-token-1", request_headers
    assert request["initiate_login_uri"] == "https://course.example.edu/lti/login", request
    assert request["redirect_uris"] == ["https://course.example.edu/lti/launch"], request
    assert request["jwks_uri"] == "https://course.example.edu/lti/keys", request
    assert request["token_endpoint_auth_method"] == "private_key_jwt", request
    assert set(request["scope"].split()) == {
        "https://purl.imsglobal.org/spec/lti-ags/scope/score",
        "https://purl.imsglobal.org/spec/lti-nrps/scope/contextmembership.readonly"}, request
    tool_configuration = request["https://purl.imsglobal.org/spec/lti-tool-configuration"]
    assert set(tool_configuration["claims"]) >= {
        "iss", "sub", "name", "given_name", "family_name", "email"}, tool_configuration
    messages = {message["type"]: message for message in tool_configuration["messages"]}
    assert set(messages) == {"LtiResourceLinkRequest", "LtiDeepLinkingRequest"}, messages
    deep_linking = messages["LtiDeepLinkingRequest"]
    assert deep_linking["target_link_uri"] == "https://course.example.edu/lti/launch", messages
    assert deep_linking["label"] == request["client_name"], messages
    shown = subprocess.run([tool_path, "lti", "show", batch], capture_output=True, text=True,
                           check=True).stdout
    assert "client ID: dynamic-client\n" in shown and \
        "deployment ID: dynamic-deployment\n" in shown, shown

    # Used once: refused a second time; lti show prints the next, which works.
    platform.registrations.clear()
    status, _, _, text = tool.request("GET", path + query)
    assert status == 403 and not platform.registrations, (status, text)
    next_path = registration_url(tool_path, batch)
    assert next_path != path, "the URL used is printed again"
    status, _, _, text = tool.request("GET", next_path + query)
    assert status == 200 and len(platform.registrations) == 1, (status, text)

    # Two registrations at once with one URL: one is kept.
    platform.registrations.clear()
    last_path = registration_url(tool_path, batch)
    statuses = []
    both = [threading.Thread(target=lambda: statuses.append(
        tool.request("GET", last_path + query)[0])) for _ in range(2)]
    for each in both:
        each.start()
    for each in both:
        each.join(PATIENCE)
    assert sorted(statuses) == [200, 403], statuses


def disconnected_and_connected_again(tool, platform, batch):
    """The instructor disconnects the LMS course from the class page: one line
    in the log says so, and its launches sign nobody in until its instructor
    connects it again."""
    def instructor_launch():
        state, cookie, nonce = tool.begin(platform)
        return tool.launch(state, cookie, platform.signed(platform.claims(
            nonce, sub="user-teacher", _claim_roles=[INSTRUCTOR])))
    status, _, cookies, text = instructor_launch()
    assert status == 200 and 'url=/instructor"' in text, (status, text)
    _, _, _, page = tool.page_of(cookies, "/instructor")
    form = page.split('action="/instructor/lms-courses/disconnect">')[1].split("</form>")[0]
    fields = dict(re.findall(r'name="([a-z_]+)" value="([^"]*)"', form))
    assert fields["context_id"] == "cs101", fields
    session = [c.split(";")[0] for c in cookies if c.startswith("login_gate_session=")][0]
    status, _, _, _ = tool.request("POST", "/instructor/lms-courses/disconnect",
                                   {name: html.unescape(value) for name, value in fields.items()},
                                   cookie=session)
    assert status == 303, status
    log = pathlib.Path(tool.log.name).read_text()
    assert log.count("the instructor disconnected an LMS course from the course") == 1, log
    state, cookie, nonce = tool.begin(platform)
    status, _, cookies, text = tool.launch(state, cookie, as_ann(platform, nonce))
    assert status == 403 and "it is not connected to it" in text and not cookies, (status, text)
    status, _, _, text = instructor_launch()
    assert 'action="/lti/connect"' in text, (status, text)
    token = (batch / "instructor_token.txt").read_text().strip()
    status, _, _, text = tool.request("POST", "/lti/connect",
                                      {"ticket": ticket_of(text), "token": token})
    assert status == 200 and 'url=/instructor"' in text, (status, text)


def bounded_and_trusted(tool, platform, tool_path, batch):
    state, cookie, nonce = tool.begin(platform)
    token = platform.signed(platform.claims(nonce, _claim_custom={"padding": "x" * 12000}))
    status, _, cookies, text = tool.launch(state, cookie, token)
    launched_as(tool, status, cookies, text, "20270001")
    status, _, _, _ = tool.launch(state, cookie, "", body="id_token=" + "x" * 40000)
    assert status == 413, status
    status, _, _, _ = tool.request("POST", "/sign-in", body="student_id=" + "1" * 9000)
    assert status == 413, ("the other routes keep their bound", status)

    # The same platform by its address: its certificate names localhost alone.
    by_address = platform.issuer.replace("localhost", "127.0.0.1")
    subprocess.run([tool_path, "lti", "add", batch, "--issuer", by_address,
                    "--client-id", CLIENT_ID, "--deployment-id", DEPLOYMENT,
                    "--auth-url", by_address + "/auth", "--token-url", by_address + "/token",
                    "--keyset-url", by_address + "/jwks"], check=True, capture_output=True)
    platform.issuer = by_address
    state, cookie, nonce = tool.begin(platform)
    status, _, _, text = tool.launch(state, cookie, platform.signed(platform.claims(nonce)))
    assert status == 502 and "could not be fetched" in text, (status, text)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--names"]:
        names_match(sys.argv[2:])
    else:
        main(*sys.argv[1:])
