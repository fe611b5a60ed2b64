"""What the tools that run the program on today's date share: a build whose
new year is the current one (the run button works only within the new year)."""

import datetime
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir, window=False):
    """Builds riapertura and riapertura-sample (and, with window, bench/window_bench)
    for the current year in build_dir; returns their paths and the year."""
    year = datetime.date.today().year
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DRIAPERTURA_BUILD_TESTS=OFF", f"-DRIAPERTURA_BUILD_BENCH={'ON' if window else 'OFF'}",
                    f"-DRIAPERTURA_OLD_YEAR={year - 1}", f"-DRIAPERTURA_NEW_YEAR={year}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target",
                    "riapertura", "riapertura-sample"] + (["window_bench"] if window else []),
                   check=True, stdout=subprocess.DEVNULL)
    return (os.path.join(build_dir, "app", "riapertura"),
            os.path.join(build_dir, "tools", "riapertura-sample"), year)
