// Numbers read as Python's json and float() read them: the same double, bit for bit (the
// sign of a zero included), the same integers, and "number out of range" exactly where
// Python's value is an infinity.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/json.hpp"
#include "../temp_dir.hpp"

namespace json = corvane::json;

namespace {

// What our reader makes of one number: "i:<integer>", "f:<the double's 64 bits>" or
// "refused"; any other fault is written out whole, so it shows.
std::string ours(const std::string& text) {
  auto doc = json::parse(text);
  if (!doc) {
    const std::string& m = doc.error().message();
    return m.starts_with("number out of range") ? "refused" : "error: " + m;
  }
  const json::Json& v = doc->root;
  if (v.is_number_unsigned()) return "i:" + std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return "i:" + std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("f:{:016x}", std::bit_cast<std::uint64_t>(v.get<double>()));
  return "not a number";
}

// The same for every line of a file, as Python reads it: the integers our reader keeps as
// integers (64 bits, signed when negative) as integers, every other number as float() reads
// it; an infinity is what we refuse.
constexpr const char* kReference = R"PY(
import json, struct, sys
out = []
for t in open(sys.argv[1]).read().split('\n'):
    if not t:
        continue
    v = json.loads(t)
    if isinstance(v, int) and (-2**63 <= v < 0 or (0 <= v < 2**64 and not t.startswith('-'))
                               or (t.startswith('-') and v == 0)):
        out.append('i:%d' % v)
        continue
    f = float(t)
    if f in (float('inf'), float('-inf')):
        out.append('refused')
    else:
        out.append('f:%016x' % struct.unpack('<Q', struct.pack('<d', f))[0])
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY";

std::vector<std::string> reference(const std::vector<std::string>& texts) {
  corvane::testing::TempDir dir("corvane-numbers");
  std::string in;
  for (const auto& t : texts) in += t + "\n";
  const std::string input = dir.write("in.txt", in);
  const std::string script = dir.write("reference.py", kReference);
  const std::string output = dir.path("out.txt");
  const std::string command = fmt::format("/usr/bin/python3 '{}' '{}' '{}'", script, input, output);
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream file(output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

void expect_as_python(const std::vector<std::string>& texts) {
  auto want = reference(texts);
  ASSERT_EQ(want.size(), texts.size()) << "the reference reader did not run";
  std::vector<std::string> differ;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string got = ours(texts[k]);
    if (got != want[k] && differ.size() < 20) {
      const std::string shown = texts[k].size() > 120 ? texts[k].substr(0, 60) + "…" + texts[k].substr(texts[k].size() - 60)
                                                      : texts[k];
      differ.push_back(fmt::format("{} ({} characters): ours {}, Python {}", shown, texts[k].size(), got, want[k]));
    }
  }
  std::string all;
  for (const auto& d : differ) all += d + "\n";
  EXPECT_TRUE(differ.empty()) << all;
}

std::string zeros(std::size_t n) { return std::string(n, '0'); }

}  // namespace

// Past the double range is refused, below the smallest subnormal is zero with its sign,
// whichever way the number is written: its digits and its exponent weigh together.
TEST(JsonNumbers, MagnitudeDecidesBetweenZeroAndOutOfRange) {
  struct Case {
    std::string text;
    const char* want;  // "refused", or the double as %.17g
  } cases[] = {
      {"1e400", "refused"},
      {"-1e400", "refused"},
      {"1" + zeros(310) + "e-1", "refused"},   // 1e309
      {"-1" + zeros(310) + "e-1", "refused"},
      {"1" + zeros(400), "refused"},
      {"0." + zeros(330) + "1", "0"},           // 1e-331
      {"-0." + zeros(330) + "1", "-0"},
      {"0." + zeros(330) + "1e10", "9.9801260459931802e-322"},  // 1e-321: a subnormal
      {"0." + zeros(300) + "1e-30", "0"},
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"0.0001e-322", "0"},
      {"1" + zeros(330) + "e-660", "0"},       // 1e-330 written with many digits
      {"1" + zeros(330) + "e-20", "refused"},  // 1e310
      {"1" + zeros(330) + "e-30", "1.0000000000000001e+300"},
      {"1e-99999999999999999999999", "0"},
      {"-1e-99999999999999999999999", "-0"},
      {"1e99999999999999999999999", "refused"},
      {"0e99999999999999999999999", "0"},
      {"-0.0e-99999999999999999999999", "-0"},
      {"2.4e-324", "0"},
      {"2.5e-324", "4.9406564584124654e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1.7976931348623159e308", "refused"},
      {"17976931348623157" + zeros(292), "1.7976931348623157e+308"},
      {"0." + zeros(400) + "17976931348623157e709", "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 40) + "…" + c.text.substr(c.text.size() - 30) : c.text);
    auto doc = json::parse(c.text);
    if (std::string(c.want) == "refused") {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().message(), fmt::format("number out of range at line 1 column {}", c.text.size()));
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_TRUE(doc->root.is_number_float());
    EXPECT_EQ(fmt::format("{:.17g}", doc->root.get<double>()), c.want);
  }
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.text);
  expect_as_python(texts);
}

