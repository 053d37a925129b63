// The line page: its numbers against the records they come from (a station's
// file and the line's database), the requests it refuses, and the page drawn
// by a real browser over a served station file.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/LineServer.h"
#include "records/PostgresRecordStore.h"
#include "records/RecordFormat.h"
#include "records/SqliteRecordStore.h"
#include "tests/cli/CliRunner.h"
#include "tests/records/RecordsFixture.h"
#include "tests/support/LineSummaries.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempDir.h"

using namespace sonoprog;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

constexpr const char* kNow = "2026-12-08T12:30:00.000Z";
const std::string kJobA(64, 'a'), kJobB(64, 'b'), kJobC(64, 'c');

struct Unit {
    const char* station;
    const std::string& job;
    const char* jobName;
    const char* time;  // on 2026-12-0x
    std::string_view result;
    const char* failLine = "";
};

// Four stations: bench-01 silent for 20 minutes on an open job (amber),
// bench-02 busy, bench-03 whose job was reset (closed), bench-04 idle for two
// days; units before the window and before a reset that must not count.
const std::vector<Unit> kLine = {
    {"bench-01", kJobA, "Greeting", "2026-12-07T09:00:00.000Z", records::kResultPass},
    {"bench-01", kJobA, "Greeting", "2026-12-07T09:05:00.000Z", records::kResultPass},
    {"bench-03", kJobB, "Chime", "2026-12-07T20:00:00.000Z", records::kResultPass},
    {"bench-01", kJobA, "Greeting", "2026-12-08T08:00:00.000Z", records::kResultReset},
    {"bench-03", kJobB, "Chime", "2026-12-08T09:00:00.000Z", records::kResultReset},
    {"bench-01", kJobA, "Greeting", "2026-12-08T11:10:00.000Z", records::kResultPass},
    {"bench-01", kJobA, "Greeting", "2026-12-08T11:20:00.000Z", records::kResultFail,
     "  [X] Failed at page 0x000120!"},
    {"bench-01", kJobA, "Greeting", "2026-12-08T12:05:00.000Z", records::kResultPass},
    {"bench-01", kJobA, "Greeting", "2026-12-08T12:10:00.000Z", records::kResultPass},
    {"bench-02", kJobA, "Greeting", "2026-12-08T12:25:00.000Z", records::kResultPass},
    {"bench-02", kJobA, "Greeting", "2026-12-08T12:26:00.000Z", records::kResultFail,
     "[!] Verify failed"},
    {"bench-02", kJobA, "Greeting", "2026-12-08T12:27:00.000Z", records::kResultFail,
     "  [X] Failed at page 0x000120!"},
    {"bench-04", kJobC, "Old", "2026-12-06T10:00:00.000Z", records::kResultPass},
};

std::vector<records::UnitRecord> lineRecords() {
    std::vector<records::UnitRecord> out;
    for (const auto& u : kLine) {
        auto r = test::fullRecord("id-" + std::to_string(out.size()), u.time, u.result);
        r.station = u.station;
        r.jobSha256 = u.job;
        r.jobName = u.jobName;
        r.failLine = u.failLine;
        out.push_back(r);
    }
    return out;
}

// A line page on a free loopback port, answering from its own thread.
struct RunningPage {
    explicit RunningPage(std::unique_ptr<records::LineQueries> queries)
        : server(std::move(queries), [] { return std::string(kNow); }) {
        port = server.bind({"127.0.0.1", 0});
        if (port > 0) thread = std::thread([this] { server.run(); });
    }
    ~RunningPage() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10, 0);
        return client.Get(path.c_str());
    }
    Json json(const std::string& path) {
        auto res = get(path);
        EXPECT_TRUE(res) << path;
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << path << ": " << res->body;
        return Json::parse(res->body, nullptr, false);
    }

    cli::LineServer server;
    int port = -1;
    std::thread thread;
};

// The same line in a station's file and in the line's database, recorded
// through the stores' own insert path.
class LineNumbers : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string error;
        std::unique_ptr<records::RecordStore> store;
        if (GetParam() == "postgresql") {
            pg = std::make_unique<test::PostgresServer>();
            ASSERT_TRUE(pg->ready()) << pg->problem();
            ASSERT_TRUE(pg->start()) << pg->log();
            location = pg->address();
            store = records::PostgresRecordStore::open(location, error);
        } else {
            location = (dir / "station.sqlite").string();
            store = records::SqliteRecordStore::open(location, error);
        }
        ASSERT_TRUE(store) << error;
        for (const auto& r : lineRecords()) ASSERT_TRUE(store->append(r)) << store->lastError();
        const std::string made = GetParam() == "postgresql"
                                     ? test::checkLineSummaries(location)
                                     : test::checkLineSummaries(std::filesystem::path(location));
        ASSERT_EQ(made, "");
        // The page needs no more than a role that may read.
        if (pg) {
            ASSERT_EQ(test::addReadOnlyRole(location, "line_page"), "");
            location = location.substr(0, location.rfind("user=")) + "user=line_page";
        }
        auto queries = records::LineQueries::open(location, error);
        ASSERT_TRUE(queries) << error;
        page = std::make_unique<RunningPage>(std::move(queries));
        ASSERT_GT(page->port, 0);
    }

    test::TempDir dir;
    std::unique_ptr<test::PostgresServer> pg;  // the line's database, when asked
    std::string location;
    std::unique_ptr<RunningPage> page;
};

