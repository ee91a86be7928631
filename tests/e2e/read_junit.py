"""Reads a JUnit XML report with junitparser, as a CI system would, and prints what it found as JSON."""
import json
import sys

from junitparser import Error, Failure, JUnitXml


def case_record(case):
    outcome = "passed"
    message = None
    for result in case.result:
        if isinstance(result, (Failure, Error)):
            outcome = "failure" if isinstance(result, Failure) else "error"
            message = result.message
    properties = {prop.get("name"): prop.get("value") for prop in case._elem.iter("property")}
    return {"name": case.name, "classname": case.classname, "outcome": outcome, "message": message,
            "properties": properties}


def main(path: str) -> None:
    report = JUnitXml.fromfile(path)
    suites = [{"name": suite.name, "tests": suite.tests, "failures": suite.failures, "errors": suite.errors,
               "cases": [case_record(case) for case in suite]} for suite in report]
    print(json.dumps(suites))


if __name__ == "__main__":
    main(sys.argv[1])
