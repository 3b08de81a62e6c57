// The document text bound: running totals of repeated pieces, and failed allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "documents/text_limit.hpp"

using namespace corvane::documents;

// take(bytes, times) charges bytes × times against kMaxDocumentText (256 MiB), and the product
// must not wrap. For example, 2^40 × 2^24 is 2^64, which is zero in 64 bits yet must be refused.
// Zero bytes fit any number of times, and four quarters reach the bound exactly.
TEST(TextBudget, RepeatedPiecesAddUpWithoutWrapping) {
  constexpr std::uint64_t kHuge = UINT64_MAX;
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint64_t>> takes;  // bytes, times
    bool ok;
  } cases[] = {
      {"exactly the bound", {{kMaxDocumentText, 1}}, true},
      {"one byte past it", {{kMaxDocumentText, 1}, {1, 1}}, false},
      {"16 GB of repeated cells", {{1000, 16'000'000}}, false},
      {"a product that wraps to zero in 64 bits", {{std::size_t(1) << 40, std::uint64_t(1) << 24}}, false},
      {"empty text any number of times", {{0, kHuge}, {0, kHuge}}, true},
      {"many small pieces up to the bound", {{kMaxDocumentText / 4, 4}, {0, 1}}, true},
  };
  for (const auto& c : cases) {
    TextBudget budget;
    bool ok = true;
    // After a refusal the && stops calling take for the remaining pieces of that case.
    for (auto [bytes, times] : c.takes) ok = ok && budget.take(bytes, times).has_value();
    EXPECT_EQ(ok, c.ok) << c.what;
  }
  // Once refused, nothing more fits.
  TextBudget budget;
  EXPECT_FALSE(budget.take(kMaxDocumentText + 1));
  auto again = budget.take(1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Documento troppo grande: il testo estratto supera il limite di 256 MiB");
}

TEST(TextBudget, FailedAllocationBecomesAnError) {
  // guard_memory turns a thrown std::bad_alloc into the too-large error kind.
  // document_too_large_cause finds that cause beneath added context and returns nothing for an
  // unrelated error.
  auto r = guard_memory([]() -> corvane::Result<std::string> { throw std::bad_alloc(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Documento troppo grande: memoria insufficiente per elaborarlo");
  EXPECT_TRUE(is_document_too_large(r.error()));
  auto wrapped = document_too_large().context("File XLSX non valido: ...");
  ASSERT_TRUE(document_too_large_cause(wrapped));
  EXPECT_EQ(document_too_large_cause(wrapped)->message(), document_too_large().message());
  EXPECT_FALSE(document_too_large_cause(corvane::Error("Il file è vuoto")));
}
