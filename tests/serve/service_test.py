"""The course server's systemd service, installed and set up as
docs/course-server.md tells an operator to.

- `cmake --install` with `--prefix` and with `DESTDIR`: the unit, the user
  and the folder land under the prefix (under DESTDIR), the unit names the
  tool there, and the three agree on the user and the folder; systemd's
  own checks pass on the unit as installed.
- The options file of the docs, expanded into the server's arguments by
  systemd's own code (Debian 12's libsystemd-shared-252, where it is):
  what stands in quotes stays one argument.
- As root (as CI runs it), the docs' commands, one by one, on this machine
  as it is, but with /etc, /usr/local and /var/lib overlaid in a mount
  namespace of their own, so that nothing stays: the install, the user, its
  folder, the batch, the options, the unit enabled; then the server started
  as the unit starts it (no systemd runs here), as login_gate, and the
  instructor's commands on its batch, as login_gate, with `runuser` for
  `sudo -u`.
Run by CTest:
    service_test.py SOURCE_DIR BUILD_DIR WORK_DIR
"""
import csv
import ctypes
import os
import pathlib
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import time

UNIT = "lib/systemd/system/login_gate_serve@.service"
SITE_UNIT = "lib/systemd/system/login_gate_site.service"
BACKUP_UNIT = "lib/systemd/system/login_gate_backup@.service"
BACKUP_TIMER = "lib/systemd/system/login_gate_backup@.timer"
SITE_BACKUP_UNIT = "lib/systemd/system/login_gate_site_backup.service"
SITE_BACKUP_TIMER = "lib/systemd/system/login_gate_site_backup.timer"
SYSUSERS = "lib/sysusers.d/login_gate.conf"
TMPFILES = "lib/tmpfiles.d/login_gate.conf"
PATIENCE = 30
INSTANCE = "cs101"


def settings(text):
    """The lines of a systemd file that are not comments, as word lists."""
    return [line for line in text.splitlines() if line.strip() and not line.startswith("#")]


def unit_values(text):
    values = {}
    for line in settings(text):
        if "=" in line:
            key, value = line.split("=", 1)
            values.setdefault(key, []).append(value)
    return values


def check_installed(root, prefix):
    """The files under `root`, for a tool that runs from `prefix`."""
    unit = unit_values((root / UNIT).read_text())
    users = [shlex.split(line) for line in settings((root / SYSUSERS).read_text())]
    folders = [line.split() for line in settings((root / TMPFILES).read_text())]
    assert len(users) == 1 and len(folders) == 2, (users, folders)
    kind, user, uid, _, home = users[0]
    assert (kind, uid) == ("u", "-"), users
    assert folders[0] == ["d", home, "0750", user, user, "-"], folders
    assert unit["User"] == [user] and unit["Group"] == [user], unit
    assert unit["ReadWritePaths"] == [f"{home}/%i"], unit
    assert unit["EnvironmentFile"] == ["-/etc/login_gate/%i.conf"], unit
    words = unit["ExecStart"][0].split()
    assert words == [f"{prefix}/bin/login_gate_batch", "serve", "$LOGIN_GATE_SERVE_OPTIONS",
                     f"{home}/%i"], words
    # The site: every batch of the same folder, by the same user, in one unit.
    site = unit_values((root / SITE_UNIT).read_text())
    assert site["User"] == [user] and site["Group"] == [user], site
    assert site["ReadWritePaths"] == [home], site
    assert site["EnvironmentFile"] == ["-/etc/login_gate/site.conf"], site
    assert site["ExecStart"][0].split() == [f"{prefix}/bin/login_gate_batch", "serve",
                                            "$LOGIN_GATE_SITE_OPTIONS", "--site", home], site
    # The hourly backup: as the same user, from the batch's folder into a
    # folder of its own, which tmpfiles makes that user's alone.
    backup = unit_values((root / BACKUP_UNIT).read_text())
    backups = folders[1][1]
    assert folders[1] == ["d", backups, "0700", user, user, "-"], folders
    assert backup["User"] == [user] and backup["Group"] == [user], backup
    assert backup["ReadWritePaths"] == [f"{home}/%i {backups}"], backup
    backup_words = backup["ExecStart"][0].split()
    assert backup_words[:3] == [f"{prefix}/bin/login_gate_batch", "backup", "--keep"] and \
        int(backup_words[3]) > 0 and backup_words[4:] == [f"{home}/%i", f"{backups}/%i"], \
        backup_words
    # The site's: every batch of the same folder, each into its own folder
    # of backups, with no step of root's per batch.
    site_backup = unit_values((root / SITE_BACKUP_UNIT).read_text())
    assert site_backup["User"] == [user] and site_backup["Group"] == [user], site_backup
    assert site_backup["ReadWritePaths"] == [f"{home} {backups}"], site_backup
    assert site_backup["ExecStart"][0].startswith("/bin/sh -c ") and \
        f"{prefix}/bin/login_gate_batch backup --keep " in site_backup["ExecStart"][0], site_backup
    for each in (BACKUP_TIMER, SITE_BACKUP_TIMER):
        timer = unit_values((root / each).read_text())
        assert timer["OnCalendar"] == ["hourly"] and timer["WantedBy"] == ["timers.target"], timer
    return words


