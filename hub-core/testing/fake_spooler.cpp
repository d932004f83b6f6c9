#include "hub-core/testing/fake_spooler.hpp"

#include <algorithm>

namespace hub_core::testing {
namespace {

class FakeOpenPrinter final : public platform::OpenPrinter {
 public:
  explicit FakeOpenPrinter(const FakeSpooler& spooler) : spooler_(spooler) {}
  ~FakeOpenPrinter() override { spooler_.record("close"); }

  bool start_document(const platform::RawDocumentInfo& info) override {
    spooler_.record("start_document:" + info.document_name + "/" + info.data_type);
    return spooler_.script().start_document_ok;
  }
  bool start_page() override {
    spooler_.record("start_page");
    return spooler_.script().start_page_ok;
  }
  platform::WriteOutcome write(std::span<const std::uint8_t> bytes) override {
    const auto& script = spooler_.script();
    auto taken = static_cast<std::uint32_t>(bytes.size());
    if (script.write_accepts) taken = std::min(taken, *script.write_accepts);
    spooler_.record("write:" + std::to_string(bytes.size()),
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), taken));
    return {script.write_ok, taken};
  }
  bool end_page() override {
    spooler_.record("end_page");
    return spooler_.script().end_page_ok;
  }
  bool end_document() override {
    spooler_.record("end_document");
    return spooler_.script().end_document_ok;
  }

 private:
  const FakeSpooler& spooler_;
};

}  // namespace

std::expected<std::vector<platform::SpooledPrinter>, platform::SpoolerError> FakeSpooler::enum_printers()
    const {
  record("enum_printers");
  return script_.printers;
}

std::expected<std::unique_ptr<platform::OpenPrinter>, platform::SpoolerError> FakeSpooler::open_printer(
    const std::string& name) const {
  record("open:" + name);
  if (script_.open_error) return std::unexpected(platform::SpoolerError{*script_.open_error});
  return std::make_unique<FakeOpenPrinter>(*this);
}

std::vector<std::string> FakeSpooler::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::string FakeSpooler::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void FakeSpooler::record(std::string call, std::string_view bytes) const {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  written_.append(bytes);
}

}  // namespace hub_core::testing
