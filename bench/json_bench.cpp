// JSON read and write of a printer-sized record and of a 100 KB document, from
// text and from a parsed value: the cost every print job and reply pays.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hub-core/json/record.hpp"
#include "hub-core/json/text_reader.hpp"
#include "hub-core/json/writer.hpp"
#include "hub-core/model/printer.hpp"

namespace {

using namespace hub_core;

// Builds a printer record whose id, name and revision change with `i`, so every element of the
// document differs; the name mixes non-ASCII text with an escaped quote, so writing and reading
// both pay for UTF-8 and escape handling.
model::PrinterSummary sample_printer(int i) {
  model::PrinterSummary p;
  // Adding 100000000000 gives the tail a fixed width of twelve digits for small `i`, so every id
  // is the same length: `i` = 1 gives a tail of 100000000001.
  p.id = "6f1c2a8e-3b7d-4c1a-9e2f-" + std::to_string(100000000000 + i);
  p.hub_id = "hub-01";
  p.route = model::PrinterRoute::Hub;
  p.business_id = "business-7";
  p.branch_id = "branch-3";
  p.name = "طابعة المطبخ \"" + std::to_string(i) + "\"";
  p.transport = model::PrinterTransportKind::NetworkTcp;
  p.device_address = "192.0.2.10:9100";
  p.paper_width = model::PaperWidth::Mm80;
  p.printable_dots = 576;
  p.profile = model::PrinterProfile::EpsonEscpos;
  p.has_cash_drawer = true;
  p.revision = 42 + i;
  p.last_test_print_at = "2026-12-15T20:10:19.123Z";
  return p;
}

// Written once, on the first call, from the same record (`i` = 1) that the write benchmarks
// serialize, so reads and writes measure the same text.
const std::string& printer_text() {
  static const std::string text = json::to_json_text(sample_printer(1));
  return text;
}

// About 100 KB: an array of printers.
const std::vector<model::PrinterSummary>& document() {
  // Appends printers until their separate texts, plus one byte each, add up to at least 100 KiB;
  // the array's own brackets are not counted, so `document_text()` lands just above that size.
  static const std::vector<model::PrinterSummary> printers = [] {
    std::vector<model::PrinterSummary> v;
    std::size_t bytes = 0;
    for (int i = 0; bytes < 100 * 1024; ++i) {
      v.push_back(sample_printer(i));
      bytes += json::to_json_text(v.back()).size() + 1;
    }
    return v;
  }();
  return printers;
}

// Serialized once from the same vector, so the document reads parse exactly what
// `DocumentWriteText` produces.
const std::string& document_text() {
  static const std::string text = json::to_json_text(document());
  return text;
}

void PrinterReadText(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(json::record_from_json_text<model::PrinterSummary>(printer_text()));
  // Iterations times text size, so the report gives the rate in bytes per second.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(printer_text().size()));
}
BENCHMARK(PrinterReadText);

void PrinterReadValue(benchmark::State& state) {
  // Parsed once, outside the loop, so only the conversion from a value to a record is timed.
  const json::Value value = *json::parse_json(printer_text());
  for (auto _ : state) {
    // The copy is made inside the timed loop, so its cost counts as part of the read.
    json::Value copy = value;  // reading consumes the value
    benchmark::DoNotOptimize(model::printer_summary_from_value(std::move(copy)));
  }
}
BENCHMARK(PrinterReadValue);

// Parses and converts on every pass; comparing this with `PrinterReadText` shows what the
// intermediate value adds.
void PrinterParseAndReadValue(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(model::printer_summary_from_value(*json::parse_json(printer_text())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(printer_text().size()));
}
BENCHMARK(PrinterParseAndReadValue);

void PrinterWriteText(benchmark::State& state) {
  const model::PrinterSummary p = sample_printer(1);
  for (auto _ : state) benchmark::DoNotOptimize(json::to_json_text(p));
}
BENCHMARK(PrinterWriteText);

void PrinterWriteValue(benchmark::State& state) {
  const model::PrinterSummary p = sample_printer(1);
  for (auto _ : state) benchmark::DoNotOptimize(model::printer_summary_to_value(p));
}
BENCHMARK(PrinterWriteValue);

// The two-step path, record to value to text, set against the direct `to_json_text` above.
void PrinterWriteValueAsText(benchmark::State& state) {
  const model::PrinterSummary p = sample_printer(1);
  for (auto _ : state) benchmark::DoNotOptimize(json::json_value_to_text(model::printer_summary_to_value(p)));
}
BENCHMARK(PrinterWriteValueAsText);

void DocumentReadText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        json::record_from_json_text<std::vector<model::PrinterSummary>>(document_text()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(DocumentReadText);

// Times only building a generic value from text, with no mapping to records.
void DocumentParseValue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse_json(document_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(DocumentParseValue);

// Parsed once; each pass copies the whole 100 KB value and then converts it, so the copy is timed
// too.
void DocumentReadValue(benchmark::State& state) {
  const json::Value value = *json::parse_json(document_text());
  for (auto _ : state) {
    json::Value copy = value;
    benchmark::DoNotOptimize(json::from_value<std::vector<model::PrinterSummary>>(std::move(copy)));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(DocumentReadValue);

void DocumentSkipUndeclared(benchmark::State& state) {
  // Wraps the document as the value of one key; `skip_value` from the start then passes over the
  // whole object, and the byte count includes the wrapper.
  const std::string text = R"({"unknown":)" + document_text() + "}";
  for (auto _ : state) {
    json::TextReader reader(text);
    benchmark::DoNotOptimize(reader.skip_value());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(DocumentSkipUndeclared);

void DocumentWriteText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::to_json_text(document()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(DocumentWriteText);

void DocumentWriteValue(benchmark::State& state) {
  // Builds the value in memory with no text output; the bytes still use the text's size, as a
  // shared yardstick.
  for (auto _ : state) benchmark::DoNotOptimize(json::to_value(document()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(DocumentWriteValue);

void DocumentWriteValueAsText(benchmark::State& state) {
  // Parsed once, so the loop times writing a generic value, not typed records.
  const json::Value value = *json::parse_json(document_text());
  for (auto _ : state) benchmark::DoNotOptimize(json::json_value_to_text(value));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(DocumentWriteValueAsText);

}  // namespace