def site_backup_script(unit_text):
    """The shell script of the site's backup, as systemd hands it to /bin/sh."""
    command = unit_values(unit_text)["ExecStart"][0]
    words = shlex.split(command.replace("$$", "$").replace("%%", "%"))
    assert words[:2] == ["/bin/sh", "-c"] and len(words) == 3, words
    return words[2]


def install(build, work):
    """The unit as `cmake --install` puts it, checked as systemd checks it."""
    prefix = work / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   capture_output=True)
    words = check_installed(prefix, prefix)
    staged = work / "staged"
    subprocess.run(["cmake", "--install", build], check=True, capture_output=True,
                   env={**os.environ, "DESTDIR": str(staged)})
    configured = re.search(r"^CMAKE_INSTALL_PREFIX:PATH=(.*)$",
                           (build / "CMakeCache.txt").read_text(), flags=re.M)[1]
    check_installed(staged / configured.lstrip("/"), configured)

    # verify reads every key and finds the command; it only warns of an unknown key.
    for unit in (UNIT, SITE_UNIT, BACKUP_UNIT, BACKUP_TIMER, SITE_BACKUP_UNIT, SITE_BACKUP_TIMER):
        verify = subprocess.run(["systemd-analyze", "verify", prefix / unit],
                                capture_output=True, text=True)
        assert verify.returncode == 0 and not verify.stdout + verify.stderr, (unit, verify)
    for unit in (UNIT, SITE_UNIT, BACKUP_UNIT, SITE_BACKUP_UNIT):
        rating = subprocess.run(["systemd-analyze", "security", "--offline=yes", prefix / unit],
                                capture_output=True, text=True).stdout
        assert re.search(r"Overall exposure level for [^:]+: [0-9.]+ (OK|SAFE|PERFECT)", rating) \
            and not re.search("MEDIUM|EXPOSED|UNSAFE", rating), (unit, rating[-400:])
    return words


def operator_blocks(docs):
    """The options file and the two command blocks of the docs' service part."""
    part = docs.split("**Keep it running for a term.**", 1)[1].split("\n**", 1)[0]
    ini = re.findall(r"^```ini\n(.*?)^```", part, flags=re.M | re.S)
    commands = [[line for line in block.splitlines() if line.strip()]
                for block in re.findall(r"^```sh\n(.*?)^```", part, flags=re.M | re.S)]
    assert len(ini) == 1 and len(commands) == 3, \
        "the options, the setup, the tool's commands, the restore"
    return ini[0], commands


def systemd_expansion(words, conf_path):
    """`words` expanded with the variables of `conf_path` by systemd's own
    code, or None without Debian 12's systemd (its functions are private)."""
    library = pathlib.Path("/usr/lib/x86_64-linux-gnu/systemd/libsystemd-shared-252.so")
    if not library.exists():
        return None
    systemd = ctypes.CDLL(str(library))
    strings = ctypes.POINTER(ctypes.c_char_p)
    systemd.load_env_file.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                      ctypes.POINTER(strings)]
    systemd.replace_env_argv.argtypes = [strings, strings]
    systemd.replace_env_argv.restype = strings
    environment = strings()
    assert systemd.load_env_file(None, str(conf_path).encode(),
                                 ctypes.byref(environment)) >= 0
    argv = (ctypes.c_char_p * (len(words) + 1))(*[word.encode() for word in words], None)
    expanded = systemd.replace_env_argv(argv, environment)
    result = []
    while expanded[len(result)]:
        result.append(expanded[len(result)].decode())
    return result


def expected_arguments(words, conf):
    """The rule: the value's words as a shell reads them, quotes taken away."""
    [(name, value)] = [line.split("=", 1) for line in settings(conf)]
    assert words[2] == "$" + name, (words, name)
    return [words[0], words[1], *shlex.split(shlex.split(value)[0]), words[3]]


def check_options(words, conf, work):
    conf_path = work / f"{INSTANCE}.conf"
    conf_path.write_text(conf)
    words = [word.replace("%i", INSTANCE) for word in words]
    expected = expected_arguments(words, conf)
    assert any(" " in word for word in expected), "the example has an option with spaces"
    expanded = systemd_expansion(words, conf_path)
    if expanded is None:
        print("without libsystemd-shared-252, the options are read by the shell's rule alone")
    else:
        assert expanded == expected, expanded
    return expected