Json reasons(std::initializer_list<std::pair<const char*, int>> list) {
    Json out = Json::array();
    for (const auto& [reason, count] : list) out.push_back({{"reason", reason}, {"count", count}});
    return out;
}

}  // namespace

TEST_P(LineNumbers, TheApiCountsWhatTheRecordsHold) {
    const Json line = page->json("/api/line");
    ASSERT_FALSE(line.is_discarded());
    EXPECT_EQ(line["kind"], "line");
    EXPECT_EQ(line["generated"], kNow);
    ASSERT_EQ(line["hours"].size(), 24u);
    EXPECT_EQ(line["hours"][0], "2026-12-07T13:00:00Z");
    EXPECT_EQ(line["hours"][23], "2026-12-08T12:00:00Z");

    // station, job, units, pass, fail, yield, this hour, last unit, open, amber
    struct Row {
        const char* station;
        const char* job;
        int units, pass, fail;
        Json yield;
        int lastHour;
        const char* lastUnit;
        bool open, amber;
        std::map<int, int> hourly;  // hour index: units
        Json failures;
    };
    const std::vector<Row> expected = {
        {"bench-01",
         "Greeting",
         4,
         3,
         1,
         75.0,
         2,
         "2026-12-08T12:10:00.000Z",
         true,
         true,
         {{22, 2}, {23, 2}},
         reasons({{"Failed at page 0x000120!", 1}})},
        {"bench-02",
         "Greeting",
         3,
         1,
         2,
         33.3,
         3,
         "2026-12-08T12:27:00.000Z",
         true,
         false,
         {{23, 3}},
         reasons({{"Failed at page 0x000120!", 1}, {"Verify failed", 1}})},
        {"bench-03",
         "Chime",
         1,
         1,
         0,
         100.0,
         0,
         "2026-12-07T20:00:00.000Z",
         false,
         false,
         {{7, 1}},
         reasons({})},
        {"bench-04",
         "Old",
         0,
         0,
         0,
         nullptr,
         0,
         "2026-12-06T10:00:00.000Z",
         false,
         false,
         {},
         reasons({})},
    };
    ASSERT_EQ(line["stations"].size(), expected.size()) << line.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& want = expected[i];
        const Json& got = line["stations"][i];
        SCOPED_TRACE(want.station);
        EXPECT_EQ(got["station"], want.station);
        EXPECT_EQ(got["job_name"], want.job);
        EXPECT_EQ(got["units"], want.units);
        EXPECT_EQ(got["pass"], want.pass);
        EXPECT_EQ(got["fail"], want.fail);
        EXPECT_EQ(got["yield"], want.yield);
        EXPECT_EQ(got["units_last_hour"], want.lastHour);
        EXPECT_EQ(got["last_unit"], want.lastUnit);
        EXPECT_EQ(got["job_open"], want.open);
        EXPECT_EQ(got["amber"], want.amber);
        EXPECT_EQ(got["failures"], want.failures);
        std::vector<int> hourly(24, 0);
        for (const auto& [hour, units] : want.hourly) hourly[hour] = units;
        EXPECT_EQ(got["hourly"], Json(hourly));
    }
    EXPECT_EQ(line["failures"], reasons({{"Failed at page 0x000120!", 2}, {"Verify failed", 1}}));
    ASSERT_EQ(line["hourly"].size(), 24u);
    EXPECT_EQ(line["hourly"][7],
              Json({{"hour", "2026-12-07T20:00:00Z"}, {"units", 1}, {"pass", 1}, {"fail", 0}}));
    EXPECT_EQ(line["hourly"][22]["units"], 2);
    EXPECT_EQ(line["hourly"][23],
              Json({{"hour", "2026-12-08T12:00:00Z"}, {"units", 5}, {"pass", 3}, {"fail", 2}}));

    // Jobs since their last reset, by name.
    ASSERT_EQ(line["jobs"].size(), 3u);
    const Json& chime = line["jobs"][0];
    const Json& greeting = line["jobs"][1];
    const Json& old = line["jobs"][2];
    EXPECT_EQ(chime["job_name"], "Chime");
    EXPECT_EQ(chime["units"], 0);
    EXPECT_EQ(chime["reset_time"], "2026-12-08T09:00:00.000Z");
    EXPECT_EQ(greeting["job_name"], "Greeting");
    EXPECT_EQ(greeting["pass"], 4);
    EXPECT_EQ(greeting["fail"], 3);
    EXPECT_EQ(greeting["yield"], 57.1);
    EXPECT_EQ(old["units"], 1);
    EXPECT_EQ(old["reset_time"], "");

    // A later start narrows the window to its hour.
    const Json since = page->json("/api/line?since=2026-12-08T12:00Z");
    ASSERT_EQ(since["hours"], Json({"2026-12-08T12:00:00Z"}));
    EXPECT_EQ(since["stations"][0]["units"], 2);
    EXPECT_EQ(since["stations"][1]["units"], 3);
    EXPECT_EQ(since["stations"][2]["units"], 0);
    EXPECT_EQ(since["failures"], reasons({{"Failed at page 0x000120!", 1}, {"Verify failed", 1}}));

    // The last records, oldest first, as records --json writes them.
    auto res = page->get("/api/units?limit=3");
    ASSERT_TRUE(res);
    const Json units = Json::parse(res->body);
    const auto all = lineRecords();
    ASSERT_EQ(units.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(records::recordFromJson(units[i].dump()), all[all.size() - 3 + i]);
}

