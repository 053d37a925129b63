// A line's records on a real PostgreSQL server: the same fields and answers
// as the station's file, many workers at once, and a station that keeps
// programming while the server is away and sends its records on once it is back.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "records/LineRecordStore.h"
#include "records/PostgresRecordStore.h"
#include "tests/records/RecordsFixture.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"

using namespace sonoprog;
using namespace std::chrono_literals;
using records::LineRecordStore;
using records::PostgresRecordStore;

namespace {

struct ServerRecords : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.problem();
        ASSERT_TRUE(server.start()) << server.log();
    }
    std::unique_ptr<PostgresRecordStore> openServer() {
        std::string error;
        auto store = PostgresRecordStore::open(server.address(), error);
        EXPECT_TRUE(store) << error;
        return store;
    }
    std::unique_ptr<LineRecordStore> openLine() {
        std::string error;
        auto store = LineRecordStore::open(server.address(), dir / "records.sqlite", error);
        EXPECT_TRUE(store) << error;
        if (store) store->setRetryInterval(0ms);
        return store;
    }
    static std::string at(int second) {
        char text[40];
        std::snprintf(text, sizeof text, "2026-12-08T10:%02d:%02d.000Z", second / 60, second % 60);
        return text;
    }

    test::PostgresServer server;
    test::TempDir dir;
};

std::set<std::string> idsOf(const std::vector<records::UnitRecord>& list) {
    std::set<std::string> ids;
    for (const auto& r : list) ids.insert(r.id);
    return ids;
}

}  // namespace