def script_line(command):
    """A docs' line as it runs here: as root, with no systemd to start units."""
    if command == "sudo systemctl daemon-reload" or \
            re.match(r"^sudo systemctl (stop|start) login_gate_serve@", command):
        return None  # the test starts and stops the server itself
    command = re.sub(r"^sudo -u (\S+) ", r"runuser -u \1 -- ", command)
    command = re.sub(r"^sudo ", "", command)
    if command.startswith("systemctl "):
        assert command.startswith("systemctl enable --now "), command
        command = command.replace(" --now", "", 1)
    return command


def run_block(commands, cwd, environment):
    lines = ["set -euo pipefail"]
    for command in commands:
        line = script_line(command)
        if line is not None:
            lines += ["echo " + shlex.quote("$ " + command) + " >&2", line]
    run = subprocess.run(["bash", "-c", "\n".join(lines)], cwd=cwd, capture_output=True,
                         text=True, env=environment)
    assert run.returncode == 0, f"the docs' commands stopped:\n{run.stderr[-4000:]}"


def make_batch(tool, batch):
    batch.parent.mkdir()
    roster = batch.parent / "roster.csv"
    roster.write_text("student_id,name,email\n20270001,Ann,ann@example.edu\n"
                      "20270007,Bob,bob@example.edu\n")
    subprocess.run([tool, "new", roster, batch], check=True, capture_output=True)
    (batch / "bundles").mkdir()
    listed = batch / "bundles" / "students.csv"
    subprocess.run([tool, "mapping", batch, listed], check=True, capture_output=True)
    with open(listed, newline="") as table:
        for row in csv.DictReader(table):
            (batch / "bundles" / row["bundle"]).write_bytes(b"stand-in")


def owner_and_mode(path):
    status = path.stat()
    return pwd.getpwuid(status.st_uid).pw_name, oct(status.st_mode & 0o777)


def as_the_operator(build, work, docs):
    """Inside a mount namespace of its own, as root: the docs' commands."""
    conf, (setup, commands, restore) = operator_blocks(docs)
    layers = work / "layers"
    layers.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", layers], check=True)
    for folder in ("/etc", "/usr/local", "/var/lib", "/var/backups"):
        upper, scratch = layers / folder[1:] / "upper", layers / folder[1:] / "work"
        upper.mkdir(parents=True)
        scratch.mkdir()
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={folder},upperdir={upper},workdir={scratch}", folder],
                       check=True)
    clone = work / "clone"
    (clone / "build").mkdir(parents=True)
    (clone / "build" / "tool").symlink_to(build)
    (clone / f"{INSTANCE}.conf").write_text(conf)
    make_batch(build / "tools" / "login_gate_batch", clone / "batches" / INSTANCE)
    home = work / "home"
    home.mkdir()
    environment = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                   "HOME": str(home), "USER": "root", "LANG": "C.UTF-8"}
    run_block(setup, clone, environment)

    folder = pathlib.Path("/var/lib/login_gate")
    assert owner_and_mode(folder) == ("login_gate", "0o750"), owner_and_mode(folder)
    batch = folder / INSTANCE
    assert all(owner_and_mode(path)[0] == "login_gate" for path in [batch, *batch.rglob("*")])
    wanted = pathlib.Path("/etc/systemd/system/multi-user.target.wants")
    assert (wanted / f"login_gate_serve@{INSTANCE}.service").resolve() == \
        pathlib.Path("/usr/local") / UNIT, "not enabled"
    timers = pathlib.Path("/etc/systemd/system/timers.target.wants")
    assert (timers / f"login_gate_backup@{INSTANCE}.timer").resolve() == \
        pathlib.Path("/usr/local") / BACKUP_TIMER, "the backup's timer is not enabled"

    # The server as the unit starts it: its command, its options, its user,
    # on a free port.
    unit = unit_values(pathlib.Path("/usr/local", UNIT).read_text())
    words = [word.replace("%i", INSTANCE) for word in unit["ExecStart"][0].split()]
    conf_path = pathlib.Path(f"/etc/login_gate/{INSTANCE}.conf")
    arguments = systemd_expansion(words, conf_path) or \
        expected_arguments(words, conf_path.read_text())
    arguments[arguments.index("--listen") + 1] = "127.0.0.1:0"
    log = work / "server.log"
    user = unit["User"][0]
    server = subprocess.Popen(["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups",
                               *arguments],
                              stderr=open(log, "w"), env=environment)
    try:
        deadline = time.monotonic() + PATIENCE
        while not re.search(r"^course: ", log.read_text(), flags=re.M):
            assert server.poll() is None and time.monotonic() < deadline, log.read_text()
            time.sleep(0.05)
        title = arguments[arguments.index("--title") + 1]
        assert f"\ncourse: {title}\n" in log.read_text(), log.read_text()
        run_block(commands, clone, environment)
        # The timer's backup, as its unit takes it, while the server runs.
        backup = unit_values(pathlib.Path("/usr/local", BACKUP_UNIT).read_text())
        backup_words = [word.replace("%i", INSTANCE) for word in backup["ExecStart"][0].split()]
        subprocess.run(["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups",
                        *backup_words], check=True, capture_output=True, env=environment)
        [taken] = pathlib.Path(backup_words[-1]).glob(f"{INSTANCE}-*.sqlite")
        assert owner_and_mode(taken) == ("login_gate", "0o600"), owner_and_mode(taken)
    finally:
        server.terminate()
        server.wait(timeout=PATIENCE)
    the_site_serves(user, batch, backup_words, work, environment)
    run_block(restore, clone, environment)
    assert list(batch.glob("course-replaced-*.sqlite")), "restore kept nothing it replaced"
    assert owner_and_mode(batch / "course.sqlite") == ("login_gate", "0o600")
    assert owner_and_mode(folder / f"{INSTANCE}-backup.sqlite") == ("login_gate", "0o600")
    for copy in (home / f"{INSTANCE}-backup.sqlite", home / "grades-per-student.csv"):
        assert owner_and_mode(copy) == ("root", "0o600"), (copy, owner_and_mode(copy))


