/*
 * Lays out one paragraph of UTF-8 text as glyph lines and draws them into the packed one-bit
 * raster. rasterize_text_line runs the steps in order: prepare_code_points turns separators into
 * spaces and isolates percentages in Arabic text, ICU resolves bidi levels and scripts, HarfBuzz
 * shapes each run, wrap_at_words breaks lines by shaped widths, and reorder_line turns each
 * logical line into left-to-right glyph positions. draw_layout_line renders those glyphs from
 * FreeType coverage masks that Impl caches by face, glyph, size and subpixel bin. The HarfBuzz
 * buffer and font scale, the break iterator, the two UBiDi objects and the cache live in Impl and
 * are changed by every call on one Rasterizer.
 */
#include "hub-core/print/rasterizer.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <hb-ft.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "hub-core/print/embedded_fonts.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::print {
namespace {

// Used as the family only when neither embedded face reports a family name.
constexpr std::string_view kDefaultFamily = "IBM Plex Sans Arabic";
// Feeds the HarfBuzz language; the line break iterator is opened with its own locale string.
constexpr std::string_view kLocale = "en-US";
// Glyphs are rasterised at quarter-dot horizontal offsets so that centred and
// right-aligned text keeps even spacing.
constexpr int kSubpixelBins = 4;

// One loaded face: the FreeType face renders masks, and the HarfBuzz font built on it shapes text.
struct Face {
  std::string family;
  int weight = 400;
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  FT_F26Dot6 ft_size = 0;  // the char size last set on `ft`
};

// Cache key for a rendered mask; `size26` is the pixel size in 26.6 fixed point (pixel size times
// 64), and `bin` is the quarter-dot horizontal shift.
struct GlyphKey {
  std::uint32_t glyph = 0;
  std::int32_t size26 = 0;
  std::uint8_t face = 0;
  std::uint8_t bin = 0;
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& k) const noexcept {
    // `size26` is cast to 32 unsigned bits first, so a negative size cannot sign-extend into the
    // glyph bits.
    std::uint64_t v = (std::uint64_t{k.glyph} << 32) ^ (std::uint64_t(std::uint32_t(k.size26)) << 8) ^
                      (std::uint64_t{k.face} << 4) ^ k.bin;
    // The xor-combined fields are multiplied by a fixed constant to spread their bits before the
    // standard hash.
    return std::hash<std::uint64_t>{}(v * 0x9E3779B97F4A7C15ull);
  }
};

// An 8-bit coverage mask placed relative to the glyph's origin: column 0 is
// `left` dots right of it, row 0 is `top` rows above the baseline.
struct GlyphMask {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;
};

// Name ID 16 (typographic family) when the face has one, else its legacy
// family name: the Medium face's legacy name is "IBM Plex Sans Arabic Medm".
std::string typographic_family(FT_Face face) {
  // Microsoft-platform name strings are big-endian UTF-16, so each pair of bytes is one code unit;
  // only ASCII units are kept. A name that yields nothing falls through to the next record.
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY || name.platform_id != TT_PLATFORM_MICROSOFT) continue;
    std::string out;
    for (FT_UInt j = 0; j + 1 < name.string_len; j += 2) {
      const char16_t unit = char16_t((name.string[j] << 8) | name.string[j + 1]);
      if (unit < 0x80) out.push_back(char(unit));
    }
    if (!out.empty()) return out;
  }
  return face->family_name != nullptr ? std::string(face->family_name) : std::string();
}

bool is_breaking_space(UChar32 c) {
  if (c == 0x20 || c == 0x09) return true;
  // No-break spaces hold words together and are part of them.
  if (c == 0xA0 || c == 0x2007 || c == 0x202F) return false;
  // Other Unicode space separators (category Zs) also allow a break.
  return u_charType(c) == U_SPACE_SEPARATOR;
}

// A print line is one paragraph: line feeds, carriage returns and the other
// paragraph separators print as spaces, and so does a tab (the faces have no
// glyph for it).
bool is_separator(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\t' || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
         c == 0x2029;
}

bool is_arabic(char32_t c) {
  // Arabic block plus Presentation Forms-B; finding any of these switches prepare_code_points to
  // right-to-left handling.
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0xFE70 && c <= 0xFEFC);
}
bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

// Malformed UTF-8 becomes U+FFFD, one replacement per bad sequence that U8_NEXT reports. The
// length is capped at INT32_MAX because U8_NEXT indexes with int32.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : char32_t(c));
  }
  return out;
}

// Length of "digits[(.|,)digits]%" at `pos`, or 0 when there is none.
std::size_t percent_run_length(const std::u32string& s, std::size_t pos) {
  // Examples: "12.5%" gives 5, "12%" gives 3, "3.%" gives 0 (a separator needs a digit after it),
  // and "12" without a percent sign gives 0.
  std::size_t i = pos;
  while (i < s.size() && is_ascii_digit(s[i])) ++i;
  if (i == pos) return 0;
  if (i + 1 < s.size() && (s[i] == U'.' || s[i] == U',') && is_ascii_digit(s[i + 1])) {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == U'%') return i + 1 - pos;
  return 0;
}

