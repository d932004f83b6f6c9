// The print journal on disk: what one job costs from insert to its final
// status, and what a job list costs, on a fresh hub.db and on one aged to
// 100,000 rows; beside it the disk's own ceiling of three FULL-synchronous
// commits, since a job is three commits, and the journal's own statements
// for a job run bare, which is what the schema alone costs. And what a start
// of the hub core pays to open its journal, empty and after three years of a
// busy branch (10^6 jobs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/bench_folder.hpp"
#include "bench/full_sync_table.hpp"
#include "hub-core/journal/print_job_record.hpp"
#include "hub-core/journal/print_journal.hpp"
#include "hub-core/store/connection.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hub_core;
using namespace hub_core::journal;

// About the size of a receipt request: a pre-rendered receipt of 1 KiB.
std::string request_text(const std::string& id) {
  std::string text = "{\"id\":\"" + id + "\",\"actionId\":\"action-" + id +
                     "\",\"printerId\":\"printer-1\",\"jobKind\":\"receipt\",\"renderedEscPosBase64\":\"";
  for (int i = 0; i < 350; ++i) text += "G0AK";
  text += "\"}";
  return text;
}

const PrinterSummary& printer() {
  static const PrinterSummary p = [] {
    PrinterSummary printer;
    printer.id = "printer-1";
    printer.business_id = "business-1";
    printer.branch_id = "branch-1";
    printer.name = "Counter";
    printer.transport = hub_core::model::PrinterTransportKind::NetworkTcp;
    printer.device_address = "192.168.1.50:9100";
    printer.paper_width = hub_core::model::PaperWidth::Mm80;
    printer.printable_dots = 576;
    printer.has_cash_drawer = true;
    return printer;
  }();
  return p;
}

const std::string& printer_text() {
  static const std::string text = printer_to_stored_text(printer()).value();
  return text;
}

PrintJobRequest request(const std::string& id) {
  PrintJobRequest out;
  out.id = id;
  out.action_id = "action-" + id;
  out.printer_id = "printer-1";
  out.job_kind = PrintJobKind::Receipt;
  std::string rendered;
  for (int i = 0; i < 350; ++i) rendered += "G0AK";
  out.rendered_esc_pos_base64 = rendered;
  return out;
}

struct Aging {
  int rows = 0;
  int days = 120;
  int drawer_every = 1;  // every n-th job may kick the drawer
};

// Fills the journal with jobs spread evenly over the last `days`, most of
// them printed, some failed, cancelled or in doubt, in one transaction. Every
// job was handed to its printer once; the drawer kicks are recorded as the
// journal records them at dispatch. Jobs past the retention hold no texts.
void age(const fs::path& path, const Aging& aging, std::int64_t now_ms) {
  auto db = store::open_store(path).value();
  auto tx = db.begin(store::TransactionMode::Immediate).value();
  auto insert =
      db.prepare(
            "INSERT INTO jobs (id, action_id, printer_id, job_kind, status, open_cash_drawer, "
            "attempt_count, error_message, printer_snapshot, request, created_ms, updated_ms) VALUES "
            "(?1, ?2, 'printer-1', 'receipt', ?3, ?4, 1, NULL, ?5, ?6, ?7, ?7)")
          .value();
  auto kick =
      db.prepare("INSERT OR IGNORE INTO pulsed_actions (action_id, recorded_ms) VALUES (?1, ?2)").value();
  const char* statuses[] = {"printed", "printed", "printed",   "printed", "printed",
                            "printed", "failed",  "cancelled", "printed", "unknown_outcome"};
  const std::int64_t span_ms = std::int64_t{aging.days} * 86'400'000;
  for (int i = 0; i < aging.rows; ++i) {
    const std::string id = "aged-" + std::to_string(i);
    const std::string action = "action-" + id;
    const std::int64_t at = now_ms - span_ms + span_ms / aging.rows * i;
    const bool old = now_ms - at > default_retention_ms;
    const std::string status = statuses[i % 10];
    const bool drawer = i % aging.drawer_every == 0;
    const bool emptied = old && status != "unknown_outcome";
    insert.reset();
    (void)insert.bind_all(
        id, action, status, std::int64_t{drawer ? 1 : 0},
        emptied ? std::optional<std::string>() : std::optional<std::string>(printer_text()),
        emptied ? std::optional<std::string>() : std::optional<std::string>(request_text(id)), at);
    (void)insert.execute();
    if (drawer) {
      kick.reset();
      (void)kick.bind_all(action, at);
      (void)kick.execute();
    }
  }
  (void)tx.commit();
}

struct Setup {
  bench::BenchFolder folder{"journal-bench"};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'760'000'000'000);
  std::optional<PrintJournal> journal;

  explicit Setup(int aged_rows) {
    const fs::path path = folder.path() / "hub.db";
    if (aged_rows > 0) {
      (void)recover_print_journal(path, clock, default_retention_ms);
      age(path, Aging{.rows = aged_rows}, clock->now_ms());
      // The aging writes hundreds of megabytes; left to the kernel's
      // writeback, they would compete with the measured jobs' syncs.
      ::sync();
    }
    journal.emplace(recover_print_journal(path, clock, default_retention_ms).value());
  }
};

