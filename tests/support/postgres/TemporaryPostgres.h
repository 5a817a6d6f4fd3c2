#pragma once

#include <optional>
#include <string>
#include <vector>

// A PostgreSQL server started for as long as this lives: initdb into a fresh
// temporary folder, then pg_ctl on a free port of 127.0.0.1. The server
// refuses to run as root, so under root it runs as the "postgres" user (or
// "nobody"), who then owns the folder.
class TemporaryPostgres {
public:
    // Tests run without waiting for the disk; `durable` keeps PostgreSQL's
    // own flushing, for measurements beside an SQLite file that flushes.
    explicit TemporaryPostgres(bool durable = false);
    ~TemporaryPostgres();
    TemporaryPostgres(const TemporaryPostgres &) = delete;
    TemporaryPostgres &operator=(const TemporaryPostgres &) = delete;

    // False, with `problem()` saying why, when the server could not start.
    bool isRunning() const { return port_ > 0; }
    const std::string &problem() const { return problem_; }
    // True when the server's programs are not installed at all.
    bool isMissing() const { return missing_; }

    int port() const { return port_; }
    // A new empty database each call: "postgresql://tolva@127.0.0.1:PORT/NAME".
    std::optional<std::string> newDatabase();

    // Stops the server as an administrator would (every connection ends),
    // keeping its databases and its port, and starts it again: for a database that goes
    // away and comes back.
    bool pause();
    bool resume();

    // The folder of initdb, pg_ctl and createdb: $TOLVA_POSTGRES_BIN, or the
    // newest /usr/lib/postgresql/<version>/bin.
    static std::optional<std::string> programFolder();

private:
    bool run(const std::string &program, const std::vector<std::string> &arguments, std::string *output);
    void stop();
    void startWatchdog();

    std::string folder_;
    std::string programs_;
    std::string problem_;
    std::string serverOptions_;
    bool missing_ = false;
    int port_ = -1;
    int databases_ = 0;
    long userId_ = -1; // the user the server runs as, when not ourselves
    long groupId_ = -1;
    long watchdog_ = -1;    // its process id
    int watchdogPipe_ = -1; // our end of its pipe
};
