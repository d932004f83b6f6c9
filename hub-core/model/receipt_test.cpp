#include "hub-core/model/receipt.hpp"

#include <gtest/gtest.h>

namespace hub_core::model {
namespace {

TEST(ReceiptSnapshot, MinimalCompactText) {
  auto r = json::record_from_json_text<ReceiptSnapshot>(R"({"businessName":"B","totalPiastres":100})");
  ASSERT_TRUE(r) << r.error().text();
  std::string out;
  write_receipt_snapshot_json(out, *r);
  EXPECT_EQ(
      out,
      R"({"kind":"sale","isTraining":false,"businessName":"B","branchName":"","tillLetter":"",)"
      R"("receiptNumber":null,"orderNumber":"","headerText":null,"footerText":null,"lines":[],)"
      R"("discountTotalPiastres":null,"vatTotalPiastres":0,"totalPiastres":100,"payments":[],"eta":null})");
}

}  // namespace
}  // namespace hub_core::model
