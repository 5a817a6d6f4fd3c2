# The reporter laid out for a benchmark run: a copy of the built bundle beside a
# stand-in client (the service's latest version, so its reports are taken) and
# a home of its own with the crash-log folder. Shared by the benchmark scripts.
import os, shutil


class ReporterLayout:
    def __init__(self, work, build):
        apps = os.path.join(work, "apps")
        os.makedirs(os.path.join(apps, "Tolva.app/Contents"))
        shutil.copytree(os.path.join(build, "src/Crash/TolvaCrashReporter.app"),
                        os.path.join(apps, "TolvaCrashReporter.app"))
        with open(os.path.join(apps, "Tolva.app/Contents/Info.plist"), "w") as plist:
            plist.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleVersion</key>'
                        '<string>2.5.0.154</string></dict></plist>\n')
        # The reporter inside the copied bundle.
        self.reporter = os.path.join(apps, "TolvaCrashReporter.app/Contents/MacOS/TolvaCrashReporter")
        self.home = os.path.join(work, "home")
        # Where the reporter looks for the crash log.
        self.log = os.path.join(self.home, "Library/Logs/CrashReporter/Tolva.exception.log")
        os.makedirs(os.path.dirname(self.log))
        self.pending = os.path.join(self.home, ".local/share/Tolva/CrashReporter/Pending")
        # The reporter's environment: that home, its XDG folders, no display.
        self.environment = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                                XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                                XDG_STATE_HOME=os.path.join(self.home, ".local/state"), QT_QPA_PLATFORM="offscreen")
