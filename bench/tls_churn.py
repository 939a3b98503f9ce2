#!/usr/bin/python3
# A churn of dropped TLS handshakes against a course server that speaks TLS:
# HOSTS addresses (127.0.0.2 and up), each holding up to 48 connections that
# send a ClientHello captured from Python's ssl and reset, for SECONDS,
# while a student at 127.0.0.1 signs in (a new session) and reads their page
# (resuming it), over and over. Prints the student's p50 and worst times and
# how many pages were resumed. Run by hand, on loopback only.
#   bench/tls_churn.py PORT STUDENT_ID ACCESS_CODE [SECONDS [HOSTS]]
import http.client
import socket
import ssl
import statistics
import struct
import sys
import threading
import time
import urllib.parse

port = int(sys.argv[1])
student_id, access_code = sys.argv[2], sys.argv[3]
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30
hosts = int(sys.argv[5]) if len(sys.argv) > 5 else 40


def captured_hello():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    client = context.wrap_bio(incoming, outgoing)
    try:
        client.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


hello = captured_hello()
ends = time.monotonic() + seconds
dropped = [0] * hosts


def churn(index):
    source = "127.0.0.%d" % (2 + index)
    while time.monotonic() < ends:
        held = []
        for _ in range(48):
            s = socket.socket()
            s.settimeout(2)
            s.bind((source, 0))
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(hello)
                held.append(s)
            except OSError:
                s.close()
        for s in held:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            dropped[index] += 1


class from_student(http.client.HTTPSConnection):
    def __init__(self, context, session):
        super().__init__("127.0.0.1", port, context=context, timeout=60)
        self.session = session
        self.resumed = False

    def connect(self):
        raw = socket.create_connection(("127.0.0.1", port), 60, ("127.0.0.1", 0))
        self.sock = self._context.wrap_socket(raw, session=self.session)
        self.resumed = self.sock.session_reused


def ask(context, session, method, path, body=None, headers=None):
    started = time.monotonic()
    connection = from_student(context, session)
    connection.request(method, path, body=body, headers=headers or {})
    response = connection.getresponse()
    response.read()
    took = time.monotonic() - started
    result = (response.status, response.getheader("Set-Cookie", ""), connection.sock.session,
              connection.resumed, took)
    try:  # a close_notify: a connection closed without one spoils its session
        connection.sock.unwrap()
    except OSError:
        pass
    connection.close()
    return result


threads = [threading.Thread(target=churn, args=(i,)) for i in range(hosts)]
for t in threads:
    t.start()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
sign_ins, pages, resumed, failed = [], [], 0, 0
form = urllib.parse.urlencode({"student_id": student_id, "access_code": access_code})
while time.monotonic() < ends:
    status, cookie, session, _, took = ask(
        context, None, "POST", "/sign-in", form,
        {"Content-Type": "application/x-www-form-urlencoded"})
    sign_ins.append(took)
    failed += status != 303
    status, _, _, was_resumed, took = ask(context, session, "GET", "/student", None,
                                          {"Cookie": cookie.split(";")[0]})
    pages.append(took)
    failed += status != 200
    resumed += was_resumed
    time.sleep(1)
for t in threads:
    t.join()
for name, times in (("sign-in", sign_ins), ("page", pages)):
    print("%-8s n=%d p50=%.3f s max=%.3f s" % (name, len(times), statistics.median(times),
                                               max(times)))
print("pages resumed: %d of %d; failed: %d; ClientHellos dropped: %d" %
      (resumed, len(pages), failed, sum(dropped)))