TEST_P(LineNumbers, RefusesOtherMethodsAndPaths) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"GET", "/", 200},
        {"HEAD", "/", 200},
        {"GET", "/assets/uPlot.iife.min.js", 200},
        {"GET", "/licenses/uPlot", 200},
        {"GET", "/api/line", 200},
        {"HEAD", "/api/units", 200},
        {"POST", "/api/line", 405},
        {"PUT", "/", 405},
        {"DELETE", "/api/units", 405},
        {"PATCH", "/api/line", 405},
        {"OPTIONS", "/", 405},
        {"TRACE", "/", 405},
        {"GET", "/index.html", 404},
        {"GET", "/api/line/", 404},
        {"GET", "/assets/", 404},
        {"GET", "/../../etc/passwd", 404},
        {"GET", "/assets/../api/line", 404},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", 404},
        {"GET", "/assets/%2E%2E/licenses/uPlot", 404},
        {"GET", "/api/units?limit=0", 400},
        {"GET", "/api/units?limit=abc", 400},
        {"GET", "/api/units?limit=100000", 400},
        {"GET", "/api/line?since=yesterday", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        httplib::Client client("127.0.0.1", page->port);
        httplib::Request req;
        req.method = c.method;
        req.path = c.target;
        auto res = client.send(req);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        if (c.status == 405) {
            EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
        }
        if (std::string_view(c.method) == "HEAD") {
            EXPECT_EQ(res->body, "");
        }
        if (c.status != 200) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Records, LineNumbers, ::testing::Values("sqlite", "postgresql"));