// Returns the code points that shaping and layout see: separators become spaces; text with any
// Arabic letter is marked right-to-left, and each digit percentage inside it is wrapped as a
// left-to-right isolate.
std::u32string prepare_code_points(std::string_view text) {
  std::u32string s = decode_utf8(text);
  limit_non_starter_runs(s);
  for (char32_t& c : s) {
    if (is_separator(c)) c = U' ';
  }
  // Text without Arabic is returned with only separators changed.
  if (std::none_of(s.begin(), s.end(), is_arabic)) return s;

  std::u32string out;
  out.reserve(s.size() + 8);
  // A leading right-to-left mark: ICU takes the paragraph direction from the first strong
  // character, so any text with Arabic becomes a right-to-left paragraph.
  out.push_back(U'\u200F');
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = is_ascii_digit(s[i]) ? percent_run_length(s, i) : 0;
    if (run == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    // An isolate that the text itself opened just before the digits is reused; `size() > 1` keeps
    // the leading mark out of this test.
    const bool isolated = out.size() > 1 && (out.back() == U'\u2066' || out.back() == U'\u2068');
    // LRI ... PDI keeps "50%" laid out as one left-to-right unit, independent of the Arabic around
    // it.
    if (!isolated) out.push_back(U'\u2066');
    out.append(s, i, run);
    if (!isolated) out.push_back(U'\u2069');
    i += run;
  }
  return out;
}

