/*
 * Forwards ReceiptSnapshot's two readers, two writers and key lookup to the generic json record
 * templates, which take keys, defaults and the omit-when-none rule from its RecordTraits field
 * table, so those templates are instantiated here.
 */
#include "hub-core/model/receipt.hpp"

namespace hub_core::model {

json::ReadResult<ReceiptSnapshot> receipt_snapshot_from_json(json::TextReader& reader) {
  return json::read_json<ReceiptSnapshot>(reader);
}

json::ReadResult<ReceiptSnapshot> receipt_snapshot_from_value(json::Value value) {
  return json::from_value<ReceiptSnapshot>(std::move(value));
}

void write_receipt_snapshot_json(std::string& out, const ReceiptSnapshot& snapshot) {
  json::write_json(out, snapshot);
}

json::Value receipt_snapshot_to_value(const ReceiptSnapshot& snapshot) {
  return json::to_value(snapshot);
}

std::size_t receipt_snapshot_field_index(std::string_view key) {
  return json::field_index<ReceiptSnapshot>(key);
}

}  // namespace hub_core::model