TEST(ServerAddress, PasswordsNeverShowAndFilesAreNoAddresses) {
    EXPECT_TRUE(records::isServerAddress("postgresql://line-db/records"));
    EXPECT_TRUE(records::isServerAddress("postgres://u@line-db:5433/records"));
    EXPECT_FALSE(records::isServerAddress("/var/lib/records.sqlite"));
    EXPECT_FALSE(records::isServerAddress("postgresql.sqlite"));
    EXPECT_EQ(records::addressForDisplay("postgresql://op:s3cret@line-db:5432/records"),
              "postgresql://op@line-db:5432/records");
    EXPECT_EQ(records::addressForDisplay("postgresql://op@line-db/records"),
              "postgresql://op@line-db/records");
    EXPECT_EQ(records::addressForDisplay("postgresql:///records?host=/tmp/x&user=a"),
              "postgresql:///records?host=/tmp/x&user=a");
    std::string error;
    EXPECT_FALSE(PostgresRecordStore::open("postgresql://op:s3cret@[::1/records", error));
    EXPECT_NE(error.find("not a database address"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    test::TempDir dir;
    EXPECT_FALSE(LineRecordStore::open("/tmp/records.sqlite", dir / "r.sqlite", error));
    EXPECT_NE(error.find("not a database address"), std::string::npos) << error;
}

TEST(ServerAddress, EveryFormOfThePasswordIsHiddenInTheAddressAndInEveryMessage) {
    // Socket folders that do not exist: each address fails at once.
    const struct {
        std::string address;
        std::string shown;
    } cases[] = {
        {"postgresql://op:s3cret@/records?host=/nx", "postgresql://op@/records?host=/nx"},
        {"postgresql:///records?host=/nx&user=op&password=s3cret",
         "postgresql:///records?host=/nx&user=op"},
        {"postgres:///records?password=s3cret&host=/nx", "postgres:///records?host=/nx"},
        {"postgresql:///records?host=/nx&%70assword=s3%63ret", "postgresql:///records?host=/nx"},
        {"postgresql://op:s3%63ret@/records?host=/nx", "postgresql://op@/records?host=/nx"},
        {"postgresql://op:pa?ss@/records?host=/nx", "postgresql://op@/records?host=/nx"},
        // The library cannot read these, and quotes what it could not read.
        {"postgresql://bench:WRONG%PW5@/line", "postgresql://bench@/line"},
        {"postgresql:///line?host=/nx&password=WRONG%PW5", "postgresql:///line?host=/nx"},
        {"postgresql://op:s3cret@[::1/records", "postgresql://op@[::1/records"},
        // Not encoded at all: still a password.
        {"postgresql://op:pa/ss@/records?host=/nx", "postgresql://op@/records?host=/nx"},
        {"postgresql://op:p@@ss@/records?host=/nx", "postgresql://op@/records?host=/nx"},
    };
    const std::string secrets[] = {"s3cret", "s3%63ret", "WRONG", "PW5", "pa?ss", "pa/ss", "p@@ss"};
    auto hidden = [&](const std::string& text) -> ::testing::AssertionResult {
        for (const auto& secret : secrets)
            if (text.find(secret) != std::string::npos)
                return ::testing::AssertionFailure() << "'" << secret << "' in: " << text;
        return ::testing::AssertionSuccess();
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(records::addressForDisplay(c.address), c.shown);
        std::string error;
        EXPECT_FALSE(PostgresRecordStore::open(c.address, error));
        EXPECT_NE(error.find(c.shown), std::string::npos) << error;
        EXPECT_TRUE(hidden(error));
        // A station on the line says the same, and shows where its records go.
        auto line = LineRecordStore::open(c.address, dir / "r.sqlite", error);
        if (line) {
            EXPECT_EQ(line->location(), c.shown);
            EXPECT_TRUE(hidden(line->lastError()));
            line->query({});
            EXPECT_TRUE(hidden(line->notice()));
        } else {
            EXPECT_TRUE(hidden(error));
        }
        // Any message that quotes the address or its password, as written or decoded.
        for (const std::string secret : {"s3cret", "s3%63ret", "WRONG%PW5", "pa?ss", "pa/ss"}) {
            const bool written = c.address.find(secret) != std::string::npos;
            if (!written &&
                !(secret == "s3cret" && c.address.find("s3%63ret") != std::string::npos))
                continue;
            EXPECT_TRUE(hidden(records::hideSecrets(
                "bad token \"" + secret + "\" in \"" + c.address + "\": " + secret, c.address)));
        }
    }
}

TEST_F(ServerRecords, KeepEveryFieldAndAResendOnce) {
    auto store = openServer();
    ASSERT_TRUE(store);
    const auto fail = test::fullRecord("u-1", at(1));
    const auto pass = test::fullRecord("u-2", at(2), records::kResultPass);
    ASSERT_TRUE(store->append(fail)) << store->lastError();
    ASSERT_TRUE(store->append(pass)) << store->lastError();
    EXPECT_TRUE(store->append(fail)) << "a resend is no failure";
    auto all = store->query({});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], fail);
    EXPECT_EQ(all[1], pass);

    // A second store on the same database (another station) sees the same.
    auto other = openServer();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->query({}), all);

    auto bad = test::fullRecord("u-3", at(3));
    bad.result = "maybe";
    EXPECT_FALSE(store->append(bad));
    EXPECT_NE(store->lastError().find("check"), std::string::npos) << store->lastError();
    EXPECT_TRUE(store->lastCallFailed());
}

TEST_F(ServerRecords, QueriesAndCountersAnswerAsTheStationFileDoes) {
    auto store = openServer();
    ASSERT_TRUE(store);
    const std::string jobA(64, 'a'), jobB(64, 'c');
    auto unit = [&](const std::string& id, int second, std::string_view result,
                    const std::string& job) {
        auto r = test::fullRecord(id, at(second), result);
        r.jobSha256 = job;
        ASSERT_TRUE(store->append(r)) << store->lastError();
    };
    unit("a1", 10, records::kResultPass, jobA);
    unit("a2", 11, records::kResultFail, jobA);
    unit("r1", 12, records::kResultReset, jobA);
    unit("b1", 13, records::kResultPass, jobB);
    unit("a3", 14, records::kResultPass, jobA);
    unit("a4", 15, records::kResultPass, jobA);
    unit("a5", 16, records::kResultFail, jobA);
    // Sent on late from a station that had lost the server: older than the reset.
    unit("a0", 9, records::kResultFail, jobA);

    EXPECT_EQ(store->counters(jobA), (records::Counters{2, 1}));
    EXPECT_EQ(store->counters(jobB), (records::Counters{1, 0}));
    EXPECT_EQ(store->counters(std::string(64, 'f')), (records::Counters{}));
    EXPECT_FALSE(store->lastCallFailed());

    auto ofA = store->query({jobA, std::nullopt});
    std::vector<std::string> order;
    for (const auto& r : ofA) order.push_back(r.id);
    EXPECT_EQ(order, (std::vector<std::string>{"a0", "a1", "a2", "r1", "a3", "a4", "a5"}));
    EXPECT_EQ(idsOf(store->query({std::nullopt, at(14)})),
              (std::set<std::string>{"a3", "a4", "a5"}));
    EXPECT_EQ(idsOf(store->query({jobB, at(13)})), (std::set<std::string>{"b1"}));
}

