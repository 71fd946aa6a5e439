/*
 * Turns benchmark runs into a comparison table in plain text or Markdown. The reporter files
 * figures by run name while the benchmarks execute, so a table has to be built from its results
 * after they finish. The table then looks up each row's names in its own copy of those results,
 * and Lines settles cells, ratio and mark in one place, which keeps both renderings in agreement.
 * A name without usable figures yields a null result and then a NaN ratio, not an error.
 */
#include "Table.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace benchmarktable {

namespace {

// The format must consume exactly one double; snprintf cuts anything longer than the buffer.
std::string Format(const char *format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

std::string FormatRate(double perSecond) {
  if (perSecond >= 1e6) return Format("%.3g M/s", perSecond / 1e6);
  if (perSecond >= 1e3) return Format("%.3g k/s", perSecond / 1e3);
  return Format("%.3g /s", perSecond);
}

} // namespace

std::string FormatTime(double nanoseconds) {
  if (nanoseconds >= 1e9) return Format("%.3g s", nanoseconds / 1e9);
  if (nanoseconds >= 1e6) return Format("%.3g ms", nanoseconds / 1e6);
  if (nanoseconds >= 1e3) return Format("%.3g us", nanoseconds / 1e3);
  return Format("%.3g ns", nanoseconds);
}

void Reporter::ReportRuns(const std::vector<Run> &runs) {
  for (const Run &run : runs) {
    const bool aggregate = run.run_type == Run::RT_Aggregate;
    // Other aggregates, such as mean and standard deviation, are skipped before they can create or
    // overwrite an entry.
    if (aggregate && run.aggregate_name != "median") continue;
    const std::string name = run.run_name.str();
    // Creates the entry even for a run that fails, which is how a failure is later told from a
    // benchmark that never ran.
    Result &result = results_[name];
    // A median, whenever it comes, stands for all the repetitions.
    if (result.median && !aggregate) continue;
    result.median = aggregate;
    result.failed = run.error_occurred;
    if (run.error_occurred) continue;
    // The adjusted time is per iteration in the run's own unit, so dividing by the unit's
    // multiplier gives seconds: 2.5 ms / 1000 * 1e9 = 2,500,000 ns.
    result.nanoseconds =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    auto items = run.counters.find("items_per_second");
    result.itemsPerSecond = items == run.counters.end() ? 0 : items->second.value;
  }
  // The console gets the full list, including runs the loop skipped.
  ConsoleReporter::ReportRuns(runs);
}

Table::Table(std::map<std::string, Result> results, std::vector<Row> rows)
    : results_(std::move(results)), rows_(std::move(rows)) {}

std::string Table::Missing(const std::string &name) const {
  return results_.count(name) ? "failed" : "not run";
}

// Null for an unknown name and for a failed one. The pointer leads into results_, which no method
// here changes, so it lasts as long as the table.
const Result *Table::Find(const std::string &name) const {
  auto it = results_.find(name);
  return it == results_.end() || it->second.failed ? nullptr : &it->second;
}

double Table::NanosecondsPerItem(const std::string &name, double items) const {
  const Result *r = Find(name);
  return r ? r->nanoseconds / items : std::numeric_limits<double>::quiet_NaN();
}

std::vector<Table::Line> Table::Lines() const {
  std::vector<Line> lines;
  for (const Row &row : rows_) {
    // The first two cells start with the reason for having no figures, and the cases below
    // overwrite them once figures exist.
    Line line{row.label, Missing(row.project), Missing(row.anchor), "-", "-", ""};
    if (row.target > 0) line.target = Format(row.atLeast ? ">= %.2fx" : "<= %.2fx", row.target);
    const Result *project = Find(row.project), *anchor = Find(row.anchor);
    const Result *subtract = row.subtract.empty() ? nullptr : Find(row.subtract);
    // Stays NaN unless every figure the row's kind needs is present.
    double ratio = std::numeric_limits<double>::quiet_NaN();
    switch (row.kind) {
    case Row::Kind::Time:
      if (project) line.project = FormatTime(project->nanoseconds);
      if (anchor) line.anchor = FormatTime(anchor->nanoseconds);
      if (project && anchor) ratio = project->nanoseconds / anchor->nanoseconds;
      break;
    case Row::Kind::PerItem:
      if (project)
        line.project = FormatTime(project->nanoseconds) + " (" +
                       FormatTime(project->nanoseconds / row.projectItems) + " each)";
      if (anchor)
        line.anchor = FormatTime(anchor->nanoseconds) + " (" +
                      FormatTime(anchor->nanoseconds / row.anchorItems) + " each)";
      // For example, 2000 ns over 100 items against 500 ns over 10 is 20 / 50, shown as 0.40x.
      if (project && anchor)
        ratio = (project->nanoseconds / row.projectItems) / (anchor->nanoseconds / row.anchorItems);
      break;
    case Row::Kind::Difference:
      if (project && subtract)
        line.project = FormatTime(project->nanoseconds - subtract->nanoseconds);
      if (anchor) line.anchor = FormatTime(anchor->nanoseconds);
      // With 900 ns, 300 ns to subtract and an anchor of 400 ns, this is 600 / 400, or 1.50x.
      if (project && subtract && anchor)
        ratio = (project->nanoseconds - subtract->nanoseconds) / anchor->nanoseconds;
      break;
    case Row::Kind::Throughput:
      if (project && project->itemsPerSecond > 0)
        line.project = FormatRate(project->itemsPerSecond);
      if (anchor && anchor->itemsPerSecond > 0) line.anchor = FormatRate(anchor->itemsPerSecond);
      // A rate of 0 means no items were counted, so it must not become a divisor or a ratio.
      if (project && anchor && project->itemsPerSecond > 0 && anchor->itemsPerSecond > 0)
        ratio = project->itemsPerSecond / anchor->itemsPerSecond;
      break;
    }
    if (std::isnan(ratio)) {
      // A path that does not work misses any target it has; one left out by a filter does not.
      auto failed = [&](const std::string &name) {
        auto it = results_.find(name);
        return it != results_.end() && it->second.failed;
      };
      if (row.target > 0 && (failed(row.project) || failed(row.anchor) || failed(row.subtract)))
        line.mark = "MISSED";
    } else {
      line.ratio = Format("%.2fx", ratio);
      // Compares the unrounded ratio: 2.004 prints as 2.00x yet misses a target of at most 2.00x.
      if (row.target > 0 && (row.atLeast ? ratio < row.target : ratio > row.target))
        line.mark = "MISSED";
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Table::Text() const {
  std::string text;
  for (const Line &l : Lines()) {
    char buffer[512];
    // The widths are minimums, so a label over 78 characters pushes its row's columns right.
    std::snprintf(buffer, sizeof(buffer), "%-78s %14s / %-14s = %-7s (target %s) %s\n",
                  l.label.c_str(), l.project.c_str(), l.anchor.c_str(), l.ratio.c_str(),
                  l.target.c_str(), l.mark.c_str());
    text += buffer;
  }
  return text;
}

std::string Table::Markdown() const {
  std::string text = "| path | project | anchor | ratio | target | |\n"
                     "|---|---:|---:|---:|---:|---|\n";
  for (const Line &l : Lines())
    text += "| " + l.label + " | " + l.project + " | " + l.anchor + " | " + l.ratio + " | " +
            l.target + " | " + (l.mark.empty() ? "" : "**" + l.mark + "**") + " |\n";
  return text;
}

} // namespace benchmarktable