// Code points above U+FFFF become surrogate pairs, e.g. U+1F600 becomes D83D DE00.
std::u16string to_utf16(const std::u32string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c > 0xFFFF) {
      out.push_back(char16_t(U16_LEAD(c)));
      out.push_back(char16_t(U16_TRAIL(c)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

hb_script_t hb_script_of(UScriptCode code) {
  // Maps ICU's script to HarfBuzz through the ISO 15924 short name, e.g. "Arab"; a code without a
  // name shapes as common.
  const char* name = uscript_getShortName(code);
  return name != nullptr ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
}

// One run of text with one bidi level and one script, shaped as a whole so
// that Arabic letters join across the words of the run.
struct ShapedGlyph {
  // Advances and offsets are in dots, converted from HarfBuzz's 26.6 values by dividing by 64.
  std::uint32_t glyph = 0;
  std::int32_t cluster = 0;  // UTF-16 index of the first character it draws
  float advance = 0;
  float x_offset = 0;
  float y_offset = 0;
};

struct ShapedRun {
  std::int32_t start = 0;
  std::int32_t end = 0;
  bool rtl = false;
  std::vector<ShapedGlyph> glyphs;  // in visual order for the run's direction
};

std::int64_t round_half_away(double v) {
  // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<std::int64_t>(std::llround(v));
}

// Keeps one glyph mask to a few megabytes; the layouts print at 17 to 48 px.
constexpr float kMaxPixelSize = 1024.0f;

// Float positions from callers may be anything; positions this far out draw
// nothing on any image we allow.
constexpr double kFarAway = 1e9;

// The paragraph as ICU reads it, in UTF-16 units. ICU indexes with int32; a
// text longer than 2^24 units is not a print line and is cut there.
struct ParagraphText {
  // Only the first `n` units are read by ICU and HarfBuzz; any units past the cut are ignored.
  std::u16string units;
  std::int32_t n = 0;

  const UChar* chars() const { return reinterpret_cast<const UChar*>(units.data()); }
};

ParagraphText paragraph_text(std::string_view text) {
  ParagraphText out;
  out.units = to_utf16(prepare_code_points(text));
  out.n = static_cast<std::int32_t>(std::min<std::size_t>(out.units.size(), 1u << 24));
  return out;
}

// The paragraph's embedding level per UTF-16 unit. `levels` is null when ICU
// cannot resolve them (or the text is empty): the paragraph then prints as one
// empty line.
struct BidiParagraph {
  bool rtl = false;
  const UBiDiLevel* levels = nullptr;
};

// UBIDI_DEFAULT_LTR takes the paragraph level from the first strong character and uses
// left-to-right when there is none. The returned levels belong to `paragraph` and stay valid only
// until it is set again, so reorder_line's ubidi_setLine on the same object must come before the
// next call.
BidiParagraph resolve_bidi(UBiDi* paragraph, const ParagraphText& text) {
  if (text.n == 0) return {};
  UErrorCode status = U_ZERO_ERROR;
  ubidi_setPara(paragraph, text.chars(), text.n, UBIDI_DEFAULT_LTR, nullptr, &status);
  if (U_FAILURE(status)) return {};
  BidiParagraph out;
  out.rtl = (ubidi_getParaLevel(paragraph) & 1) != 0;
  const UBiDiLevel* levels = ubidi_getLevels(paragraph, &status);
  if (U_SUCCESS(status)) out.levels = levels;
  return out;
}

// Scripts per UTF-16 unit; common and inherited characters (spaces, digits,
// marks) take the script around them so runs stay long.
std::vector<UScriptCode> itemise_scripts(const ParagraphText& text) {
  // Two passes. Going forward, common or inherited characters copy the last real script; those
  // before any real script get USCRIPT_INVALID_CODE. Going backward, those take the next real
  // script. Example: "  12 abc" gets Latin throughout, and text with no real script stays
  // USCRIPT_COMMON.
  std::vector<UScriptCode> scripts(std::size_t(text.n), USCRIPT_COMMON);
  UScriptCode last = USCRIPT_INVALID_CODE;
  for (std::int32_t i = 0; i < text.n;) {
    const std::int32_t start = i;
    UChar32 c;
    U16_NEXT(text.chars(), i, text.n, c);
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode sc = uscript_getScript(c, &status);
    if (sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED || U_FAILURE(status)) {
      sc = last;
    } else {
      last = sc;
    }
    // Both units of a surrogate pair get the same script.
    for (std::int32_t k = start; k < i; ++k) scripts[std::size_t(k)] = sc;
  }
  UScriptCode next = USCRIPT_COMMON;
  for (std::int32_t i = text.n; i-- > 0;) {
    if (scripts[std::size_t(i)] == USCRIPT_INVALID_CODE) {
      scripts[std::size_t(i)] = next;
    } else {
      next = scripts[std::size_t(i)];
    }
  }
  return scripts;
}

// What shaping tells line breaking: the runs, and per UTF-16 unit the advance
// of the glyphs whose cluster starts there.
struct ShapedParagraph {
  std::vector<ShapedRun> runs;  // in logical order
  std::vector<float> advances;
  std::vector<bool> cluster_start;  // one more than units: the end starts a cluster

  // Sums advances over [a, b); units inside a cluster hold 0, so the sum counts whole clusters
  // exactly.
  float width_of(std::int32_t a, std::int32_t b) const {
    float w = 0;
    for (std::int32_t i = a; i < b; ++i) w += advances[std::size_t(i)];
    return w;
  }
  std::int32_t next_cluster(std::int32_t i, std::int32_t end) const {
    // Example: with clusters starting at 0, 2 and 3, next_cluster(0, end) is 2; `end` caps the
    // search.
    std::int32_t next = i + 1;
    while (next < end && !cluster_start[std::size_t(next)]) ++next;
    return next;
  }
};

// The shaping state that stays with the rasterizer between paragraphs.
struct Shaper {
  // All three come from Impl; the buffer is cleared and refilled for each run.
  hb_buffer_t* buffer = nullptr;
  hb_font_t* font = nullptr;
  hb_language_t language = nullptr;
};

ShapedRun shape_run(const Shaper& shaper, const ParagraphText& text, std::int32_t start, std::int32_t end,
                    bool rtl, UScriptCode script) {
  ShapedRun run;
  run.start = start;
  run.end = end;
  run.rtl = rtl;
  hb_buffer_t* buf = shaper.buffer;
  hb_buffer_clear_contents(buf);
  // The whole paragraph is passed with the run as the item, so HarfBuzz sees the text on either
  // side as context, and clusters are indices into the whole paragraph.
  hb_buffer_add_utf16(buf, reinterpret_cast<const std::uint16_t*>(text.chars()), text.n,
                      static_cast<unsigned>(start), end - start);
  hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buf, hb_script_of(script));
  hb_buffer_set_language(buf, shaper.language);
  // Removing default ignorables drops the inserted mark, LRI and PDI so they draw nothing. BOT and
  // EOT tell HarfBuzz that the run touches the paragraph's start or end.
  hb_buffer_set_flags(buf, hb_buffer_flags_t(HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES |
                                             (start == 0 ? HB_BUFFER_FLAG_BOT : 0) |
                                             (end == text.n ? HB_BUFFER_FLAG_EOT : 0)));
  hb_shape(shaper.font, buf, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
  run.glyphs.reserve(count);
  for (unsigned g = 0; g < count; ++g) {
    ShapedGlyph sg;
    sg.glyph = info[g].codepoint;
    sg.cluster = static_cast<std::int32_t>(info[g].cluster);
    sg.advance = float(pos[g].x_advance) / 64.0f;
    sg.x_offset = float(pos[g].x_offset) / 64.0f;
    sg.y_offset = float(pos[g].y_offset) / 64.0f;
    run.glyphs.push_back(sg);
  }
  return run;
}

// Shapes each longest stretch of one bidi level and one script as a run.
ShapedParagraph shape_runs(const Shaper& shaper, const ParagraphText& text, const UBiDiLevel* levels,
                           const std::vector<UScriptCode>& scripts) {
  ShapedParagraph out;
  out.advances.assign(std::size_t(text.n), 0.0f);
  out.cluster_start.assign(std::size_t(text.n) + 1, false);
  out.cluster_start[std::size_t(text.n)] = true;
  for (std::int32_t start = 0; start < text.n;) {
    std::int32_t end = start + 1;
    // A run ends where the bidi level or the script changes.
    while (end < text.n && levels[end] == levels[start] &&
           scripts[std::size_t(end)] == scripts[std::size_t(start)]) {
      ++end;
    }
    ShapedRun run =
        shape_run(shaper, text, start, end, (levels[start] & 1) != 0, scripts[std::size_t(start)]);
    for (const ShapedGlyph& sg : run.glyphs) {
      // Glyphs whose cluster lies outside the run add no width.
      if (sg.cluster < start || sg.cluster >= end) continue;
      // Several glyphs of one cluster, such as a base and its mark, add up on the cluster's first
      // unit.
      out.advances[std::size_t(sg.cluster)] += sg.advance;
      out.cluster_start[std::size_t(sg.cluster)] = true;
    }
    out.runs.push_back(std::move(run));
    start = end;
  }
  return out;
}

// A logical line [start, end) in UTF-16 units, trailing spaces excluded.
struct LineRange {
  std::int32_t start = 0;
  std::int32_t end = 0;
};

// Only breaking spaces are trimmed; no-break spaces stay part of the line.
std::int32_t without_trailing_spaces(const ParagraphText& text, std::int32_t start, std::int32_t end) {
  while (end > start && is_breaking_space(text.chars()[end - 1])) --end;
  return end;
}

// The longest stretch of whole clusters from `start` that fits in `width`, and
// never less than one cluster.
struct WordPiece {
  std::int32_t end = 0;
  float width = 0;
};

WordPiece clusters_that_fit(const ShapedParagraph& shaped, std::int32_t start, std::int32_t word_end,
                            float width) {
  WordPiece piece{start, 0};
  while (piece.end < word_end) {
    const std::int32_t next = shaped.next_cluster(piece.end, word_end);
    const float cluster_width = shaped.width_of(piece.end, next);
    // The first cluster is always taken, even when it is wider than `width`, so every piece moves
    // forward. Example: clusters of 4, 4 and 4 dots with width 10 give a piece of two clusters, 8
    // dots wide.
    if (piece.end > start && piece.width + cluster_width > width) break;
    piece.width += cluster_width;
    piece.end = next;
  }
  return piece;
}

// A word wider than the line on its own breaks between its glyph clusters:
// every full piece becomes a line of `lines`, and the last piece is returned,
// the start of the line that the next words join.
struct OpenLine {
  std::int32_t start = 0;
  float width = 0;
};

OpenLine split_long_word(const ShapedParagraph& shaped, std::int32_t start, std::int32_t word_end,
                         float width, std::vector<LineRange>& lines) {
  WordPiece piece = clusters_that_fit(shaped, start, word_end, width);
  while (piece.end < word_end) {
    lines.push_back({start, piece.end});
    start = piece.end;
    piece = clusters_that_fit(shaped, start, word_end, width);
  }
  return {start, piece.width};
}

// Greedy filling at ICU's line-break opportunities; a word goes to the next
// line when it does not fit after what the line holds.
std::vector<LineRange> wrap_at_words(UBreakIterator* breaker, const ParagraphText& text,
                                     const ShapedParagraph& shaped, float width) {
  // Each ICU segment [seg_start, seg_end) is a word followed by its trailing spaces. `content_end`
  // is where the open line's last word ends, so trailing spaces never enter a line range.
  UErrorCode status = U_ZERO_ERROR;
  ubrk_setText(breaker, text.chars(), text.n, &status);
  // If ICU cannot take the text, the whole paragraph becomes one untrimmed line.
  if (U_FAILURE(status)) return {{0, text.n}};

  std::vector<LineRange> lines;
  OpenLine line;
  std::int32_t content_end = 0;
  bool line_empty = true;
  std::int32_t seg_start = 0;
  for (std::int32_t seg_end = ubrk_following(breaker, 0); seg_end != UBRK_DONE && seg_start < text.n;
       seg_start = seg_end, seg_end = ubrk_following(breaker, seg_end)) {
    const std::int32_t word_end = without_trailing_spaces(text, seg_start, seg_end);
    const float word_width = shaped.width_of(seg_start, word_end);
    const float space_width = shaped.width_of(word_end, seg_end);
    // `line.width` already holds the previous word's trailing spaces. Example: width 50, "aa" 20
    // dots, space 5, "bb" 30: 25 + 30 = 55 > 50, so "aa" closes as [0, 2) and "bb" opens a line at
    // 3.
    if (!line_empty && line.width + word_width > width) {
      lines.push_back({line.start, content_end});
      line_empty = true;
    }
    if (line_empty) {
      line = {seg_start, 0};
      content_end = seg_start;
    }
    // Only a word that starts a line is split; a long word after other words first closes that
    // line at the check above.
    if (line_empty && word_width > width) {
      line = split_long_word(shaped, seg_start, word_end, width, lines);
    } else {
      line.width += word_width;
    }
    line.width += space_width;
    // A segment of spaces alone leaves `content_end` where it was, so a line of only spaces has an
    // empty range.
    if (word_end > seg_start) content_end = word_end;
    line_empty = false;
  }
  if (!line_empty) lines.push_back({line.start, content_end});
  return lines;
}

std::vector<LineRange> break_lines(UBreakIterator* breaker, const ParagraphText& text,
                                   const ShapedParagraph& shaped, bool wrap, float wrap_width) {
  std::vector<LineRange> lines;
  if (wrap) {
    // A negative width is treated as 0; every word then starts a line and splits into single
    // clusters.
    lines = wrap_at_words(breaker, text, shaped, std::max(wrap_width, 0.0f));
  } else {
    // Without wrapping the whole paragraph is one line, trailing spaces dropped.
    lines.push_back({0, without_trailing_spaces(text, 0, text.n)});
  }
  // Keeps at least one line, e.g. when ICU reports no segment.
  if (lines.empty()) lines.push_back({0, 0});
  return lines;
}

// Appends the glyphs of `run` that draw [a, b), advancing the pen. Clusters
// run up a left-to-right run and down a right-to-left one, so those glyphs are
// one stretch of the run.
void append_run_glyphs(const ShapedRun& run, std::int32_t a, std::int32_t b, float& pen,
                       std::vector<PositionedGlyph>& out) {
  // The binary searches need HarfBuzz's glyph order: clusters ascend in a left-to-right run and
  // descend in a right-to-left one.
  const auto& g = run.glyphs;
  auto first =
      run.rtl ? std::partition_point(g.begin(), g.end(), [&](const ShapedGlyph& x) { return x.cluster >= b; })
              : std::partition_point(g.begin(), g.end(), [&](const ShapedGlyph& x) { return x.cluster < a; });
  for (auto it = first; it != g.end() && it->cluster >= a && it->cluster < b; ++it) {
    // `pen` is stored without the glyph's own offsets; draw_layout_line adds x_offset and y_offset
    // itself.
    out.push_back({it->glyph, pen, it->x_offset, it->y_offset, it->advance});
    pen += it->advance;
  }
}

// The glyphs of one logical line, left to right as printed: the line's visual
// runs in order, and in each the shaped runs it overlaps.
std::vector<PositionedGlyph> reorder_line(UBiDi* paragraph, UBiDi* line, const std::vector<ShapedRun>& runs,
                                          LineRange range) {
  std::vector<PositionedGlyph> glyphs;
  if (range.end <= range.start) return glyphs;
  UErrorCode status = U_ZERO_ERROR;
  // Needs `paragraph` to still hold the text set by resolve_bidi. If setting the line fails, the
  // loop below does not run and the line has no glyphs.
  ubidi_setLine(paragraph, range.start, range.end, line, &status);
  const std::int32_t visual_runs = U_SUCCESS(status) ? ubidi_countRuns(line, &status) : 0;
  float pen = 0;
  for (std::int32_t v = 0; U_SUCCESS(status) && v < visual_runs; ++v) {
    std::int32_t logical_start = 0;
    std::int32_t length = 0;
    const UBiDiDirection dir = ubidi_getVisualRun(line, v, &logical_start, &length);
    // ICU reports run starts relative to the line, so the line start is added back to get
    // paragraph indices.
    const std::int32_t a = range.start + logical_start;
    const std::int32_t b = a + length;
    const auto first =
        std::partition_point(runs.begin(), runs.end(), [&](const ShapedRun& x) { return x.end <= a; });
    const auto last =
        std::partition_point(first, runs.end(), [&](const ShapedRun& x) { return x.start < b; });
    // Within a right-to-left visual run the overlapping shaped runs are printed last to first.
    if (dir == UBIDI_RTL) {
      for (auto it = last; it != first;) append_run_glyphs(*--it, a, b, pen, glyphs);
    } else {
      for (auto it = first; it != last; ++it) append_run_glyphs(*it, a, b, pen, glyphs);
    }
  }
  return glyphs;
}

// The extent spans pen positions and advances, not ink or offsets; an empty line keeps
// LineExtent's defaults.
LineExtent extent_of(const std::vector<PositionedGlyph>& glyphs, bool rtl) {
  LineExtent extent;
  extent.rtl = rtl;
  if (glyphs.empty()) return extent;
  extent.left = std::numeric_limits<float>::max();
  extent.right = std::numeric_limits<float>::lowest();
  for (const PositionedGlyph& g : glyphs) {
    extent.left = std::min(extent.left, g.x);
    extent.right = std::max(extent.right, g.x + g.advance);
  }
  return extent;
}

// Glyphs sit centred in the line box, as the shaping stack lays them out.
float baseline_in_line_box(hb_font_t* font, float line_height) {
  hb_font_extents_t extents{};
  // Extents follow the font's current scale, so sized_font must be called first. Example: line
  // height 40, ascent 28, descent 8 place the baseline at (40 - 36) / 2 + 28 = 30.
  hb_font_get_h_extents(font, &extents);
  const float ascent = float(extents.ascender) / 64.0f;
  const float descent = float(-extents.descender) / 64.0f;
  return (line_height - (ascent + descent)) / 2.0f + ascent;
}

void append_line(TextLayout& layout, std::vector<PositionedGlyph> glyphs, bool rtl, float baseline_in_line) {
  VisualLine line;
  // Line n's baseline is n line heights plus the baseline inside the box; `extents` and `lines`
  // grow together, so their indices match.
  line.baseline = float(layout.lines.size()) * layout.line_height + baseline_in_line;
  line.rtl = rtl;
  layout.extents.push_back(extent_of(glyphs, rtl));
  line.glyphs = std::move(glyphs);
  layout.lines.push_back(std::move(line));
}

}  // namespace

struct Rasterizer::Impl {
  FT_Library library = nullptr;
  std::vector<Face> faces;
  std::string family;
  std::string locale{kLocale};
  hb_language_t language = nullptr;
  hb_buffer_t* buffer = nullptr;
  UBreakIterator* breaker = nullptr;
  UBiDi* paragraph = nullptr;
  UBiDi* line = nullptr;
  // Entries are never removed. mask returns references into this map; unordered_map keeps element
  // references valid when it rehashes.
  std::unordered_map<GlyphKey, GlyphMask, GlyphKeyHash> glyphs;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Faces are released before the FreeType library that loaded them.
  ~Impl() {
    if (line != nullptr) ubidi_close(line);
    if (paragraph != nullptr) ubidi_close(paragraph);
    if (breaker != nullptr) ubrk_close(breaker);
    if (buffer != nullptr) hb_buffer_destroy(buffer);
    for (Face& f : faces) {
      if (f.hb != nullptr) hb_font_destroy(f.hb);
      if (f.ft != nullptr) FT_Done_Face(f.ft);
    }
    if (library != nullptr) FT_Done_FreeType(library);
  }

  bool add_face(std::span<const unsigned char> bytes) {
    Face face;
    // FreeType reads the font from `bytes` without copying, so the bytes must outlive the face.
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face.ft) != 0) {
      return false;
    }
    face.family = typographic_family(face.ft);
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.ft, FT_SFNT_OS2))) {
      // A face without an OS/2 table keeps weight 400.
      face.weight = os2->usWeightClass;
    }
    hb_face_t* hb_face = hb_ft_face_create_referenced(face.ft);
    face.hb = hb_font_create(hb_face);
    // Drops only the local reference; the font holds its own.
    hb_face_destroy(hb_face);
    faces.push_back(std::move(face));
    return true;
  }

  // The face of the rasterizer's family nearest to the weight; with no face of
  // that family, the nearest of all (the family is also the generic sans-serif).
  std::uint8_t select_face(int weight) const {
    std::size_t best = 0;
    int best_distance = std::numeric_limits<int>::max();
    bool best_in_family = false;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const bool in_family = faces[i].family == family;
      const int distance = std::abs(faces[i].weight - weight);
      if ((in_family && !best_in_family) || (in_family == best_in_family && distance < best_distance)) {
        best = i;
        best_distance = distance;
        best_in_family = in_family;
      }
    }
    return static_cast<std::uint8_t>(best);
  }

  // The face of the weight, scaled to the pixel size for shaping.
  hb_font_t* sized_font(bool bold, float pixel_size) {
    // The scale is set on the shared HarfBuzz font, so it stays at the size of the latest call.
    // Example: 17 px gives 1088 in 26.6 units.
    hb_font_t* font = faces[select_face(bold ? 700 : 500)].hb;
    const int size26 = static_cast<int>(std::lround(pixel_size * 64.0f));
    hb_font_set_scale(font, size26, size26);
    hb_font_set_ptem(font, pixel_size);
    return font;
  }

  const GlyphMask& mask(std::uint8_t face_index, std::uint32_t glyph, std::int32_t size26, std::uint8_t bin) {
    const GlyphKey key{glyph, size26, face_index, bin};
    if (auto it = glyphs.find(key); it != glyphs.end()) return it->second;
    // The empty entry is inserted before rendering, so a glyph that fails to load or render stays
    // cached as an empty mask that draws nothing.
    GlyphMask& out = glyphs[key];
    Face& face = faces[face_index];
    if (face.ft_size != size26) {
      // At 72 dpi a size in points equals pixels; the size is set only when it changes, since one
      // face serves every size.
      if (FT_Set_Char_Size(face.ft, 0, size26, 72, 72) != 0) return out;
      face.ft_size = size26;
    }
    if (FT_Load_Glyph(face.ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
    FT_GlyphSlot slot = face.ft->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // Each bin shifts the outline by 64 / 4 = 16 units, a quarter dot: bin 2 moves it half a dot
      // right.
      FT_Outline_Translate(&slot->outline, FT_Pos(bin) * (64 / kSubpixelBins), 0);
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
    const FT_Bitmap& bitmap = slot->bitmap;
    // Only 8-bit grey bitmaps are copied; any other format leaves the mask empty.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return out;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.width = static_cast<int>(bitmap.width);
    out.height = static_cast<int>(bitmap.rows);
    out.coverage.resize(std::size_t(out.width) * std::size_t(out.height));
    for (int row = 0; row < out.height; ++row) {
      // A negative pitch means FreeType stored rows bottom-up; counting from the end puts them
      // top-down in `coverage`.
      const unsigned char* src = bitmap.pitch >= 0
                                     ? bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch
                                     : bitmap.buffer + std::ptrdiff_t(out.height - 1 - row) * -bitmap.pitch;
      std::copy_n(src, out.width, out.coverage.begin() + std::ptrdiff_t(row) * out.width);
    }
    return out;
  }
};

Rasterizer::Rasterizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Rasterizer::Rasterizer(Rasterizer&&) noexcept = default;
Rasterizer& Rasterizer::operator=(Rasterizer&&) noexcept = default;
Rasterizer::~Rasterizer() = default;

const std::string& Rasterizer::TEST_family() const {
  return impl_->family;
}
const std::string& Rasterizer::TEST_locale() const {
  return impl_->locale;
}
std::size_t Rasterizer::TEST_cached_glyph_count() const {
  return impl_->glyphs.size();
}

std::expected<Rasterizer, RasterError> new_rasterizer() {
  auto impl = std::make_unique<Rasterizer::Impl>();
  // Every setup failure, not only font loading, is reported as FontLoadFailed.
  if (FT_Init_FreeType(&impl->library) != 0) return std::unexpected(RasterError::FontLoadFailed);
  // The medium face is index 0 and the bold face index 1.
  if (!impl->add_face(plex_sans_arabic_medium()) || !impl->add_face(plex_sans_arabic_bold())) {
    return std::unexpected(RasterError::FontLoadFailed);
  }
  impl->family = std::string(kDefaultFamily);
  // The family is taken from the first face that names one; select_face then prefers faces of that
  // family.
  for (const Face& f : impl->faces) {
    if (!f.family.empty()) {
      impl->family = f.family;
      break;
    }
  }
  impl->language = hb_language_from_string(impl->locale.c_str(), -1);
  impl->buffer = hb_buffer_create();
  UErrorCode status = U_ZERO_ERROR;
  impl->breaker = ubrk_open(UBRK_LINE, "en_US", nullptr, 0, &status);
  impl->paragraph = ubidi_open();
  impl->line = ubidi_open();
  if (U_FAILURE(status) || !hb_buffer_allocation_successful(impl->buffer) || impl->paragraph == nullptr ||
      impl->line == nullptr) {
    return std::unexpected(RasterError::FontLoadFailed);
  }
  return Rasterizer(std::move(impl));
}

float line_height_for(float pixel_size) {
  // Example: 17 px gives round(22.78) = 23 dots.
  return std::round(1.34f * pixel_size);
}

// Returns the same prepared code points as layout uses, encoded back to UTF-8.
std::string prepare_layout_text(std::string_view text) {
  const std::u32string s = prepare_code_points(text);
  std::string out;
  out.reserve(s.size() + 8);
  for (char32_t c : s) {
    char buf[4];
    std::int32_t n = 0;
    // A code point takes at most four UTF-8 bytes, the size of `buf`.
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), n, c);
    out.append(buf, std::size_t(n));
  }
  return out;
}

