/*
 * Tests PrintJobRequest reading and writing. It covers golden texts, round trips, nulls, wrong
 * kinds, missing and repeated keys, the array form, nested faults, the submission reader and key
 * indexes. Most checks use ReadCase rows, which pair an input text with two expected outcomes. The
 * first is for the text reader, with line and column. The second is for reading an already parsed
 * value, with no position. The rows show that the two readers can disagree on which fault they
 * report.
 */
#include "hub-core/model/print_job.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub-core/testing/record_cases.hpp"

namespace hub_core::model {
namespace {

using testing::after;
using testing::at_column;
using testing::JsonFields;
using testing::ReadCase;

// Only the four required keys appear. Written optional fields that are none are left out, so this
// is also the exact written form of minimal_request().
constexpr std::string_view kMinimal = R"({"id":"j1","actionId":"a1","printerId":"p1","jobKind":"receipt"})";

// The required keys as a builder. with() replaces an existing key in place and appends a new one.
// without() drops a key, so without followed by with moves a key to the end.
const JsonFields kRequired = {
    {"id", R"("j1")"}, {"actionId", R"("a1")"}, {"printerId", R"("p1")"}, {"jobKind", R"("receipt")"}};

// kSnapshotText and the three texts after it are the exact written forms of the payloads
// full_request() sets, so they can be joined into its golden text.
constexpr std::string_view kSnapshotText =
    R"({"kind":"sale","isTraining":false,"businessName":"B","branchName":"","tillLetter":"",)"
    R"("receiptNumber":null,"orderNumber":"","headerText":null,"footerText":null,"lines":[],)"
    R"("discountTotalPiastres":null,"vatTotalPiastres":0,"totalPiastres":100,"payments":[],"eta":null})";
constexpr std::string_view kLabelsText =
    R"({"calibrationSpec":{"widthDots":0,"heightDots":0,"gapDots":0,"pageWidthDots":0},"rows":[]})";
constexpr std::string_view kTsplText =
    R"({"calibrationRevision":0,"stockWidthTenthsMm":0,"stockHeightTenthsMm":0,"stockGapTenthsMm":0,)"
    R"("sensorMode":"gap","offsetXDots":0,"offsetYDots":0,"darkness":0,"speed":0,"polarity":"zero_is_black",)"
    R"("isTestSample":false,"items":[]})";
constexpr std::string_view kTicketText =
    R"({"id":"t1","orderId":"o1","stationNameEn":null,"stationNameAr":null,"orderNumber":null,"orderType":"",)"
    R"("tableLabel":null,"seatLabel":null,"isAdded":false,"instruction":null,"reason":null,"courseNumber":null,)"
    R"("revision":0,"lines":[]})";

PrintJobRequest minimal_request(PrintJobKind kind = PrintJobKind::Receipt) {
  PrintJobRequest r;
  r.id = "j1";
  r.action_id = "a1";
  r.printer_id = "p1";
  r.job_kind = kind;
  return r;
}

// Every optional field is set, so the round trip passes through all 13 keys. The negative cash
// movement shows that the sign survives.
PrintJobRequest full_request() {
  PrintJobRequest r = minimal_request(PrintJobKind::Kitchen);
  r.is_training = false;
  r.cash_movement_piastres = -250;
  r.locale = Locale::En;
  r.qr_payload = "https://q.example/1";
  r.snapshot = ReceiptSnapshot{};
  r.snapshot->business_name = "B";
  r.snapshot->total_piastres = 100;
  r.rendered_esc_pos_base64 = "G0A=";
  r.labels = CatalogLabels{};
  r.tspl_label = TsplLabelJob{};
  r.kitchen_ticket = KitchenTicket{};
  r.kitchen_ticket->id = "t1";
  r.kitchen_ticket->order_id = "o1";
  return r;
}

TEST(PrintJobRequestRecord, GoldenTextsAndRoundTrips) {
  testing::expect_round_trips(minimal_request(), kMinimal);
  testing::expect_reads_as(kMinimal, minimal_request());
  const std::string full =
      std::string(R"({"id":"j1","actionId":"a1","printerId":"p1","jobKind":"kitchen",)") +
      R"("isTraining":false,"cashMovementPiastres":-250,"locale":"en",)" +
      R"("qrPayload":"https://q.example/1","snapshot":)" + std::string(kSnapshotText) +
      R"(,"renderedEscPosBase64":"G0A=","labels":)" + std::string(kLabelsText) + R"(,"tsplLabel":)" +
      std::string(kTsplText) + R"(,"kitchenTicket":)" + std::string(kTicketText) + "}";
  testing::expect_round_trips(full_request(), full);
  // A value object orders its members by key bytes.
  const json::Value value = print_job_request_to_value(full_request());
  std::vector<std::string> keys;
  for (const auto& entry : value.as_object()) keys.push_back(entry.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"actionId", "cashMovementPiastres", "id", "isTraining", "jobKind",
                                            "kitchenTicket", "labels", "locale", "printerId", "qrPayload",
                                            "renderedEscPosBase64", "snapshot", "tsplLabel"}));
}

