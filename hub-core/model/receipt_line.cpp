/*
 * Forwards the readers and writers of SoldSerial, LineOption, ReceiptLine, ReceiptPayment and
 * EtaSnapshot to the generic json record templates, which follow each record's RecordTraits field
 * table and are instantiated here. Every record gets the same four paths: a text reader, a value
 * reader, a writer appending compact text to `out`, and a value writer; only ReceiptLine and
 * EtaSnapshot also get a key lookup.
 */
#include "hub-core/model/receipt_line.hpp"

namespace hub_core::model {

// Like every *_from_json here, reads at the reader's position through read_json and leaves it just
// after the value, with errors positioned in the whole text.
json::ReadResult<SoldSerial> sold_serial_from_json(json::TextReader& reader) {
  return json::read_json<SoldSerial>(reader);
}

// The value is moved in, so the read consumes it; errors on this path carry no line or column.
json::ReadResult<SoldSerial> sold_serial_from_value(json::Value value) {
  return json::from_value<SoldSerial>(std::move(value));
}

void write_sold_serial_json(std::string& out, const SoldSerial& serial) {
  json::write_json(out, serial);
}

json::Value sold_serial_to_value(const SoldSerial& serial) {
  return json::to_value(serial);
}

json::ReadResult<LineOption> line_option_from_json(json::TextReader& reader) {
  return json::read_json<LineOption>(reader);
}

json::ReadResult<LineOption> line_option_from_value(json::Value value) {
  return json::from_value<LineOption>(std::move(value));
}

void write_line_option_json(std::string& out, const LineOption& option) {
  json::write_json(out, option);
}

json::Value line_option_to_value(const LineOption& option) {
  return json::to_value(option);
}

json::ReadResult<ReceiptLine> receipt_line_from_json(json::TextReader& reader) {
  return json::read_json<ReceiptLine>(reader);
}

json::ReadResult<ReceiptLine> receipt_line_from_value(json::Value value) {
  return json::from_value<ReceiptLine>(std::move(value));
}

void write_receipt_line_json(std::string& out, const ReceiptLine& line) {
  json::write_json(out, line);
}

json::Value receipt_line_to_value(const ReceiptLine& line) {
  return json::to_value(line);
}

json::ReadResult<ReceiptPayment> receipt_payment_from_json(json::TextReader& reader) {
  return json::read_json<ReceiptPayment>(reader);
}

json::ReadResult<ReceiptPayment> receipt_payment_from_value(json::Value value) {
  return json::from_value<ReceiptPayment>(std::move(value));
}

void write_receipt_payment_json(std::string& out, const ReceiptPayment& payment) {
  json::write_json(out, payment);
}

json::Value receipt_payment_to_value(const ReceiptPayment& payment) {
  return json::to_value(payment);
}

json::ReadResult<EtaSnapshot> eta_snapshot_from_json(json::TextReader& reader) {
  return json::read_json<EtaSnapshot>(reader);
}

json::ReadResult<EtaSnapshot> eta_snapshot_from_value(json::Value value) {
  return json::from_value<EtaSnapshot>(std::move(value));
}

void write_eta_snapshot_json(std::string& out, const EtaSnapshot& eta) {
  json::write_json(out, eta);
}

json::Value eta_snapshot_to_value(const EtaSnapshot& eta) {
  return json::to_value(eta);
}

// Gives the key's position in ReceiptLine's declared field order, or the field count for an
// undeclared key, through the same template as the other lookups.
std::size_t receipt_line_field_index(std::string_view key) {
  return json::field_index<ReceiptLine>(key);
}

std::size_t eta_snapshot_field_index(std::string_view key) {
  return json::field_index<EtaSnapshot>(key);
}

}  // namespace hub_core::model
