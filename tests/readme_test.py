"""The README's instructor path, run as an instructor runs it.

Every command of the README's `sh` blocks under "For the instructor", in
order, in one shell, in a copy of the project (as a fresh clone has it), on
the made-up class lists of docs/examples/ that the README names. What a
person does around the commands is done here too, and only that:
- the installation (`sudo apt-get`) is skipped: this machine has it;
- the server, which the instructor leaves running in its own terminal,
  runs in the background, on a free port, until the restore, which the
  README does with the server stopped.
Then the docs' command reference is checked against the tool's own help.
Run by CTest:
    readme_test.py SOURCE_DIR WORK_DIR [--compiler-cache CCACHE CONF]
With --compiler-cache, the copy's builds compile through CCACHE, reading
from the cache of the test build that CONF sets up and adding nothing to it:
what the test build compiled alike is taken from it.
"""
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

LEFT_OUT = ("build", "batches", ".git", "bundles", "node_modules")
# The whole path, builds and all, on a slow machine.
PATIENCE = 1200


def instructor_commands(readme):
    """The lines of each sh block of the instructor's section, in order."""
    section = readme.split("\n## For the instructor", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```sh\n(.*?)^```", section, flags=re.M | re.S)
    return [line for block in blocks for line in block.splitlines() if line.strip()]


def script_of(commands):
    """The shell script that runs `commands` as the README's reader would."""
    # What each command prints goes with what it says on standard error, so
    # that a command that stops the path is shown with its own words.
    lines = ["set -euo pipefail", "exec 1>&2"]
    for command in commands:
        if command.startswith("sudo apt-get "):
            continue
        lines.append("echo " + shlex_quote("$ " + command) + " >&2")
        if re.match(r"login_gate_batch serve (?!--extend|--renew-code)", command):
            command = command.replace("serve ", "serve --listen 127.0.0.1:0 ", 1)
            lines.append(command + " 2>server.log &")
            lines.append("server=$!")
            # A command that fails after it stops the server too, which
            # would otherwise hold the script's output open.
            lines.append("trap 'kill -TERM \"$server\" 2>/dev/null || true' EXIT")
            lines.extend(server_started())
            continue
        if command.startswith("login_gate_batch restore "):
            lines.append('kill -TERM "$server"; wait "$server" || true')
        lines.append(command)
    return "\n".join(lines) + "\n"


def server_started(patience=60):
    """Shell lines that wait for the server's address, `patience` seconds at
    most, and stop the script with its log if it ends or does not listen."""
    return [f"for _ in $(seq {patience * 10}); do",
            "    grep -q '^http' server.log && break",
            '    kill -0 "$server" 2>/dev/null || break',
            "    sleep 0.1",
            "done",
            "grep -q '^http' server.log || "
            f"{{ echo 'the server did not listen within {patience} s:' >&2; "
            "cat server.log >&2; exit 1; }"]


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def main(source, work, *compiler_cache):
    source = pathlib.Path(source)
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    project = work / "project"
    shutil.copytree(source, project, ignore=shutil.ignore_patterns(*LEFT_OUT))
    home = work / "home"
    home.mkdir()

    commands = instructor_commands((source / "README.md").read_text())
    script = project / "instructor_path.sh"
    script.write_text(script_of(commands))
    environment = {"HOME": str(home), "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
    if compiler_cache:
        option, ccache, conf = compiler_cache
        assert option == "--compiler-cache", compiler_cache
        environment.update({"CMAKE_CXX_COMPILER_LAUNCHER": ccache, "CCACHE_CONFIGPATH": conf,
                            "CCACHE_READONLY": "true"})
    try:
        run = subprocess.run(["bash", script], cwd=project, capture_output=True, text=True,
                             env=environment, timeout=PATIENCE)
    except subprocess.TimeoutExpired as stopped:
        shown = stopped.stderr or b""
        shown = shown.decode(errors="replace") if isinstance(shown, bytes) else shown
        raise AssertionError(f"the README's path did not end within {PATIENCE} s:\n"
                             f"{shown[-4000:]}") from None
    assert run.returncode == 0, f"the README's path stopped:\n{run.stderr[-4000:]}"

    # The example: 12 students, its Points Possible row and its test student.
    batch = project / "batches" / "cs101"
    zips = sorted(batch.glob("bundles/*.zip"))
    assert len(zips) == 12, f"{len(zips)} bundles"
    # Bundled again after the server's first start: each zip names its address.
    for bundle in zips:
        with zipfile.ZipFile(bundle) as opened:
            note = opened.read(f"{bundle.stem}/README.txt").decode()
        assert "https://login-gate.example.edu/" in note, f"{bundle.name} names no address"
    imported = (batch / "canvas-import.csv").read_text(encoding="utf-8-sig").splitlines()
    assert imported[0] == "Student,ID,SIS User ID,SIS Login ID,Section,Lab 1 (1001)", imported[0]
    assert len(imported) == 13 and all(row.endswith(",") for row in imported[1:]), \
        "no hand-in yet, hand-ins open: every cell empty"
    # Moodle's participants: 12 students, and a teacher without an ID number.
    moodle = sorted((project / "batches" / "moodle-example").glob("*.json"))
    assert len(moodle) == 12, f"{len(moodle)} sets from Moodle's participants"
    assert (home / "cs101-backup.sqlite").exists(), "no backup"

    tool = project / "build" / "tool" / "tools" / "login_gate_batch"
    reference = (source / "docs" / "commands.md").read_text()
    names = ["new", "add", "grade", "verify", "mapping", "serve", "backup", "restore", "lti"]
    for arguments in [["--help"]] + [[name, "--help"] for name in names]:
        shown = subprocess.run([tool, *arguments], capture_output=True, text=True,
                               check=True).stdout
        assert "```\n" + shown + "```" in reference, \
            f"docs/commands.md lacks the help of {' '.join(arguments)}, as the tool prints it"
    print(f"{len(commands)} commands of the README ran; 12 bundles, bundled again with the "
          "server's address, the Canvas import, the "
          "backup and its restore; docs/commands.md is the tool's help")


if __name__ == "__main__":
    main(*sys.argv[1:])
