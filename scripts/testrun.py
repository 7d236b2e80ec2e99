#!/usr/bin/env python3
"""Helpers of scripts/run-tests.sh.

  testrun.py as-user USER BUILD LABEL OUTDIR
      Runs the tests of BUILD that carry LABEL as USER (an unprivileged account), each
      from a copy of its program in a folder the user can read, with a fresh HOME and
      TMPDIR; writes OUTDIR/<test>.log and OUTDIR/<test>.status.
  testrun.py summary RESULT...
      RESULT is a ctest JUnit file (*.xml) or a folder of <name>.log and <name>.status.
      Counts every test case (GoogleTest cases, QtTest functions and rows, and each
      script test or fuzzer as one), a case that ran in any run counting as run: a case
      is failed when it failed anywhere, passed when it passed somewhere and never failed,
      skipped when it never ran. Lists the failed and the skipped ones with their reasons;
      the last line is "N passed, N failed, N skipped". Exit status 1 when any failed.
"""
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

GTEST_CASE = re.compile(r"^\[\s+(OK|FAILED|SKIPPED)\s+\] (\S+)(?:, where GetParam\(\) = .*)? \(\d+ ms\)$")
QTEST_CASE = re.compile(r"^(PASS|FAIL!|SKIP|XPASS|XFAIL)\s*: (\S+::\S+?\(.*?\))(?: (.*))?$")
SCRIPT_SKIP = re.compile(r"^SKIP: (.*)$", re.M)


def cases(test, status, output):
    """(key, outcome, reason) for every case in one test program's output."""
    found = []
    lines = output.splitlines()
    running, notes = None, []
    for i, line in enumerate(lines):
        if line.startswith("[ RUN      ] "):
            running, notes = line[13:].split(",")[0].strip(), []
            continue
        m = GTEST_CASE.match(line)
        if m:
            kind, name = m.group(1), m.group(2)
            reason = ""
            if kind == "SKIPPED":
                # gtest prints "file:line: Skipped" and then the message.
                after = [n for n in notes if n and not n.endswith(": Skipped")]
                reason = " ".join(after).strip() or "skipped"
            elif kind == "FAILED":
                reason = next((n for n in notes if "Failure" in n or "error" in n.lower()), "failed")
            found.append((f"{test} {name}", {"OK": "passed", "FAILED": "failed", "SKIPPED": "skipped"}[kind], reason))
            running = None
            continue
        if running is not None:
            notes.append(line.strip())
        m = QTEST_CASE.match(line)
        if m:
            kind, name, rest = m.group(1), m.group(2), (m.group(3) or "").strip()
            if name.endswith(("::initTestCase()", "::cleanupTestCase()")) and kind == "PASS":
                continue
            if kind in ("PASS", "XFAIL"):
                outcome = "passed"
            elif kind == "SKIP":
                outcome = "skipped"
            else:
                outcome = "failed"
                # The comparison follows on the next lines.
                rest = " ".join([rest] + [l.strip() for l in lines[i + 1:i + 3] if l.startswith("   ")]).strip()
            found.append((f"{test} {name}", outcome, rest))
    programs_cases = bool(found)
    if status == "failed":
        # A program that failed without a failed case (a crash, a sanitizer report, a
        # script's failure) is a failure of its own.
        if not any(o == "failed" for _, o, _ in found):
            tail = [l for l in lines if l.strip()][-3:]
            found.append((f"{test}", "failed", " / ".join(tail) or "failed"))
    elif status == "skipped":
        m = SCRIPT_SKIP.search(output)
        found.append((f"{test}", "skipped", m.group(1) if m else "skipped"))
    elif status == "passed" and not programs_cases:
        found.append((f"{test}", "passed", ""))
    return found