// Every optional key reads null as none and is left out when written.
TEST(PrintJobRequestRecord, NullTable) {
  // Each optional key set to null must read as the minimal request and be written back without
  // that key.
  for (const char* key : {"isTraining", "cashMovementPiastres", "locale", "qrPayload", "snapshot",
                          "renderedEscPosBase64", "labels", "tsplLabel", "kitchenTicket"}) {
    const std::string text = kRequired.with(key, "null").object();
    testing::expect_reads_as(text, minimal_request());
    auto r = json::record_from_json_text<PrintJobRequest>(text);
    ASSERT_TRUE(r);
    EXPECT_EQ(json::to_json_text(*r), kMinimal) << key;
  }
  std::vector<ReadCase> cases;
  // The three required string keys refuse null with the same message on both paths.
  for (const char* key : {"id", "actionId", "printerId"}) {
    const std::string text = kRequired.with(key, "null").object();
    cases.push_back({text,
                     "invalid type: null, expected a string" + after(text, std::string(key) + "\":null"),
                     "invalid type: null, expected a string"});
  }
  // The text reader fails on the 'n' of a null jobKind. The value reader instead reports that
  // jobKind takes a string or a map.
  const std::string kind = kRequired.with("jobKind", "null").object();
  cases.push_back(
      {kind, "expected value" + after(kind, R"("jobKind":n)"), "invalid type: null, expected string or map"});
  testing::expect_read_cases<PrintJobRequest>(cases);
}