TEST_F(ServerRecords, SummariesAgreeWithTheRecordsAndADatabaseOfTheEarlierSchemaIsUpgraded) {
    // A line database as the program made it before the summaries, holding
    // half of every history.
    PGconn* conn = PQconnectdb(server.address().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    const auto exec = [&](const std::string& sql, const std::vector<std::string>& params = {}) {
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p.c_str());
        PGresult* res = params.empty()
                            ? PQexec(conn, sql.c_str())
                            : PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()),
                                           nullptr, values.data(), nullptr, nullptr, 0);
        EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << PQerrorMessage(conn);
        PQclear(res);
    };
    exec(records::schemaStatements(records::SqlDialect::Postgres, 0, 1));
    // A record from another client with plain SQL, as a restore would write it.
    const auto insertRaw = [&](const records::UnitRecord& r) {
        exec(
            "INSERT INTO units (id, time, station, operator, job_name, job_sha256, image_sha256, "
            "image_checksum, target, device, writer, result, failing_step, fail_line, "
            "duration_ms, pgm_log, vrf_log, mirrored) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
            "$9, $10, $11, $12, $13, $14, $15, $16, $17, $18)",
            {r.id, r.time, r.station, r.operatorName, r.jobName, r.jobSha256, r.imageSha256,
             r.imageCheckSum, r.target, r.device, r.writer, r.result, r.failingStep, r.failLine,
             std::to_string(r.durationMs), r.pgmLog, r.vrfLog, records::mirroredText(r.mirrored)});
    };
    const auto histories = test::lineHistories();
    std::size_t total = 0, before = 0;
    for (const auto& [name, list] : histories) {
        for (std::size_t i = 0; i < list.size() / 2; ++i, ++before) insertRaw(list[i]);
        total += list.size();
    }
    std::vector<std::pair<long long, long long>> progress;
    std::string error;
    auto store = PostgresRecordStore::open(
        server.address(), error,
        [&](long long done, long long all) { progress.emplace_back(done, all); });
    ASSERT_TRUE(store) << error;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<long long, long long>(before, before)));
    EXPECT_EQ(store->query({}).size(), before);
    test::expectSummariesMatchRecords(*store);

    // The rest: from the store and from the other client, in turn.
    for (const auto& [name, list] : histories)
        for (std::size_t i = list.size() / 2; i < list.size(); ++i) {
            if (i % 2)
                insertRaw(list[i]);
            else
                ASSERT_TRUE(store->append(list[i])) << store->lastError();
        }
    PQfinish(conn);
    EXPECT_EQ(store->query({}).size(), total);
    test::expectSummariesMatchRecords(*store);
    // A second station opening the upgraded database changes nothing.
    auto other = openServer();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->summary(std::nullopt), store->summary(std::nullopt));
}

TEST_F(ServerRecords, AServerRestartIsBridgedByTheNextStatement) {
    auto store = openServer();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->append(test::fullRecord("before", at(1))));
    ASSERT_TRUE(server.stop());
    EXPECT_FALSE(store->append(test::fullRecord("while-down", at(2))));
    EXPECT_TRUE(store->lastCallFailed());
    EXPECT_FALSE(store->lastError().empty());
    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_TRUE(store->append(test::fullRecord("after", at(3)))) << store->lastError();
    EXPECT_EQ(idsOf(store->query({})), (std::set<std::string>{"before", "after"}));
}