def the_site_serves(user, batch, backup_words, work, environment):
    """The site's unit serves the batch, and the instructor's commands and
    the timer's backup work on it as login_gate meanwhile."""
    site = unit_values(pathlib.Path("/usr/local", SITE_UNIT).read_text())
    words = site["ExecStart"][0].split()
    assert site["User"] == [user] and words[2] == "$LOGIN_GATE_SITE_OPTIONS", site
    as_user = ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups"]
    log = work / "site.log"
    server = subprocess.Popen([*as_user, *words[:2], "--listen", "127.0.0.1:0", *words[3:]],
                              stderr=open(log, "w"), env=environment)
    try:
        deadline = time.monotonic() + PATIENCE
        while not re.search(rf"^{batch.name}: served", log.read_text(), flags=re.M):
            assert server.poll() is None and time.monotonic() < deadline, log.read_text()
            time.sleep(0.05)
        tool = words[0]
        for command in (["serve", "--renew-code", "20270007", batch],
                        ["serve", "--extend", "20270001", "--due", "2027-01-20 23:59", batch],
                        ["serve", "--due", "2027-01-22 23:59", batch],
                        backup_words[1:]):
            subprocess.run([*as_user, tool, *command], check=True, capture_output=True,
                           env=environment)
        # The site's backup: each batch into its own folder, no step of root's.
        backups = pathlib.Path(backup_words[-1])
        before = set(backups.glob(f"{INSTANCE}-*.sqlite"))
        script = site_backup_script(pathlib.Path("/usr/local", SITE_BACKUP_UNIT).read_text())
        subprocess.run([*as_user, "/bin/sh", "-c", script], check=True, capture_output=True,
                       env=environment)
        [taken] = set(backups.glob(f"{INSTANCE}-*.sqlite")) - before
        assert owner_and_mode(taken) == ("login_gate", "0o600"), owner_and_mode(taken)
    finally:
        server.terminate()
        assert server.wait(timeout=PATIENCE) == 0, log.read_text()


def main(source, build, work):
    source, build, work = pathlib.Path(source), pathlib.Path(build), pathlib.Path(work)
    if len(sys.argv) > 4 and sys.argv[4] == "--as-the-operator":
        as_the_operator(build, work, (source / "docs" / "course-server.md").read_text())
        return
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    words = install(build, work)
    conf, _ = operator_blocks((source / "docs" / "course-server.md").read_text())
    check_options(words, conf, work)
    (work / "operator").mkdir()
    if os.geteuid() != 0 or subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "mount", "-t", "tmpfs", "tmpfs",
             work / "operator"], capture_output=True).returncode != 0:
        print("no root, or no mount namespace of its own: the docs' commands were left out "
              "(CI runs them as root)")
        return
    run = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                          __file__, source, build, work / "operator", "--as-the-operator"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-4000:]
    print("installed with --prefix and DESTDIR, rated and verified; the docs' options "
          "expanded as systemd does; the docs' commands ran, as root and as login_gate")


if __name__ == "__main__":
    main(*sys.argv[1:4])