TEST(PrintJobRequestRecord, KindsAndVariants) {
  std::vector<ReadCase> cases;
  // Builds a one-key variant of the required object. Its text-path message is positioned by the
  // helper after the raw value, and the value path expects the bare message.
  const auto bad = [&](const char* key, const std::string& raw, const std::string& message) {
    const std::string text = kRequired.with(key, raw).object();
    cases.push_back({text, message + after(text, "\"" + std::string(key) + "\":" + raw), message});
  };
  const auto good = [&](const char* key, const std::string& raw) {
    cases.push_back({kRequired.with(key, raw).object(), "ok", "ok"});
  };
  // An empty id is accepted, since only the type is checked.
  bad("id", "5", "invalid type: integer `5`, expected a string");
  good("id", R"("")");
  bad("isTraining", "1", "invalid type: integer `1`, expected a boolean");
  // A quoted "true" is not converted to a boolean.
  bad("isTraining", R"("true")", "invalid type: string \"true\", expected a boolean");
  good("cashMovementPiastres", "-500");
  // Floats are refused even when whole, as 1500.0 shows. 9223372036854775808 is one above the i64
  // maximum, which makes it an invalid value rather than an invalid type.
  bad("cashMovementPiastres", "1.5", "invalid type: floating point `1.5`, expected i64");
  bad("cashMovementPiastres", "1500.0", "invalid type: floating point `1500.0`, expected i64");
  bad("cashMovementPiastres", "9223372036854775808",
      "invalid value: integer `9223372036854775808`, expected i64");
  // Enums also read from a single-key map, such as {"ar":null}. Variant names are case-sensitive,
  // so "Receipt" fails.
  bad("locale", R"("fr")", "unknown variant `fr`, expected `en` or `ar`");
  good("locale", R"({"ar":null})");
  bad("jobKind", R"("Receipt")",
      "unknown variant `Receipt`, expected one of `receipt`, `reprint_copy`, `test_slip`, `drawer_open`, "
      "`labels`, `tspl_label`, `kitchen`");
  good("jobKind", R"({"receipt":null})");
  bad("tsplLabel", R"("x")", "invalid type: string \"x\", expected struct TsplLabelJob");
  bad("snapshot", "true", "invalid type: boolean `true`, expected struct ReceiptSnapshot");
  bad("labels", "5", "invalid type: integer `5`, expected struct CatalogLabels");
  bad("kitchenTicket", R"("t1")", "invalid type: string \"t1\", expected struct KitchenTicket");
  // For a map given as id, the text-path position is taken from where the brace starts, not after
  // the value.
  const std::string id_map = kRequired.with("id", "{}").object();
  cases.push_back({id_map, "invalid type: map, expected a string" + at_column(id_map.find("{}")),
                   "invalid type: map, expected a string"});
  // An empty array tried as a ticket's array form fails the length check against the ticket's 14
  // fields.
  const std::string ticket_array = kRequired.with("kitchenTicket", "[]").object();
  cases.push_back({ticket_array,
                   "invalid length 0, expected struct KitchenTicket with 14 elements" +
                       at_column(ticket_array.size() - 1),
                   "invalid length 0, expected struct KitchenTicket with 14 elements"});
  // Keys that name no field are skipped, whatever they hold.
  good("printer", R"({"id":"p1","kind":[1,{"x":null}]})");
  good("queueOnly", "true");
  good("ID", "7");
  // A TsplLabelJob in array form: 12 values, with polarity one_is_black and one item that is
  // itself an array.
  const std::string tspl_array =
      R"([0,400,300,20,"gap",0,0,8,4,"one_is_black",false,[[8,8,"AAAAAAAAAAA=",1]]])";
  good("tsplLabel", tspl_array);
  testing::expect_read_cases<PrintJobRequest>(cases);

  // The unknown copies key is dropped and the map form of jobKind reads. Writing the result gives
  // the canonical kMinimal text, with jobKind as a string.
  auto r = json::record_from_json_text<PrintJobRequest>(
      kRequired.with("copies", "2").with("jobKind", R"({"receipt":null})").object());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(json::to_json_text(*r), kMinimal);
  auto tspl = json::record_from_json_text<PrintJobRequest>(kRequired.with("tsplLabel", tspl_array).object());
  ASSERT_TRUE(tspl && tspl->tspl_label);
  EXPECT_EQ(tspl->tspl_label->polarity, TsplPolarity::OneIsBlack);
  ASSERT_EQ(tspl->tspl_label->items.size(), 1u);
}

