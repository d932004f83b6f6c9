/*
 * Named entry points for the label-job records, each forwarding to the generic json record
 * functions. They read from a text reader or from an already-parsed value, write compact text into
 * a caller's string, build a value, and look up a job key's declared position. All layout and
 * checking comes from the RecordTraits tables in the header.
 */
#include "hub-core/model/tspl.hpp"

namespace hub_core::model {

json::ReadResult<TsplLabelJob> tspl_label_job_from_json(json::TextReader& reader) {
  return json::read_json<TsplLabelJob>(reader);
}

json::ReadResult<TsplLabelItem> tspl_label_item_from_json(json::TextReader& reader) {
  return json::read_json<TsplLabelItem>(reader);
}

json::ReadResult<TsplLabelJob> tspl_label_job_from_value(json::Value value) {
  return json::from_value<TsplLabelJob>(std::move(value));
}

json::ReadResult<TsplLabelItem> tspl_label_item_from_value(json::Value value) {
  return json::from_value<TsplLabelItem>(std::move(value));
}

void write_tspl_label_job_json(std::string& out, const TsplLabelJob& job) {
  json::write_json(out, job);
}

void write_tspl_label_item_json(std::string& out, const TsplLabelItem& item) {
  json::write_json(out, item);
}

json::Value tspl_label_job_to_value(const TsplLabelJob& job) {
  return json::to_value(job);
}

json::Value tspl_label_item_to_value(const TsplLabelItem& item) {
  return json::to_value(item);
}

std::size_t tspl_label_job_field_index(std::string_view key) {
  return json::field_index<TsplLabelJob>(key);
}

}  // namespace hub_core::model