TEST_F(ServerRecords, AServerThatFallsQuietIsAskedOnceMoreByEveryStatementAndStream) {
    // Taken and never answered (a stopped server, a network cut without a
    // reset): the statement or the stream is let go after the quiet limit
    // and sent once more on a new connection; once only, so that a server
    // still quiet holds the caller up for a bounded time.
    struct Case {
        const char* name;
        std::function<bool(PostgresRecordStore&)> call;
    };
    const Case cases[] = {
        {"a statement",
         [](PostgresRecordStore& s) { return s.append(test::fullRecord("late", at(5))); }},
        {"a stream of rows",
         [](PostgresRecordStore& s) {
             int rows = 0;
             return s.forEach({}, [&](const records::UnitRecord&) {
                 ++rows;
                 return true;
             }) && rows > 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = openServer();
        ASSERT_TRUE(store);
        store->setQuietLimit(1s, 1s);
        ASSERT_TRUE(store->append(test::fullRecord("first", at(1)))) << store->lastError();

        // Back while the second connection waits for it.
        ASSERT_TRUE(server.freeze());
        std::thread back([&] {
            std::this_thread::sleep_for(2500ms);
            server.thaw();
        });
        const bool bridged = c.call(*store);
        back.join();
        EXPECT_TRUE(bridged) << store->lastError();

        // Quiet for good: given up after the second try.
        ASSERT_TRUE(server.freeze());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.call(*store));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "far above the two waits";
        EXPECT_TRUE(store->lastCallFailed());
        // A backend whose connection was let go may have ended meanwhile and
        // cannot be woken; the server's answer below is what counts.
        server.thaw();
    }
    auto store = openServer();
    EXPECT_EQ(idsOf(store->query({})), (std::set<std::string>{"first", "late"}));
}

TEST_F(ServerRecords, AStationWithoutItsServerKeepsItsRecordsAndSendsThemOnOnce) {
    ASSERT_TRUE(server.stop());
    auto line = openLine();
    ASSERT_TRUE(line) << "an unreachable server is no reason to stop programming";
    EXPECT_FALSE(line->serverReached());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(line->append(test::fullRecord("down-" + std::to_string(i), at(i))))
            << line->lastError();
    EXPECT_EQ(line->waiting(), 5);
    EXPECT_NE(line->lastError().find("cannot reach the records database"), std::string::npos)
        << line->lastError();
    // Read from the station's own file meanwhile.
    EXPECT_EQ(line->query({}).size(), 5u);
    EXPECT_EQ(line->counters(std::string(64, 'a')), (records::Counters{0, 5}));

    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_TRUE(line->append(test::fullRecord("up-0", at(10), records::kResultPass)));
    EXPECT_TRUE(line->serverReached());
    EXPECT_EQ(line->waiting(), 0);
    auto server = openServer();
    ASSERT_TRUE(server);
    const auto onServer = server->query({});
    ASSERT_EQ(onServer.size(), 6u);
    EXPECT_EQ(onServer[0], test::fullRecord("down-0", at(0))) << "every field travelled";
    EXPECT_EQ(line->counters(std::string(64, 'a')), (records::Counters{1, 5}));

    // The station's file keeps every record of its own as well.
    std::string error;
    auto local = records::SqliteRecordStore::open(dir / "records.sqlite", error);
    ASSERT_TRUE(local) << error;
    EXPECT_EQ(local->query({}).size(), 6u);
}

TEST_F(ServerRecords, WorkersWritingAtOnceLoseNothingWhenTheServerGoesAndComesBack) {
    constexpr int kWorkers = 4;
    constexpr int kUnits = 30;  // 10 with the server up, 10 while it is away, 10 after
    auto idOf = [](int worker, int unit) {
        return "w" + std::to_string(worker) + "-u" + std::to_string(unit);
    };
    // The test moves the workers from phase to phase with marker files, so
    // that each phase happens however slowly a loaded machine runs them: the
    // server goes away while every worker still holds its connection, and
    // comes back while they still write.
    const auto marker = [&](const std::string& name) { return dir / name; };
    const auto waitFor = [](const std::filesystem::path& file) {
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return std::filesystem::exists(file);
    };
    const auto touch = [](const std::filesystem::path& file) { std::ofstream{file}; };
    {
        // The station's file is there before its Writers start, as on a bench.
        std::string error;
        ASSERT_TRUE(LineRecordStore::open(server.address(), dir / "records.sqlite", error))
            << error;
    }
    std::vector<pid_t> workers;
    for (int w = 0; w < kWorkers; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each worker process is one Writer's loop: its own connections,
            // the station's shared file.
            std::string error;
            auto line = LineRecordStore::open(server.address(), dir / "records.sqlite", error);
            if (!line) ::_exit(3);
            line->setRetryInterval(20ms);
            auto unit = [&](int u) {
                auto r = test::fullRecord(idOf(w, u), at(u), records::kResultPass);
                r.writer = "sim:writer" + std::to_string(w);
                if (!line->append(r)) ::_exit(4);
                std::this_thread::sleep_for(2ms);
            };
            for (int u = 0; u < 10; ++u) unit(u);
            touch(marker("up-" + std::to_string(w)));
            if (!waitFor(marker("server-down"))) ::_exit(5);
            for (int u = 10; u < 20; ++u) unit(u);
            touch(marker("away-" + std::to_string(w)));
            if (!waitFor(marker("server-back"))) ::_exit(6);
            for (int u = 20; u < kUnits; ++u) unit(u);
            ::_exit(0);
        }
        workers.push_back(pid);
    }
    // Every worker reaches the phase, or one of them ended early (and says how).
    const auto allReach = [&](const std::string& phase) -> ::testing::AssertionResult {
        for (int w = 0; w < kWorkers; ++w) {
            const auto file = marker(phase + "-" + std::to_string(w));
            const auto until = std::chrono::steady_clock::now() + 120s;
            while (!std::filesystem::exists(file)) {
                int status = 0;
                if (::waitpid(workers[w], &status, WNOHANG) == workers[w]) {
                    workers[w] = -1;
                    return ::testing::AssertionFailure()
                           << "worker " << w << " ended before " << phase << ", status " << status;
                }
                if (std::chrono::steady_clock::now() > until)
                    return ::testing::AssertionFailure()
                           << "worker " << w << " never reached " << phase;
                std::this_thread::sleep_for(5ms);
            }
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(allReach("up"));
    EXPECT_EQ(openServer()->query({}).size(), static_cast<std::size_t>(kWorkers * 10));
    ASSERT_TRUE(server.stop());
    touch(marker("server-down"));
    ASSERT_TRUE(allReach("away"));
    // Units went on while the server was away; they wait in the station's file.
    {
        std::string error;
        auto look = LineRecordStore::open(server.address(), dir / "records.sqlite", error);
        ASSERT_TRUE(look) << error;
        EXPECT_EQ(look->waiting(), kWorkers * 10);
    }
    ASSERT_TRUE(server.start()) << server.log();
    touch(marker("server-back"));
    for (pid_t pid : workers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
    }
    // Whatever the workers could not send before they ended goes with the next station call.
    std::string error;
    auto line = LineRecordStore::open(server.address(), dir / "records.sqlite", error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->sendWaiting(), 0);

    auto all = openServer()->query({});
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kWorkers * kUnits)) << "each unit once";
    std::set<std::string> expected;
    for (int w = 0; w < kWorkers; ++w)
        for (int u = 0; u < kUnits; ++u) expected.insert(idOf(w, u));
    EXPECT_EQ(idsOf(all), expected);
    auto local = records::SqliteRecordStore::open(dir / "records.sqlite", error);
    ASSERT_TRUE(local) << error;
    EXPECT_EQ(idsOf(local->query({})), expected);
}