TextLayout rasterize_text_line(Rasterizer& rasterizer, std::string_view text, float pixel_size, bool bold,
                               bool wrap, float wrap_width) {
  Rasterizer::Impl& r = *rasterizer.impl_;
  // The negated comparison also maps NaN to 1.
  if (!(pixel_size >= 1.0f)) pixel_size = 1.0f;
  pixel_size = std::min(pixel_size, kMaxPixelSize);

  TextLayout layout;
  layout.pixel_size = pixel_size;
  layout.bold = bold;
  layout.line_height = line_height_for(pixel_size);
  // The font is sized before the baseline is computed because the baseline reads its extents at
  // this scale.
  const Shaper shaper{r.buffer, r.sized_font(bold, pixel_size), r.language};
  const float baseline = baseline_in_line_box(shaper.font, layout.line_height);

  const ParagraphText paragraph = paragraph_text(text);
  const BidiParagraph bidi = resolve_bidi(r.paragraph, paragraph);
  // Empty text or a bidi failure still gives one empty line, so a layout always has at least one
  // line.
  if (bidi.levels == nullptr) {
    append_line(layout, {}, bidi.rtl, baseline);
    return layout;
  }
  const ShapedParagraph shaped = shape_runs(shaper, paragraph, bidi.levels, itemise_scripts(paragraph));
  for (const LineRange& range : break_lines(r.breaker, paragraph, shaped, wrap, wrap_width)) {
    append_line(layout, reorder_line(r.paragraph, r.line, shaped.runs, range), bidi.rtl, baseline);
  }
  return layout;
}