TEST(LinePage, ShowsNoPasswordAndListensWhereTold) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://line:s3cret@db.local:5432/records", "line@db.local:5432/records"},
        {"postgres://line@db.local/records?password=s3cret&sslmode=require", "sslmode=require"},
        {"postgresql:///records?host=/run/pg&password=s3cret", "host=/run/pg"},
        {"/var/lib/sonoprog/records.sqlite", "/var/lib/sonoprog/records.sqlite"},
    };
    for (const auto& [location, kept] : cases) {
        const std::string shown = cli::locationForDisplay(location);
        EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
        EXPECT_NE(shown.find(kept), std::string::npos) << shown;
    }
    const char* listens[][3] = {{"127.0.0.1:8080", "127.0.0.1", "8080"},
                                {"0.0.0.0:0", "0.0.0.0", "0"},
                                {"[::1]:8081", "::1", "8081"}};
    for (const auto& l : listens) {
        const auto parsed = cli::parseListenAddress(l[0]);
        ASSERT_TRUE(parsed) << l[0];
        EXPECT_EQ(parsed->host, l[1]);
        EXPECT_EQ(std::to_string(parsed->port), l[2]);
    }
    for (const char* bad : {"8080", ":8080", "localhost:", "host:65536", "::1:80", "[::1]8080"})
        EXPECT_FALSE(cli::parseListenAddress(bad)) << bad;

    // A database that cannot be reached: the message names it without its password.
    const auto run = test::runCli(
        {"--records", "postgresql://line:s3cret@127.0.0.1:1/records?password=s3cret", "serve"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("postgresql://line@127.0.0.1:1/records: cannot reach"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
}

TEST(LinePage, StationsSilentForADayComeFromTheHistoryReadOnceAMinute) {
    test::TempDir dir;
    const auto file = dir / "station.sqlite";
    std::string error;
    auto store = records::SqliteRecordStore::open(file, error);
    ASSERT_TRUE(store) << error;
    auto record = [](const char* id, const char* station, const std::string& time) {
        auto r = test::fullRecord(id, time, records::kResultPass);
        r.station = station;
        return r;
    };
    ASSERT_TRUE(store->append(record("r1", "bench-01", records::timeAfter(kNow, -300))));
    ASSERT_EQ(test::checkLineSummaries(file), "");
    auto queries = records::LineQueries::open(file.string(), error);
    ASSERT_TRUE(queries) << error;
    auto stations = [&](long long later) {
        std::vector<std::string> names;
        const auto view = queries->line(records::timeAfter(kNow, later), std::nullopt, nullptr);
        EXPECT_TRUE(view) << queries->lastError();
        if (view)
            for (const auto& s : view->stations) names.push_back(s.station + " " + s.lastUnit);
        return names;
    };
    ASSERT_EQ(stations(0), std::vector<std::string>{"bench-01 2026-12-08T12:25:00.000Z"});

    // A station's records from three days ago, sent on late: older than the
    // last day, so only the history shows it, once it is read again.
    ASSERT_TRUE(store->append(record("r2", "bench-09", "2026-12-05T10:00:00.000Z")));
    ASSERT_TRUE(store->append(record("r3", "bench-01", records::timeAfter(kNow, 20))));
    ASSERT_EQ(test::checkLineSummaries(file), "");
    EXPECT_EQ(stations(30), std::vector<std::string>{"bench-01 2026-12-08T12:30:20.000Z"});
    EXPECT_EQ(stations(61), (std::vector<std::string>{"bench-01 2026-12-08T12:30:20.000Z",
                                                      "bench-09 2026-12-05T10:00:00.000Z"}));
}

// The page only reads: a station file made before records had a lot shows its
// last units without one, and is not changed by being read.
TEST(LinePage, ShowsTheLastUnitsOfAFileFromBeforeLots) {
    test::TempDir dir;
    const auto file = dir / "station.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string schema =
        "PRAGMA journal_mode=WAL;\n" + records::schemaStatements(records::SqlDialect::Sqlite, 0, 2);
    ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    test::insertRaw(db, test::fullRecord("r1", kNow, records::kResultPass));
    sqlite3_close(db);

    std::string error;
    auto queries = records::LineQueries::open(file.string(), error);
    ASSERT_TRUE(queries) << error;
    std::vector<records::UnitRecord> units;
    ASSERT_TRUE(queries->lastUnits(10, units)) << queries->lastError();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].id, "r1");
    EXPECT_EQ(units[0].lot, "");
}

// What the client library says of an address it cannot read or a server it
// cannot reach quotes no password, nor the client key's passphrase.
TEST(LinePage, ServeQuotesNoSecretOfTheAddress) {
    for (const std::string address :
         {"postgresql://bench:WRONG%PW5@/line", "postgresql:///line?host=/nx&password=WRONG%PW5",
          "postgresql:///line?host=/nx&sslpassword=WRONG"}) {
        const auto run = test::runCli({"--records", address, "serve", "--listen", "127.0.0.1:0"});
        EXPECT_EQ(run.status, 1) << address;
        EXPECT_NE(run.err.find("postgresql://"), std::string::npos) << run.err;
        for (const char* secret : {"WRONG", "PW5"})
            EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    }
}

// A database that stops answering (stopped, or cut off without a reset) costs
// a request a few seconds and a stop nothing.
TEST(LinePage, ADatabaseThatStopsAnsweringHoldsUpNoAnswerAndNoStop) {
    test::PostgresServer pg;
    ASSERT_TRUE(pg.ready()) << pg.problem();
    ASSERT_TRUE(pg.start()) << pg.log();
    std::string error;
    ASSERT_TRUE(records::PostgresRecordStore::open(pg.address(), error)) << error;
    std::atomic<bool> stop{false};
    auto queries = records::LineQueries::open(pg.address(), error, [&stop] { return stop.load(); });
    ASSERT_TRUE(queries) << error;
    auto page = std::make_unique<RunningPage>(std::move(queries));
    ASSERT_TRUE(pg.freeze());
    const auto quiet = page->get("/api/units");
    ASSERT_TRUE(quiet) << "no answer within 10 s";
    EXPECT_EQ(quiet->status, 500);
    EXPECT_NE(quiet->body.find("did not answer"), std::string::npos) << quiet->body;

    std::thread asking([port = page->port] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10, 0);
        client.Get("/api/line");
    });
    std::this_thread::sleep_for(500ms);
    stop = true;
    const auto stopped = std::chrono::steady_clock::now();
    page.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 4s);
    asking.join();
    EXPECT_TRUE(pg.thaw());
}