TEST_F(ServerRecords, SocketsAreCountedAsInTheStationFile) {
    auto store = openServer();
    ASSERT_TRUE(store);
    test::expectSocketsCountedAndReset(*store);
    // The units' lot filters here as in the station's file.
    records::RecordQuery ofLot;
    ofLot.lot = "L-7, tray 2";
    EXPECT_EQ(store->query(ofLot).size(), 6u);
    ofLot.lot = "L-8";
    EXPECT_TRUE(store->query(ofLot).empty());
    // The station's send-on store counts in the station's own file.
    auto line = openLine();
    ASSERT_TRUE(line);
    test::expectSocketsCountedAndReset(*line);
}

TEST_F(ServerRecords, EveryFilterStreamsInRecordOrderThroughAnIndex) {
    // Times repeating out of the stored order, jobs and lots lying together
    // in time, stations and results spread over it.
    auto store = openServer();
    ASSERT_TRUE(store);
    PGconn* conn = PQconnectdb(server.address().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    const auto ask = [&](const std::string& sql, const std::vector<std::string>& params = {}) {
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p.c_str());
        PGresult* res = PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0);
        std::vector<std::string> rows;
        const auto status = PQresultStatus(res);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            << sql << PQerrorMessage(conn);
        for (int i = 0; i < PQntuples(res); ++i) rows.push_back(PQgetvalue(res, i, 0));
        PQclear(res);
        return rows;
    };
    for (const char* sql :
         {"BEGIN", "ALTER TABLE units DISABLE TRIGGER USER",
          "INSERT INTO units (id, time, station, operator, job_name, job_sha256, image_sha256, "
          "image_checksum, target, device, writer, result, failing_step, fail_line, duration_ms, "
          "pgm_log, vrf_log, mirrored, lot) SELECT 'u' || g, to_char(TIMESTAMP '2026-12-08 "
          "10:00' + ((g * 7919) % 5000) * INTERVAL '1 second', "
          "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
          "'st' || g % 7, 'op', 'job', repeat(chr(97 + (g * 7919) % 5000 / 2000), 64), '', '', "
          "'tarn20', '', 'w' || g % 5, CASE WHEN g % 997 = 0 THEN 'reset' WHEN g % 29 = 0 THEN "
          "'fail' ELSE 'pass' END, '', '', 0, '', '', '', 'L' || (g * 7919) % 5000 / 700 FROM "
          "generate_series(1, 10000) g",
          "ALTER TABLE units ENABLE TRIGGER USER", "COMMIT", "ANALYZE units"})
        ask(sql);
    struct Case {
        records::RecordQuery query;
        const char* index;  // that reads the records in order; any index when empty
    };
    const std::string jobB(64, 'b');
    const Case cases[] = {
        {{}, "units_time"},
        {{.station = "st3"}, "units_station_time"},
        {{.jobSha256 = jobB}, "units_job_time"},
        {{.lot = "L3"}, "units_lot_time"},
        {{.jobSha256 = jobB, .since = "2026-12-08T10:40:00.000Z", .station = "st3"},
         "units_job_time"},
        {{.station = "st3", .result = "fail"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> params;
        const std::string filter = records::recordFilter(c.query, params);
        SCOPED_TRACE(filter);
        const auto expected = ask("SELECT id FROM units" + filter + " ORDER BY time, seq", params);
        std::vector<std::string> got;
        ASSERT_TRUE(store->forEach(c.query, [&](const records::UnitRecord& r) {
            got.push_back(r.id);
            return true;
        })) << store->lastError();
        EXPECT_EQ(got, expected);
        // Planned to hand out its first records soon: an index in order, no
        // sorting of them all first.
        params.clear();
        ask("BEGIN");
        ask("SET LOCAL enable_sort = off");
        std::string plan;
        for (const auto& line :
             ask("EXPLAIN SELECT id FROM units" + records::recordOrderedFilter(c.query, params),
                 params))
            plan += line + "\n";
        ask("COMMIT");
        EXPECT_NE(plan.find(std::string("Index Scan using ") + c.index), std::string::npos) << plan;
        for (std::size_t at = plan.find("Sort  ("); at != std::string::npos;
             at = plan.find("Sort  (", at + 1))
            EXPECT_TRUE(at >= 12 && plan.compare(at - 12, 12, "Incremental ") == 0) << plan;
    }
    // A reader that stops early is handed no more, and the next one is answered.
    int handed = 0;
    EXPECT_TRUE(store->forEach({}, [&](const records::UnitRecord&) { return ++handed < 3; }));
    EXPECT_EQ(handed, 3);
    EXPECT_EQ(store->query({}).size(), 10000u);
    PQfinish(conn);
}