void draw_layout_line(Rasterizer& rasterizer, const TextLayout& layout, std::size_t line, float ox, float oy,
                      RasterImage& image, bool erase) {
  if (line >= layout.lines.size() || !raster_is_consistent(image)) return;
  Rasterizer::Impl& r = *rasterizer.impl_;
  // Picks the face the same way sized_font does, so the masks match the shaped glyph IDs.
  const std::uint8_t face_index = r.select_face(layout.bold ? 700 : 500);
  const auto size26 = static_cast<std::int32_t>(std::lround(layout.pixel_size * 64.0f));
  const std::int64_t width = image.width;
  const std::int64_t height = image.height;
  const std::size_t row_bytes = static_cast<std::size_t>(raster_row_bytes(image.width));

  for (const PositionedGlyph& g : layout.lines[line].glyphs) {
    const double gx = double(ox) + double(g.x) + double(g.x_offset);
    const double gy = double(oy) - double(g.y_offset);
    // Positions that are not finite or that lie beyond kFarAway are skipped before any integer
    // conversion.
    if (!std::isfinite(gx) || !std::isfinite(gy) || std::abs(gx) > kFarAway || std::abs(gy) > kFarAway)
      continue;
    std::int64_t ix = static_cast<std::int64_t>(std::floor(gx));
    // Example: gx = 10.6 gives ix 10 and bin round(2.4) = 2; gx = 10.9 rounds to bin 4, which
    // moves on to ix 11, bin 0.
    int bin = static_cast<int>(std::lround((gx - double(ix)) * kSubpixelBins));
    if (bin == kSubpixelBins) {
      ++ix;
      bin = 0;
    }
    // Vertical positions snap to whole rows; only horizontal placement uses subpixel bins.
    const std::int64_t iy = round_half_away(gy);
    const GlyphMask& m = r.mask(face_index, g.glyph_id, size26, static_cast<std::uint8_t>(bin));
    const std::int64_t x0 = ix + m.left;
    const std::int64_t y0 = iy - m.top;
    // The column and row bounds clip the mask to the image, so only dots inside it are written.
    const std::int64_t col_begin = std::max<std::int64_t>(0, -x0);
    const std::int64_t col_end = std::min<std::int64_t>(m.width, width - x0);
    const std::int64_t row_begin = std::max<std::int64_t>(0, -y0);
    const std::int64_t row_end = std::min<std::int64_t>(m.height, height - y0);
    for (std::int64_t row = row_begin; row < row_end; ++row) {
      const std::uint8_t* src = m.coverage.data() + row * m.width;
      std::uint8_t* dst = image.bytes.data() + std::size_t(y0 + row) * row_bytes;
      for (std::int64_t col = col_begin; col < col_end; ++col) {
        // Coverage at or below the threshold leaves the dot as it was, in both modes.
        if (src[col] <= kInkCoverageThreshold) continue;
        const std::int64_t x = x0 + col;
        const auto bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
        if (erase) {
          // Erasing clears dots, e.g. to draw paper-coloured text over ink.
          dst[x >> 3] &= static_cast<std::uint8_t>(~bit);
        } else {
          dst[x >> 3] |= bit;
        }
      }
    }
  }
}

