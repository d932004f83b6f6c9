/*
 * Checks each enumeration of enums.hpp on two read paths. record_from_json_text reads the text
 * directly and reports faults with a line and column; from_value reads an already parsed
 * json::Value and reports them without a position. A variant is read from a bare string or from an
 * object with that one key and a null value, and it is written back as the quoted string. Texts
 * that name no variant get a message listing the enumeration's variants. The status enumerations
 * are checked only for their written texts.
 */
#include "hub-core/model/enums.hpp"

#include <gtest/gtest.h>

#include "hub-core/json/record.hpp"

namespace hub_core::model {
namespace {

template <class E>
std::string on_text(std::string_view text) {
  auto r = json::record_from_json_text<E>(text);
  return r ? std::string(json::wire_text(*r)) : r.error().text();
}

template <class E>
std::string on_value(std::string_view text) {
  // The parse result is dereferenced without a check, so callers pass only texts that parse.
  auto r = json::from_value<E>(*json::parse_json(text));
  return r ? std::string(json::wire_text(*r)) : r.error().text();
}

// Every variant reads from both forms on both paths and writes back; a text
// that names none gets the enumeration's own list.
template <class E>
void check_enumeration(std::string_view list) {
  SCOPED_TRACE(list);
  EXPECT_EQ(json::variant_list<E>(), list);
  const auto& texts = json::EnumTraits<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string text(texts[i]);
    const std::string quoted = "\"" + text + "\"";
    const std::string object = "{" + quoted + ":null}";
    for (const std::string& in : {quoted, object}) {
      EXPECT_EQ(on_text<E>(in), text);
      EXPECT_EQ(on_value<E>(in), text);
    }
    // Casting the index to E assumes the enumerators are declared in the order of texts, starting
    // at zero.
    EXPECT_EQ(json::to_json_text(static_cast<E>(i)), quoted);
    EXPECT_EQ(json::to_value(static_cast<E>(i)), json::Value(text));
    EXPECT_EQ(json::enum_index<E>(text), static_cast<E>(i));

    std::string upper = text;
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    for (const std::string& wrong : {upper, text + "x", " " + text, text.substr(0, text.size() - 1)}) {
      if (wrong == text) continue;  // "58mm" has no upper case
      const std::string message = "unknown variant `" + wrong + "`, expected " + std::string(list);
      const std::string in = "\"" + wrong + "\"";
      // The text path places the fault just past the closing quote: the input "Hub" with its
      // quotes is 5 characters long, so the column is 5.
      EXPECT_EQ(on_text<E>(in), message + " at line 1 column " + std::to_string(in.size()));
      EXPECT_EQ(on_value<E>(in), message);
      // The key is checked before its value, so the unknown key is reported rather than the value
      // 1, which is not a unit.
      EXPECT_EQ(on_value<E>("{" + in + ":1}"), message);
      EXPECT_EQ(json::enum_index<E>(wrong), std::nullopt);
    }
  }
}

TEST(Enumerations, WireTextsAndVariantLists) {
  check_enumeration<PrinterTransportKind>("`windows_spooler` or `network_tcp`");
  check_enumeration<PrinterRoute>("`hub` or `direct`");
  check_enumeration<PrinterKind>("`receipt` or `label`");
  check_enumeration<PrinterProfile>("one of `epson_escpos`, `generic_escpos`, `xp_tspl_203`");
  check_enumeration<KitchenInstruction>("one of `cancel`, `replace`, `remake`, `move`");
  check_enumeration<PaperWidth>("`58mm` or `80mm`");
  check_enumeration<TsplSensorMode>("`gap`");
  check_enumeration<TsplPolarity>("`zero_is_black` or `one_is_black`");
  check_enumeration<PrintJobKind>(
      "one of `receipt`, `reprint_copy`, `test_slip`, `drawer_open`, `labels`, `tspl_label`, `kitchen`");
  check_enumeration<Locale>("`en` or `ar`");
  check_enumeration<ReceiptKind>("`sale` or `refund`");
  check_enumeration<LiveOrderType>("one of `dine_in`, `takeaway`, `delivery`, `pickup`");
  check_enumeration<LiveOrderStatus>("one of `open`, `held`, `sent`, `paid`");
  check_enumeration<LiveKitchenLineStatus>("one of `sent`, `fired`, `cancelled`");
}

// PrintJobStatus, ActionState and CertStatusKind do not go through check_enumeration; only the
// order of their texts and how they are written are checked.
TEST(Enumerations, WrittenOnlyTexts) {
  const auto texts = [](auto e) {
    std::string all;
    for (auto t : json::EnumTraits<decltype(e)>::texts) all += std::string(t) + " ";
    return all;
  };
  EXPECT_EQ(texts(PrintJobStatus{}), "queued dispatching printed failed unknown_outcome cancelled ");
  EXPECT_EQ(texts(ActionState{}), "on_hub relayed refused conflict ");
  EXPECT_EQ(texts(CertStatusKind{}), "none pending issued failed expiring ");
  EXPECT_EQ(json::to_json_text(PrintJobStatus::UnknownOutcome), "\"unknown_outcome\"");
  EXPECT_EQ(json::to_value(ActionState::OnHub), json::Value("on_hub"));
}

TEST(Enumerations, FormMessagesOnBothPaths) {
  struct Case {
    std::string_view in;
    std::string_view on_text;
    std::string_view on_value;
  };
  const Case cases[] = {
      {R"("h\u0075b")", "hub", "hub"},
      {R"( { "hub" : null } )", "hub", "hub"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"true", "expected value at line 1 column 1", "invalid type: boolean `true`, expected string or map"},
      {"5", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
      {"[]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"hub":null,"direct":null})", "expected value at line 1 column 11",
       "invalid value: map, expected map with a single key"},
      {R"({"bus":null,"hub":null})", "unknown variant `bus`, expected `hub` or `direct` at line 1 column 6",
       "invalid value: map, expected map with a single key"},
      {R"({"bus":5})", "unknown variant `bus`, expected `hub` or `direct` at line 1 column 6",
       "unknown variant `bus`, expected `hub` or `direct`"},
      {R"({"hub":5})", "invalid type: integer `5`, expected unit at line 1 column 8",
       "invalid type: integer `5`, expected unit"},
      {R"({"hub":false})", "invalid type: boolean `false`, expected unit at line 1 column 12",
       "invalid type: boolean `false`, expected unit"},
      {R"({"hub":1.5})", "invalid type: floating point `1.5`, expected unit at line 1 column 10",
       "invalid type: floating point `1.5`, expected unit"},
      {R"({"hub":"x"})", "invalid type: string \"x\", expected unit at line 1 column 10",
       "invalid type: string \"x\", expected unit"},
      {R"({"hub":[]})", "invalid type: sequence, expected unit at line 1 column 7",
       "invalid type: sequence, expected unit"},
      {R"({"hub":{}})", "invalid type: map, expected unit at line 1 column 7",
       "invalid type: map, expected unit"},
      {R"({"hub":nul})", "expected ident at line 1 column 11", ""},
      {R"({5:null})", "key must be a string at line 1 column 2", ""},
      {R"({"hub" null})", "expected `:` at line 1 column 8", ""},
      {R"({"hub":null)", "EOF while parsing an object at line 1 column 11", ""},
      {R"({"hub")", "EOF while parsing an object at line 1 column 6", ""},
      {R"({"hub":)", "EOF while parsing a value at line 1 column 7", ""},
      {"{", "EOF while parsing an object at line 1 column 1", ""},
      {"", "EOF while parsing a value at line 1 column 0", ""},
  };
  // An empty expectation marks a text that does not parse; on_value would dereference its failed
  // parse, so only the text path runs it.
  for (const auto& c : cases) {
    EXPECT_EQ(on_text<PrinterRoute>(c.in), c.on_text) << c.in;
    if (!c.on_value.empty()) {
      EXPECT_EQ(on_value<PrinterRoute>(c.in), c.on_value) << c.in;
    }
  }
}

}  // namespace
}  // namespace hub_core::model