TEST(PrintJobRequestRecord, MissingKeysAndArrayForm) {
  // Error text for the array form, whose full length is the 13 declared fields.
  const auto length = [](std::size_t n) {
    return "invalid length " + std::to_string(n) + ", expected struct PrintJobRequest with 13 elements";
  };
  const std::string no_kind = kRequired.without("jobKind").object();
  const std::string no_action_printer = kRequired.without("actionId").without("printerId").object();
  const std::string only_capital_id = kRequired.without("id").with("ID", R"("j1")").object();
  // thirteen fills every slot, and fourteen replaces its final "]" with ",1]" to add one extra
  // value.
  const std::string thirteen = R"(["j1","a1","p1","receipt",null,null,null,null,null,null,null,null,null])";
  const std::string fourteen = thirteen.substr(0, thirteen.size() - 1) + ",1]";
  // Missing keys are reported at the closing brace, in declared order, so actionId is named before
  // printerId. An array needs at least the four required values. On the text path an extra
  // fourteenth value is "trailing characters", while the value path reports too many elements.
  const ReadCase cases[] = {
      {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
      {no_kind, "missing field `jobKind`" + at_column(no_kind.size()), "missing field `jobKind`"},
      {no_action_printer, "missing field `actionId`" + at_column(no_action_printer.size()),
       "missing field `actionId`"},
      {only_capital_id, "missing field `id`" + at_column(only_capital_id.size()), "missing field `id`"},
      {"[]", length(0) + " at line 1 column 2", length(0)},
      {R"(["j1","a1","p1"])", length(3) + " at line 1 column 16", length(3)},
      {R"(["j1","a1","p1","kitchen"])", "ok", "ok"},
      {thirteen, "ok", "ok"},
      {fourteen, "trailing characters" + at_column(fourteen.size() - 1),
       "invalid length 14, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct PrintJobRequest at line 1 column 4",
       "invalid type: boolean `true`, expected struct PrintJobRequest"},
      {"null", "invalid type: null, expected struct PrintJobRequest at line 1 column 4",
       "invalid type: null, expected struct PrintJobRequest"},
      // Repeated keys: refused in text; a parsed body keeps the later value.
      {R"({"id":"j0","id":"j1","actionId":"a1","printerId":"p1","jobKind":"receipt"})",
       "duplicate field `id` at line 1 column 15", "ok"},
      {R"({"locale":null,"locale":"en"})", "duplicate field `locale` at line 1 column 23",
       "missing field `id`"},
  };
  // On the value path the second duplicate row reads as an object with only locale in it, so it
  // fails on the missing id.
  testing::expect_read_cases<PrintJobRequest>(cases);
  testing::expect_reads_as(R"(["j1","a1","p1","kitchen"])", minimal_request(PrintJobKind::Kitchen));
  // A parsed body keeps the later of two repeated keys, so id reads as "j1".
  auto later = print_job_request_from_value(
      *json::parse_json(R"({"id":"j0","id":"j1","actionId":"a1","printerId":"p1","jobKind":"receipt"})"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->id, "j1");
}

// The value path reads entries in key byte order: the fault under the key
// that sorts first wins, and a missing key counts only when all else read.
TEST(PrintJobRequestRecord, FirstFaultByPath) {
  // two_faults puts tsplLabel before actionId in the text. The text reader meets the tsplLabel
  // fault first, but the value reader sorts keys and "actionId" comes before "tsplLabel".
  const std::string two_faults =
      kRequired.without("actionId").with("tsplLabel", R"("x")").with("actionId", "5").object();
  // With id missing and cash mistyped, both paths report the cash fault, because the missing key
  // counts only once everything else has read.
  const std::string no_id_bad_cash = kRequired.without("id").with("cashMovementPiastres", R"("5")").object();
  // The text reader fails inside kitchenTicket first. The value reader reads "id", then "jobKind",
  // then "kitchenTicket", so the bad variant "x" wins.
  const std::string ticket_then_kind = R"({"kitchenTicket":{"id":1},"jobKind":"x","id":"j1"})";
  const ReadCase cases[] = {
      {two_faults, "invalid type: string \"x\", expected struct TsplLabelJob" + after(two_faults, R"("x")"),
       "invalid type: integer `5`, expected a string"},
      {no_id_bad_cash, "invalid type: string \"5\", expected i64" + after(no_id_bad_cash, R"("5")"),
       "invalid type: string \"5\", expected i64"},
      {ticket_then_kind,
       "invalid type: integer `1`, expected a string" + after(ticket_then_kind, R"("id":1)"),
       "unknown variant `x`, expected one of `receipt`, `reprint_copy`, `test_slip`, `drawer_open`, "
       "`labels`, "
       "`tspl_label`, `kitchen`"},
  };
  testing::expect_read_cases<PrintJobRequest>(cases);
}

// A fault deep inside a payload is the request's fault, unchanged, positioned
// in the whole text on the text path.
TEST(PrintJobRequestRecord, NestedFaultsPassUpUnchanged) {
  const std::string text =
      "{\"id\":\"j1\",\"actionId\":\"a1\",\"printerId\":\"p1\",\"jobKind\":\"kitchen\",\n"
      "\"kitchenTicket\":{\"id\":\"t1\",\"orderId\":\"o1\",\n"
      "  \"lines\":[{\"quantity\":1},{\"quantity\":1,\"optionsSnapshot\":[[\"a\",false]]}]}}";
  EXPECT_EQ(testing::text_outcome<PrintJobRequest>(text),
            "invalid type: boolean `false`, expected a string at line 3 column 69");
  EXPECT_EQ(testing::value_outcome<PrintJobRequest>(text),
            "invalid type: boolean `false`, expected a string");

  const std::string bad_snapshot =
      R"({"businessName":"B","totalPiastres":1,"lines":[{"quantity":"x","lineTotalPiastres":1}]})";
  // The snapshot's own reader error must equal the one the request reports for the same snapshot.
  auto alone = receipt_snapshot_from_value(*json::parse_json(bad_snapshot));
  ASSERT_FALSE(alone);
  auto inside =
      print_job_request_from_value(*json::parse_json(kRequired.with("snapshot", bad_snapshot).object()));
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), alone.error());

  const std::string labels = R"({"calibrationSpec":[1,2,3,4],"rows":[{"entries":[[]]}]})";
  // A fault two levels down in labels surfaces as the entry's own message, unchanged.
  EXPECT_EQ(testing::value_outcome<PrintJobRequest>(kRequired.with("labels", labels).object()),
            "invalid length 6, expected struct LabelEntry with 10 elements");
}