// Generated numbers of every form, most near the two ends of the range, held against
// Python: the digits (a few, many, zeros before or after them), the point and the exponent
// (its sign, leading zeros, far beyond the range) put together at random.
TEST(JsonNumbers, GeneratedNumbersReadAsPythonReadsThem) {
  std::mt19937_64 rng(20260504);
  auto pick = [&rng](int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng); };
  auto digits = [&](int n, bool lead) {
    std::string s;
    for (int k = 0; k < n; ++k) s += static_cast<char>('0' + pick(k == 0 && lead ? 1 : 0, 9));
    return s;
  };
  std::vector<std::string> texts;
  for (int n = 0; n < 200000; ++n) {
    std::string t = pick(0, 2) == 0 ? "-" : "";
    // The integer part and the fraction, and the power of ten of the first nonzero digit.
    int power = 0;
    bool nonzero = true;
    switch (pick(0, 4)) {
      case 0: {  // a few digits
        std::string d = digits(pick(1, 20), true);
        t += d;
        power = static_cast<int>(d.size()) - 1;
        break;
      }
      case 1: {  // one digit and many zeros
        int z = pick(0, 420);
        t += digits(1, true) + zeros(static_cast<std::size_t>(z));
        power = z;
        break;
      }
      case 2: {  // 0.000ddd
        int z = pick(0, 420);
        t += "0." + zeros(static_cast<std::size_t>(z)) + digits(pick(1, 20), true);
        power = -z - 1;
        break;
      }
      case 3: {  // ddd.ddd, sometimes long
        std::string a = digits(pick(1, pick(0, 5) == 0 ? 400 : 20), true);
        t += a + "." + digits(pick(1, pick(0, 5) == 0 ? 400 : 20), false);
        power = static_cast<int>(a.size()) - 1;
        break;
      }
      default:  // zero, written in any way
        t += pick(0, 1) ? "0" : "0." + zeros(static_cast<std::size_t>(pick(1, 30)));
        nonzero = false;
        break;
    }
    const int form = pick(0, 9);
    if (form == 0) {
      if (t.find('.') == std::string::npos && pick(0, 1)) t += "." + digits(pick(1, 5), false);
    } else {
      // Aim the magnitude near an end of the range (or anywhere) and write the exponent
      // that gets there.
      int target = 0;
      switch (pick(0, 3)) {
        case 0: target = pick(300, 320); break;
        case 1: target = pick(-330, -305); break;
        case 2: target = pick(-400, 400); break;
        default: target = power + pick(-3, 3); break;
      }
      long long exponent = target - (nonzero ? power : 0);
      std::string e = pick(0, 1) ? "e" : "E";
      if (form == 9) exponent = (pick(0, 1) ? 1 : -1) * (1000000000000000000LL + pick(0, 1000));
      if (exponent < 0) e += "-";
      else if (pick(0, 1)) e += "+";
      e += std::string(static_cast<std::size_t>(pick(0, 3) == 0 ? pick(1, 4) : 0), '0');
      e += std::to_string(exponent < 0 ? -exponent : exponent);
      t += e;
    }
    texts.push_back(std::move(t));
  }
  expect_as_python(texts);
}
