/*
 * Runs a private PostgreSQL server in a temporary folder by calling its command-line programs. The
 * constructor finds the programs, makes the folder, picks the user to run as, starts the watchdog,
 * and only then runs initdb and pg_ctl. A positive port_ marks a server that was started and not
 * yet given up by stop(); the other operations check it first. Failures are kept as text in
 * problem_ instead of being thrown. All the PostgreSQL programs go through run(), which drops root
 * rights when a user was chosen.
 */
#include "TemporaryPostgres.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A port that was free a moment ago; the server may still lose it to
// another process, and then the start is tried again.
int freePort()
{
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    if (socketFd < 0)
        return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed struct, so the system picks one at bind() and getsockname()
    // tells which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(socketFd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(socketFd);
    return port;
}

int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    // remove() deletes files and empty folders alike, so the walk must reach a folder's contents
    // before the folder itself. A nonzero result ends the walk.
    return remove(path);
}

bool isExecutable(const std::string &path)
{
    return access(path.c_str(), X_OK) == 0;
}

std::string fileText(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::optional<std::string> TemporaryPostgres::programFolder()
{
    // A configured folder is final: without an executable initdb in it the result is nullopt, with
    // no search of the system's folders.
    if (const char *configured = std::getenv("TOLVA_POSTGRES_BIN"); configured && *configured)
        return isExecutable(std::string(configured) + "/initdb") ? std::optional<std::string>(configured)
                                                                 : std::nullopt;
    DIR *versions = opendir("/usr/lib/postgresql");
    if (!versions)
        return std::nullopt;
    std::optional<std::string> best;
    long bestVersion = -1;
    while (const dirent *entry = readdir(versions)) {
        char *end = nullptr;
        const long version = std::strtol(entry->d_name, &end, 10);
        const std::string folder = std::string("/usr/lib/postgresql/") + entry->d_name + "/bin";
        // Names must be whole numbers, so "16" counts but "16beta", "." and ".." do not. They are
        // compared as numbers: 10 beats 9, which text order would get wrong.
        if (end != entry->d_name && *end == '\0' && version > bestVersion && isExecutable(folder + "/initdb")) {
            best = folder;
            bestVersion = version;
        }
    }
    closedir(versions);
    return best;
}

TemporaryPostgres::TemporaryPostgres(bool durable)
{
    const std::optional<std::string> programs = programFolder();
    if (!programs) {
        // Set only here, so that a server that is not installed can be told from one that failed
        // to start.
        missing_ = true;
        problem_ = "PostgreSQL is not installed (no /usr/lib/postgresql/<version>/bin/initdb; set TOLVA_POSTGRES_BIN)";
        return;
    }
    programs_ = *programs;

    // A writable array, because mkdtemp() replaces the X's in place.
    char pattern[] = "/tmp/tolva-postgres-XXXXXX";
    if (!mkdtemp(pattern)) {
        problem_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    // PostgreSQL refuses to run as root. The folder must change hands before initdb, which creates
    // the data folder in it as that user.
    if (geteuid() == 0) {
        const passwd *user = getpwnam("postgres");
        if (!user)
            user = getpwnam("nobody");
        if (!user) {
            problem_ =
                "running as root, and there is neither a \"postgres\" nor a \"nobody\" user to run the server as";
            return;
        }
        userId_ = user->pw_uid;
        groupId_ = user->pw_gid;
        if (chown(folder_.c_str(), static_cast<uid_t>(userId_), static_cast<gid_t>(groupId_)) != 0) {
            problem_ = std::string("cannot hand the temporary folder to the server's user: ") + std::strerror(errno);
            return;
        }
    }
    // Needs folder_, which is passed to the script, and comes before initdb so that a crash from
    // here on still gets the folder removed.
    startWatchdog();
    std::string output;
    if (!run(programs_ + "/initdb",
             {"-D", folder_ + "/data", "-U", "tolva", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
             &output)) {
        problem_ = "initdb failed: " + output;
        return;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = freePort();
        if (port <= 0)
            continue;
        // The Unix socket goes into the temporary folder too, as the system's default socket
        // folder may not be writable for this user.
        std::string serverOptions = "-p " + std::to_string(port) + " -k " + folder_ + " -c listen_addresses=127.0.0.1";
        if (!durable)
            serverOptions += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
        if (run(programs_ + "/pg_ctl",
                {"-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t", "60", "-o", serverOptions,
                 "start"},
                &output)) {
            // Set only after pg_ctl has waited for the server to accept connections. The options
            // are kept so that resume() starts it on the same port.
            port_ = port;
            serverOptions_ = serverOptions;
            return;
        }
        problem_ = "pg_ctl start failed: " + output + fileText(folder_ + "/server.log");
    }
}

TemporaryPostgres::~TemporaryPostgres()
{
    // The server must be down before its files go. Closing the pipe afterwards lets the watchdog
    // finish, and waitpid() collects it so that no zombie stays behind.
    stop();
    if (!folder_.empty())
        nftw(folder_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (watchdogPipe_ >= 0) {
        close(watchdogPipe_);
        while (waitpid(static_cast<pid_t>(watchdog_), nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// A process that outlives a crash of ours: when the write end of its pipe
// closes (this object ended, or the whole process died) it stops the server
// and removes the folder, so that an aborted test leaves nothing running.
void TemporaryPostgres::startWatchdog()
{
    int ends[2];
    // Close-on-exec keeps the write end out of the programs started by run() and out of the
    // watchdog itself. A copy held open there would keep cat from ever seeing the end of its
    // input.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    // cat blocks until the pipe closes. The first line of postmaster.pid is the server's process
    // id; the script waits for that process to vanish before deleting, and deletes also when there
    // is no server. "$1" is the folder, as the argument before it becomes "$0".
    static const char script[] =
        "cat >/dev/null\n"
        "pid=$(head -n 1 \"$1/data/postmaster.pid\" 2>/dev/null) && kill -QUIT \"$pid\" 2>/dev/null &&\n"
        "  while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done\n"
        "rm -rf \"$1\"\n";
    const char *const argv[] = {"/bin/sh", "-c", script, "tolva-postgres-watchdog", folder_.c_str(), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        // Only what is safe between fork and exec in a process with threads.
        dup2(ends[0], STDIN_FILENO);
        const int nothing = open("/dev/null", O_WRONLY);
        if (nothing >= 0) {
            dup2(nothing, STDOUT_FILENO);
            dup2(nothing, STDERR_FILENO);
        }
        execv("/bin/sh", const_cast<char *const *>(argv));
        _exit(127);
    }
    close(ends[0]);
    if (child < 0) {
        close(ends[1]);
        return;
    }
    watchdog_ = child;
    watchdogPipe_ = ends[1];
}

void TemporaryPostgres::stop()
{
    if (port_ <= 0)
        return;
    std::string output;
    // An immediate stop skips the closing checkpoint, which is fine for data about to be deleted.
    // Whatever the outcome, port_ is then cleared, so the server cannot be resumed.
    run(programs_ + "/pg_ctl", {"-D", folder_ + "/data", "-m", "immediate", "-w", "stop"}, &output);
    port_ = -1;
}

bool TemporaryPostgres::pause()
{
    std::string output;
    // "fast" ends every connection but keeps what was committed.
    if (port_ > 0 && run(programs_ + "/pg_ctl", {"-D", folder_ + "/data", "-m", "fast", "-w", "stop"}, &output))
        return true;
    problem_ = "pg_ctl stop failed: " + output;
    return false;
}

bool TemporaryPostgres::resume()
{
    std::string output;
    // pause() leaves port_ set, which permits this restart. With the same port and data, the URLs
    // handed out by newDatabase() stay valid.
    if (port_ > 0
        && run(programs_ + "/pg_ctl",
               {"-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t", "60", "-o", serverOptions_,
                "start"},
               &output))
        return true;
    problem_ = "pg_ctl start failed: " + output;
    return false;
}

std::optional<std::string> TemporaryPostgres::newDatabase()
{
    if (port_ <= 0)
        return std::nullopt;
    const std::string name = "reports" + std::to_string(++databases_);
    std::string output;
    if (!run(programs_ + "/createdb", {"-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "tolva", name}, &output)) {
        problem_ = "createdb failed: " + output;
        return std::nullopt;
    }
    return "postgresql://tolva@127.0.0.1:" + std::to_string(port_) + "/" + name;
}

// Runs a program without a shell, as the server's user, and waits for it;
// true when it ended with 0. Its output (both streams) lands in `output`.
bool TemporaryPostgres::run(const std::string &program, const std::vector<std::string> &arguments, std::string *output)
{
    // A file needs no reader while waitpid() blocks, whereas a full pipe would stall the program.
    // Each run overwrites the output of the one before.
    const std::string outputPath = folder_ + "/command.out";
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Opened before the change of user, so the file belongs to our own user on every run.
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            close(out);
        }
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0)
            dup2(nothing, STDIN_FILENO);
        // The order matters: once setuid() has given up root, the process may no longer change its
        // groups. A failure ends the child rather than run the program with root's rights.
        if (userId_ >= 0
            && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(groupId_)) != 0
                || setuid(static_cast<uid_t>(userId_)) != 0))
            _exit(126);
        // The server's user may not be allowed into our working folder.
        if (chdir(folder_.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    *output = fileText(outputPath);
    // Death by a signal counts as failure, as do the child's own exit codes 126 (setup failed) and
    // 127 (exec failed).
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
