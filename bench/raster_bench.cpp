// Rasterising as a branch feels it: a bilingual receipt body with a fresh
// rasterizer (every glyph rasterised) and with a warm glyph cache, a long
// wrapped Arabic paragraph, catalog-label text fitting, and a receipt whose
// footer is one letter with 480,000 combining marks beside one whose footer is
// that many ordinary letters (the mark limit keeps the first near the
// ordinary receipt).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hub-core/print/print_document.hpp"
#include "hub-core/print/rasterizer.hpp"

namespace {

using namespace hub_core::print;

// Aborts if no rasterizer can be made, since no benchmark here can run without one.
Rasterizer make_rasterizer() {
  auto r = new_rasterizer();
  if (!r) std::abort();
  return std::move(*r);
}

// Three header lines, then column lines in pairs until the size reaches 56. Sizes go 3, 5, …, 55,
// 57, so the loop stops at 57, and four closing lines make 61.
std::vector<PrintLine> receipt_body() {
  const char* items_en[] = {"Cappuccino large", "Iced latte with oat milk", "Croissant", "Chocolate muffin",
                            "Espresso double"};
  const char* items_ar[] = {"كابتشينو كبير", "لاتيه مثلج بحليب الشوفان", "كرواسون", "مافن بالشوكولاتة",
                            "إسبريسو مزدوج"};
  std::vector<PrintLine> lines;
  lines.push_back(
      TextLine{.text = "TAVRO CAFE - MAADI", .bold = true, .align = LineAlign::Center, .size = 2});
  lines.push_back(TextLine{.text = "فاتورة ضريبية مبسطة", .align = LineAlign::Center});
  lines.push_back(RuleLine{});
  while (lines.size() < 56) {
    // With sizes 3, 5, 7, 9, 11, the index goes 3, 0, 2, 4, 1, so every item is used. For example,
    // i = 3 gives "55.00 EGP" and "x4".
    const std::size_t i = lines.size() % 5;
    lines.push_back(ColumnsLine{.primary = items_en[i], .secondary = std::to_string(40 + i * 5) + ".00 EGP"});
    lines.push_back(ColumnsLine{.primary = items_ar[i], .secondary = "x" + std::to_string(i + 1)});
  }
  lines.push_back(RuleLine{});
  lines.push_back(ColumnsLine{.primary = "ضريبة القيمة المضافة 14%", .secondary = "59.50 EGP"});
  lines.push_back(
      TextLine{.text = "TOTAL 484.50 EGP", .bold = true, .invert = true, .align = LineAlign::Center});
  lines.push_back(TextLine{.text = "شكراً لزيارتكم", .align = LineAlign::Center});
  return lines;
}

void BM_ReceiptBodyCold(benchmark::State& state) {
  const auto lines = receipt_body();
  for (auto _ : state) {
    // Making the rasterizer is inside the timed loop, so its setup cost counts as part of each
    // cold render.
    Rasterizer r = make_rasterizer();
    auto image = render_document(r, lines, 576);
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(std::to_string(lines.size()) + " lines");
}
BENCHMARK(BM_ReceiptBodyCold)->Unit(benchmark::kMillisecond);

void BM_ReceiptBodyWarm(benchmark::State& state) {
  const auto lines = receipt_body();
  Rasterizer r = make_rasterizer();
  (void)render_document(r, lines, 576);
  for (auto _ : state) {
    auto image = render_document(r, lines, 576);
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(std::to_string(lines.size()) + " lines");
}
BENCHMARK(BM_ReceiptBodyWarm)->Unit(benchmark::kMillisecond);

void BM_LongArabicParagraph(benchmark::State& state) {
  std::string text;
  // The size is counted in UTF-8 bytes, not letters, and the same byte count feeds the
  // bytes-per-second figure.
  while (text.size() < 6000)
    text += "هذا نص عربي طويل يلتف على عدة أسطر في عرض الورق، بنسبة خصم 12.5% على كل صنف. ";
  const std::vector<PrintLine> lines{TextLine{.text = text}};
  Rasterizer r = make_rasterizer();
  for (auto _ : state) {
    auto image = render_document(r, lines, 576);
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_LongArabicParagraph)->Unit(benchmark::kMillisecond);

// Arg 0: the footer is "e" and 480,000 U+0301; arg 1: 480,001 letters in words.
void BM_ReceiptWithHugeFooter(benchmark::State& state) {
  std::string footer = "e";
  if (state.range(0) == 0) {
    // U+0301 takes two bytes in UTF-8, so this footer is 960,001 bytes long.
    for (int i = 0; i < 480'000; ++i) footer += "\u0301";
  } else {
    while (footer.size() < 480'001) footer += footer.size() % 8 == 7 ? " " : "a";
  }
  auto lines = receipt_body();
  // The footer is appended to the full receipt body, so both arguments also pay for the ordinary
  // receipt.
  lines.push_back(TextLine{.text = footer, .align = LineAlign::Center});
  Rasterizer r = make_rasterizer();
  for (auto _ : state) {
    auto image = render_document(r, lines, 576);
    benchmark::DoNotOptimize(image);
  }
  state.SetLabel(state.range(0) == 0 ? "480,000 combining marks" : "480,001 letters");
}
BENCHMARK(BM_ReceiptWithHugeFooter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FitLabelText(benchmark::State& state) {
  Rasterizer r = make_rasterizer();
  // A failed blank raster aborts the run. The same label is drawn on in every iteration, with no
  // clearing between calls.
  auto label = make_blank_raster(832, 240);
  if (!label) std::abort();
  for (auto _ : state) {
    // One label: name, variant and unit, price, barcode digits.
    benchmark::DoNotOptimize(fit_label_text(r, *label, 8, 2, 384, "لاتيه مثلج بحليب الشوفان", 20, true));
    benchmark::DoNotOptimize(fit_label_text(r, *label, 8, 28, 384, "Large / Cup", 17, false));
    benchmark::DoNotOptimize(fit_label_text(r, *label, 8, 50, 384, "85.00 EGP VAT", 32, true));
    benchmark::DoNotOptimize(fit_label_text(r, *label, 8, 214, 384, "6221234567890", 17, false));
  }
}
BENCHMARK(BM_FitLabelText)->Unit(benchmark::kMicrosecond);

}  // namespace
