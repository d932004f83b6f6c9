/*
 * Binds the generic json record machinery to the four label types: each wrapper instantiates one
 * of json::read_json, from_value, write_json, to_value or field_index for a single type. Key
 * names, key order, which keys are required, which may be null and which have defaults all come
 * from the RecordTraits tuples in the header, so changing a tuple changes every reader and writer
 * here. Readers that take a TextReader parse from text, and the `_from_value` readers convert an
 * already parsed json::Value.
 */
#include "hub-core/model/labels.hpp"

namespace hub_core::model {

json::ReadResult<CatalogLabels> catalog_labels_from_json(json::TextReader& reader) {
  return json::read_json<CatalogLabels>(reader);
}

json::ReadResult<LabelCalibration> label_calibration_from_json(json::TextReader& reader) {
  return json::read_json<LabelCalibration>(reader);
}

json::ReadResult<LabelRow> label_row_from_json(json::TextReader& reader) {
  return json::read_json<LabelRow>(reader);
}

json::ReadResult<LabelEntry> label_entry_from_json(json::TextReader& reader) {
  return json::read_json<LabelEntry>(reader);
}

// The value is taken by value and moved into from_value, so callers that pass an rvalue avoid a
// copy.
json::ReadResult<CatalogLabels> catalog_labels_from_value(json::Value value) {
  return json::from_value<CatalogLabels>(std::move(value));
}

json::ReadResult<LabelCalibration> label_calibration_from_value(json::Value value) {
  return json::from_value<LabelCalibration>(std::move(value));
}

json::ReadResult<LabelRow> label_row_from_value(json::Value value) {
  return json::from_value<LabelRow>(std::move(value));
}

json::ReadResult<LabelEntry> label_entry_from_value(json::Value value) {
  return json::from_value<LabelEntry>(std::move(value));
}

// Writes the compact text form into out with keys in declared traits order and absent names
// written as null, not omitted, as the golden text in the tests shows.
void write_catalog_labels_json(std::string& out, const CatalogLabels& labels) {
  json::write_json(out, labels);
}

void write_label_calibration_json(std::string& out, const LabelCalibration& calibration) {
  json::write_json(out, calibration);
}

void write_label_row_json(std::string& out, const LabelRow& row) {
  json::write_json(out, row);
}

void write_label_entry_json(std::string& out, const LabelEntry& entry) {
  json::write_json(out, entry);
}

// When this value is rendered by json_value_to_text, its keys come out sorted alphabetically
// rather than in declared order.
json::Value catalog_labels_to_value(const CatalogLabels& labels) {
  return json::to_value(labels);
}

json::Value label_calibration_to_value(const LabelCalibration& calibration) {
  return json::to_value(calibration);
}

json::Value label_row_to_value(const LabelRow& row) {
  return json::to_value(row);
}

json::Value label_entry_to_value(const LabelEntry& entry) {
  return json::to_value(entry);
}

// Matching is exact and case-sensitive against the declared order, for example "barcode" gives 6
// and "Barcode" gives 10.
std::size_t label_entry_field_index(std::string_view key) {
  return json::field_index<LabelEntry>(key);
}

}  // namespace hub_core::model
