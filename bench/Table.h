// The benchmark's table: each of the project's paths beside its anchor, with the ratio between
// them, its target and a mark where the target is missed.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchmarktable {

// One benchmark's figures: the median over the repetitions when there were any, else its single
// run. Times in nanoseconds of real time.
struct Result {
  double nanoseconds = 0;    // per iteration
  double itemsPerSecond = 0; // 0 when the benchmark counts no items
  bool failed = false;
  bool median = false;
};

// Shows what the console reporter shows and keeps the results for the table, from the
// aggregates when there are any, so that the table stays the same with or without
// --benchmark_report_aggregates_only.
class Reporter : public benchmark::ConsoleReporter {
public:
  // Colours only for a terminal, so that a log of the output reads as text.
  explicit Reporter(bool colour) : ConsoleReporter(colour ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override;
  const std::map<std::string, Result> &Results() const { return results_; }

private:
  std::map<std::string, Result> results_;
};

struct Row {
  enum class Kind {
    Time,       // the project's time over the anchor's
    PerItem,    // the same per item, the items counted by projectItems and anchorItems
    Difference, // the project's time less subtract's, over the anchor's
    Throughput, // the project's items per second over the anchor's
  };
  Row(std::string label, std::string project, std::string anchor, Kind kind, double target = 0)
      : label(std::move(label)), project(std::move(project)), anchor(std::move(anchor)), kind(kind),
        target(target) {}

  std::string label, project, anchor;
  Kind kind = Kind::Time;
  // None when 0; else the most the ratio may be, or with atLeast the least.
  double target = 0;
  bool atLeast = false;
  std::string subtract;
  double projectItems = 1, anchorItems = 1;
};

class Table {
public:
  Table(std::map<std::string, Result> results, std::vector<Row> rows);

  // For the console: one line a row.
  std::string Text() const;
  std::string Markdown() const;
  // The named benchmark's time per iteration over items; NaN when it has no result.
  double NanosecondsPerItem(const std::string &name, double items) const;

  // A row as it is shown.
  struct Line {
    std::string label, project, anchor, ratio, target, mark;
  };
  std::vector<Line> Lines() const;

private:
  const Result *Find(const std::string &name) const;
  // What stands in place of the figures of a benchmark that has none.
  std::string Missing(const std::string &name) const;

  std::map<std::string, Result> results_;
  std::vector<Row> rows_;
};

// A duration for people: "812 ns", "10.4 us", "3.21 ms", "1.94 s".
std::string FormatTime(double nanoseconds);

} // namespace benchmarktable