TEST(PrintJobSubmission, AnyFaultIsTheOneRouteCode) {
  // Unknown keys such as queueOnly do not stop a submission.
  auto ok = read_print_job_submission(*json::parse_json(kRequired.with("queueOnly", "true").object()));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, minimal_request());

  struct Case {
    std::string job;
    std::string reader_text;
  };
  const Case cases[] = {
      {"{}", "missing field `id`"},
      {kRequired.with("isTraining", R"("yes")").object(), "invalid type: string \"yes\", expected a boolean"},
      {kRequired.with("kitchenTicket", R"({"id":"t1","orderId":"o1","lines":[{}]})").object(),
       "missing field `quantity`"},
      // Only an object is a submission; the array form is never read here.
      {R"(["j1","a1","p1","receipt"])", "invalid type: sequence, expected struct PrintJobRequest"},
      {"null", "invalid type: null, expected struct PrintJobRequest"},
  };
  // Every failure gives the same route code, while the reader's message stays available on the
  // error.
  for (const auto& c : cases) {
    auto r = read_print_job_submission(*json::parse_json(c.job));
    ASSERT_FALSE(r) << c.job;
    EXPECT_EQ(print_job_payload_error_code(r.error()), "INVALID_PRINT_JOB_PAYLOAD");
    EXPECT_EQ(r.error().reader_error.text(), c.reader_text) << c.job;
  }
}

TEST(PrintJobRequestRecord, FieldIndex) {
  const char* keys[] = {"id",           "actionId",
                        "printerId",    "jobKind",
                        "isTraining",   "cashMovementPiastres",
                        "locale",       "qrPayload",
                        "snapshot",     "renderedEscPosBase64",
                        "labels",       "tsplLabel",
                        "kitchenTicket"};
  // Each declared key maps to its declared position, 0 to 12.
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(print_job_request_field_index(keys[i]), i);
  // Anything else, including the empty key, a case variant or the snake_case spelling, gives 13,
  // the field count.
  for (const char* other : {"", "ID", "ids", "job_kind", "printer", "queueOnly"}) {
    EXPECT_EQ(print_job_request_field_index(other), 13u) << other;
  }
}

}  // namespace
}  // namespace hub_core::model
