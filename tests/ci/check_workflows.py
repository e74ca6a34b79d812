#!/usr/bin/env python3
"""Checks the continuous-integration workflows, which only run on the hosting service's machines:

  - each file against the workflow schema (action-validator from npm, tests/ci/node_modules, offline);
  - each `run:` script with shellcheck, as the bash the job runs it with (`${{ ... }}` expressions stand
    in as a plain word), and every shell script of the repository a step calls;
  - every `--preset` a step names exists in CMakePresets.json for that command, and every repository
    path a step names exists.

  check_workflows.py ROOT            checks ROOT/.github/workflows/*.yml; fails on any problem
  check_workflows.py ROOT --planted  plants one fault per check in a copy of the macOS workflow and
                                     fails unless each is reported
"""

import functools
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import yaml

HERE = Path(__file__).resolve().parent
VALIDATOR = HERE / "node_modules" / ".bin" / "action-validator"
# What the hosting service runs a bash step with.
BASH_PROLOGUE = "#!/usr/bin/env bash\nset -eo pipefail\n"
EXPRESSION = re.compile(r"\$\{\{.*?\}\}")
REPO_PATH = re.compile(r"(?<![\w/.$-])((?:scripts|tools|cmake|tests|src|docs)/[\w./-]*[\w])")
PRESET_USE = re.compile(r"\b(cmake --build|cmake|ctest)\s+--preset[= ](\S+)")
PRESET_KIND = {"cmake": "configurePresets", "cmake --build": "buildPresets", "ctest": "testPresets"}


def run_steps(workflow):
    """(job id, step label, script) for every step with `run:`."""
    for job_id, job in (workflow.get("jobs") or {}).items():
        for index, step in enumerate(job.get("steps") or []):
            if isinstance(step, dict) and "run" in step:
                yield job_id, step.get("name", f"step {index + 1}"), str(step["run"])


def shellcheck(paths):
    """shellcheck's findings per file (gcc format), for files checked as bash; one process for all."""
    result = subprocess.run(["shellcheck", "--shell=bash", "--format=gcc", *map(str, paths)],
                            capture_output=True, text=True)
    findings = {str(p): "" for p in paths}
    for line in result.stdout.splitlines():
        name = line.split(":", 1)[0]
        findings[name] = findings.get(name, "") + line + "\n"
    if result.returncode not in (0, 1) or (result.returncode == 1 and not result.stdout):
        raise RuntimeError(f"shellcheck failed to run: {result.stderr}")
    return findings


@functools.cache
def shellcheck_script(path):
    """Findings for a repository script; scripts do not change while the checks run."""
    return shellcheck([path])[str(path)]


def check_workflow(path, root):
    """The problems found in one workflow file, as lines of text (none: it passed)."""
    problems = []
    validated = subprocess.run([str(VALIDATOR), str(path)], capture_output=True, text=True)
    if validated.returncode != 0:
        problems.append(f"{path.name}: does not match the workflow schema:\n{validated.stdout}{validated.stderr}")
    try:
        workflow = yaml.safe_load(path.read_text())
    except yaml.YAMLError as e:
        return problems + [f"{path.name}: not YAML: {e}"]
    if not isinstance(workflow, dict):
        return problems + [f"{path.name}: not a workflow"]

    presets = json.loads((root / "CMakePresets.json").read_text())
    called_scripts = set()
    with tempfile.TemporaryDirectory() as temp:
        steps = []
        for number, (job, step, script) in enumerate(run_steps(workflow)):
            extracted = Path(temp) / f"step{number}.sh"
            extracted.write_text(BASH_PROLOGUE + EXPRESSION.sub("GITHUB_EXPRESSION", script))
            steps.append((f"{path.name}: job {job}, step \"{step}\"", extracted, script))
        findings = shellcheck([extracted for _, extracted, _ in steps])
        for where, extracted, script in steps:
            if findings[str(extracted)]:
                problems.append(f"{where}: shellcheck:\n{findings[str(extracted)]}")
            for command, name in PRESET_USE.findall(script):
                kind = PRESET_KIND[command]
                if name not in {p["name"] for p in presets.get(kind, [])}:
                    problems.append(f"{where}: `{command} --preset {name}`: no such entry in {kind}")
            for relative in REPO_PATH.findall(EXPRESSION.sub("", script)):
                if "*" in relative:
                    continue
                if not (root / relative).exists():
                    problems.append(f"{where}: names {relative}, which is not in the repository")
                elif relative.endswith(".sh"):
                    called_scripts.add(relative)
    for relative in sorted(called_scripts):
        output = shellcheck_script(root / relative)
        if output:
            problems.append(f"{relative} (called by {path.name}): shellcheck:\n{output}")
    return problems


# Faults planted in the macOS workflow: (what, text replaced, replacement, text the report must hold).
PLANTED = [
    ("runs-on missing", "    runs-on: macos-14\n", "", "/jobs/macos-arm64/runs-on"),
    ("misspelt job key", "    timeout-minutes: 150\n", "    timeout-minute: 150\n", "timeout-minute"),
    ("unquoted expansion in a step", 'mkdir -p "$(dirname "$broken")"', "mkdir -p $(dirname $broken)", "SC2086"),
    ("preset that does not exist", "cmake --preset macos-dev", "cmake --preset macos-debug",
     "`cmake --preset macos-debug`: no such entry in configurePresets"),
    ("script that does not exist", "scripts/macos/launch_check.sh", "scripts/macos/launch-check.sh",
     "names scripts/macos/launch-check.sh, which is not in the repository"),
]


def check_planted(root):
    original = (root / ".github" / "workflows" / "macos.yml").read_text()
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        for what, old, new, expected in PLANTED:
            if old not in original:
                failures.append(f"{what}: the workflow no longer contains {old!r}; update the planted fault")
                continue
            planted = Path(temp) / "macos.yml"
            planted.write_text(original.replace(old, new, 1))
            report = "\n".join(check_workflow(planted, root))
            if expected not in report:
                failures.append(f"{what}: not reported (expected {expected!r}); the checks said:\n{report or '(nothing)'}")
            else:
                print(f"caught as expected: {what}")
    return failures


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--planted"):
        print(__doc__, file=sys.stderr)
        return 2
    root = Path(argv[1]).resolve()
    if not VALIDATOR.exists():
        print(f"{VALIDATOR} is missing: cd tests/ci && npm ci", file=sys.stderr)
        return 2
    if len(argv) == 3:
        failures = check_planted(root)
    else:
        workflows = sorted((root / ".github" / "workflows").glob("*.yml"))
        if not workflows:
            print("no workflows in .github/workflows", file=sys.stderr)
            return 1
        failures = [p for w in workflows for p in check_workflow(w, root)]
        for w in workflows:
            print(f"checked {w.relative_to(root)}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