def from_junit(path):
    root = ET.parse(path).getroot()
    for tc in root.iter("testcase"):
        name = tc.get("name")
        st = tc.get("status", "")
        if tc.find("failure") is not None or tc.find("error") is not None or st == "fail":
            status = "failed"
        elif tc.find("skipped") is not None or st in ("notrun", "disabled"):
            out = tc.findtext("system-out") or ""
            # A program that was not built is "not run" by ctest: a failure, not a skip.
            status = "skipped" if SCRIPT_SKIP.search(out) else "failed"
        else:
            status = "passed"
        yield name, status, tc.findtext("system-out") or ""


def from_folder(path):
    for f in sorted(os.listdir(path)):
        if not f.endswith(".status"):
            continue
        name = f[: -len(".status")]
        with open(os.path.join(path, f)) as s:
            code = s.read().strip()
        log = os.path.join(path, name + ".log")
        out = open(log, errors="replace").read() if os.path.exists(log) else ""
        status = {"0": "passed", "77": "skipped"}.get(code, "failed")
        yield name, status, out


def summary(results):
    rank = {"failed": 2, "passed": 1, "skipped": 0}
    merged = {}
    for r in results:
        source = from_junit(r) if r.endswith(".xml") else from_folder(r)
        for test, status, out in source:
            for key, outcome, reason in cases(test, status, out):
                old = merged.get(key)
                if old is None or rank[outcome] > rank[old[0]]:
                    merged[key] = (outcome, reason)
    counts = {k: 0 for k in rank}
    for outcome, _ in merged.values():
        counts[outcome] += 1
    for kind in ("skipped", "failed"):
        listed = sorted((k, r) for k, (o, r) in merged.items() if o == kind)
        if listed:
            print(f"\n{kind.capitalize()} ({len(listed)}):")
            for key, reason in listed:
                print(f"  {key}: {reason[:300]}")
    print()
    print(f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    return 1 if counts["failed"] else 0


def as_user(user, build, label, outdir):
    os.makedirs(outdir, exist_ok=True)
    info = json.loads(subprocess.run(["ctest", "--test-dir", build, "-L", label, "--show-only=json-v1"],
                                     check=True, capture_output=True, text=True).stdout)
    account = pwd.getpwnam(user)
    status = 0
    for t in info.get("tests", []):
        name = t["name"]
        command = t["command"]
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
        for p in t.get("properties", []):
            if p["name"] == "ENVIRONMENT":
                env.update(v.split("=", 1) for v in p["value"])
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        work = tempfile.mkdtemp(prefix="glimora-as-user-")
        try:
            # The program and its resource images, where the account can read them (the
            # build may lie in root's home).
            program = os.path.join(work, "bin", os.path.basename(command[0]))
            os.makedirs(os.path.dirname(program))
            shutil.copy2(command[0], program)
            images = os.path.join(os.path.dirname(command[0]), "gmimg")
            if os.path.isdir(images):
                shutil.copytree(images, os.path.join(work, "bin", "gmimg"))
            for d in ("home", "tmp"):
                os.makedirs(os.path.join(work, d))
                os.chown(os.path.join(work, d), account.pw_uid, account.pw_gid)
            for root, dirs, _ in os.walk(work):
                os.chmod(root, 0o755)
            env.update(HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"), USER=user)
            with open(os.path.join(outdir, name + ".log"), "w") as log:
                r = subprocess.run(["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}",
                                    "--clear-groups", "--reset-env", "env", "-i"]
                                   + [f"{k}={v}" for k, v in env.items()] + [program] + command[1:],
                                   cwd=os.path.join(work, "tmp"), stdout=log, stderr=subprocess.STDOUT)
            with open(os.path.join(outdir, name + ".status"), "w") as s:
                s.write(f"{r.returncode}\n")
            print(f"  {name} as {user}: {'passed' if r.returncode == 0 else 'FAILED'}")
            status = status or (r.returncode != 0)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if status else 0


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "summary":
        sys.exit(summary(sys.argv[2:]))
    if len(sys.argv) == 6 and sys.argv[1] == "as-user":
        sys.exit(as_user(*sys.argv[2:]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