std::expected<float, RasterError> fit_label_text(Rasterizer& rasterizer, RasterImage& label, std::uint32_t x,
                                                 std::int32_t y, std::uint32_t cell_width,
                                                 std::string_view text, float pixel_size, bool bold) {
  // Rejects a label that is too large or inconsistent before any layout work.
  if (!raster_size_allowed(label.width, label.height) || !raster_is_consistent(label)) {
    return std::unexpected(RasterError::TooLarge);
  }
  const TextLayout layout = rasterize_text_line(rasterizer, text, pixel_size, bold, false, 0.0f);
  float widest = 0;
  for (const LineExtent& e : layout.extents) widest = std::max(widest, e.width());
  // The direction comes from the first line; right-to-left text is right-aligned so its widest
  // line ends at the cell's right edge.
  const bool rtl = !layout.extents.empty() && layout.extents.front().rtl;
  const double start = rtl ? double(x) + double(cell_width) - double(widest) : double(x);
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    // Subtracting the line's left extent puts its first pen position at `start`; `y` is the top of
    // the text box, and each line's baseline is measured from it.
    draw_layout_line(rasterizer, layout, i, static_cast<float>(start - double(layout.extents[i].left)),
                     static_cast<float>(double(layout.lines[i].baseline) + double(y)), label);
  }
  // The height used is one line height per line, and at least one.
  return layout.line_height * float(std::max<std::size_t>(layout.lines.size(), 1));
}

std::expected<RasterImage, RasterError> pack_bitmap(std::span<const std::uint8_t> coverage,
                                                    std::uint32_t width, std::uint32_t height, bool invert) {
  // Coverage is row-major with `width` bytes per row; shorter input is refused, and bytes beyond
  // width × height are ignored.
  if (!raster_size_allowed(width, height) || coverage.size() < std::uint64_t{width} * height) {
    return std::unexpected(RasterError::TooLarge);
  }
  auto image = make_blank_raster(width, height);
  if (!image) return image;
  const std::size_t row_bytes = static_cast<std::size_t>(raster_row_bytes(width));
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* src = coverage.data() + std::size_t(row) * width;
    std::uint8_t* dst = image->bytes.data() + std::size_t(row) * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x) {
      // With `invert`, dots at or below the threshold become ink instead.
      if ((src[x] > kInkCoverageThreshold) != invert)
        dst[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    }
  }
  return image;
}

}  // namespace hub_core::print