void BM_JobInsertDispatchFinish(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)));
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string id = "job-" + std::to_string(n++);
    setup.clock->advance_ms(1);
    auto inserted = setup.journal->insert_print_job(request(id), printer(), true);
    auto sent = setup.journal->mark_job_dispatching(id);
    auto done = setup.journal->finish_print_job(id, JobOutcome::Printed, std::nullopt);
    if (!inserted || !sent || !done) {
      state.SkipWithError("journal operation failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("jobs/s");
}
BENCHMARK(BM_JobInsertDispatchFinish)->Arg(0)->Arg(100'000)->ArgName("aged_rows")->UseRealTime();

// The journal's own statements for one job, bound from ready texts and run
// in its three transactions, with none of the journal's code around them:
// what the schema alone makes a job cost on this disk.
void BM_JobStatementsOnly(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)));
  setup.journal.reset();
  auto db = store::open_store(setup.folder.path() / "hub.db").value();
  const std::string select_row = "SELECT " + std::string(job_columns) + " FROM jobs ";
  auto read = [&](const std::string& where, const auto&... args) {
    auto stmt = db.prepare_cached(select_row + where).value();
    (void)stmt.bind_all(args...);
    auto row = stmt.step();
    benchmark::DoNotOptimize(row);
  };
  auto run = [&](std::string_view sql, const auto&... args) {
    auto stmt = db.prepare_cached(sql).value();
    (void)stmt.bind_all(args...);
    return stmt.execute().has_value();
  };
  std::int64_t n = 0;
  std::int64_t now = setup.clock->now_ms();
  for (auto _ : state) {
    const std::string id = "job-" + std::to_string(n++);
    const std::string action = "action-" + id;
    const std::string text = request_text(id);
    ++now;
    bool ok = true;
    {
      auto tx = db.begin(store::TransactionMode::Immediate).value();
      read("WHERE id = ?1", id);
      read("WHERE action_id = ?1 AND job_kind = ?2 LIMIT 1", action, "receipt");
      ok &= run("SELECT 1 FROM pulsed_actions WHERE action_id = ?1", action);
      ok &=
          run("INSERT INTO jobs (id, action_id, printer_id, job_kind, status, open_cash_drawer, "
              "attempt_count, error_message, printer_snapshot, request, created_ms, updated_ms) "
              "VALUES (?1, ?2, ?3, ?4, 'queued', ?5, 0, NULL, ?6, ?7, ?8, ?8)",
              id, action, "printer-1", "receipt", std::int64_t{1}, printer_text(), text, now);
      ok &= tx.commit().has_value();
    }
    {
      auto tx = db.begin(store::TransactionMode::Immediate).value();
      read("WHERE id = ?1", id);
      ok &=
          run("UPDATE jobs SET status = 'dispatching', attempt_count = attempt_count + 1, updated_ms = ?2 "
              "WHERE id = ?1",
              id, now);
      ok &= run("INSERT OR IGNORE INTO pulsed_actions (action_id, recorded_ms) VALUES (?1, ?2)", action, now);
      ok &= tx.commit().has_value();
    }
    {
      auto tx = db.begin(store::TransactionMode::Immediate).value();
      read("WHERE id = ?1", id);
      ok &= run("UPDATE jobs SET status = ?2, error_message = ?3, updated_ms = ?4 WHERE id = ?1", id,
                "printed", std::optional<std::string>(), now);
      ok &= tx.commit().has_value();
    }
    if (!ok) {
      state.SkipWithError("statement failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("jobs/s");
}
BENCHMARK(BM_JobStatementsOnly)->Arg(0)->Arg(100'000)->ArgName("aged_rows")->UseRealTime();

void BM_ListJobs(benchmark::State& state) {
  Setup setup(static_cast<int>(state.range(0)));
  for (int i = 0; i < 60; ++i) {
    const std::string id = "recent-" + std::to_string(i);
    (void)setup.journal->insert_print_job(request(id), printer(), false);
  }
  const std::optional<PrintJobStatus> filter =
      state.range(1) == 0 ? std::nullopt : std::optional<PrintJobStatus>(PrintJobStatus::Queued);
  for (auto _ : state) {
    auto jobs = setup.journal->list_print_jobs(50, filter);
    if (!jobs) {
      state.SkipWithError("list failed");
      break;
    }
    benchmark::DoNotOptimize(jobs->size());
  }
}
BENCHMARK(BM_ListJobs)
    ->ArgsProduct({{0, 100'000}, {0, 1}})
    ->ArgNames({"aged_rows", "queued_only"})
    ->UseRealTime();

// One start and stop of the journal, as every start of the hub core runs
// it: open, restart fix-ups, prune, close. On an empty journal and on one of
// 10^6 jobs over 1,000 days, a third of them drawer kicks. The first start
// after the aging is left out: it is the one an upgrade or the aging itself
// may make slower.
void BM_OpenJournal(benchmark::State& state) {
  bench::BenchFolder folder{"journal-bench"};
  auto clock = std::make_shared<ManualClock>(1'760'000'000'000);
  const fs::path path = folder.path() / "hub.db";
  (void)recover_print_journal(path, clock, default_retention_ms);
  const int rows = static_cast<int>(state.range(0));
  if (rows > 0) age(path, Aging{.rows = rows, .days = 1000, .drawer_every = 3}, clock->now_ms());
  (void)recover_print_journal(path, clock, default_retention_ms);
  ::sync();
  for (auto _ : state) {
    clock->advance_ms(1000);
    {
      auto journal = recover_print_journal(path, clock, default_retention_ms);
      if (!journal) {
        state.SkipWithError("journal did not open");
        break;
      }
      state.PauseTiming();
    }  // the close belongs to the stop
    state.ResumeTiming();
  }
  state.counters["file_mb"] = static_cast<double>(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_OpenJournal)
    ->Arg(0)
    ->Arg(1'000'000)
    ->ArgName("jobs")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The ceiling: three single-row FULL-synchronous commits in WAL mode.
void BM_ThreeFullSyncCommits(benchmark::State& state) {
  bench::BenchFolder folder{"journal-bench"};
  bench::FullSyncTable table(folder.path());
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      if (!table.commit_row()) {
        state.SkipWithError("commit failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreeFullSyncCommits)->UseRealTime();

}  // namespace
