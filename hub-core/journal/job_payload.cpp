#include "hub-core/journal/job_payload.hpp"

#include <cmath>
#include <cstddef>
#include <exception>
#include <tuple>
#include <type_traits>
#include <vector>

#include "hub-core/json/writer.hpp"
#include "hub-core/util/text.hpp"

namespace hub_core::journal {
namespace {

// Writing runs under the journal's lock, where an exception would poison the
// journal for good: one that cannot be written fails its own call only.
template <typename T, typename Write>
std::expected<std::string, std::string> write_stored(const T& record, Write write) {
  std::string text;
  try {
    text.reserve(json::kInitialBufferBytes);
    write(text, record);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return text;
}

template <typename T>
std::expected<T, std::string> read_stored(std::string_view text) {
  auto record = json::record_from_json_text<T>(text);
  if (!record) return std::unexpected(record.error().text());
  return std::move(*record);
}

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The writer turns a number that is not finite into null, which no reader
// takes back, and an enumerator outside its wire texts has no text at all.
// Texts are checked on the written text as a whole. Any other kind (a raw
// JSON value) is not known to come back as it went out.
template <class T>
bool members_read_back(const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    return std::isfinite(value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_integral_v<T>) {
    return true;
  } else if constexpr (json::WireEnum<T>) {
    return static_cast<std::size_t>(value) < json::EnumTraits<T>::texts.size();
  } else if constexpr (json::is_optional<T>::value) {
    return !value || members_read_back(*value);
  } else if constexpr (is_vector<T>::value) {
    for (const auto& element : value) {
      if (!members_read_back(element)) return false;
    }
    return true;
  } else if constexpr (json::Record<T>) {
    return std::apply([&](const auto&... field) { return (members_read_back(value.*(field.member)) && ...); },
                      json::RecordTraits<T>::fields);
  } else {
    return false;
  }
}

template <class T>
bool reads_back(const T& record, std::string_view text) {
  return is_valid_utf8(text) && members_read_back(record);
}

}  // namespace

bool printer_reads_back(const PrinterSummary& printer, std::string_view text) {
  return reads_back(printer, text);
}

bool request_reads_back(const PrintJobRequest& request, std::string_view text) {
  return reads_back(request, text);
}

std::expected<std::string, std::string> printer_to_stored_text(const PrinterSummary& printer) {
  return write_stored(printer, model::write_printer_summary_json);
}

std::expected<std::string, std::string> request_to_stored_text(const PrintJobRequest& request) {
  return write_stored(request, model::write_print_job_request_json);
}

std::expected<PrinterSummary, std::string> printer_from_stored_text(std::string_view text) {
  return read_stored<PrinterSummary>(text);
}

std::expected<PrintJobRequest, std::string> request_from_stored_text(std::string_view text) {
  return read_stored<PrintJobRequest>(text);
}

}  // namespace hub_core::journal
